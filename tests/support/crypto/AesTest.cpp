/*
 * Checks AES key expansion and the one-block and many-block ECB functions against published
 * vectors and OpenSSL. Key bytes are expanded into an encryption or decryption schedule, which
 * goes with its round count into the block functions; the helpers listed in kKeySizes take the raw
 * key instead. The AesPaths tests run once per AesPath: SetUp picks the path through a switch that
 * outlives the test, so TearDown has to set it back. The plain Aes tests cover key expansion
 * alone.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/crypto/Aes.h"
#include "tests/support/crypto/CryptoTestUtil.h"

namespace {

const EVP_CIPHER* EcbFor(int keyBits) {
    switch (keyBits) {
        case 128:
            return EVP_aes_128_ecb();
        case 192:
            return EVP_aes_192_ecb();
        default:
            return EVP_aes_256_ecb();
    }
}

// OpenSSL's ECB over whole blocks, no padding.
Bytes OpenSslEcb(int keyBits, const Bytes& key, const Bytes& input, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function returns Bytes.
    EXPECT_EQ(EVP_CipherInit_ex(ctx, EcbFor(keyBits), nullptr, key.data(), nullptr, encrypt), 1);
    // With padding on, decryption would hold back the last block until a final call, which is not
    // made here, and the result would come out 16 bytes short.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(input.size() + 16);
    int len = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &len, input.data(), int(input.size())), 1);
    out.resize(size_t(len));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

using OneBlock = int (*)(uint8_t*, const uint8_t*, const uint8_t*);

// Ties a key length to the round count that key expansion must return and to the helpers that take
// the raw key and handle one block.
struct KeySize {
    int bits;
    int rounds;
    OneBlock encrypt;
    OneBlock decrypt;
};

// The round count is bits / 32 + 6, so 192 bits give 12. The order of the rows matters:
// Fips197ExampleVectors picks its expected text by the same index.
const KeySize kKeySizes[] = {
    {128, 10, Aes128EncryptBlock, Aes128DecryptBlock},
    {192, 12, Aes192EncryptBlock, Aes192DecryptBlock},
    {256, 14, Aes256EncryptBlock, Aes256DecryptBlock},
};

// Both ways the blocks can run: the tables, and the CPU's AES instructions
// (skipped where the CPU has none). The same tests run over each.
enum class AesPath { kTables, kInstructions };

class AesPaths : public ::testing::TestWithParam<AesPath> {
protected:
    // A skip or a failed ASSERT leaves SetUp early; gtest then passes over the test body but still
    // calls TearDown. Asserting the path in use keeps a run on the tables from being reported as a
    // run on the instructions, or the reverse.
    void SetUp() override {
        if (GetParam() == AesPath::kInstructions) {
            if (!AesHardwareAvailable()) GTEST_SKIP() << "this CPU has no AES instructions";
            AesAllowHardware(true);
            ASSERT_TRUE(AesHardwareInUse());
        } else {
            AesAllowHardware(false);
            ASSERT_FALSE(AesHardwareInUse());
        }
    }
    // The switch is not tied to the fixture, so without this a run on the tables would leave them
    // selected for later tests.
    void TearDown() override { AesAllowHardware(true); }
};

// The text becomes part of the test name, where gtest accepts only letters, digits and
// underscores; hence no space here, unlike in PrintTo.
std::string PathName(const ::testing::TestParamInfo<AesPath>& info) {
    return info.param == AesPath::kTables ? "Tables" : "Instructions";
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of AesPath.
void PrintTo(AesPath path, std::ostream* out) {
    *out << (path == AesPath::kTables ? "tables" : "AES instructions");
}

// Encryption and decryption schedules for one key.
struct Schedules {
    // Both expansions must give the same round count, since one field serves both directions. A
    // constructor cannot use ASSERT, so a mismatch is recorded and the test goes on.
    Schedules(const Bytes& key, int bits) {
        rounds = AesExpandEncryptKey(enc, key.data(), bits);
        EXPECT_EQ(AesExpandDecryptKey(dec, key.data(), bits), rounds);
    }
    uint32_t enc[kAesMaxScheduleWords];
    uint32_t dec[kAesMaxScheduleWords];
    int rounds;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothPaths, AesPaths,
                         ::testing::Values(AesPath::kTables, AesPath::kInstructions), PathName);

// The example vectors of FIPS 197, appendix C.
TEST_P(AesPaths, Fips197ExampleVectors) {
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const char* expected[] = {"69c4e0d86a7b0430d8cdb78070b4c55a",
                              "dda97ca4864cdfe06eaf70a0ec0d7191",
                              "8ea2b7ca516745bfeafc49904b496089"};
    for (int i = 0; i < 3; ++i) {
        const KeySize& size = kKeySizes[i];
        // The three keys are prefixes of one 32-byte string: 128 / 8 = 16 bytes, then 24, then 32.
        const Bytes k(key.begin(), key.begin() + size.bits / 8);
        Bytes cipher(16), back(16);
        EXPECT_EQ(size.encrypt(cipher.data(), plain.data(), k.data()), 0);
        EXPECT_EQ(ToHex(cipher), expected[i]) << size.bits;
        EXPECT_EQ(size.decrypt(back.data(), cipher.data(), k.data()), 0);
        EXPECT_EQ(ToHex(back), ToHex(plain)) << size.bits;

        uint32_t schedule[kAesMaxScheduleWords];
        // One array serves both directions, so the encryption schedule must be finished with
        // before the decryption schedule overwrites it. ASSERT stops on a wrong round count,
        // before the block functions use the schedule.
        ASSERT_EQ(AesExpandEncryptKey(schedule, k.data(), size.bits), size.rounds);
        AesEncryptBlock(schedule, size.rounds, plain.data(), cipher.data());
        EXPECT_EQ(ToHex(cipher), expected[i]) << size.bits;
        ASSERT_EQ(AesExpandDecryptKey(schedule, k.data(), size.bits), size.rounds);
        AesDecryptBlock(schedule, size.rounds, cipher.data(), back.data());
        EXPECT_EQ(ToHex(back), ToHex(plain)) << size.bits;
    }
}

// FIPS 197 appendix A: the last words of each expanded key.
TEST(Aes, KeyExpansionMatchesPublishedSchedules) {
    uint32_t schedule[kAesMaxScheduleWords];
    ASSERT_EQ(
        AesExpandEncryptKey(schedule, FromHex("2b3f4c92420bce57e3989dce43c2c7c5").data(), 128), 10);
    // A schedule has 4 x (rounds + 1) words, so the last index is 4 x 11 - 1 = 43 here, then 51
    // and 59 below. Later words are computed from earlier ones, so a slip on the way normally
    // shows in the last.
    EXPECT_EQ(schedule[43], 0xb6630ca6u);
    ASSERT_EQ(
        AesExpandEncryptKey(
            schedule, FromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b").data(), 192),
        12);
    EXPECT_EQ(schedule[51], 0x01002202u);
    ASSERT_EQ(
        AesExpandEncryptKey(
            schedule,
            FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4").data(),
            256),
        14);
    EXPECT_EQ(schedule[59], 0x706c631eu);
}

TEST(Aes, UnsupportedKeySizesGiveZeroRounds) {
    const Bytes key(32, 0x11);
    // 512 bits would need 64 key bytes and 32 are supplied, so the size must be refused before the
    // key is read.
    for (int bits : {0, 64, 160, 224, 512}) {
        uint32_t schedule[kAesMaxScheduleWords] = {};
        EXPECT_EQ(AesExpandEncryptKey(schedule, key.data(), bits), 0) << bits;
        EXPECT_EQ(AesExpandDecryptKey(schedule, key.data(), bits), 0) << bits;
    }
}

TEST_P(AesPaths, RandomBlocksMatchOpenSslForEveryKeySize) {
    std::mt19937 rng(1901);
    for (const KeySize& size : kKeySizes) {
        for (int round = 0; round < 40; ++round) {
            const Bytes key = SeededBytes(rng, size_t(size.bits / 8));
            const Bytes plain = SeededBytes(rng, 16 * (1 + rng() % 8));
            const Bytes expected = OpenSslEcb(size.bits, key, plain, true);
            // OpenSSL is first checked against itself, so a mistake in OpenSslEcb is not blamed on
            // the functions under test.
            ASSERT_EQ(OpenSslEcb(size.bits, key, expected, false), plain);

            uint32_t enc[kAesMaxScheduleWords], dec[kAesMaxScheduleWords];
            ASSERT_EQ(AesExpandEncryptKey(enc, key.data(), size.bits), size.rounds);
            ASSERT_EQ(AesExpandDecryptKey(dec, key.data(), size.bits), size.rounds);
            Bytes cipher(plain.size()), viaHelper(plain.size()), back(plain.size());
            for (size_t at = 0; at < plain.size(); at += 16) {
                // Decryption below reads the OpenSSL ciphertext rather than our own, so errors in
                // the two directions cannot cancel out.
                AesEncryptBlock(enc, size.rounds, plain.data() + at, cipher.data() + at);
                size.encrypt(viaHelper.data() + at, plain.data() + at, key.data());
                AesDecryptBlock(dec, size.rounds, expected.data() + at, back.data() + at);
            }
            ASSERT_EQ(ToHex(cipher), ToHex(expected)) << size.bits << " round " << round;
            ASSERT_EQ(ToHex(viaHelper), ToHex(expected)) << size.bits << " round " << round;
            ASSERT_EQ(ToHex(back), ToHex(plain)) << size.bits << " round " << round;
            for (size_t at = 0; at < plain.size(); at += 16) {
                size.decrypt(back.data() + at, expected.data() + at, key.data());
            }
            ASSERT_EQ(ToHex(back), ToHex(plain)) << size.bits << " round " << round;
        }
    }
}

TEST_P(AesPaths, InPlaceGivesTheSameAsSeparateBuffers) {
    std::mt19937 rng(1902);
    for (const KeySize& size : kKeySizes) {
        const Bytes key = SeededBytes(rng, size_t(size.bits / 8));
        const Bytes plain = SeededBytes(rng, 16);
        Bytes separate(16);
        size.encrypt(separate.data(), plain.data(), key.data());
        Bytes inPlace = plain;
        // Input and output are the same 16 bytes, so the function must not overwrite input that it
        // still needs.
        size.encrypt(inPlace.data(), inPlace.data(), key.data());
        EXPECT_EQ(inPlace, separate) << size.bits;
        size.decrypt(inPlace.data(), inPlace.data(), key.data());
        EXPECT_EQ(inPlace, plain) << size.bits;

        uint32_t schedule[kAesMaxScheduleWords];
        const int rounds = AesExpandEncryptKey(schedule, key.data(), size.bits);
        inPlace = plain;
        AesEncryptBlock(schedule, rounds, inPlace.data(), inPlace.data());
        EXPECT_EQ(inPlace, separate) << size.bits;
        AesExpandDecryptKey(schedule, key.data(), size.bits);
        AesDecryptBlock(schedule, rounds, inPlace.data(), inPlace.data());
        EXPECT_EQ(inPlace, plain) << size.bits;
    }
}

// SP 800-38A, F.1.1 to F.1.6: the ECB examples, four blocks each, in one call
// and block by block.
TEST_P(AesPaths, Sp80038aEcbVectors) {
    const Bytes plain = FromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    struct Vector {
        int bits;
        const char* key;
        const char* cipher;
    };
    const Vector vectors[] = {
        {128, "2b3f4c92420bce57e3989dce43c2c7c5",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
         "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
        {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
         "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.bits);
        const Schedules s(FromHex(v.key), v.bits);
        Bytes out(plain.size());
        AesEcbEncryptBlocks(s.enc, s.rounds, plain.data(), out.data(), 4);
        EXPECT_EQ(ToHex(out), v.cipher);
        const Bytes cipher = FromHex(v.cipher);
        AesEcbDecryptBlocks(s.dec, s.rounds, cipher.data(), out.data(), 4);
        EXPECT_EQ(ToHex(out), ToHex(plain));
        // out holds the plaintext again at this point, so the loop has to rewrite all four blocks
        // for the comparison to hold.
        for (size_t at = 0; at < plain.size(); at += 16)
            AesEncryptBlock(s.enc, s.rounds, plain.data() + at, out.data() + at);
        EXPECT_EQ(ToHex(out), v.cipher);
        for (size_t at = 0; at < plain.size(); at += 16)
            AesDecryptBlock(s.dec, s.rounds, cipher.data() + at, out.data() + at);
        EXPECT_EQ(ToHex(out), ToHex(plain));
    }
}

// Counts on both sides of the eight blocks the instructions take at a time,
// into a separate buffer and in place, against OpenSSL; the bytes around the
// blocks stay as they were.
TEST_P(AesPaths, ManyBlocksMatchOpenSslSeparateAndInPlace) {
    std::mt19937 rng(1903);
    constexpr size_t kGuard = 16;
    for (const KeySize& size : kKeySizes) {
        // With groups of eight, 8 and 16 leave no remainder, 9 and 17 leave one block, and 7 does
        // not fill a group; 1000 makes 125 full groups.
        for (size_t count : {1u, 3u, 7u, 8u, 9u, 16u, 17u, 1000u}) {
            SCOPED_TRACE(testing::Message() << size.bits << " bits, " << count << " blocks");
            const Bytes key = SeededBytes(rng, size_t(size.bits / 8));
            const Bytes plain = SeededBytes(rng, 16 * count);
            const Bytes expected = OpenSslEcb(size.bits, key, plain, true);
            const Schedules s(key, size.bits);

            // Output between guard bytes, input elsewhere.
            Bytes out(kGuard + plain.size() + kGuard, 0xA5);
            // For 3 blocks the buffer has 16 + 48 + 16 bytes, and the output belongs in bytes 16
            // to 63.
            AesEcbEncryptBlocks(s.enc, s.rounds, plain.data(), out.data() + kGuard, count);
            EXPECT_EQ(ToHex(out.data() + kGuard, plain.size()), ToHex(expected));
            AesEcbDecryptBlocks(s.dec, s.rounds, expected.data(), out.data() + kGuard, count);
            EXPECT_EQ(ToHex(out.data() + kGuard, plain.size()), ToHex(plain));
            // Looked at after both calls, so a stray write in either direction shows up here.
            EXPECT_EQ(Bytes(out.begin(), out.begin() + kGuard), Bytes(kGuard, 0xA5));
            EXPECT_EQ(Bytes(out.end() - kGuard, out.end()), Bytes(kGuard, 0xA5));

            // In place.
            Bytes work = plain;
            AesEcbEncryptBlocks(s.enc, s.rounds, work.data(), work.data(), count);
            EXPECT_EQ(ToHex(work), ToHex(expected));
            AesEcbDecryptBlocks(s.dec, s.rounds, work.data(), work.data(), count);
            EXPECT_EQ(ToHex(work), ToHex(plain));
        }
    }
}

TEST_P(AesPaths, ZeroBlocksWriteNothing) {
    const Schedules s(Bytes(32, 0x42), 256);
    const Bytes input(16, 0x11);
    Bytes out(16, 0xA5);
    // The pointers are valid, so the count alone must prevent writing: a loop that handled a block
    // before testing the count would change the 0xA5 bytes.
    AesEcbEncryptBlocks(s.enc, s.rounds, input.data(), out.data(), 0);
    AesEcbDecryptBlocks(s.dec, s.rounds, input.data(), out.data(), 0);
    EXPECT_EQ(out, Bytes(16, 0xA5));
}
