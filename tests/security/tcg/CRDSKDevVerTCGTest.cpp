// The TCG security set over the emulated Opal drive: construction, the first
// set-up, passwords, lock state, name and mode, each step asserted on the
// sessions and methods the drive carried out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/model/RDSKModelHolder.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "security/tcg/TCGDevGeneral.h"
#include "security/tcg/TCGDevOpal.h"
#include "security/tcg/TCGUidTable.h"
#include "tests/common/TcgSetRig.h"
#include "tests/common/TcgTestBytes.h"

using tcgtest::Hex;
using Calls = std::vector<std::string>;

namespace {

const std::vector<uint8_t> kAdmin1 = Hex("00 00 00 09 00 01 00 01");
const std::vector<uint8_t> kAdmin2 = Hex("00 00 00 09 00 01 00 02");
const std::vector<uint8_t> kUser1 = Hex("00 00 00 09 00 03 00 01");

const Calls kMsidRead = {"StartSession AdminSP Anybody", "C_PIN_MSID.Get", "EndSession"};

Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What a test compares to prove an operation left the drive as it was.
struct DriveState {
    std::string admin1, admin2;
    bool mbrEnabled, mbrDone, readLockEnabled, writeLockEnabled, readLocked, writeLocked;
    std::vector<uint8_t> record;
    bool operator==(const DriveState& o) const {
        return admin1 == o.admin1 && admin2 == o.admin2 && mbrEnabled == o.mbrEnabled &&
               mbrDone == o.mbrDone && readLockEnabled == o.readLockEnabled &&
               writeLockEnabled == o.writeLockEnabled && readLocked == o.readLocked &&
               writeLocked == o.writeLocked && record == o.record;
    }
};

DriveState StateOf(TcgOpalEngine& engine) {
    return {engine.AdminPin(1),
            engine.AdminPin(2),
            engine.MbrEnabled(),
            engine.MbrDone(),
            engine.ReadLockEnabled(),
            engine.WriteLockEnabled(),
            engine.ReadLocked(),
            engine.WriteLocked(),
            std::vector<uint8_t>(engine.DataStore().begin(), engine.DataStore().begin() + 144)};
}

// A factory-fresh drive taken into use by the first set-up: protection off,
// no user (mode 1), Admin1 and Admin2 with the MSID. The MSID is then known
// to the set, so later steps show only their own sessions.
class TcgSet : public ::testing::Test {
protected:
    void SetUpDrive() {
        rig.Build();
        ASSERT_TRUE(rig.Set().RDSK_InitTCGDevice());
        rig.Calls();
        rig.log->Clear();
    }
    DeviceStatusBlock Status() {
        DeviceStatusBlock status{};
        EXPECT_TRUE(rig.Set().RDSK_GetCurrentStatus(&status, &model));
        rig.Calls();
        return status;
    }
    const std::string& Msid() const { return rig.engine.GetConfig().msid; }

    TcgSetRig rig;
    RDSKModelHolder model;

    void SetUp() override { ASSERT_TRUE(model.CreateModel("Roaming Disk M40", 1)); }
};

// ---------------------------------------------------------------- construction

TEST(TcgSetConstruction, DiscoveryChoosesTheDevice) {
    struct Case {
        const char* name;
        bool reportOpal2;
        bool discoveryFails;
        bool opal;
        size_t discoveries;
    };
    const Case cases[] = {
        {"Opal 2 drive", true, false, true, 2},
        {"no Opal 2 descriptor", false, false, false, 1},
        {"discovery refused", true, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcgSetRig rig;
        rig.engine.SetReportOpal2(c.reportOpal2);
        rig.engine.SetDiscoveryFails(c.discoveryFails);
        CRDSKDevVerTCG set(&rig.protocol, 0x51);
        EXPECT_EQ(dynamic_cast<TCGDevOpal*>(set.GetTCGDevice()) != nullptr, c.opal);
        EXPECT_EQ(dynamic_cast<TCGDevGeneral*>(set.GetTCGDevice()) != nullptr, !c.opal);
        size_t discoveries = 0;
        for (const auto& entry : rig.engine.Trace())
            if (!entry.send && entry.comId == 0x0001) ++discoveries;
        EXPECT_EQ(discoveries, c.discoveries);
        // The Opal device exchanged Properties once; the general one nothing.
        EXPECT_EQ(rig.engine.CallNames(), c.opal ? Calls{"Properties"} : Calls{});
    }
}

TEST(TcgSetConstruction, GeneralDeviceFailsEveryOperationWithoutTraffic) {
    TcgSetRig rig;
    rig.engine.SetReportOpal2(false);
    CRDSKDevVerTCG& set = rig.Build();
    EXPECT_FALSE(set.RDSK_InitTCGDevice());
    EXPECT_TRUE(rig.log->Contains("Failed to get default PW"));
    EXPECT_FALSE(set.RDSK_ValidateUserPassword("pw"));
    EXPECT_EQ(set.RDSK_ChangeUserPassword("a", "b"), 2);
    EXPECT_EQ(rig.Exchanges(), 0u);
}

TEST_F(TcgSet, RefusedTransactionEndsTheSessionOnce) {
    SetUpDrive();
    // The drive answers StartTransaction with a packet that is not the echo.
    int sends = 0;
    rig.protocol.after = [&sends](bool send, uint8_t, uint16_t, uint8_t* buffer, uint32_t) {
        if (send) ++sends;
        if (!send && sends == 2) buffer[56] = 0x00;
    };
    EXPECT_FALSE(rig.Set().StartTCGSessionAndTransaction(TCGUidTable::kLockingSP,
                                                         TCGUidTable::kAdmin1, Msid().c_str()));
    EXPECT_EQ(rig.Calls(),
              (Calls{"StartSession LockingSP Admin1", "StartTransaction", "EndSession"}));
    EXPECT_TRUE(rig.log->Contains("Failed to start transaction"));
    EXPECT_FALSE(rig.engine.SessionOpen());
    EXPECT_FALSE(rig.Set().GetTCGDevice()->HasSession());
}

// ---------------------------------------------------------------- first set-up

TEST_F(TcgSet, FirstSetUpSequenceAndResult) {
    rig.Build();
    ASSERT_TRUE(rig.Set().RDSK_InitTCGDevice());
    const Calls users = {"User1.Set", "User1.Set", "User2.Set", "User2.Set",
                         "User3.Set", "User3.Set", "User4.Set", "User4.Set"};
    EXPECT_EQ(
        rig.Calls(),
        Join({kMsidRead,
              {"StartSession AdminSP SID", "StartTransaction", "LockingSP.Get",
               "LockingSP.Activate", "C_PIN_SID.Set", "Commit", "EndSession",
               "StartSession LockingSP Admin1", "StartTransaction", "ACE_DataStore_Get_All.Set",
               "ACE_User1_CommonName.Set", "ACE_User2_CommonName.Set", "ACE_User3_CommonName.Set",
               "ACE_User4_CommonName.Set", "ACE_Authority_Get_All.Set", "ACE_DoneToDOR.Set",
               "ACE_WrLocked.Set", "ACE_RdLocked.Set", "Admin2.Set"},
              users,
              {"DataStore.Set", "DataStore.Set", "DataStore.Set", "Commit", "EndSession"}}));
    EXPECT_EQ(rig.engine.LockingSpLifeCycle(), TcgOpalEngine::kManufactured);
    EXPECT_EQ(rig.engine.AdminPin(1), Msid());
    EXPECT_TRUE(rig.engine.AuthorityEnabled(kAdmin2));
    const std::vector<uint8_t>& store = rig.engine.DataStore();
    EXPECT_EQ(std::vector<uint8_t>(store.begin(), store.begin() + 16),
              Hex("01 00 01 00 00 00 00 00 00 00 00 00 00 02 01 00"));
    // The SID password: 32 random non-zero bytes that never reach a log line.
    const std::string& sid = rig.engine.SidPin();
    ASSERT_EQ(sid.size(), 32u);
    EXPECT_EQ(sid.find('\0'), std::string::npos);
    EXPECT_NE(sid, Msid());
    EXPECT_FALSE(rig.log->ContainsSecret(sid));
    EXPECT_FALSE(rig.log->ContainsSecret(Msid()));
    EXPECT_EQ(Status().securityState, kSecurityNotRegistered);
}

// ---------------------------------------------------------------- the main road

TEST_F(TcgSet, PasswordLifeCycleWithTraces) {
    SetUpDrive();
    const Calls admin1Session = {"StartSession LockingSP Admin1", "StartTransaction"};
    const Calls commit = {"Commit", "EndSession"};

    // Protection on: PINs, locking enabled and open, MBR enabled and done, mode 3.
    ASSERT_TRUE(rig.Set().RDSK_SetUserPassword("correct horse"));
    EXPECT_EQ(rig.Calls(),
              Join({admin1Session,
                    {"C_PIN_Admin1.Set", "C_PIN_Admin2.Set", "GlobalRange.Set", "GlobalRange.Set",
                     "MBRControl.Set", "MBRControl.Set", "DataStore.Set"},
                    commit}));
    EXPECT_EQ(rig.engine.AdminPin(1), "correct horse");
    EXPECT_EQ(rig.engine.AdminPin(2), "correct horse");
    EXPECT_EQ(Status().securityState, kSecurityUnlocked);

    // Reconnect: the drive comes back locked.
    rig.Reconnect();
    EXPECT_EQ(Status().securityState, kSecurityLocked);
    EXPECT_TRUE(rig.engine.ReadLocked());

    // A wrong password is refused at the session start; the drive counts it.
    const DriveState locked = StateOf(rig.engine);
    EXPECT_FALSE(rig.Set().RDSK_UnlockUserPassword("wrong horse"));
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession LockingSP Admin1 !01"}));
    EXPECT_EQ(rig.engine.AuthorityFailures(kAdmin1), 1u);
    EXPECT_TRUE(StateOf(rig.engine) == locked);
    EXPECT_EQ(Status().securityState, kSecurityLocked);

    // The unlock: one session, one transaction, three methods.
    ASSERT_TRUE(rig.Set().RDSK_UnlockUserPassword("correct horse"));
    EXPECT_EQ(
        rig.Calls(),
        Join({admin1Session, {"MBRControl.Set", "GlobalRange.Set", "DataStore.Set"}, commit}));
    EXPECT_EQ(rig.engine.AuthorityFailures(kAdmin1), 0u);
    EXPECT_FALSE(rig.engine.ReadLocked());
    EXPECT_FALSE(rig.engine.WriteLocked());
    EXPECT_EQ(Status().securityState, kSecurityUnlocked);

    // Change: the new password opens, the old one no longer does.
    EXPECT_EQ(rig.Set().RDSK_ChangeUserPassword("correct horse", "battery staple"), 0);
    EXPECT_EQ(rig.Calls(), Join({admin1Session, {"C_PIN_Admin1.Set", "C_PIN_Admin2.Set"}, commit}));
    EXPECT_FALSE(rig.Set().RDSK_ValidateUserPassword("correct horse"));
    EXPECT_TRUE(rig.Set().RDSK_ValidateUserPassword("battery staple"));
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession LockingSP Admin1 !01",
                                  "StartSession LockingSP Admin1", "EndSession"}));

    // Remove: protection off, PINs back to the MSID, mode 2.
    EXPECT_EQ(rig.Set().RDSK_DeleteUserPassword("battery staple"), 0);
    EXPECT_EQ(rig.Calls(), Join({admin1Session,
                                 {"MBRControl.Set", "GlobalRange.Set", "GlobalRange.Set",
                                  "C_PIN_Admin1.Set", "C_PIN_Admin2.Set", "DataStore.Set"},
                                 commit}));
    EXPECT_EQ(rig.engine.AdminPin(1), Msid());
    EXPECT_FALSE(rig.engine.MbrEnabled());
    EXPECT_FALSE(rig.engine.ReadLockEnabled());
    EXPECT_EQ(Status().securityState, kSecurityOff);
    // and a reconnect leaves it open
    rig.Reconnect();
    EXPECT_EQ(Status().securityState, kSecurityOff);
    EXPECT_FALSE(rig.engine.ReadLocked());

    for (const char* secret : {"correct horse", "wrong horse", "battery staple"})
        EXPECT_FALSE(rig.log->ContainsSecret(secret));
    EXPECT_FALSE(rig.log->ContainsSecret(Msid()));
}

// A drive that locks an authority out after two failed attempts: the set
// neither counts nor retries, and the right password is refused as well.
TEST(TcgSetLockout, AuthorityLockedOutAfterTheDrivesLimit) {
    TcgOpalEngine::Config config;
    config.tryLimit = 2;
    TcgSetRig rig(config);
    rig.Build();
    ASSERT_TRUE(rig.Set().RDSK_InitTCGDevice());
    ASSERT_TRUE(rig.Set().RDSK_SetUserPassword("pw"));
    CRDSKDevVerTCG& set = rig.Reconnect();
    RDSKModelHolder model;
    ASSERT_TRUE(model.CreateModel("Roaming Disk M40", 1));
    DeviceStatusBlock status{};
    ASSERT_TRUE(set.RDSK_GetCurrentStatus(&status, &model));
    rig.Calls();
    EXPECT_FALSE(set.RDSK_UnlockUserPassword("wrong 1"));
    EXPECT_FALSE(set.RDSK_UnlockUserPassword("wrong 2"));
    EXPECT_EQ(rig.engine.AuthorityFailures(kAdmin1), 2u);
    EXPECT_FALSE(set.RDSK_UnlockUserPassword("pw"));
    EXPECT_EQ(rig.Calls(),
              (Calls{"StartSession LockingSP Admin1 !01", "StartSession LockingSP Admin1 !01",
                     "StartSession LockingSP Admin1 !12"}));
    EXPECT_EQ(set.RDSK_ChangeUserPassword("pw", "new"), 2);
    EXPECT_TRUE(rig.engine.ReadLocked());
}

// The set tells a lock-out from a wrong password, and a power cycle (the
// drive's tries are not kept across one) lets the right password in again.
TEST(TcgSetLockout, LockOutIsToldApartAndEndsWithAPowerCycle) {
    TcgOpalEngine::Config config;
    config.tryLimit = 2;
    TcgSetRig rig(config);
    rig.Build();
    ASSERT_TRUE(rig.Set().RDSK_InitTCGDevice());
    ASSERT_TRUE(rig.Set().RDSK_SetUserPassword("pw"));
    CRDSKDevVerTCG& set = rig.Reconnect();
    EXPECT_FALSE(set.IsPasswordLockedOut());
    EXPECT_FALSE(set.RDSK_ValidateUserPassword("wrong 1"));
    EXPECT_FALSE(set.IsPasswordLockedOut());
    EXPECT_FALSE(set.RDSK_UnlockUserPassword("wrong 2"));
    EXPECT_FALSE(set.IsPasswordLockedOut());
    EXPECT_FALSE(set.RDSK_ValidateUserPassword("pw"));
    EXPECT_TRUE(set.IsPasswordLockedOut());
    EXPECT_EQ(set.RDSK_ChangeUserPassword("pw", "new"), 2);
    EXPECT_TRUE(set.IsPasswordLockedOut());
    EXPECT_TRUE(rig.log->Contains("The drive has locked the authority out"));

    CRDSKDevVerTCG& again = rig.Reconnect();
    EXPECT_TRUE(again.RDSK_UnlockUserPassword("pw"));
    EXPECT_FALSE(again.IsPasswordLockedOut());
    EXPECT_FALSE(rig.engine.ReadLocked());
}

// A drive that cannot commit undoes the transaction and answers the
// EndTransaction with status 01: every operation that committed reports the
// failure, and the drive is as it was before the operation.
TEST(TcgSetCommit, RefusedCommitIsTheOperationsFailure) {
    struct Case {
        const char* name;
        bool protectedDrive;  // password "pw" set (and, for the unlock, the drive reconnected)
        std::function<bool(CRDSKDevVerTCG&)> run;  // true when the operation reports success
    };
    const Case cases[] = {
        {"set password", false,
         [](CRDSKDevVerTCG& set) { return set.RDSK_SetUserPassword("new"); }},
        {"change password", true,
         [](CRDSKDevVerTCG& set) {
             const int code = set.RDSK_ChangeUserPassword("pw", "new");
             // Not the wrong-password answer: the password was right.
             EXPECT_NE(code, 2);
             return code == 0;
         }},
        {"delete password", true,
         [](CRDSKDevVerTCG& set) { return set.RDSK_DeleteUserPassword("pw") == 0; }},
        {"name with password", true,
         [](CRDSKDevVerTCG& set) { return set.RDSK_SetMasterUserNameWithPassword("name", "pw"); }},
        {"name in factory mode", false,
         [](CRDSKDevVerTCG& set) { return set.RDSK_SetMasterUserNameInFactoryMode("name"); }},
        {"unlock", true,
         [](CRDSKDevVerTCG& set) { return set.RDSK_UnlockUserPassword("pw"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcgSetRig rig;
        rig.Build();
        ASSERT_TRUE(rig.Set().RDSK_InitTCGDevice());
        if (c.protectedDrive) {
            ASSERT_TRUE(rig.Set().RDSK_SetUserPassword("pw"));
            if (std::string(c.name) == "unlock") rig.Reconnect();
        }
        rig.Calls();
        rig.log->Clear();
        const DriveState before = StateOf(rig.engine);
        rig.engine.AbortNextCommit();
        EXPECT_FALSE(c.run(rig.Set()));
        const Calls calls = rig.Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "Commit refused");
        EXPECT_EQ(calls.back(), "EndSession");
        EXPECT_TRUE(StateOf(rig.engine) == before);
        EXPECT_FALSE(rig.engine.SessionOpen());
        EXPECT_TRUE(rig.log->Contains("Failed to commit transaction"));
    }
}

// A session left open on the drive (an application killed while it held
// one) blocks every session start. A set marked for it resets the drive's
// sessions at its first refresh, once; an unmarked set never does.
TEST(TcgSetStackReset, FirstRefreshOfAMarkedSetEndsAHeldSession) {
    TcgSetRig rig;
    RDSKModelHolder model;
    ASSERT_TRUE(model.CreateModel("Roaming Disk M40", 1));
    rig.Build();
    ASSERT_TRUE(rig.Set().RDSK_InitTCGDevice());

    rig.engine.HoldForeignSession();
    CRDSKDevVerTCG& set = rig.Build();
    set.ResetStackAtFirstRefresh();
    DeviceStatusBlock status{};
    ASSERT_TRUE(set.RDSK_GetCurrentStatus(&status, &model));
    EXPECT_EQ(status.securityState, kSecurityNotRegistered);
    const Calls calls = rig.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "StackReset");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "StackReset"), 1);

    // Later refreshes of the same set leave a held session alone.
    rig.engine.HoldForeignSession();
    EXPECT_FALSE(set.RDSK_GetCurrentStatus(&status, &model));
    EXPECT_EQ(rig.engine.StackResets(), 1u);

    // So does a set that was not marked.
    CRDSKDevVerTCG& unmarked = rig.Build();
    EXPECT_FALSE(unmarked.RDSK_GetCurrentStatus(&status, &model));
    EXPECT_EQ(rig.engine.StackResets(), 1u);
    EXPECT_TRUE(rig.engine.SessionOpen());
}

TEST_F(TcgSet, PreconditionsRefuseWithoutDriveTraffic) {
    SetUpDrive();
    // protection off
    EXPECT_FALSE(rig.Set().RDSK_UnlockUserPassword("pw"));
    EXPECT_TRUE(rig.log->Contains("Lock state is invalid"));
    EXPECT_FALSE(rig.Set().RDSK_UnlockRDSKWithUser(0, "pw"));
    EXPECT_EQ(rig.Exchanges(), 0u);

    // protection on and unlocked
    ASSERT_TRUE(rig.Set().RDSK_SetUserPassword("pw"));
    Status();
    rig.log->Clear();
    EXPECT_FALSE(rig.Set().RDSK_SetUserPassword("another"));
    EXPECT_TRUE(rig.log->Contains("Security is enabled"));
    EXPECT_FALSE(rig.Set().RDSK_UnlockUserPassword("pw"));
    EXPECT_EQ(rig.Exchanges(), 0u);

    // locked
    rig.Reconnect();
    Status();
    EXPECT_EQ(rig.Set().RDSK_DeleteUserPassword("pw"), 2);
    EXPECT_FALSE(rig.Set().RDSK_SetUserPassword("pw"));
    EXPECT_EQ(rig.Exchanges(), 0u);

    // missing arguments
    EXPECT_EQ(rig.Set().RDSK_DeleteUserPassword(nullptr), 5);
    EXPECT_EQ(rig.Set().RDSK_ChangeUserPassword("pw", nullptr), 5);
    EXPECT_FALSE(rig.Set().RDSK_UnlockUserPassword(nullptr));
    EXPECT_FALSE(rig.Set().RDSK_ValidateUserPassword(nullptr));
    EXPECT_EQ(rig.Exchanges(), 0u);
}

// Every method of each operation refused in turn: the transaction is aborted,
// the session ended once, and the drive is left exactly as it was.
TEST_F(TcgSet, FailureAtEachStepAbortsAndLeavesTheDriveAsItWas) {
    struct Operation {
        const char* name;
        bool locked;  // run on a locked drive
        bool protectedOn;
        size_t methods;  // methods inside the transaction
        std::function<bool(CRDSKDevVerTCG&)> run;
    };
    const Operation operations[] = {
        {"set password", false, false, 7,
         [](CRDSKDevVerTCG& s) { return s.RDSK_SetUserPassword("pw"); }},
        {"unlock", true, true, 3,
         [](CRDSKDevVerTCG& s) { return s.RDSK_UnlockUserPassword("pw"); }},
        {"change", false, true, 2,
         [](CRDSKDevVerTCG& s) { return s.RDSK_ChangeUserPassword("pw", "new") == 0; }},
        {"delete", false, true, 6,
         [](CRDSKDevVerTCG& s) { return s.RDSK_DeleteUserPassword("pw") == 0; }},
        {"name", false, false, 1,
         [](CRDSKDevVerTCG& s) { return s.RDSK_SetMasterUserNameWithPassword("Ann", ""); }},
        {"name in factory mode", false, false, 2,
         [](CRDSKDevVerTCG& s) { return s.RDSK_SetMasterUserNameInFactoryMode("Ann"); }},
    };
    for (const Operation& op : operations) {
        for (uint32_t failing = 0; failing < op.methods; ++failing) {
            SCOPED_TRACE(std::string(op.name) + ", method " + std::to_string(failing));
            TcgSetRig& r = rig;
            r.engine = TcgOpalEngine();
            SetUpDrive();
            if (op.protectedOn) {
                ASSERT_TRUE(r.Set().RDSK_SetUserPassword("pw"));
                if (op.locked) r.Reconnect();
                Status();
            }
            const DriveState before = StateOf(r.engine);
            r.engine.FailMethodCall(failing, 0x3F);
            EXPECT_FALSE(op.run(r.Set()));
            const Calls calls = r.Calls();
            ASSERT_GE(calls.size(), 3u);
            EXPECT_EQ(calls[calls.size() - 2], "Abort");
            EXPECT_EQ(calls.back(), "EndSession");
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "EndSession"), 1);
            EXPECT_TRUE(StateOf(r.engine) == before);
            EXPECT_FALSE(r.engine.SessionOpen());
        }
    }
}

TEST_F(TcgSet, ChangeWithWrongPasswordSendsNoTransactionEnd) {
    SetUpDrive();
    ASSERT_TRUE(rig.Set().RDSK_SetUserPassword("pw"));
    rig.Calls();
    EXPECT_EQ(rig.Set().RDSK_ChangeUserPassword("not it", "new"), 2);
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession LockingSP Admin1 !01"}));
}

TEST_F(TcgSet, RefusedPasswordWriteReportsTheDriveStatus) {
    SetUpDrive();
    ASSERT_TRUE(rig.Set().RDSK_SetUserPassword("pw"));
    // Admin1 written, Admin2 refused: the drive's status comes back (1 reads as 2).
    for (uint8_t status : {0x01, 0x0C}) {
        rig.engine.FailMethodCall(1, status);
        EXPECT_EQ(rig.Set().RDSK_ChangeUserPassword("pw", "new"), status == 1 ? 2 : status);
        EXPECT_TRUE(rig.log->Contains("command failed, err: " + std::to_string(status)));
        EXPECT_EQ(rig.engine.AdminPin(1), "pw");
    }
    // Admin1 refused: 63 whatever the drive said
    for (uint8_t status : {0x01, 0x0C}) {
        rig.engine.FailMethodCall(0, status);
        EXPECT_EQ(rig.Set().RDSK_ChangeUserPassword("pw", "new"), 63);
    }
}

TEST_F(TcgSet, PasswordLengths) {
    const std::string p32(32, 'a');
    const std::string p40 = p32 + "bbbbbbbb";
    struct Case {
        const char* name;
        std::string set;
        std::string pin;        // what the drive stores
        std::string alsoOpens;  // another text that opens it
        std::string refused;
    };
    const std::string msid = TcgOpalEngine::Config().msid;
    const Case cases[] = {
        {"32 bytes", p32, p32, p32 + "zzz", p32.substr(0, 31)},
        {"40 bytes uses its first 32", p40, p32, p32, p40.substr(0, 31)},
        {"empty", "", "", "", msid},
        {"begins with the MSID", msid + "x", msid + "x", msid + "x", msid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.engine = TcgOpalEngine();
        SetUpDrive();
        ASSERT_TRUE(rig.Set().RDSK_SetUserPassword(c.set.c_str()));
        EXPECT_EQ(rig.engine.AdminPin(1), c.pin);
        rig.Reconnect();
        Status();
        EXPECT_FALSE(rig.Set().RDSK_UnlockUserPassword(c.refused.c_str()));
        EXPECT_TRUE(rig.Set().RDSK_ValidateUserPassword(c.alsoOpens.c_str()));
        EXPECT_TRUE(rig.Set().RDSK_UnlockUserPassword(c.set.c_str()));
        EXPECT_EQ(Status().securityState, kSecurityUnlocked);
    }
}

// ---------------------------------------------------------------- name and mode

TEST_F(TcgSet, NamesFillTheWhole128ByteField) {
    SetUpDrive();
    const std::string longName(200, 'N');
    ASSERT_TRUE(rig.Set().RDSK_SetMasterUserNameInFactoryMode(longName.c_str()));
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession LockingSP Admin1", "StartTransaction",
                                  "DataStore.Set", "DataStore.Set", "Commit", "EndSession"}));
    const std::vector<uint8_t>& store = rig.engine.DataStore();
    EXPECT_EQ(store[2], 2);  // mode 2, user registered
    EXPECT_EQ(std::string(store.begin() + 16, store.begin() + 144), std::string(128, 'N'));
    EXPECT_EQ(store[144], 0);

    char name[129];
    std::memset(name, 'x', sizeof(name));
    ASSERT_TRUE(rig.Set().RDSK_GetMasterUserName(name));
    EXPECT_EQ(rig.Calls(),
              (Calls{"StartSession LockingSP Anybody", "DataStore.Get", "EndSession"}));
    EXPECT_EQ(std::string(name, 128), std::string(128, 'N'));
    EXPECT_EQ(name[128], 'x');  // exactly 128 bytes written

    // A shorter name leaves no trace of the longer one.
    ASSERT_TRUE(rig.Set().RDSK_SetMasterUserNameWithPassword("Ann", ""));
    ASSERT_TRUE(rig.Set().RDSK_GetMasterUserName(name));
    EXPECT_EQ(std::string(name, 128), "Ann" + std::string(125, '\0'));
    const std::vector<uint8_t>& now = rig.engine.DataStore();  // the table is copied on write
    EXPECT_EQ(std::string(now.begin() + 16, now.begin() + 144), "Ann" + std::string(125, '\0'));
    EXPECT_EQ(Status().securityState, kSecurityOff);

    // With protection on, the empty password (the MSID) no longer opens.
    ASSERT_TRUE(rig.Set().RDSK_SetUserPassword("pw"));
    EXPECT_FALSE(rig.Set().RDSK_SetMasterUserNameWithPassword("Bob", ""));
    EXPECT_TRUE(rig.Set().RDSK_SetMasterUserNameWithPassword("Bob", "pw"));
    EXPECT_EQ(StatusBlockUserName(Status()), "Bob");
}

TEST_F(TcgSet, ModeByteAndItsReading) {
    SetUpDrive();
    auto& s = rig.Set();
    ASSERT_TRUE(s.StartTCGSessionAndTransaction(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1,
                                                Msid().c_str()));
    EXPECT_TRUE(s.SetRDSKMode(259));  // the low byte: 3
    uint8_t mode = 0;
    EXPECT_TRUE(s.GetRDSKMode(mode));
    EXPECT_EQ(mode, 3);
    const std::vector<uint8_t>& store = rig.engine.DataStore();
    EXPECT_EQ(store[2], 3);
    // only byte 2 changed
    EXPECT_EQ(std::vector<uint8_t>(store.begin(), store.begin() + 2), Hex("01 00"));
    EXPECT_EQ(store[3], 0);
    for (uint8_t value : {6, 7, 255}) {
        rig.engine.DataStore()[2] = value;
        mode = 0xAA;
        rig.log->Clear();
        EXPECT_EQ(s.GetRDSKMode(mode), value <= 6);
        EXPECT_EQ(mode, value <= 6 ? value : 0xAA);
        EXPECT_TRUE(rig.log->Lines().empty());
    }
    s.GetTCGDevice()->EndTransaction(1);
    s.GetTCGDevice()->EndSession();
}

// ---------------------------------------------------------------- status

TEST_F(TcgSet, StatusMapsLockBitsAndModes) {
    struct Case {
        const char* name;
        bool activated;
        bool mbrEnabled, mbrDone;
        uint8_t mode;
        uint8_t state;
    };
    const Case cases[] = {
        {"Locking SP inactive", false, false, false, 0, kSecurityNotActivated},
        {"MBR enabled and done", true, true, true, 1, kSecurityUnlocked},
        {"MBR enabled, not done", true, true, false, 3, kSecurityLocked},
        {"off, mode 0", true, false, false, 0, 0},
        {"off, mode 1", true, false, false, 1, kSecurityNotRegistered},
        {"off, mode 2", true, false, false, 2, kSecurityOff},
        {"off, mode 3", true, false, false, 3, kSecurityOff},
        {"off, mode 6", true, false, false, 6, kSecurityOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.engine = TcgOpalEngine();
        if (c.activated) {
            SetUpDrive();
            rig.engine.SetProtection(c.mbrEnabled, c.mbrDone);
            rig.engine.DataStore()[2] = c.mode;
        } else {
            rig.Build();
        }
        DeviceStatusBlock status{};
        ASSERT_TRUE(rig.Set().RDSK_GetCurrentStatus(&status, &model));
        EXPECT_EQ(status.securityState, c.state);
        EXPECT_EQ(status.rsaFlag, 1);
        EXPECT_EQ(status.fingerprintSensor, 0);
        // a set-up drive carries the record's version; an inactive one the fixed one
        EXPECT_EQ(std::vector<uint8_t>(status.specVersion, status.specVersion + 4),
                  Hex("00 02 01 00"));
        EXPECT_EQ(status.versionSupported, c.activated ? 1 : 0);
        EXPECT_EQ(rig.log->Contains("Errors on TCG supporting"), !c.activated);
    }
}

TEST_F(TcgSet, StatusCopiesTheRecordAndChecksTheVersion) {
    SetUpDrive();
    std::vector<uint8_t>& store = rig.engine.DataStore();
    store[3] = 1;
    std::memcpy(&store[4], "V1.2.3.V", 8);
    std::memcpy(&store[16], "Owner", 5);
    DeviceStatusBlock status = Status();
    EXPECT_EQ(status.sAreaStatus, 1);
    EXPECT_EQ(std::string(status.sAreaVersion, 8), "V1.2.3.V");
    EXPECT_EQ(StatusBlockUserName(status), "Owner");
    EXPECT_EQ(status.versionSupported, 1);

    // a record without the layout marker, a foreign version word, a vendor model
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        store[0] = variant == 0 ? 0 : 1;
        store[13] = variant == 1 ? 3 : 2;
        RDSKModelHolder vendorModel;
        ASSERT_TRUE(vendorModel.CreateModel("Roaming Disk M10", 0));
        DeviceStatusBlock block{};
        ASSERT_TRUE(rig.Set().RDSK_GetCurrentStatus(&block, variant == 2 ? &vendorModel : &model));
        EXPECT_EQ(block.versionSupported, 0);
    }
}

TEST_F(TcgSet, FailedStatusLeavesTheCallersBlockUntouched) {
    SetUpDrive();
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"discovery refused", [this] { rig.engine.SetDiscoveryFails(true); }},
        {"DataStore read refused", [this] { rig.engine.FailMethodCall(0, 0x3F); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceStatusBlock block;
        std::memset(&block, 0x5A, sizeof(block));
        DeviceStatusBlock before = block;
        c.spoil();
        EXPECT_FALSE(rig.Set().RDSK_GetCurrentStatus(&block, &model));
        EXPECT_EQ(std::memcmp(&block, &before, sizeof(block)), 0);
        rig.engine.SetDiscoveryFails(false);
        EXPECT_FALSE(rig.engine.SessionOpen());
    }
}

// A range locked with the shadow MBR disabled, as some drives are found:
// the set's state table does not foresee it. What the host answers is on
// record here: the status reads the record's mode (protection off), and the
// unlock refuses as the drive does not look locked to it.
TEST_F(TcgSet, LockedWithoutShadowMbrAsTheHostSeesIt) {
    SetUpDrive();
    ASSERT_TRUE(rig.Set().RDSK_SetUserPassword("pw"));
    rig.engine.SetLockedWithoutShadowMbr();
    rig.Reconnect();
    const DeviceStatusBlock status = Status();
    EXPECT_EQ(status.securityState, kSecurityOff);
    EXPECT_FALSE(rig.Set().RDSK_UnlockUserPassword("pw"));
    EXPECT_TRUE(rig.log->Contains("Lock state is invalid"));
    EXPECT_EQ(rig.Exchanges(), 0u);
    EXPECT_TRUE(rig.engine.ReadLocked());
}

// ---------------------------------------------------------------- the users

TEST_F(TcgSet, UserAuthorityUnlocksAfterAdmin1EnabledIt) {
    SetUpDrive();
    ASSERT_TRUE(rig.Set().RDSK_SetUserPassword("admin"));
    rig.engine.SetUserPin(2, "finger");
    EXPECT_FALSE(rig.Set().RDSK_EnableAuthority(1, "not admin"));
    EXPECT_FALSE(rig.Set().RDSK_EnableAuthority(4, "admin"));
    EXPECT_TRUE(rig.log->Contains("Invalid userId"));
    rig.Calls();
    ASSERT_TRUE(rig.Set().RDSK_EnableAuthority(1, "admin"));
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession LockingSP Admin1", "User2.Set", "EndSession"}));

    rig.Reconnect();
    Status();
    EXPECT_FALSE(rig.Set().RDSK_UnlockRDSKWithUser(4, "finger"));
    EXPECT_FALSE(rig.Set().RDSK_UnlockRDSKWithUser(0, "finger"));  // User1 is disabled
    rig.Calls();
    ASSERT_TRUE(rig.Set().RDSK_UnlockRDSKWithUser(1, "finger"));
    EXPECT_EQ(rig.Calls(),
              (Calls{"StartSession LockingSP User2", "StartTransaction", "MBRControl.Set",
                     "GlobalRange.Set", "DataStore.Set", "Commit", "EndSession"}));
    EXPECT_EQ(Status().securityState, kSecurityUnlocked);
}

// The maker's drives let Admin1 set the locks and MBR Done after the first
// set-up gave those rights to the users; a drive that binds Admin1 by the
// ACEs as the standard asks refuses the lock changes of the password
// operations. Kept on record here.
TEST(TcgSetStrictAces, StrictDriveRefusesAdmin1LockChanges) {
    TcgOpalEngine::Config config;
    config.adminsBoundByAces = true;
    TcgSetRig rig(config);
    rig.Build();
    ASSERT_TRUE(rig.Set().RDSK_InitTCGDevice());
    rig.Calls();
    const DriveState before = StateOf(rig.engine);
    EXPECT_FALSE(rig.Set().RDSK_SetUserPassword("pw"));
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession LockingSP Admin1", "StartTransaction",
                                  "C_PIN_Admin1.Set", "C_PIN_Admin2.Set", "GlobalRange.Set",
                                  "GlobalRange.Set !01", "Abort", "EndSession"}));
    EXPECT_TRUE(rig.log->Contains("Failed to change Lock status"));
    EXPECT_TRUE(StateOf(rig.engine) == before);
}

}  // namespace

namespace {

// The two parts of the first set-up are separate transactions: a failure in
// the Admin SP part leaves the drive as delivered; a failure in the Locking
// SP part leaves the committed Admin SP part and nothing of its own.
TEST(TcgFirstSetUp, FailureInEitherPart) {
    struct Case {
        const char* name;
        uint32_t failing;  // method index counted from the first method of the set-up
        bool activated;
        const char* line;
        const char* partLine;
    };
    const Case cases[] = {
        {"activation refused", 1, false, "failed to activate locking sp",
         "Failed to set SID features"},
        {"SID password refused", 2, false, "failed to set s pwd", "Failed to set SID features"},
        {"ACE to Anybody refused", 3, true, "failed to give ace to anybody",
         "Failed to set initial state of RDSK"},
        {"user name refused", 13, true,
         "failed to set initial user common name information for User 0",
         "Failed to set initial state of RDSK"},
        {"record refused", 21, true, "failed to set tcg st version",
         "Failed to set initial state of RDSK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcgSetRig rig;
        rig.Build();
        std::string msid;
        ASSERT_EQ(rig.Set().GetTCGDevice()->GetDefaultPW(msid), 0u);
        rig.Calls();
        rig.engine.FailMethodCall(c.failing, 0x3F);
        EXPECT_FALSE(rig.Set().RDSK_InitTCGDevice());
        EXPECT_TRUE(rig.log->Contains(c.line));
        EXPECT_TRUE(rig.log->Contains(c.partLine));
        const Calls calls = rig.Calls();
        EXPECT_EQ(calls[calls.size() - 2], "Abort");
        EXPECT_EQ(calls.back(), "EndSession");
        EXPECT_FALSE(rig.engine.SessionOpen());
        EXPECT_EQ(rig.engine.LockingSpLifeCycle(), c.activated
                                                       ? TcgOpalEngine::kManufactured
                                                       : TcgOpalEngine::kManufacturedInactive);
        // the Admin SP part committed: SID random; else still the MSID
        EXPECT_EQ(rig.engine.SidPin() == msid, !c.activated);
        // nothing of the Locking SP part stays
        EXPECT_EQ(rig.engine.DataStore()[0], 0);
        EXPECT_TRUE(rig.engine.AceExpression(Hex("00 00 00 08 00 03 FC 00")).empty());
        EXPECT_FALSE(rig.engine.AuthorityEnabled(kAdmin2));
        RDSKModelHolder model;
        ASSERT_TRUE(model.CreateModel("Roaming Disk M40", 1));
        DeviceStatusBlock status{};
        if (c.activated) {
            // the status refresh cannot read the record (Anybody may not yet)
            EXPECT_FALSE(rig.Set().RDSK_GetCurrentStatus(&status, &model));
            rig.Calls();
            // and a second set-up cannot pass the SID session
            EXPECT_FALSE(rig.Set().RDSK_InitTCGDevice());
            EXPECT_EQ(rig.Calls().front(), "StartSession AdminSP SID !01");
        } else {
            ASSERT_TRUE(rig.Set().RDSK_GetCurrentStatus(&status, &model));
            EXPECT_EQ(status.securityState, kSecurityNotActivated);
            EXPECT_TRUE(rig.Set().RDSK_InitTCGDevice());
        }
        EXPECT_FALSE(rig.log->ContainsSecret(msid));
    }
}

}  // namespace
