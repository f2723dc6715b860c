// Vendor security set 1.1 against the emulated drive: S-Area control blocks,
// the S-Area write key, the vendor-command enable request, and the hashed
// and RSA-protected password blocks, which the emulator checks with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>
#include <sstream>

#include "security/vendor/CRDSKDevVer11Hash.h"
#include "settings/BuildSettings.h"
#include "tests/common/CapturingLogger.h"
#include "tests/security/vendor/VendorTestSupport.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;
// Must equal the handle that Ver11Fixture gives its set, or the enable test fails.
constexpr uint64_t kHandle = 7;

using HashTest = Ver11Fixture<CRDSKDevVer11Hash, Flavour::V11Hash>;

// --- what both classes share ---------------------------------------------------------

TEST_F(HashTest, SAreaStartCarriesWholeMebibytesAndTheMode) {
    // The second length is 100 bytes over 3 MiB. Dividing 3145828 by 1048576 and dropping the rest
    // still gives 3, so both lengths must produce the same block.
    for (uint32_t length : {3u * 1048576u, 3u * 1048576u + 100u}) {
        for (uint8_t mode : {uint8_t(1), uint8_t(0)}) {
            ASSERT_TRUE(m_set.RDSK_SetSAreaInfoStart(mode, length));
            std::vector<uint8_t> expected(512, 0);
            // The first byte tells the control blocks of identifier 5 apart: 1 starts, 2 ends and
            // 3 completes.
            expected[0] = 1;
            expected[16] = 3;
            expected[32] = mode;
            EXPECT_EQ(m_protocol.LastOut(5), expected);
        }
    }
}

TEST_F(HashTest, SAreaEndIgnoresItsValue) {
    const uint32_t value = 0xDEADBEEF;
    std::vector<uint8_t> expected(512, 0);
    expected[0] = 2;
    // A null value is accepted here, whereas the 1.0 set refuses it without sending anything.
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoEnd(nullptr));
    EXPECT_EQ(m_protocol.LastOut(5), expected);
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoEnd(&value));
    EXPECT_EQ(m_protocol.LastOut(5), expected);
    m_engine.FailCommand(5);
    EXPECT_FALSE(m_set.RDSK_SetSAreaInfoEnd(nullptr));
    EXPECT_TRUE(Logged("command failed", "RDSK_SetSAreaInfoEnd", LOG_ERROR));
}

TEST_F(HashTest, CompleteSendsTheVersionAndTheInfoBlockOfTheWrite) {
    const uint8_t version[8] = {'V', '0', '0', '0', '0', '0', '9', 'V'};
    // Without a write there is no info block: nothing is sent.
    EXPECT_FALSE(m_set.RDSK_SetSAreaInfoComplete(version));
    EXPECT_FALSE(m_set.RDSK_SetSAreaInfoComplete(nullptr));
    EXPECT_TRUE(Logged("RDSK spec version failed", "RDSK_SetSAreaInfoComplete", LOG_ERROR));
    EXPECT_TRUE(m_protocol.Calls().empty());

    // The file is 1048576 image bytes, 8 bytes of version and 258 bytes of info block, 1048842 in
    // all.
    const std::string file = MakeSAreaImage(1048576, "V000009V");
    std::istringstream stream(file);
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoStart(1, 1048576));
    // The length given is that of the image alone. The write also picks up the info block behind
    // it, and the set has to keep that block through the end step until the complete step sends
    // it.
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoWrite(1048576, stream, nullptr, 0));
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoEnd(nullptr));
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoComplete(version));
    const std::vector<uint8_t> block = m_protocol.LastOut(5);
    EXPECT_EQ(block[0], 3);
    EXPECT_EQ(Slice(block, 48, 56), Bytes("V000009V"));
    // The 258 bytes from offset 56 to 313 are the tail of the file, right behind the 8 version
    // bytes at 48.
    EXPECT_EQ(Slice(block, 56, 314), Bytes(file.substr(file.size() - 258)));
    EXPECT_TRUE(ZeroOutside(block, {{0, 1}, {48, 314}}));
    EXPECT_TRUE(m_engine.SAreaCompleted());
}

// An image whose info block cannot be read, or is not framed, leaves no
// block behind, not even that of an earlier image: the complete step refuses.
TEST_F(HashTest, CompleteRefusesAfterAnImageWhoseInfoBlockWasNotRead) {
    const uint8_t version[8] = {'V', '0', '0', '0', '0', '0', '9', 'V'};
    const std::string good = MakeSAreaImage(1048576, "V000009V");
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"shorter than the info block", std::string(100, 'S')},
        {"empty", std::string()},
        {"info block not framed", MakeSAreaImage(65536, "V000009V", 'S', 'T')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream first(good);
        // A good image is written first in every case, so an info block left over from it would
        // let the complete step succeed wrongly.
        ASSERT_TRUE(m_set.RDSK_SetSAreaInfoStart(1, 1048576));
        ASSERT_TRUE(m_set.RDSK_SetSAreaInfoWrite(1048576, first, nullptr, 0));
        std::istringstream stream(c.file);
        // The first two files hold fewer bytes than an info block. The third is long enough for
        // the 65536 bytes asked for, and only its closing 'T' is wrong.
        EXPECT_FALSE(m_set.RDSK_SetSAreaInfoWrite(65536, stream, nullptr, 0));
        // The writes above have sent blocks of their own, so the calls must be cleared before the
        // check that the complete step sends none.
        m_protocol.Clear();
        m_log->Clear();
        EXPECT_FALSE(m_set.RDSK_SetSAreaInfoComplete(version));
        EXPECT_TRUE(Logged("S-Area info is not loaded", "RDSK_SetSAreaInfoComplete", LOG_ERROR));
        EXPECT_TRUE(m_protocol.Calls().empty());
    }
}

TEST_F(HashTest, VerificationIsNotDoneByTheDrive) {
    std::istringstream empty;
    // The stream is empty and already at its end, so a verification that tried to read the image
    // would have nothing to compare. The call must succeed without reading, reporting progress or
    // sending a command.
    empty.setstate(std::ios::eofbit);
    int reports = 0;
    EXPECT_TRUE(m_set.RDSK_SAreaInfoVerify(
        1048576, empty, [&](unsigned) { ++reports; }, 1));
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(m_protocol.Calls().empty());
}

TEST_F(HashTest, SAreaWriteKeyHashesThePrefixAndTheChallenge) {
    // Eight bytes longer than the key, so a write past byte 31 would disturb the 0xEE behind it.
    std::vector<uint8_t> key(40, 0xEE);
    ASSERT_TRUE(m_set.RDSK_CalculateSAreaWriteAuthKey(key));
    EXPECT_EQ(m_protocol.Ids(), std::vector<uint32_t>{14});
    uint8_t message[64];
    // The hashed message is 64 bytes, the 32-byte prefix first and then the 32-byte challenge from
    // the drive; swapping them would give another key.
    std::memcpy(message, BuildSettings::kSAreaKeyPrefix, 32);
    std::memcpy(message + 32, m_engine.SAreaChallenge().data(), 32);
    std::vector<uint8_t> expected(32);
    SHA256(message, sizeof message, expected.data());
    EXPECT_EQ(Slice(key, 0, 32), expected);
    EXPECT_EQ(Slice(key, 32, 40), std::vector<uint8_t>(8, 0xEE));

    // The same challenge gives the same key; a failed read leaves the vector.
    std::vector<uint8_t> again(32, 0);
    ASSERT_TRUE(m_set.RDSK_CalculateSAreaWriteAuthKey(again));
    EXPECT_EQ(again, expected);
    m_engine.FailCommand(14);
    std::vector<uint8_t> untouched(32, 0x11);
    EXPECT_FALSE(m_set.RDSK_CalculateSAreaWriteAuthKey(untouched));
    EXPECT_EQ(untouched, std::vector<uint8_t>(32, 0x11));
    EXPECT_TRUE(Logged("S-Area security key failed", "RDSK_CalculateSAreaWriteAuthKey", LOG_ERROR));
    // Neither the derived key nor the prefix it is made from may appear in the log, even after the
    // failed read.
    EXPECT_FALSE(m_log->ContainsSecret(SecretOf(expected)));
    EXPECT_FALSE(m_log->ContainsSecret(
        std::string(BuildSettings::kSAreaKeyPrefix, BuildSettings::kSAreaKeyPrefix + 32)));
}

TEST_F(HashTest, VendorEnableAsksForTheSecondValueWithDma) {
    ASSERT_TRUE(m_set.RDSK_VUEnableCommand());
    const EngineProtocol::Call& call = m_protocol.Calls().at(0);
    EXPECT_EQ(call.commandId, 20u);
    EXPECT_EQ(call.size, 48u);
    EXPECT_EQ(call.request.code, 20);
    EXPECT_EQ(call.request.handle, kHandle);
    EXPECT_EQ(call.request.headerLength, 24u);
    EXPECT_EQ(call.request.count, 0u);
    // The selector is 2 and the transfer mode 3, against 1 and 0 in the 1.0 set; the rest of the
    // request checked here has the same form.
    EXPECT_EQ(call.request.selector, 2u);
    EXPECT_EQ(call.request.transferMode, 3);
    m_protocol.SetEnableStatus(5);
    EXPECT_FALSE(m_set.RDSK_VUEnableCommand());
    EXPECT_TRUE(Logged("Command failed", "RDSK_VUEnableCommand", LOG_ERROR));
}

// --- hashed passwords --------------------------------------------------------------

TEST_F(HashTest, EachBlockCarriesTheDigestTheDriveExpects) {
    m_engine.SetPassword("hunter2");
    // This reads the engine directly, so the protocol does not record it and the identifiers
    // compared below come from the set alone.
    const std::vector<uint8_t> page = Page();
    // One digest serves all three cases, which works only because validation and rename leave the
    // salt and the challenge as they are.
    const std::vector<uint8_t> digest = OracleDigest("hunter2", &page[48], &page[0]);
    // One character over the 128-byte name field.
    const std::string name(129, 'n');

    struct Case {
        const char* name;
        std::function<void()> run;
        uint32_t id;
        std::vector<std::pair<size_t, std::vector<uint8_t>>> fields;
    };
    // The change comes last because it replaces the password the other cases rely on. The
    // operation bytes are 9 and 5 where the 1.0 set sends 4 and 1. Only the current password is
    // sent as a digest; the new one fills its 32-byte field as text.
    const std::vector<Case> cases = {
        {"Validate",
         [&] { EXPECT_TRUE(m_set.RDSK_ValidateUserPassword("hunter2")); },
         11,
         {{32, digest}}},
        {"Name",
         [&] { EXPECT_TRUE(m_set.RDSK_SetMasterUserNameWithPassword(name.c_str(), "hunter2")); },
         4,
         {{0, {9}}, {16, Field(name, 128)}, {336, digest}}},
        {"Change",
         [&] { EXPECT_EQ(m_set.RDSK_ChangeUserPassword("hunter2", "hunter3"), 0); },
         4,
         {{0, {5}}, {16, digest}, {48, Field("hunter3", 32)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_protocol.Clear();
        c.run();
        // The set reads page 12 before every password block, so the block to compare is the second
        // call.
        ASSERT_EQ(m_protocol.Ids(), (std::vector<uint32_t>{12, c.id}));
        std::vector<uint8_t> expected(512, 0);
        for (const auto& field : c.fields)
            std::copy(field.second.begin(), field.second.end(), expected.begin() + field.first);
        EXPECT_EQ(m_protocol.Calls()[1].bytes, expected);
    }
    EXPECT_TRUE(m_engine.PasswordIs("hunter3"));

    // Unlock and delete, with the new password and the page as it is now.
    m_engine.Reconnect();
    // The page is read again after the reconnection, so the expected digest rests on the salt and
    // challenge the set will meet.
    const std::vector<uint8_t> next = Page();
    const std::vector<uint8_t> newDigest = OracleDigest("hunter3", &next[48], &next[0]);
    m_protocol.Clear();
    ASSERT_TRUE(m_set.RDSK_UnlockUserPassword("hunter3"));
    std::vector<uint8_t> unlock(512, 0);
    // In the unlock block the digest sits at offset 32 and the first byte stays zero, while the
    // delete block below has a 6 there and its digest at 16.
    std::copy(newDigest.begin(), newDigest.end(), unlock.begin() + 32);
    EXPECT_EQ(m_protocol.LastOut(6), unlock);

    const std::vector<uint8_t> after = Page();  // the unlock drew a new challenge
    // A digest over the page read before the unlock would no longer match, so the expected delete
    // block needs this later one.
    const std::vector<uint8_t> deleteDigest = OracleDigest("hunter3", &after[48], &after[0]);
    ASSERT_EQ(m_set.RDSK_DeleteUserPassword("hunter3"), 0);
    std::vector<uint8_t> remove(512, 0);
    remove[0] = 6;
    std::copy(deleteDigest.begin(), deleteDigest.end(), remove.begin() + 16);
    EXPECT_EQ(m_protocol.LastOut(4), remove);
    EXPECT_EQ(m_engine.SecurityState(), 2);
    // The digests and the challenge are searched for as raw bytes, the form in which they were
    // sent or read.
    for (const auto& secret : {digest, newDigest, deleteDigest, Slice(page, 0, 32)})
        EXPECT_FALSE(m_log->ContainsSecret(SecretOf(secret)));
}

TEST_F(HashTest, EmptyPasswordIsThirtyTwoZerosWithoutAPageRead) {
    ASSERT_TRUE(m_set.RDSK_ValidateUserPassword(""));  // no password set: the drive agrees
    // With no password text there is nothing to hash, so identifier 12 must be missing and the
    // zero block is the first and only call.
    ASSERT_EQ(m_protocol.Ids(), std::vector<uint32_t>{11});
    EXPECT_EQ(m_protocol.LastOut(11), std::vector<uint8_t>(512, 0));
    std::vector<uint8_t> digest(32, 0);
    EXPECT_TRUE(m_set.CalculateHashedPassword("", digest));
    EXPECT_EQ(digest, std::vector<uint8_t>(32, 0));
    // Null is a failure, unlike the empty text, which succeeds with 32 zeros.
    EXPECT_FALSE(m_set.CalculateHashedPassword(nullptr, digest));
}

TEST_F(HashTest, PasswordsAreCutTo32BytesBeforeHashing) {
    const std::string p32(32, 'k');
    std::vector<uint8_t> a(32, 0);
    std::vector<uint8_t> b(32, 0);
    // Each call reads the page for itself. The two digests can be equal only because a read does
    // not draw a new challenge and because "extra" lies behind the cut.
    ASSERT_TRUE(m_set.CalculateHashedPassword(p32.c_str(), a));
    ASSERT_TRUE(m_set.CalculateHashedPassword((p32 + "extra").c_str(), b));
    EXPECT_EQ(a, b);
    const std::vector<uint8_t> page = Page();
    EXPECT_EQ(a, OracleDigest(p32, &page[48], &page[0]));

    // The drive cuts the stored password in the same way, so the 32 common bytes unlock it
    // although "ignored" and "Z" differ.
    m_engine.SetPassword(p32 + "ignored");
    EXPECT_TRUE(m_engine.PasswordIs(p32));
    m_engine.Reconnect();
    EXPECT_TRUE(m_set.RDSK_UnlockUserPassword((p32 + "Z").c_str()));
    EXPECT_EQ(m_engine.SecurityState(), 3);
}

TEST_F(HashTest, UnreadablePageFailsEveryPasswordSlot) {
    // The refusal has no count, so each of the five operations below fails at its own page read.
    m_engine.FailCommand(12);
    EXPECT_FALSE(m_set.RDSK_ValidateUserPassword("pw"));
    EXPECT_FALSE(m_set.RDSK_UnlockUserPassword("pw"));
    // The slots that return a number pass on the 2 of the refused page read, the same value a
    // wrong password gives.
    EXPECT_EQ(m_set.RDSK_DeleteUserPassword("pw"), 2);
    EXPECT_FALSE(m_set.RDSK_SetMasterUserNameWithPassword("n", "pw"));
    EXPECT_EQ(m_set.RDSK_ChangeUserPassword("pw", "new"), 2);
    // Nothing but page reads went out: without a digest no password block may be sent.
    for (uint32_t id : m_protocol.Ids()) EXPECT_EQ(id, 12u);
    // One failure leaves two lines, an informational one from the hashing step and an error from
    // the operation that called it.
    EXPECT_TRUE(Logged("Command failure", "CalculateHashedPassword", LOG_INFO));
    EXPECT_TRUE(
        Logged("Calculation hashed password failed", "RDSK_ValidateUserPassword", LOG_ERROR));
    EXPECT_TRUE(Logged("Calculation hashed password failed", "RDSK_UnlockUserPassword", LOG_ERROR));
    EXPECT_TRUE(Logged("Calculation hashed password failed", "RDSK_DeleteUserPassword", LOG_ERROR));
    EXPECT_TRUE(Logged("Calculation hashed password failed", "RDSK_ChangeUserPassword", LOG_ERROR));
}

}  // namespace
