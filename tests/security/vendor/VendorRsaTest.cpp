// Vendor security set 1.1 with RSA-protected passwords against the emulated
// drive, which decrypts every OAEP block with its own key (OpenSSL).
#include <gtest/gtest.h>

#include "security/vendor/CRDSKDevVer11RSA.h"
#include "tests/common/CapturingLogger.h"
#include "tests/security/vendor/VendorTestSupport.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;
using RsaTest = Ver11Fixture<CRDSKDevVer11RSA, Flavour::V11Rsa>;

// --- RSA-protected passwords ------------------------------------------------------------

// Decrypts the ciphertext at 'offset' of the block with the drive's key.
std::vector<uint8_t> Open(const VendorSecurityEngine& engine, const std::vector<uint8_t>& block,
                          size_t offset) {
    // A failed decryption is recorded without ending the test. Decrypt gets no length, so 'offset'
    // must leave a full 256-byte ciphertext inside the 512-byte block; the tests use 16, 32 and
    // 160.
    std::vector<uint8_t> message;
    EXPECT_TRUE(engine.Decrypt(&block[offset], message));
    return message;
}

std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(RsaTest, EachBlockCarriesTheOaepCiphertextAtItsPlace) {
    // Taken once and compared with each decrypted message below, so the test relies on the
    // challenge staying the same across these commands.
    const std::vector<uint8_t> challenge(m_engine.Challenge().begin(), m_engine.Challenge().end());
    const std::string name(128, 'N');

    ASSERT_TRUE(m_set.RDSK_SetUserPassword("first"));
    std::vector<uint8_t> block = m_protocol.LastOut(3);
    EXPECT_EQ(block[0], 2);
    // The message is 64 bytes, a 32-byte password field and the 32-byte challenge, but its
    // ciphertext takes 256 bytes and fills 16 to 272.
    EXPECT_EQ(Open(m_engine, block, 16), Concat({Field("first", 32), challenge}));
    EXPECT_TRUE(ZeroOutside(block, {{0, 1}, {16, 272}}));
    EXPECT_TRUE(m_engine.PasswordIs("first"));

    ASSERT_TRUE(m_set.RDSK_ValidateUserPassword("first"));
    block = m_protocol.LastOut(11);
    EXPECT_EQ(Open(m_engine, block, 32), Concat({Field("first", 32), challenge}));
    // Validation has no code in byte 0, and its ciphertext starts at 32 instead of 16.
    EXPECT_TRUE(ZeroOutside(block, {{32, 288}}));

    ASSERT_TRUE(m_set.RDSK_SetMasterUserNameWithPassword(name.c_str(), "first"));
    // Rename, change and delete all go out as block 4 and differ by the code in byte 0 (9, 5 and
    // 6), so the last block must be fetched straight after each call.
    block = m_protocol.LastOut(4);
    EXPECT_EQ(block[0], 9);
    // A name of 128 characters fills its field completely, with no terminator; bytes 144 to 160
    // before the ciphertext stay zero.
    EXPECT_EQ(Slice(block, 16, 144), Bytes(name));
    EXPECT_EQ(Open(m_engine, block, 160), Concat({Field("first", 32), challenge}));
    EXPECT_TRUE(ZeroOutside(block, {{0, 1}, {16, 144}, {160, 416}}));
    EXPECT_EQ(m_engine.UserName(), name);

    // A change encrypts 96 bytes: old, new, challenge.
    ASSERT_EQ(m_set.RDSK_ChangeUserPassword("first", "second"), 0);
    block = m_protocol.LastOut(4);
    EXPECT_EQ(block[0], 5);
    EXPECT_EQ(Open(m_engine, block, 16),
              Concat({Field("first", 32), Field("second", 32), challenge}));
    EXPECT_TRUE(ZeroOutside(block, {{0, 1}, {16, 272}}));

    ASSERT_EQ(m_set.RDSK_DeleteUserPassword("second"), 0);
    block = m_protocol.LastOut(4);
    EXPECT_EQ(block[0], 6);
    EXPECT_EQ(Open(m_engine, block, 16), Concat({Field("second", 32), challenge}));
    // Deleting the password leads to state 2, not back to the 1 of a drive after a factory reset.
    EXPECT_EQ(m_engine.SecurityState(), 2);
    EXPECT_FALSE(m_log->ContainsSecret(SecretOf(challenge)));
}

TEST_F(RsaTest, UnlockOpensTheLockedDrive) {
    m_engine.SetPassword("pw");
    // Reconnecting locks the drive; without it the unlock would have nothing to open.
    m_engine.Reconnect();
    EXPECT_FALSE(m_set.RDSK_UnlockUserPassword("nope"));
    EXPECT_EQ(m_engine.SecurityState(), 4);
    ASSERT_TRUE(m_set.RDSK_UnlockUserPassword("pw"));
    const std::vector<uint8_t> block = m_protocol.LastOut(6);
    EXPECT_EQ(Slice(Open(m_engine, block, 32), 0, 32), Field("pw", 32));
    EXPECT_TRUE(ZeroOutside(block, {{32, 288}}));
    EXPECT_EQ(m_engine.SecurityState(), 3);
}

TEST_F(RsaTest, EmptyPasswordIsAZeroCiphertextWithoutAPageRead) {
    ASSERT_TRUE(m_set.RDSK_ValidateUserPassword(""));
    // Other passwords need page 12 for the modulus and the challenge; an empty one skips
    // encryption, so validation is the only command.
    ASSERT_EQ(m_protocol.Ids(), std::vector<uint32_t>{11});
    EXPECT_EQ(m_protocol.LastOut(11), std::vector<uint8_t>(512, 0));
}

TEST_F(RsaTest, LongPasswordsAreCutTo32Bytes) {
    const std::string p32(32, 'x');
    // The input has 34 characters, and the trailing "yz" must reach neither the drive's stored
    // password nor the encrypted field.
    ASSERT_TRUE(m_set.RDSK_SetUserPassword((p32 + "yz").c_str()));
    EXPECT_TRUE(m_engine.PasswordIs(p32));
    EXPECT_EQ(Slice(Open(m_engine, m_protocol.LastOut(3), 16), 0, 32), Bytes(p32));
}

TEST_F(RsaTest, ZeroModulusFailsEveryPasswordSlotBeforeAnyBlock) {
    m_engine.SetZeroModulus(true);
    EXPECT_FALSE(m_set.RDSK_ValidateUserPassword("pw"));
    EXPECT_FALSE(m_set.RDSK_UnlockUserPassword("pw"));
    // The calls that return a number report 2 here, the same result a wrong password gives.
    EXPECT_EQ(m_set.RDSK_DeleteUserPassword("pw"), 2);
    EXPECT_FALSE(m_set.RDSK_SetMasterUserNameWithPassword("n", "pw"));
    EXPECT_EQ(m_set.RDSK_ChangeUserPassword("pw", "new"), 2);
    EXPECT_FALSE(m_set.RDSK_SetUserPassword("pw"));
    for (uint32_t id : m_protocol.Ids()) EXPECT_EQ(id, 12u);
    // Six calls make six page reads: each operation reads the page once, and none goes on to send
    // its block.
    EXPECT_EQ(m_protocol.Calls().size(), 6u);
    EXPECT_TRUE(Logged("Modulus is invalid(All 0)\n", "GetEncPwdbyOwnRSA", LOG_ERROR));
    EXPECT_TRUE(Logged("Enc failure", "GetEncPassword", LOG_INFO));
    EXPECT_TRUE(Logged("Calculation hashed password failed", "RDSK_SetUserPassword", LOG_ERROR));
}

TEST_F(RsaTest, UnreadablePageIsACommandFailure) {
    m_engine.FailCommand(12);
    EXPECT_FALSE(m_set.RDSK_ValidateUserPassword("pw"));
    EXPECT_EQ(m_set.RDSK_DeleteUserPassword("pw"), 2);
    // This text separates a page that could not be read from one that was read but held an
    // unusable modulus, which logs "Enc failure".
    EXPECT_TRUE(Logged("Command failure", "GetEncPassword", LOG_INFO));
    EXPECT_TRUE(
        Logged("Calculation hashed password failed", "RDSK_ValidateUserPassword", LOG_ERROR));
}

TEST_F(RsaTest, EncryptionWipesTheMessageOnSuccessAndFailure) {
    const std::vector<uint8_t> modulus = m_engine.Modulus();
    // The buffer is both input and output: the callee overwrites the caller's plaintext, so it
    // can't be used again after the call.
    std::vector<uint8_t> message(64, 0x41);
    std::vector<uint8_t> cipher(256, 0);
    ASSERT_TRUE(m_set.GetEncPwdbyOwnRSA(message.data(), 64, modulus.data(), cipher.data()));
    EXPECT_EQ(message, std::vector<uint8_t>(64, 0));
    std::vector<uint8_t> plain;
    ASSERT_TRUE(m_engine.Decrypt(cipher.data(), plain));
    EXPECT_EQ(plain, std::vector<uint8_t>(64, 0x41));

    // 191 bytes do not fit OAEP-SHA256 under a 2048-bit key: three tries, then
    // failure.
    std::vector<uint8_t> tooLong(191, 0x42);
    EXPECT_FALSE(m_set.GetEncPwdbyOwnRSA(tooLong.data(), 191, modulus.data(), cipher.data()));
    // The plaintext must be gone after a failure too, since the caller gets no second chance to
    // rely on the callee for it.
    EXPECT_EQ(tooLong, std::vector<uint8_t>(191, 0));
    EXPECT_TRUE(Logged("Error encrypting message\n", "GetEncPwdbyOwnRSA", LOG_INFO));

    EXPECT_FALSE(m_set.GetEncPwdbyOwnRSA(nullptr, 64, modulus.data(), cipher.data()));
    EXPECT_TRUE(Logged("Wrong data input data", "GetEncPwdbyOwnRSA", LOG_INFO));
}

// The validated ciphertext is replayed by the unlock that follows, and only
// for the password that was validated.
TEST_F(RsaTest, UnlockReusesTheValidatedCiphertextForTheSamePassword) {
    m_engine.SetPassword("pw");
    m_engine.Reconnect();
    ASSERT_TRUE(m_set.RDSK_ValidateUserPassword("pw"));
    ASSERT_TRUE(m_set.RDSK_UnlockUserPassword("pw"));
    EXPECT_EQ(m_protocol.Ids(), (std::vector<uint32_t>{12, 11, 6}));
    // The random OAEP padding makes two encryptions differ, so equality means the ciphertext was
    // stored and sent again.
    EXPECT_EQ(Slice(m_protocol.LastOut(6), 32, 288), Slice(m_protocol.LastOut(11), 32, 288));
    EXPECT_EQ(m_engine.SecurityState(), 3);

    // The cache went with the unlock: a second one reads the page again.
    m_engine.Reconnect();
    // Drops the recorded ids so the next check sees only the second unlock.
    m_protocol.Clear();
    ASSERT_TRUE(m_set.RDSK_UnlockUserPassword("pw"));
    EXPECT_EQ(m_protocol.Ids(), (std::vector<uint32_t>{12, 6}));
}

TEST_F(RsaTest, UnlockWithAnotherPasswordDoesNotUseTheCache) {
    m_engine.SetPassword("pw");
    m_engine.Reconnect();
    ASSERT_TRUE(m_set.RDSK_ValidateUserPassword("pw"));  // and then the user cancels
    m_protocol.Clear();
    EXPECT_FALSE(m_set.RDSK_UnlockUserPassword("guess"));
    // The page read before the unlock shows that a new block was built. Sending the stored one
    // would open the drive for anyone typing any password after a cancelled dialog.
    EXPECT_EQ(m_protocol.Ids(), (std::vector<uint32_t>{12, 6}));
    EXPECT_EQ(Slice(Open(m_engine, m_protocol.LastOut(6), 32), 0, 32), Field("guess", 32));
    EXPECT_EQ(m_engine.SecurityState(), 4);
    EXPECT_FALSE(m_log->ContainsSecret("guess"));
}

TEST_F(RsaTest, OtherOperationsDropTheCache) {
    m_engine.SetPassword("pw");
    ASSERT_TRUE(m_set.RDSK_ValidateUserPassword("pw"));
    // Placed between validation and unlock to invalidate the stored ciphertext, although the
    // password is the same throughout.
    ASSERT_TRUE(m_set.RDSK_SetMasterUserNameWithPassword("n", "pw"));
    m_protocol.Clear();
    ASSERT_TRUE(m_set.RDSK_UnlockUserPassword("pw"));
    // With the ciphertext still stored, this would be {6} alone.
    EXPECT_EQ(m_protocol.Ids(), (std::vector<uint32_t>{12, 6}));

    // Neither does any other command to the drive, such as a status read.
    m_engine.Reconnect();
    ASSERT_TRUE(m_set.RDSK_ValidateUserPassword("pw"));
    DeviceStatusBlock status{};
    m_set.RDSK_GetCurrentStatus(&status, nullptr);
    m_protocol.Clear();
    ASSERT_TRUE(m_set.RDSK_UnlockUserPassword("pw"));
    EXPECT_EQ(m_protocol.Ids(), (std::vector<uint32_t>{12, 6}));

    // A failed validation leaves no cache either.
    m_engine.Reconnect();
    // The same wrong password is used for both calls, so a stored ciphertext would match it; the
    // page read proves that none was kept.
    EXPECT_FALSE(m_set.RDSK_ValidateUserPassword("bad"));
    m_protocol.Clear();
    EXPECT_FALSE(m_set.RDSK_UnlockUserPassword("bad"));
    EXPECT_EQ(m_protocol.Ids(), (std::vector<uint32_t>{12, 6}));
}

}  // namespace
