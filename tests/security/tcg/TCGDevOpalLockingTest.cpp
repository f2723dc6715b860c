// The Opal device's Locking SP set-up, MBR, DataStore, password, lock and
// authority methods: the bytes they send and what they make of the answers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/TcgOpalEngine.h"
#include "security/tcg/TCGDevOpal.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"
#include "tests/common/TcgEngineProtocol.h"
#include "tests/common/TcgTestBytes.h"

using tcgtest::Concat;
using tcgtest::Hex;
using tcgtest::Text;
using tcgtest::Tokens;

namespace {

const std::vector<uint8_t> kStatusOk = Hex("F9 F0 00 00 00 F1");

// An activated drive with Admin1's PIN "admin" and an open Admin1 session.
class OpalLocking : public ::testing::Test {
protected:
    // The drive has to be owned before the device is built, because the constructor already talks
    // to it. The trace is cleared last, so that a test sees only the packets of its own calls and
    // not those of discovery and the session start.
    void SetUp() override {
        engine.SetUpOwned("admin");
        device = std::make_unique<TCGDevOpal>(&protocol, 7);
        ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "admin"), 0u);
        engine.ClearTrace();
    }
    // Some tests end the session themselves, hence the check.
    void TearDown() override {
        if (device->HasSession()) device->EndSession();
    }
    // Needs at least one packet sent since the last ClearTrace, as back() on an empty container is
    // undefined.
    std::vector<uint8_t> LastSent() const { return Tokens(engine.SentPackets().back()); }

    FakeSleeper sleeper;
    ScopedCapturingLogger log;
    TcgOpalEngine engine;
    // The order of the members matters: the protocol refers to the engine and the device points to
    // the protocol, so the device is declared last and destroyed first.
    EngineProtocol protocol{engine};
    std::unique_ptr<TCGDevOpal> device;
};

TEST_F(OpalLocking, MethodsOnTheWire) {
    struct Case {
        const char* name;
        std::function<uint32_t(TCGDevOpal&)> run;
        std::vector<uint8_t> tokens;
    };
    // Longer than the 32 bytes that are sent as a PIN. It also takes the PIN beyond 15 bytes, so
    // its header becomes the two-byte D0 20.
    const std::string pin40(40, 'p');
    // Each expected call has the same frame: F8, the UID of the object, the UID of the method
    // (ending in 16 for Get, 17 for Set), the parameters, F9 and the status list. A pair F2 name
    // value F3 sets one column, so F2 07 01 F3 puts 1 into column 7. The cases share one drive and
    // run in order, and the checks after the loop depend on what they leave behind.
    const Case cases[] = {
        {"ChangeLockedStatus(1, 0)", [](TCGDevOpal& d) { return d.ChangeLockedStatus(1, 0); },
         Hex("F8 A8 00 00 08 02 00 00 00 01 A8 00 00 00 06 00 00 00 17"
             " F0 F2 01 F0 F2 07 01 F3 F2 08 00 F3 F1 F3 F1 F9 F0 00 00 00 F1")},
        {"ChangeLockEnabledStatus(1, 1)",
         [](TCGDevOpal& d) { return d.ChangeLockEnabledStatus(1, 1); },
         Hex("F8 A8 00 00 08 02 00 00 00 01 A8 00 00 00 06 00 00 00 17"
             " F0 F2 01 F0 F2 05 01 F3 F2 06 01 F3 F1 F3 F1 F9 F0 00 00 00 F1")},
        {"GiveAccessPermissionForUsers",
         [](TCGDevOpal& d) {
             // The expression is sent in postfix order: User1, User2, operator, User3, User4,
             // operator, operator. Four operands need exactly three operators, so adding a user
             // means adding one of each.
             return d.GiveAccessPermissionForUsers(TCGUidTable::kACEMBRControlSetDoneToDOR);
         },
         Hex("F8 A8 00 00 00 08 00 03 F8 01 A8 00 00 00 06 00 00 00 17 F0 F2 01 F0 F2 03 F0"
             " F2 A4 00 00 0C 05 A8 00 00 00 09 00 03 00 01 F3"
             " F2 A4 00 00 0C 05 A8 00 00 00 09 00 03 00 02 F3"
             " F2 A4 00 00 04 0E 01 F3"
             " F2 A4 00 00 0C 05 A8 00 00 00 09 00 03 00 03 F3"
             " F2 A4 00 00 0C 05 A8 00 00 00 09 00 03 00 04 F3"
             " F2 A4 00 00 04 0E 01 F3 F2 A4 00 00 04 0E 01 F3"
             " F1 F3 F1 F3 F1 F9 F0 00 00 00 F1")},
        {"DataStore rows 16 to 143",
         [](TCGDevOpal& d) {
             // The request names the first and the last row, both inclusive: 16 + 128 - 1 = 143 =
             // 8Fh. Being above 63, it is sent as 81 8F. The buffer has to hold the length passed
             // as the last argument.
             uint8_t buffer[128];
             return d.GetDataFromDataStoreTable(buffer, 16, 128);
         },
         Hex("F8 A8 00 00 10 01 00 00 00 00 A8 00 00 00 06 00 00 00 16"
             " F0 F0 F2 01 10 F3 F2 02 81 8F F3 F1 F1 F9 F0 00 00 00 F1")},
        {"MBR rows 0 to 511",
         [](TCGDevOpal& d) {
             // The number of rows comes from the size of the vector, so it must be sized before
             // the call. 512 bytes from row 0 end at row 511, sent as 82 01 FF.
             std::vector<uint8_t> buffer(512);
             return d.GetMBRTable(buffer, 0);
         },
         Hex("F8 A8 00 00 08 04 00 00 00 00 A8 00 00 00 06 00 00 00 16"
             " F0 F0 F2 01 00 F3 F2 02 82 01 FF F3 F1 F1 F9 F0 00 00 00 F1")},
        {"MBR write of 3 bytes is a long atom",
         [](TCGDevOpal& d) { return d.SetMBRTable({1, 2, 3}, 4096); },
         Hex("F8 A8 00 00 08 04 00 00 00 00 A8 00 00 00 06 00 00 00 17"
             " F0 F2 00 82 10 00 F3 F2 01 E2 00 00 03 01 02 03 F3 F1 F9 F0 00 00 00 F1")},
        {"DataStore write", [](TCGDevOpal& d) { return d.SetDataStoreTable(
                                                    reinterpret_cast<const uint8_t*>("\x03"), 2,
                                                    1); },
         Hex("F8 A8 00 00 10 01 00 00 00 00 A8 00 00 00 06 00 00 00 17"
             " F0 F2 00 02 F3 F2 01 A1 03 F3 F1 F9 F0 00 00 00 F1")},
        {"Admin2 PIN of a 40-byte password is its first 32 bytes",
         [pin40](TCGDevOpal& d) { return d.SetPassword(pin40.c_str()); },
         Concat({Hex("F8 A8 00 00 00 0B 00 01 00 02 A8 00 00 00 06 00 00 00 17"
                     " F0 F2 01 F0 F2 03 D0 20"),
                 Text(std::string(32, 'p')), Hex("F3 F1 F3 F1 F9 F0 00 00 00 F1")})},
        {"empty password, empty PIN", [](TCGDevOpal& d) { return d.SetPassword(""); },
         Hex("F8 A8 00 00 00 0B 00 01 00 02 A8 00 00 00 06 00 00 00 17"
             " F0 F2 01 F0 F2 03 A0 F3 F1 F3 F1 F9 F0 00 00 00 F1")},
        {"EnableUserAuthority(3) enables User4",
         [](TCGDevOpal& d) { return d.EnableUserAuthority(3); },
         Hex("F8 A8 00 00 00 09 00 03 00 04 A8 00 00 00 06 00 00 00 17"
             " F0 F2 01 F0 F2 05 01 F3 F1 F3 F1 F9 F0 00 00 00 F1")},
        {"EnableAdmin2", [](TCGDevOpal& d) { return d.EnableAdmin2(); },
         Hex("F8 A8 00 00 00 09 00 01 00 02 A8 00 00 00 06 00 00 00 17"
             " F0 F2 01 F0 F2 05 01 F3 F1 F3 F1 F9 F0 00 00 00 F1")},
    };
    // Only the last packet of a case is compared. For a method that sends several, such as
    // SetPassword, the earlier ones show only in the return value and in the state of the drive.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(*device), 0u);
        EXPECT_EQ(LastSent(), c.tokens);
    }
    // The drive must also have acted on the bytes, not just accepted them. Here the first argument
    // of ChangeLockedStatus(1, 0) arrives as the read lock.
    EXPECT_TRUE(engine.ReadLocked());
    // The write of {1, 2, 3} began at 4096, so its second byte is at 4097.
    EXPECT_EQ(engine.Mbr()[4097], 2);
    EXPECT_EQ(engine.DataStore()[2], 3);
    // Index 1 is Admin1. SetPassword writes Admin1 before Admin2, so the packet compared in the
    // loop was Admin2's and this covers the other one.
    EXPECT_EQ(engine.AdminPin(1), "");  // the last write: the empty PIN
    // The user index counts from zero, so 3 stands for the authority ending in 04.
    EXPECT_TRUE(engine.AuthorityEnabled(Hex("00 00 00 09 00 03 00 04")));
}

TEST_F(OpalLocking, WithoutASessionNothingIsSent) {
    device->EndSession();
    // Drops the packet that closed the session, so that an empty trace at the end speaks for the
    // calls below alone.
    engine.ClearTrace();
    uint8_t byte = 0;
    uint8_t name[33] = {};
    EXPECT_EQ(device->SetPassword("x"), 63u);
    // A null password gives the same 63 here as a real one.
    EXPECT_EQ(device->SetPassword(nullptr), 63u);
    EXPECT_EQ(device->ChangeLockedStatus(0, 0), 63u);
    EXPECT_EQ(device->ChangeLockEnabledStatus(0, 0), 63u);
    EXPECT_EQ(device->StartTransaction(), 63u);
    EXPECT_EQ(device->EndTransaction(0), 63u);
    EXPECT_EQ(device->RevertTPer(), 63u);
    EXPECT_EQ(device->GiveAccessPermissionForUsers(TCGUidTable::kACEMBRControlSetDoneToDOR), 63u);
    EXPECT_EQ(device->EnableUserAuthority(0), 63u);
    EXPECT_EQ(device->EnableAdmin2(), 63u);
    EXPECT_EQ(device->ActivateLockingSP(), 63u);
    EXPECT_EQ(device->SetSIDPassword("x"), 63u);
    EXPECT_EQ(device->GetUserEnabled(byte, 0), 63u);
    EXPECT_EQ(device->GetUserCommonName(name, 0), 63u);
    EXPECT_EQ(device->SetUserCommonName("n", 0), 63u);
    // The code for a missing session is not the same everywhere: reading the DataStore and writing
    // the MBR give 12, while writing the DataStore gives 63 like the rest. A caller should test
    // for non-zero rather than for one value.
    EXPECT_EQ(device->GetDataFromDataStoreTable(&byte, 0, 1), 12u);
    EXPECT_EQ(device->GetDataFromDataStoreTable(nullptr, 0, 1), 12u);
    EXPECT_EQ(device->SetDataStoreTable(&byte, 0, 1), 63u);
    EXPECT_EQ(device->SetMBRTable({1}, 0), 12u);
    EXPECT_TRUE(engine.Trace().empty());
    // The methods use two different texts for a missing session, and both are matched to the
    // letter.
    EXPECT_TRUE(log->Contains("[Error] Session is null"));
    EXPECT_TRUE(log->Contains("[Error] session i null"));
}

TEST_F(OpalLocking, RefusalsAndTheirLines) {
    // SetMBRDone refused with NOT_AUTHORIZED: no blank between value and "with"
    engine.FailMethodCall(0, 0x01);
    EXPECT_EQ(device->SetMBRDone(1), 1u);
    EXPECT_TRUE(log->Contains("Failed to SetMBRDone: 1with Error: 1"));
    EXPECT_TRUE(log->Contains("[Error] Failed to Set locking sp"));

    // Admin1's PIN refused: 63 whatever the drive said; Admin2 refused: its status
    engine.FailMethodCall(0, 0x01);
    EXPECT_EQ(device->SetPassword("new"), 63u);
    EXPECT_TRUE(log->Contains("Failed to set admin1 C-PIn"));
    engine.FailMethodCall(1, 0x0C);
    EXPECT_EQ(device->SetPassword("new"), 12u);
    EXPECT_TRUE(log->Contains("Failed to Set admin2 C-Pin"));
    // SetPassword does not roll back: it returned 12, yet Admin1 already has the new PIN while
    // Admin2 keeps the old one. A caller must not take a failure to mean that nothing changed.
    EXPECT_EQ(engine.AdminPin(1), "new");
    EXPECT_NE(engine.AdminPin(2), "new");
    EXPECT_FALSE(log->ContainsSecret("new"));

    // GiveACE_Anybody stops at User2's ACE; the later ACEs stay as they were
    engine.FailMethodCall(2, 0x3F);
    EXPECT_EQ(device->GiveACE_Anybody(), 0x3Fu);
    EXPECT_TRUE(log->Contains("[Error] Failed to give ACE to user 2 set common name"));
    EXPECT_FALSE(engine.AceExpression(Hex("00 00 00 08 00 04 40 01")).empty());
    for (const char* ace : {"00 00 00 08 00 04 40 03", "00 00 00 08 00 04 40 04",
                            "00 00 00 08 00 03 90 00"})
        EXPECT_TRUE(engine.AceExpression(Hex(ace)).empty()) << ace;
}

TEST_F(OpalLocking, TransactionsNeedTheExactEcho) {
    ASSERT_EQ(device->StartTransaction(), 0u);
    EXPECT_EQ(LastSent(), Hex("FB 00"));
    ASSERT_EQ(device->ChangeLockedStatus(1, 1), 0u);
    // The argument becomes the byte after FC: 1 aborts and 0 commits. The abort takes back the
    // lock set inside the transaction, so the drive reads as unlocked again.
    ASSERT_EQ(device->EndTransaction(1), 0u);
    EXPECT_EQ(LastSent(), Hex("FC 01"));
    EXPECT_FALSE(engine.ReadLocked());  // aborted

    // one byte of the first 512 differs: 63 although the drive took the token
    for (size_t spoiled : {size_t(0), size_t(57), size_t(511)}) {
        SCOPED_TRACE(spoiled);
        protocol.after = [spoiled](bool send, uint8_t, uint16_t, uint8_t* buffer, uint32_t) {
            // Only answers are altered, by one bit and after the drive has handled the command, so
            // drive and host disagree about the outcome.
            if (!send) buffer[spoiled] ^= 0x01;
        };
        EXPECT_EQ(device->StartTransaction(), 63u);
        EXPECT_TRUE(log->Contains("Failed to Transaction command"));
        // The hook has to go before EndTransaction, whose own echo would otherwise be spoiled too.
        protocol.after = nullptr;
        // The drive has opened the transaction in spite of the 63, so it must be ended here before
        // the next round can start one.
        EXPECT_TRUE(engine.TransactionOpen());
        EXPECT_EQ(device->EndTransaction(0), 0u);
    }
}

TEST(OpalLifeCycle, ActivationOnlyFromManufacturedInactive) {
    FakeSleeper sleeper;
    ScopedCapturingLogger log;
    TcgOpalEngine engine;
    EngineProtocol protocol{engine};
    TCGDevOpal device(&protocol, 7);
    const std::string msid = engine.GetConfig().msid;
    // The fixture above is not used because this needs a drive nobody owns, whose SID PIN is still
    // the MSID.
    ASSERT_EQ(device.StartSession(TCGUidTable::kAdminSP, TCGUidTable::kSID, msid.c_str()), 0u);
    EXPECT_EQ(device.ConfirmLifeCycleIsManufactInActive(), 0u);
    // ActivateLockingSP reads the life cycle itself before it sends Activate, so the separate
    // confirmation above is not a precondition. That read is the lone LockingSP.Get seen on the
    // second attempt.
    EXPECT_EQ(device.ActivateLockingSP(), 0u);
    EXPECT_EQ(engine.CallNames().back(), "LockingSP.Activate");
    EXPECT_EQ(engine.LockingSpLifeCycle(), TcgOpalEngine::kManufactured);
    engine.ClearTrace();
    // already Manufactured: the activation is not sent
    EXPECT_EQ(device.ActivateLockingSP(), 63u);
    EXPECT_EQ(engine.CallNames(), std::vector<std::string>{"LockingSP.Get"});
    EXPECT_TRUE(log->Contains("[Error] Token value is invalid"));
    EXPECT_TRUE(log->Contains("[Error] Failed in Confirming Life Cycle."));
    // the SID PIN of a 40-byte text is its first 32 bytes; a text with a zero at 10 sends 10
    const std::string sid40(40, 's');
    EXPECT_EQ(device.SetSIDPassword(sid40.c_str()), 0u);
    EXPECT_EQ(engine.SidPin(), std::string(32, 's'));
    // The text is measured up to its first zero byte, so "abc" is never seen. Ten bytes give the
    // header A0 + 10 = AA.
    EXPECT_EQ(device.SetSIDPassword("0123456789\0abc"), 0u);
    EXPECT_EQ(Tokens(engine.SentPackets().back()),
              Concat({Hex("F8 A8 00 00 00 0B 00 00 00 01 A8 00 00 00 06 00 00 00 17"
                          " F0 F2 01 F0 F2 03 AA"),
                      Text("0123456789"), Hex("F3 F1 F3 F1 F9 F0 00 00 00 F1")}));
    device.EndSession();
}

TEST(OpalRevert, PsidRevertRestoresTheFactoryStateAndEndsTheSession) {
    FakeSleeper sleeper;
    TcgOpalEngine engine;
    engine.SetUpOwned("owner");
    // Gives the drive something to lose, an owner PIN and an enabled MBR, so that the checks after
    // the revert can tell a reset from a state that was never changed.
    engine.SetProtection(true, false);
    EngineProtocol protocol{engine};
    TCGDevOpal device(&protocol, 7);
    const std::string psid = engine.GetConfig().psid;
    ASSERT_EQ(device.StartSession(TCGUidTable::kAdminSP, TCGUidTable::kPSID, psid.c_str()), 0u);
    // The parameter list is empty (F0 F1); the authority comes solely from the session opened with
    // the PSID.
    EXPECT_EQ(device.RevertTPer(), 0u);
    EXPECT_EQ(Tokens(engine.SentPackets().back()),
              Hex("F8 A8 00 00 02 05 00 00 00 01 A8 00 00 00 06 00 00 02 02 F0 F1"
                  " F9 F0 00 00 00 F1"));
    // A successful revert closes the session on both sides. No EndSession follows, and the device
    // must have dropped its own session state as well.
    EXPECT_FALSE(device.HasSession());
    EXPECT_FALSE(engine.SessionOpen());
    EXPECT_EQ(engine.LockingSpLifeCycle(), TcgOpalEngine::kManufacturedInactive);
    EXPECT_EQ(engine.SidPin(), engine.GetConfig().msid);
    EXPECT_FALSE(engine.MbrEnabled());
}

}  // namespace
