// The emulator's vendor security engine on its own: the drive side of the
// hashed and RSA-protected password checks, with OpenSSL building the host's
// proofs, so that the end-to-end tests of the security sets rest on a
// drive model that is right by itself.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>

#include "emulator/VendorSecurityEngine.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;

// A whole 512-byte block of zeros, so the bytes a test does not fill in reach the engine as zero.
std::vector<uint8_t> Block() {
    return std::vector<uint8_t>(512, 0);
}

// The page starts out as 0xEE, so a byte the engine leaves unwritten cannot pass for a zero. A
// refused read fails the test but still returns the page, because a helper with a return value
// cannot use the ASSERT macros.
std::vector<uint8_t> ReadPage(VendorSecurityEngine& engine, uint32_t id) {
    std::vector<uint8_t> page(512, 0xEE);
    EXPECT_EQ(engine.BlockIn(id, page), EngineResult::Ok);
    return page;
}

// SHA256(SHA256(pw32 || salt) || challenge) from the salt and key page.
std::vector<uint8_t> HostDigest(const std::string& password, const std::vector<uint8_t>& page) {
    // Zeroed first, because a password shorter than 32 bytes must be hashed with zeros behind it.
    // "wrong" fills bytes 0 to 4, bytes 5 to 31 stay zero, and the salt from page offset 48 takes
    // bytes 32 to 47.
    uint8_t inner[48] = {};
    std::memcpy(inner, password.data(), std::min<size_t>(password.size(), 32));
    std::memcpy(inner + 32, &page[48], 16);
    uint8_t outer[64];
    // The inner digest fills only the first 32 bytes of the outer buffer; the challenge from page
    // offset 0 must fill the rest before the second hash reads all 64.
    SHA256(inner, sizeof inner, outer);
    std::memcpy(outer + 32, &page[0], 32);
    std::vector<uint8_t> digest(32);
    SHA256(outer, sizeof outer, digest.data());
    return digest;
}

// RSA-OAEP-SHA256 under the page's modulus and exponent 65537, by OpenSSL.
std::vector<uint8_t> HostEncrypt(const std::vector<uint8_t>& message,
                                 const std::vector<uint8_t>& page) {
    // The modulus is read as 256 big-endian bytes from page offset 64, the order BN_bin2bn
    // expects.
    BIGNUM* n = BN_bin2bn(&page[64], 256, nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, 65537);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    // The builder keeps only references to the two numbers, so they must live until
    // OSSL_PARAM_BLD_to_param has run.
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* make = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(make), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(make, &key, EVP_PKEY_PUBLIC_KEY, params), 1);
    // From here the key stands on its own, so the context, parameters, builder and numbers that
    // made it can go.
    EVP_PKEY_CTX_free(make);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // An RSA ciphertext is as long as the modulus, 256 bytes here. OAEP with SHA-256 takes 66 of
    // them, leaving room for 190 bytes of message; the tests send 64.
    std::vector<uint8_t> out(256);
    size_t length = out.size();
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    // The padding can be set only after the encrypt init, and must be OAEP before the OAEP digest
    // is chosen. The digest is named because the default is SHA-1.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256());
    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256());
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &length, message.data(), message.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return out;
}

std::vector<uint8_t> Field(const std::string& text) {
    std::vector<uint8_t> field(32, 0);
    std::memcpy(field.data(), text.data(), std::min<size_t>(text.size(), 32));
    return field;
}

}  // namespace

TEST(VendorSecurityEngineTest, StatusPageCarriesTheDriveState) {
    VendorSecurityEngine engine(Flavour::V11Rsa);
    engine.SetFamilyTag("RDSK");
    engine.SetPassword("secret");
    engine.SetSAreaStatus(1);
    engine.SetSAreaVersion("V0000001");
    const std::vector<uint8_t> page = ReadPage(engine, 1);
    EXPECT_EQ(page[0], 3);
    EXPECT_EQ(page[4], 1);
    EXPECT_EQ(std::string(page.begin() + 16, page.begin() + 24), "V0000001");
    EXPECT_EQ(std::string(page.begin() + 32, page.begin() + 36), "RDSK");
    EXPECT_EQ(std::vector<uint8_t>(page.begin() + 36, page.begin() + 40),
              (std::vector<uint8_t>{1, 1, 1, 0}));
    EXPECT_EQ(page[40], 1);
    // Setting the password leaves the connected drive in state 3; it is the reconnection that
    // turns the page's first byte to 4.
    engine.Reconnect();
    EXPECT_EQ(ReadPage(engine, 1)[0], 4);
}

TEST(VendorSecurityEngineTest, HashedUnlockChecksTheSaltedDigestOfTheChallenge) {
    VendorSecurityEngine engine(Flavour::V11Hash);
    engine.SetPassword("correct horse");
    engine.Reconnect();
    const std::vector<uint8_t> page = ReadPage(engine, 12);

    std::vector<uint8_t> wrong = Block();
    const std::vector<uint8_t> wrongDigest = HostDigest("wrong", page);
    std::copy(wrongDigest.begin(), wrongDigest.end(), wrong.begin() + 32);
    // The refusal must not replace the challenge: the correct digest below is built from the same
    // page, read before this attempt, and still has to count.
    EXPECT_EQ(engine.BlockOut(6, wrong), EngineResult::Refused);
    EXPECT_EQ(engine.SecurityState(), 4);

    std::vector<uint8_t> right = Block();
    const std::vector<uint8_t> digest = HostDigest("correct horse", page);
    std::copy(digest.begin(), digest.end(), right.begin() + 32);
    EXPECT_EQ(engine.BlockOut(11, right), EngineResult::Ok);  // validation keeps the challenge
    EXPECT_EQ(engine.BlockOut(6, right), EngineResult::Ok);
    EXPECT_EQ(engine.SecurityState(), 3);
    // A new challenge after the unlock: the same digest no longer counts.
    EXPECT_EQ(engine.BlockOut(6, right), EngineResult::Refused);
    // Four checks: the wrong unlock, the validation, the right unlock and the repeated one. The
    // first and the last are the two failures.
    EXPECT_EQ(engine.PasswordChecks(), 4u);
    EXPECT_EQ(engine.FailedPasswordChecks(), 2u);
}

TEST(VendorSecurityEngineTest, RsaUnlockDecryptsThePasswordAndTheChallenge) {
    VendorSecurityEngine engine(Flavour::V11Rsa);
    engine.SetPassword("pw");
    engine.Reconnect();
    const std::vector<uint8_t> page = ReadPage(engine, 12);
    EXPECT_EQ(std::vector<uint8_t>(page.begin() + 64, page.begin() + 320), engine.Modulus());

    // The plaintext is 64 bytes, the password padded to 32 and then the 32-byte challenge from the
    // start of the page.
    std::vector<uint8_t> message = Field("pw");
    message.insert(message.end(), page.begin(), page.begin() + 32);
    // The password is right here, so the refusal can come only from the challenge part.
    std::vector<uint8_t> staleMessage = Field("pw");
    staleMessage.insert(staleMessage.end(), 32, 0xAB);  // not the drive's challenge

    std::vector<uint8_t> stale = Block();
    const std::vector<uint8_t> staleCipher = HostEncrypt(staleMessage, page);
    // The 256 bytes of ciphertext take block bytes 32 to 287, starting where the hashed flavour
    // puts its digest.
    std::copy(staleCipher.begin(), staleCipher.end(), stale.begin() + 32);
    EXPECT_EQ(engine.BlockOut(6, stale), EngineResult::Refused);

    std::vector<uint8_t> unlock = Block();
    const std::vector<uint8_t> cipher = HostEncrypt(message, page);
    std::copy(cipher.begin(), cipher.end(), unlock.begin() + 32);
    EXPECT_EQ(engine.BlockOut(6, unlock), EngineResult::Ok);
    EXPECT_EQ(engine.SecurityState(), 3);
}

TEST(VendorSecurityEngineTest, FactoryResetNeedsTheKeyAndTheSerial) {
    VendorSecurityEngine engine(Flavour::V10);
    engine.SetUserName("Owner");
    engine.SetPassword("pw");
    engine.SetResetCredentials("SN0001", 0x1234, false);
    std::vector<uint8_t> block = Block();
    block[0] = 2;
    std::memcpy(&block[16], "SN0001", 6);
    // The key 0x1234 travels low byte first, as 0x34 then 0x12. With 0x35 the key is off by one
    // while the serial is right, so the key alone causes the refusal.
    block[64] = 0x35;
    block[65] = 0x12;
    EXPECT_EQ(engine.BlockOut(7, block), EngineResult::Refused);
    // Only the low key byte changes between the two attempts, and the rest of the block stays as
    // it was.
    block[64] = 0x34;
    EXPECT_EQ(engine.BlockOut(7, block), EngineResult::Ok);
    EXPECT_EQ(engine.SecurityState(), 1);
    EXPECT_FALSE(engine.HasPassword());
    EXPECT_EQ(engine.UserName(), "");
}

TEST(VendorSecurityEngineTest, InjectedFailuresAreRefusedAndTraced) {
    VendorSecurityEngine engine(Flavour::V10);
    // The refusal is set for one use of identifier 1, so the first read fails and the second goes
    // through.
    engine.FailCommand(1, 1);
    std::vector<uint8_t> page(512);
    EXPECT_EQ(engine.BlockIn(1, page), EngineResult::Refused);
    EXPECT_EQ(engine.BlockIn(1, page), EngineResult::Ok);
    EXPECT_EQ(engine.BlockIn(12, page), EngineResult::InvalidCommand);  // no salt page on 1.0
    // Refused and invalid commands leave a record as well, which makes three. The test stops here
    // if the count is off, since the next check indexes the trace.
    ASSERT_EQ(engine.Trace().size(), 3u);
    EXPECT_EQ(engine.Trace()[0].result, EngineResult::Refused);
    // Both reads of identifier 1 count, the refused one too; the read of page 12 does not.
    EXPECT_EQ(engine.Count(1, false), 2u);
}
