/*
 * Checks a streaming SHA-2 implementation against fixed digests and against OpenSSL. A table gives
 * the four variants one calling shape, so most tests loop over it and compare hex strings from our
 * code with those of the OpenSSL digest for the same message. Messages go in whole or cut into
 * pieces, which exercises the buffering between update calls. The remaining tests work on the
 * contexts directly, covering the length counter, block compression, segment hashing and clearing.
 * The macro has to come before the OpenSSL headers, because it silences their deprecation marks on
 * the low-level SHA calls used here.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "support/crypto/Sha2.h"
#include "tests/support/crypto/CryptoTestUtil.h"

namespace {

// One variant of the family, driven through our streaming interface.
struct Variant {
    const char* name;
    // Holds the EVP getter itself, which is called each time a reference digest is computed.
    const EVP_MD* (*oracle)();
    size_t digestSize;
    // Each element becomes one update call, so the caller controls where the input is cut. An
    // empty vector goes straight from init to final.
    std::function<Bytes(const std::vector<Bytes>& pieces)> hash;
};

// SHA-224 shares its context type with SHA-256, and SHA-384 with SHA-512, so only the functions
// and the size tell such a pair apart. The size must match what the final function writes, because
// the output buffer is exactly that long.
template <typename Context>
Bytes HashPieces(void (*init)(Context*), void (*update)(Context*, const uint8_t*, size_t),
                 void (*final)(Context*, uint8_t*), size_t size, const std::vector<Bytes>& pieces) {
    Context context;
    init(&context);
    // Empty pieces are passed on too, so update also sees a zero length, possibly with a null
    // pointer.
    for (const Bytes& piece : pieces) update(&context, piece.data(), piece.size());
    Bytes digest(size);
    final(&context, digest.data());
    return digest;
}

const std::vector<Variant>& Variants() {
    // Built once on the first call and kept until exit, so references handed out by the lookup
    // below stay valid.
    static const std::vector<Variant> variants = {
        {"SHA-224", EVP_sha224, 28,
         [](const std::vector<Bytes>& p) {
             return HashPieces<Sha256Context>(Sha224Init, Sha224Update, Sha224Final, 28, p);
         }},
        {"SHA-256", EVP_sha256, 32,
         [](const std::vector<Bytes>& p) {
             return HashPieces<Sha256Context>(Sha256Init, Sha256Update, Sha256Final, 32, p);
         }},
        {"SHA-384", EVP_sha384, 48,
         [](const std::vector<Bytes>& p) {
             return HashPieces<Sha512Context>(Sha384Init, Sha384Update, Sha384Final, 48, p);
         }},
        {"SHA-512", EVP_sha512, 64,
         [](const std::vector<Bytes>& p) {
             return HashPieces<Sha512Context>(Sha512Init, Sha512Update, Sha512Final, 64, p);
         }},
    };
    return variants;
}

const Variant& FindVariant(const std::string& name) {
    for (const Variant& v : Variants()) {
        if (name == v.name) return v;
    }
    // A misspelt name in a case table ends the test here instead of picking a wrong variant.
    throw std::runtime_error("no variant " + name);
}

Bytes Oracle(const Variant& v, const Bytes& message) {
    // Sized for the largest digest EVP can produce, then cut to the reported length: SHA-224 keeps
    // 28 bytes.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &size, v.oracle(), nullptr),
              1);
    digest.resize(size);
    return digest;
}

// Splits a message into pieces of the given size (the last may be shorter).
std::vector<Bytes> Split(const Bytes& message, size_t pieceSize) {
    std::vector<Bytes> pieces;
    // The piece size must not be zero, or the offset would never advance. An empty message gives
    // no pieces at all.
    for (size_t at = 0; at < message.size(); at += pieceSize) {
        // The minimum clamps the last piece: 1000 bytes in pieces of 63 give 15 full ones and a
        // last one of 55.
        pieces.emplace_back(message.begin() + at,
                            message.begin() + std::min(message.size(), at + pieceSize));
    }
    return pieces;
}

}  // namespace

// The examples FIPS 180-4 publishes (and the well-known long-message results).
TEST(Sha2, PublishedExampleVectors) {
    // 56 bytes: the padding byte and the 8-byte length no longer fit in the first 64-byte block,
    // so a second is needed.
    const std::string two448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // 112 bytes, the same edge for 128-byte blocks, as 112 + 1 + 16 is 129.
    const std::string two896 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnop"
        "qrlmnopqrsmnopqrstnopqrstu";
    struct Case {
        const char* variant;
        std::string message;
        const char* digest;
    } cases[] = {
        {"SHA-224", "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {"SHA-224", "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {"SHA-224", two448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {"SHA-256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"SHA-256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA-256", two448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"SHA-256", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"SHA-384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7"},
        {"SHA-384", two896,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa"
         "91746039"},
        {"SHA-512", "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
         "877eec2f63b931bd47417a81a538327af927da3e"},
        {"SHA-512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
         "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"SHA-512", two896,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99de"
         "c4b5433ac7d329eeb6dd26545e96e55b874be909"},
    };
    for (const Case& c : cases) {
        const Variant& v = FindVariant(c.variant);
        const Bytes message = FromText(c.message);
        EXPECT_EQ(ToHex(v.hash({message})), c.digest) << c.variant << " of " << c.message.size();
        // Byte by byte gives the same.
        if (message.size() < 2000) {
            // The size limit spares the million-byte message from becoming a million one-byte
            // vectors. For the empty message no update call is made here, unlike the check above.
            EXPECT_EQ(ToHex(v.hash(Split(message, 1))), c.digest) << c.variant << " bytewise";
        }
    }
}

// Every length across the one- and two-block padding boundaries (55/56/64 for
// SHA-224/256, 111/112/128 for SHA-384/512) and a few blocks beyond.
TEST(Sha2, EveryLengthUpTo300MatchesOpenSsl) {
    // The fixed seed makes a failing length reproducible.
    std::mt19937 rng(1801);
    const Bytes all = SeededBytes(rng, 300);
    for (const Variant& v : Variants()) {
        for (size_t length = 0; length <= all.size(); ++length) {
            const Bytes message(all.begin(), all.begin() + length);
            ASSERT_EQ(ToHex(v.hash({message})), ToHex(Oracle(v, message)))
                << v.name << " length " << length;
        }
    }
}

TEST(Sha2, FeedingInPiecesGivesTheSameDigest) {
    std::mt19937 rng(1802);
    const Bytes message = SeededBytes(rng, 1000);
    for (const Variant& v : Variants()) {
        const std::string expected = ToHex(Oracle(v, message));
        // Sizes around 64 and 128 leave blocks partly filled. With 63, the second piece supplies
        // one byte to complete a 64-byte block and leaves 62 waiting.
        for (size_t piece : {1, 63, 64, 65, 127, 128, 129, 999}) {
            EXPECT_EQ(ToHex(v.hash(Split(message, piece))), expected) << v.name << " " << piece;
        }
        // Split in two at every offset, with an empty piece in between.
        for (size_t at = 0; at <= 300; ++at) {
            // At offset 0 the head is empty, and at 300 the tail is.
            const Bytes head(message.begin(), message.begin() + at);
            const Bytes tail(message.begin() + at, message.begin() + 300);
            // The empty middle piece must leave bytes already buffered untouched.
            ASSERT_EQ(ToHex(v.hash({head, Bytes(), tail})),
                      ToHex(Oracle(v, Bytes(message.begin(), message.begin() + 300))))
                << v.name << " split at " << at;
        }
    }
}

TEST(Sha2, RandomMessagesMatchOpenSsl) {
    std::mt19937 rng(1803);
    for (int round = 0; round < 60; ++round) {
        // Lengths run from 0 to 19999, and all variants hash the same message.
        const Bytes message = SeededBytes(rng, rng() % 20000);
        for (const Variant& v : Variants()) {
            ASSERT_EQ(ToHex(v.hash({message})), ToHex(Oracle(v, message)))
                << v.name << " round " << round << " length " << message.size();
        }
    }
}

// Past 2^29 bytes the bit length needs more than 32 bits; past 2^61 bytes
// SHA-512 needs the upper half of its 128-bit field. The contexts are put in
// the state of having compressed that much (same chaining value on both sides)
// and OpenSSL's low-level contexts serve as the reference.
TEST(Sha2, LengthFieldHoldsTheFullMessageLength) {
    const Bytes tail = FromText("tail of a very long message");
    // Each count is a multiple of 64, which agrees with freshly initialised contexts that hold no
    // partial block.
    for (uint64_t processed : {uint64_t(1) << 29, (uint64_t(1) << 32) + 64, uint64_t(3) << 40}) {
        Sha256Context ours;
        Sha256Init(&ours);
        ours.processedLength = processed;
        SHA256_CTX theirs;
        SHA256_Init(&theirs);
        // OpenSSL counts bits in two 32-bit words. For 2^32 + 64 bytes the low word is 512 and the
        // high word 8.
        theirs.Nl = uint32_t(processed << 3);
        theirs.Nh = uint32_t(processed >> 29);
        Sha256Update(&ours, tail.data(), tail.size());
        SHA256_Update(&theirs, tail.data(), tail.size());
        Bytes a(32), b(32);
        Sha256Final(&ours, a.data());
        SHA256_Final(b.data(), &theirs);
        EXPECT_EQ(ToHex(a), ToHex(b)) << processed;
    }
    // Multiples of 128 here, for the larger block.
    for (uint64_t processed : {uint64_t(1) << 29, uint64_t(1) << 61, (uint64_t(5) << 60) + 128}) {
        Sha512Context ours;
        Sha512Init(&ours);
        ours.processedLength = processed;
        SHA512_CTX theirs;
        SHA512_Init(&theirs);
        // The shift drops the top three bits, which the high word picks up: 2^61 bytes give low 0
        // and high 1.
        theirs.Nl = processed << 3;
        theirs.Nh = processed >> 61;
        Sha512Update(&ours, tail.data(), tail.size());
        SHA512_Update(&theirs, tail.data(), tail.size());
        Bytes a(64), b(64);
        Sha512Final(&ours, a.data());
        SHA512_Final(b.data(), &theirs);
        EXPECT_EQ(ToHex(a), ToHex(b)) << processed;
    }
}

TEST(Sha2, TransformCompressesWholeBlocksLikeUpdate) {
    std::mt19937 rng(1804);
    const Bytes message = SeededBytes(rng, 64 * 3);
    Sha256Context viaTransform;
    Sha256Init(&viaTransform);
    // The last argument counts blocks, not bytes.
    Sha256Transform(&viaTransform, message.data(), 3);
    Sha256Context viaUpdate;
    Sha256Init(&viaUpdate);
    Sha256Update(&viaUpdate, message.data(), message.size());
    // Comparing before final works only if update compresses the last full block at once instead
    // of holding it back.
    EXPECT_EQ(0, std::memcmp(viaTransform.state, viaUpdate.state, sizeof(viaUpdate.state)));

    const Bytes longer = SeededBytes(rng, 128 * 2);
    Sha512Context t512;
    Sha512Init(&t512);
    Sha512Transform(&t512, longer.data(), 2);
    Sha512Context u512;
    Sha512Init(&u512);
    Sha512Update(&u512, longer.data(), longer.size());
    EXPECT_EQ(0, std::memcmp(t512.state, u512.state, sizeof(u512.state)));
}

TEST(Sha256Segments, HashesTheConcatenation) {
    const Bytes ab = FromText("ab");
    const Bytes c = FromText("c");
    // A null pointer with length zero is a valid segment and adds nothing, so the result is the
    // digest of "abc".
    const Sha256Segment segments[] = {{ab.data(), ab.size()}, {nullptr, 0}, {c.data(), c.size()}};
    Bytes digest(32);
    Sha256Segments(segments, 3, digest.data());
    EXPECT_EQ(ToHex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // With a count of zero the result is the digest of the empty message.
    Sha256Segments(segments, 0, digest.data());
    EXPECT_EQ(ToHex(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The final step clears the context: input that was a secret leaves no trace
// in it.
TEST(Sha2, FinalClearsTheContext) {
    // With 100 bytes, SHA-256 has compressed one block and has 36 bytes pending, while SHA-512 has
    // all 100 pending, so both contexts hold input when final runs.
    const Bytes secret(100, 0x5c);
    Sha256Context small;
    Sha256Init(&small);
    Sha256Update(&small, secret.data(), secret.size());
    Bytes digest(64);
    Sha256Final(&small, digest.data());
    // Viewing the context as raw bytes checks the whole object, including any padding between
    // fields.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&small);
    EXPECT_TRUE(std::all_of(raw, raw + sizeof(small), [](uint8_t b) { return b == 0; }));
    Sha512Context large;
    Sha512Init(&large);
    Sha512Update(&large, secret.data(), secret.size());
    Sha512Final(&large, digest.data());
    raw = reinterpret_cast<const uint8_t*>(&large);
    EXPECT_TRUE(std::all_of(raw, raw + sizeof(large), [](uint8_t b) { return b == 0; }));
}
