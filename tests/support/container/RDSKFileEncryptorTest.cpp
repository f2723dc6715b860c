/*
 * Checks RDSKFileEncryptor's container format against OpenSSL in both directions, with real files
 * and a random key for each test. A container is a 32-byte header, made of a 16-byte marker, the
 * plaintext's length in four bytes and 12 zeros, followed by the plaintext zero-filled to whole
 * blocks, all encrypted with AES-256-ECB. PlainContainer lays this out by hand: what the class
 * writes must equal its encryption by OpenSSL, and what OpenSSL encrypts the class must read back.
 * The marker tells a wrong key, the length tells where the plaintext ends, and a change in the
 * body is found only by comparing the file's SHA-256.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/BuildSettings.h"
#include "support/container/RDSKFileEncryptor.h"
#include "support/text/TextConversion.h"
#include "tests/common/OpensslReference.h"
#include "tests/common/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Random content keeps blocks different from one another; equal ones look alike under ECB and
// could hide a swapped or repeated block. An empty vector may have a null data pointer, so for
// size 0 OpenSSL is not called.
Bytes Random(size_t size) {
    Bytes bytes(size);
    if (size > 0) RAND_bytes(bytes.data(), static_cast<int>(size));
    return bytes;
}

std::string AsString(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The encryptor's container calls take wide paths. EXPECT is used because ASSERT would return
// without a value, which a function with a result does not allow.
std::wstring Wide(const std::string& path) {
    std::wstring wide;
    EXPECT_TRUE(ToWidePath(path, wide));
    return wide;
}

// The plain header and the zero-filled plaintext, as the container holds them before encryption.
Bytes PlainContainer(const Bytes& plain) {
    Bytes bytes(BuildSettings::kContainerMarker, BuildSettings::kContainerMarker + 16);
    const uint32_t length = static_cast<uint32_t>(plain.size());
    // Lowest byte first: a length of 300001 is 0x000493E1 and is stored as E1 93 04 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
    bytes.resize(32, 0);
    bytes.insert(bytes.end(), plain.begin(), plain.end());
    // Rounds up to whole blocks: 20 bytes of plaintext make 52 with the header and are filled to
    // 64. A size that already fits gains nothing, so unlike PKCS#7 there is no extra block, and
    // only the stored length tells plaintext from fill.
    bytes.resize((bytes.size() + 15) / 16 * 16, 0);
    return bytes;
}

Bytes Sha256(const Bytes& data) {
    Bytes digest(32);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

// Encrypt uses the fixture's key, while Decrypt takes key and length from the caller, so that
// tests can pass a wrong key or a wrong length for a right one.
class ContainerTest : public ::testing::Test {
protected:
    bool Encrypt(const std::string& name, const Bytes& plain) {
        return m_encryptor.EncryptBufferToFile(Wide(m_dir.File(name)), plain.data(), plain.size(),
                                               m_key.data(), 32);
    }
    bool Decrypt(const std::string& name, Bytes& plain, uint32_t& length, const Bytes& key,
                 uint32_t keyLength) {
        return m_encryptor.DecryptFileToBuffer(plain, length, key.data(), keyLength,
                                               Wide(m_dir.File(name)));
    }

    TempDir m_dir;
    RDSKFileEncryptor m_encryptor;
    Bytes m_key = Random(32);
};

}  // namespace

TEST_F(ContainerTest, HeaderLayoutIsMarkerLittleEndianLengthAndZeros) {
    Bytes header;
    // Building and parsing work on the plain header, before encryption and after decryption. Four
    // different bytes in the length make a wrong byte order visible.
    m_encryptor.BuildHeader(header, 0x11223344);
    ASSERT_EQ(header.size(), 32u);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 16),
              std::string(BuildSettings::kContainerMarker, 16));
    EXPECT_EQ(Bytes(header.begin() + 16, header.begin() + 20), (Bytes{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(Bytes(header.begin() + 20, header.end()), Bytes(12, 0));
    uint32_t length = 0;
    EXPECT_TRUE(m_encryptor.ParseHeader(header, length));
    EXPECT_EQ(length, 0x11223344u);
    // One changed bit in the marker is enough for a refusal, although the length field is still
    // right.
    header[3] ^= 1;
    EXPECT_FALSE(m_encryptor.ParseHeader(header, length));
    EXPECT_FALSE(m_encryptor.ParseHeader(Bytes(20, 0), length));
}

TEST_F(ContainerTest, ContainerBytesEqualOpensslAesEcbOverHeaderAndZeroFilledBody) {
    // The sizes lie around the 16-byte block and around 131072 bytes, which is 128 KiB. The last
    // one, 300001, needs a third piece of that size and ends one byte into a block.
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 20u, 131071u, 131072u, 131073u, 300001u}) {
        SCOPED_TRACE(size);
        const Bytes plain = Random(size);
        ASSERT_TRUE(Encrypt("c.bin", plain));
        const Bytes file = AsBytes(m_dir.Read("c.bin"));
        EXPECT_EQ(file.size(), 32 + (size + 15) / 16 * 16);
        // Nothing in a container is random, so plaintext and key settle every byte. The same holds
        // for the file form below, which must not differ from the buffer form.
        EXPECT_EQ(file, OpensslEcb(PlainContainer(plain), m_key, true));

        // The file form writes the very same bytes.
        m_dir.Write("plain.bin", AsString(plain));
        ASSERT_TRUE(m_encryptor.EncryptFileToFile(Wide(m_dir.File("f.bin")),
                                                  Wide(m_dir.File("plain.bin")), m_key.data(), 32));
        EXPECT_EQ(m_dir.Read("f.bin"), AsString(file));
    }
}

// Containers OpenSSL made, read back by every decrypting form, with lengths
// around the 128 KiB chunks and with partial last blocks.
TEST_F(ContainerTest, OpensslMadeContainersReadBackAtChunkEdges) {
    // 131056 is one block short of a chunk, and 262160 is two chunks and one block.
    for (size_t size : {1u, 15u, 16u, 17u, 131056u, 131071u, 131072u, 131073u, 262160u, 300001u}) {
        SCOPED_TRACE(size);
        const Bytes plain = Random(size);
        m_dir.Write("c.bin", AsString(OpensslEcb(PlainContainer(plain), m_key, true)));
        Bytes read;
        uint32_t length = 0;
        ASSERT_TRUE(Decrypt("c.bin", read, length, m_key, 32));
        EXPECT_EQ(length, size);
        EXPECT_TRUE(read == plain);
        ASSERT_TRUE(m_encryptor.DecryptFileToFile(Wide(m_dir.File("back.bin")),
                                                  Wide(m_dir.File("c.bin")), m_key.data(), 32));
        EXPECT_TRUE(m_dir.Read("back.bin") == AsString(plain));

        // The buffer form: the whole body gives the plaintext and its zero
        // fill; cut to the plaintext's length, its whole blocks still do.
        Bytes body = AsBytes(m_dir.Read("c.bin").substr(32));
        // DecryptBuffer gets the body without its header and so knows no length; it cannot take
        // off the zero fill, which is why the expected bytes keep it.
        ASSERT_TRUE(m_encryptor.DecryptBuffer(body, m_key.data(), 32));
        Bytes expected = plain;
        expected.resize(body.size(), 0);
        EXPECT_TRUE(body == expected);
        Bytes cut = AsBytes(m_dir.Read("c.bin").substr(32, size));
        ASSERT_TRUE(m_encryptor.DecryptBuffer(cut, m_key.data(), 32));
        // A cut block cannot give back its plaintext, so only the whole ones are compared: for 17
        // bytes that is 17 / 16 * 16 = 16. For sizes 1 and 15 no bytes are left to compare, and
        // just the success of the call counts.
        const long whole = long(size / 16 * 16);
        EXPECT_TRUE(Bytes(cut.begin(), cut.begin() + whole) ==
                    Bytes(plain.begin(), plain.begin() + whole));
    }
}

TEST_F(ContainerTest, OpensslCommandLineReadsOurContainer) {
    const Bytes plain = AsBytes("twenty bytes exactly");
    ASSERT_TRUE(Encrypt("c.bin", plain));
    std::string hexKey;
    char digits[3];
    // Two digits for each byte, so 0x0A becomes "0a"; a dropped zero would shift the rest of the
    // key. The third char of the buffer holds the terminator.
    for (uint8_t b : m_key) {
        std::snprintf(digits, sizeof(digits), "%02x", b);
        hexKey += digits;
    }
    // Without -nopad the tool would take the last bytes for PKCS#7 padding and fail on the zeros.
    // It knows nothing of the header either, so its output is the whole plain container. The test
    // needs the openssl program on the path.
    const std::string command = "openssl enc -d -aes-256-ecb -nopad -K " + hexKey + " -in '" +
                                m_dir.File("c.bin") + "' -out '" + m_dir.File("out.bin") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(AsBytes(m_dir.Read("out.bin")), PlainContainer(plain));
}

TEST_F(ContainerTest, SmallSizesAndTheirReadBack) {
    struct Case {
        size_t plain;
        size_t file;
    };
    // 20 bytes fill two body blocks, giving 32 + 32 = 64, and 33 bytes fill three, giving 32 + 48
    // = 80. An empty plaintext is a header alone.
    for (const Case c : {Case{0, 32}, Case{20, 64}, Case{16, 48}, Case{33, 80}}) {
        SCOPED_TRACE(c.plain);
        const Bytes plain = Random(c.plain);
        ASSERT_TRUE(Encrypt("c.bin", plain));
        EXPECT_EQ(m_dir.Read("c.bin").size(), c.file);
        // Buffer and length start with old values that the call must replace. For the empty
        // plaintext that means an empty buffer and a length of 0.
        Bytes read = {1, 2, 3};
        uint32_t length = 99;
        ASSERT_TRUE(Decrypt("c.bin", read, length, m_key, 32));
        EXPECT_EQ(read, plain);
        EXPECT_EQ(length, c.plain);
    }
}

TEST_F(ContainerTest, RoundTripsOfSomeMebibytesThroughFilesAndBuffers) {
    // 24 chunks of 128 KiB and 5 bytes more, so many full chunks are followed by a partial block.
    const Bytes plain = Random(3 * 1024 * 1024 + 5);
    m_dir.Write("plain.bin", AsString(plain));
    ASSERT_TRUE(m_encryptor.EncryptFileToFile(Wide(m_dir.File("c.bin")),
                                              Wide(m_dir.File("plain.bin")), m_key.data(), 32));
    ASSERT_TRUE(m_encryptor.DecryptFileToFile(Wide(m_dir.File("back.bin")),
                                              Wide(m_dir.File("c.bin")), m_key.data(), 32));
    EXPECT_TRUE(m_dir.Read("back.bin") == AsString(plain));
    Bytes read;
    uint32_t length = 0;
    ASSERT_TRUE(Decrypt("c.bin", read, length, m_key, 32));
    EXPECT_TRUE(read == plain);
    // Bytes after the last body block are ignored.
    m_dir.Write("c.bin", m_dir.Read("c.bin") + "trailing junk");
    // The length in the header decides where the body ends, so a longer file is accepted, while
    // one shorter than announced is refused.
    ASSERT_TRUE(Decrypt("c.bin", read, length, m_key, 32));
    EXPECT_TRUE(read == plain);
}

TEST_F(ContainerTest, KeysOtherThan32BytesAreRefusedEverywhere) {
    const Bytes plain = Random(40);
    ASSERT_TRUE(Encrypt("c.bin", plain));
    m_dir.Write("plain.bin", AsString(plain));
    const Bytes header = AsBytes(m_dir.Read("c.bin").substr(0, 32));
    // 16 and 24 are valid AES key lengths in general, but the format is fixed to 32 bytes.
    for (uint32_t keyLength : {0u, 16u, 24u, 31u, 33u, 64u}) {
        SCOPED_TRACE(keyLength);
        Bytes key = m_key;
        // Widened so that lengths of 33 and 64 stay inside the buffer. Its first 32 bytes are the
        // right key, so c.bin can be refused only because of the length.
        key.resize(64, 0);
        uint32_t length = 0;
        Bytes read;
        EXPECT_FALSE(m_encryptor.DecryptHeader(header, key.data(), keyLength, length));
        EXPECT_FALSE(Decrypt("c.bin", read, length, key, keyLength));
        Bytes buffer = Random(32);
        EXPECT_FALSE(m_encryptor.DecryptBuffer(buffer, key.data(), keyLength));
        EXPECT_FALSE(m_encryptor.DecryptFileToFile(
            Wide(m_dir.File("d.bin")), Wide(m_dir.File("c.bin")), key.data(), keyLength));
        EXPECT_FALSE(m_encryptor.EncryptBufferToFile(Wide(m_dir.File("e.bin")), plain.data(),
                                                     plain.size(), key.data(), keyLength));
        EXPECT_FALSE(m_encryptor.EncryptFileToFile(
            Wide(m_dir.File("e.bin")), Wide(m_dir.File("plain.bin")), key.data(), keyLength));
        // The key length must be checked before the output is opened, or a refused call would
        // leave an empty file.
        EXPECT_FALSE(m_dir.Exists("e.bin"));
    }
    // A 32-byte key that is simply wrong fails at the marker.
    Bytes read;
    uint32_t length = 0;
    EXPECT_FALSE(Decrypt("c.bin", read, length, Random(32), 32));
}

TEST_F(ContainerTest, BrokenContainersAreRefusedWithoutCrashOrHugeAllocation) {
    const Bytes plain = Random(100);  // header + 7 body blocks
    ASSERT_TRUE(Encrypt("c.bin", plain));
    const std::string good = m_dir.Read("c.bin");

    // A header that announces 4 GiB - 16 bytes, over a tiny body.
    Bytes lyingHeader;
    // The marker is right and only the length is false, so it must be held against the size of the
    // file before memory is taken for it.
    m_encryptor.BuildHeader(lyingHeader, 0xFFFFFFF0u);
    const Bytes lying = OpensslEcb(lyingHeader, m_key, true);

    std::string tamperedHeader = good;
    // Byte 5 lies in the first cipher block and spoils the marker. Byte 20, changed below, lies in
    // the second, so there the marker still decrypts correctly and the refusal must come from what
    // follows it.
    tamperedHeader[5] ^= 0x01;
    std::string tamperedLength = good;
    tamperedLength[20] ^= 0x01;  // second header block: the length
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short header", good.substr(0, 31)},
        {"header only", good.substr(0, 32)},
        {"body one block short", good.substr(0, good.size() - 16)},
        {"body one byte short", good.substr(0, good.size() - 1)},
        {"all zero", std::string(32, '\0')},
        {"all zero with body", std::string(160, '\0')},
        {"tampered marker block", tamperedHeader},
        {"tampered length block", tamperedLength},
        {"lying header", AsString(lying) + good.substr(32)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_dir.Write("bad.bin", c.bytes);
        Bytes read;
        uint32_t length = 0;
        EXPECT_FALSE(Decrypt("bad.bin", read, length, m_key, 32));
        // Capacity and not size, because a buffer that was made huge and then cleared would still
        // show it. 1 MiB is far above the 112 body bytes and far below the announced 4 GiB.
        EXPECT_LT(read.capacity(), 1024u * 1024u);
        EXPECT_FALSE(m_encryptor.DecryptFileToFile(Wide(m_dir.File("out.bin")),
                                                   Wide(m_dir.File("bad.bin")), m_key.data(), 32));
        // Nothing may stay in the output, not even the blocks that are readable in a body that
        // ends too early.
        EXPECT_TRUE(m_dir.Read("out.bin").empty());
    }
    Bytes read;
    uint32_t length = 0;
    EXPECT_FALSE(m_encryptor.DecryptFileToBuffer(read, length, m_key.data(), 32,
                                                 Wide(m_dir.File("missing"))));
    // A folder in place of a file. On Linux opening one for reading can succeed, and the failure
    // comes only with the read.
    EXPECT_FALSE(
        m_encryptor.DecryptFileToBuffer(read, length, m_key.data(), 32, Wide(m_dir.Path())));
}

TEST_F(ContainerTest, TamperedBodyBlockChangesOnlyThatBlockAndFailsTheDigest) {
    const Bytes plain = Random(64);
    ASSERT_TRUE(Encrypt("c.bin", plain));
    const Bytes digest = Sha256(AsBytes(m_dir.Read("c.bin")));
    std::string bytes = m_dir.Read("c.bin");
    // 32 bytes of header, 16 of the first body block and 3 more. ECB does not chain blocks, so the
    // change stays within plaintext bytes 16 to 31.
    bytes[32 + 16 + 3] ^= 0x80;  // second body block
    m_dir.Write("c.bin", bytes);
    Bytes read;
    uint32_t length = 0;
    // Decryption reports success, since the container holds no check of its body. Whoever must
    // know that the body is unchanged has to compare the file with a digest taken earlier, as the
    // end of this test does.
    ASSERT_TRUE(Decrypt("c.bin", read, length, m_key, 32));
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 16), Bytes(plain.begin(), plain.begin() + 16));
    EXPECT_NE(Bytes(read.begin() + 16, read.begin() + 32),
              Bytes(plain.begin() + 16, plain.begin() + 32));
    EXPECT_EQ(Bytes(read.begin() + 32, read.end()), Bytes(plain.begin() + 32, plain.end()));
    EXPECT_FALSE(m_encryptor.CheckFileSha256(digest, m_dir.File("c.bin")));
}

TEST_F(ContainerTest, DecryptBufferWorksInPlaceIncludingAPartialLastBlock) {
    const Bytes plain = Random(48);
    Bytes cipher = OpensslEcb(plain, m_key, true);
    EXPECT_TRUE(m_encryptor.DecryptBuffer(cipher, m_key.data(), 32));
    EXPECT_EQ(cipher, plain);

    // 20 bytes: the last 4 are decrypted as a zero-filled block and the first 4 kept.
    Bytes twenty = Random(20);
    Bytes padded = twenty;
    padded.resize(32, 0);
    // The reference decrypts the 20 bytes and 12 zeros as two blocks. The buffer must keep its
    // length of 20, so only that many bytes are compared.
    const Bytes expected = OpensslEcb(padded, m_key, false);
    EXPECT_TRUE(m_encryptor.DecryptBuffer(twenty, m_key.data(), 32));
    EXPECT_EQ(twenty, Bytes(expected.begin(), expected.begin() + 20));
    Bytes empty;
    // An empty buffer is a success with nothing to do, not an error.
    EXPECT_TRUE(m_encryptor.DecryptBuffer(empty, m_key.data(), 32));
    EXPECT_TRUE(empty.empty());
}

TEST_F(ContainerTest, EncryptChunkCapacityRules) {
    const Bytes plain = Random(20);
    Bytes output(64, 0xEE);
    // The capacity goes in as the room in the output and comes back as the bytes written. 20 bytes
    // need 32, so 16 and 24 fail, and the number then comes back as it was passed. 16 bytes fit
    // into 16 exactly, with no padding block, and no input writes nothing whatever the room.
    struct Case {
        size_t count, capacity;
        bool ok;
        size_t written;
    };
    const Case cases[] = {{20, 32, true, 32},  {20, 64, true, 32}, {20, 16, false, 16},
                          {20, 24, false, 24}, {16, 16, true, 16}, {0, 0, true, 0},
                          {0, 48, true, 0}};
    for (const Case& c : cases) {
        size_t capacity = c.capacity;
        EXPECT_EQ(
            m_encryptor.EncryptChunk(plain.data(), c.count, output.data(), capacity, m_key.data()),
            c.ok);
        EXPECT_EQ(capacity, c.written);
    }
    size_t capacity = 32;
    ASSERT_TRUE(m_encryptor.EncryptChunk(plain.data(), 20, output.data(), capacity, m_key.data()));
    Bytes padded = plain;
    padded.resize(32, 0);
    EXPECT_EQ(Bytes(output.begin(), output.begin() + 32), OpensslEcb(padded, m_key, true));
}

TEST_F(ContainerTest, PlaintextOf4GiBOrMoreIsRefusedBeforeWriting) {
    // The length field has 32 bits: a larger plaintext would be announced short.
    const uint8_t byte = 0;
    // The pointer leads to a single byte, so the call must refuse by the size before it reads
    // anything. Cut to 32 bits, 0x100000000 would be 0.
    EXPECT_FALSE(m_encryptor.EncryptBufferToFile(Wide(m_dir.File("big.bin")), &byte, 0x100000000ull,
                                                 m_key.data(), 32));
    EXPECT_FALSE(m_dir.Exists("big.bin"));

    // A sparse source of exactly 4 GiB takes no disk space and is refused by its size.
    {
        FILE* sparse = std::fopen(m_dir.File("sparse.bin").c_str(), "wb");
        ASSERT_NE(sparse, nullptr);
        ASSERT_EQ(ftruncate(fileno(sparse), 0x100000000ll), 0);
        std::fclose(sparse);
    }
    EXPECT_FALSE(m_encryptor.EncryptFileToFile(Wide(m_dir.File("big.bin")),
                                               Wide(m_dir.File("sparse.bin")), m_key.data(), 32));
    EXPECT_FALSE(m_dir.Exists("big.bin"));
}

TEST_F(ContainerTest, LongAndNonAsciiPathsAreUsedWhole) {
    // Well over 255 bytes in all: a cut path would name another file.
    std::string folder = m_dir.File(std::string(120, 'a') + "/" + std::string(120, 'b') +
                                    "/\xC3\xA9t\xC3\xA9 \xF0\x9F\x92\xBE");
    // Each folder name stays below the 255 bytes that common Linux file systems allow for one
    // name, so it is only the whole path that is long.
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + std::string(60, 'c') + ".enc";
    ASSERT_GT(path.size(), 300u);
    const Bytes plain = Random(77);
    ASSERT_TRUE(
        m_encryptor.EncryptBufferToFile(Wide(path), plain.data(), plain.size(), m_key.data(), 32));
    ASSERT_TRUE(std::filesystem::exists(path));
    Bytes read;
    uint32_t length = 0;
    ASSERT_TRUE(m_encryptor.DecryptFileToBuffer(read, length, m_key.data(), 32, Wide(path)));
    EXPECT_EQ(read, plain);

    // A path that does not convert is refused, not opened as something else.
    std::wstring bad = Wide(m_dir.File("x"));
    // 0xD800 is half of a surrogate pair and no character by itself, so it has no valid UTF-8
    // form.
    bad.push_back(static_cast<wchar_t>(0xD800));
    EXPECT_FALSE(
        m_encryptor.EncryptBufferToFile(bad, plain.data(), plain.size(), m_key.data(), 32));
    EXPECT_FALSE(m_encryptor.DecryptFileToBuffer(read, length, m_key.data(), 32, bad));
    // The one entry is the folder of 'a's made above. Had the bad path been cut and opened as "x",
    // there would be a second.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ContainerTest, CheckFileSha256ComparesTheDigestOfTheWholeFile) {
    const Bytes data = Random(2 * 1024 * 1024 + 123);  // crosses the 1 MiB pieces
    m_dir.Write("data.bin", AsString(data));
    m_dir.Write("empty.bin", "");
    EXPECT_TRUE(m_encryptor.CheckFileSha256(Sha256(data), m_dir.File("data.bin")));
    // An empty file has a digest too, that of no bytes, and must match it.
    EXPECT_TRUE(m_encryptor.CheckFileSha256(Sha256({}), m_dir.File("empty.bin")));

    Bytes wrong = Sha256(data);
    wrong[31] ^= 1;
    EXPECT_FALSE(m_encryptor.CheckFileSha256(wrong, m_dir.File("data.bin")));
    // The digest must have exactly 32 bytes. This one agrees in all of its 31 and the next in its
    // first 32, so a comparison over the shorter length would accept both.
    Bytes truncated = Sha256(data);
    truncated.pop_back();
    EXPECT_FALSE(m_encryptor.CheckFileSha256(truncated, m_dir.File("data.bin")));
    Bytes longer = Sha256(data);
    longer.push_back(0);
    EXPECT_FALSE(m_encryptor.CheckFileSha256(longer, m_dir.File("data.bin")));
    // The digest of no bytes is given on purpose: a file that cannot be opened must not pass for
    // an empty one.
    EXPECT_FALSE(m_encryptor.CheckFileSha256(Sha256({}), m_dir.File("missing.bin")));
    // The file's last byte counts.
    Bytes shorter(data.begin(), data.end() - 1);
    EXPECT_FALSE(m_encryptor.CheckFileSha256(Sha256(shorter), m_dir.File("data.bin")));
}
