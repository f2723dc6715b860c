#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "settings/BuildSettings.h"
#include "support/crypto/DataKey.h"
#include "tests/common/OpensslReference.h"
#include "tests/support/crypto/CryptoTestUtil.h"

// The key is every even-position table byte rotated right by one bit. Compared
// without printing: the key is a secret.
TEST(DataKey, IsBuiltFromTheEvenTableBytesRotatedRight) {
    const Bytes key = MakeDataKey();
    ASSERT_EQ(key.size(), 32u);
    EXPECT_TRUE(key == ReferenceDataKey());
    EXPECT_TRUE(MakeDataKey() == key);
}

TEST(AesEncryptBuffer, LengthsRoundUpAndOpenSslDecryptsTheResult) {
    const Bytes key = MakeDataKey();
    std::mt19937 rng(1031);
    struct Case {
        size_t in;
        size_t out;
    } cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {31, 32}, {32, 32}, {1000, 1008}};
    for (const Case& c : cases) {
        const Bytes source = SeededBytes(rng, c.in);
        const Bytes cipher = AesEncryptBuffer(source.data(), source.size());
        ASSERT_EQ(cipher.size(), c.out) << c.in;
        Bytes padded = source;
        padded.resize(c.out, 0);
        EXPECT_EQ(OpensslEcb(cipher, key, false), padded) << c.in;
        EXPECT_EQ(AesDecryptBuffer(cipher), padded) << c.in;
    }
}

TEST(AesDecryptBuffer, DecryptsWhatOpenSslEncrypted) {
    const Bytes key = MakeDataKey();
    std::mt19937 rng(1032);
    const Bytes plain = SeededBytes(rng, 16 * 37);
    EXPECT_EQ(AesDecryptBuffer(OpensslEcb(plain, key, true)), plain);
    EXPECT_TRUE(AesDecryptBuffer({}).empty());
}

// Equal blocks at different offsets give equal cipher blocks: each block
// stands alone, as the stored files and the server expect.
TEST(AesEncryptBuffer, EqualBlocksEncryptAlike) {
    Bytes source(48, 0x5a);
    source[20] = 0x00;  // middle block differs
    const Bytes cipher = AesEncryptBuffer(source.data(), source.size());
    EXPECT_TRUE(std::equal(cipher.begin(), cipher.begin() + 16, cipher.begin() + 32));
    EXPECT_FALSE(std::equal(cipher.begin(), cipher.begin() + 16, cipher.begin() + 16));
}

// A length that is not a multiple of 16 decrypts the whole blocks and leaves
// the tail as zeros (the address sanitizer checks nothing is read past the end).
TEST(AesDecryptBuffer, PartialTailIsLeftAsZeros) {
    const Bytes block(16, 0x42);
    Bytes cipher = AesEncryptBuffer(block.data(), block.size());
    cipher.push_back(0x99);
    cipher.push_back(0x98);
    const Bytes plain = AesDecryptBuffer(cipher);
    ASSERT_EQ(plain.size(), 18u);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 16), block);
    EXPECT_EQ(plain[16], 0);
    EXPECT_EQ(plain[17], 0);
    const Bytes shortOne = AesDecryptBuffer(Bytes(5, 0x77));
    EXPECT_EQ(shortOne, Bytes(5, 0));
}

TEST(Sha256OfBuffer, DigestsAndSizesTheOutput) {
    Bytes digest(32, 0xee);
    Sha256OfBuffer({}, digest);
    EXPECT_EQ(ToHex(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Bytes small;  // a caller that forgot to size it still gets 32 bytes, no overrun
    Sha256OfBuffer(FromText("abc"), small);
    EXPECT_EQ(ToHex(small), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RotateRight8, TakesTheCountModulo8) {
    struct Case {
        uint8_t value;
        unsigned count;
        uint8_t expected;
    } cases[] = {{0x01, 1, 0x80}, {0x81, 1, 0xc0}, {0x12, 4, 0x21}, {0xa5, 0, 0xa5},
                 {0xa5, 8, 0xa5}, {0x01, 9, 0x80}, {0x80, 7, 0x01}, {0x3c, 2, 0x0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(RotateRight8(c.value, c.count), c.expected) << int(c.value) << " by " << c.count;
    }
}

TEST(InterleaveHalves, InterleavesTheTwoHalves) {
    const Bytes source = FromText("abcdef");
    Bytes out(6, '.');
    InterleaveHalves(source.data(), out.data(), 6);
    EXPECT_EQ(std::string(out.begin(), out.end()), "adbecf");
    // An odd length leaves the last destination byte alone.
    const Bytes odd = FromText("abcde");
    Bytes outOdd(5, '.');
    InterleaveHalves(odd.data(), outOdd.data(), 5);
    EXPECT_EQ(std::string(outOdd.begin(), outOdd.end()), "acbd.");
    Bytes none(2, '.');
    InterleaveHalves(source.data(), none.data(), 1);
    InterleaveHalves(source.data(), none.data(), 0);
    EXPECT_EQ(std::string(none.begin(), none.end()), "..");
}
