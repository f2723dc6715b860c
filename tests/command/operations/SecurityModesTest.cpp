/*
 * Drives the registration, name, password and fingerprint operations of OperationsBL against one
 * scripted drive and checks the code that each returns. Make puts a fresh OperationsBL around a
 * drive in a chosen security state, with a script that decides which request the drive refuses or
 * answers wrongly. The tests then read the returned code, the drive's recorded calls and its
 * validated mark. Marks and recorded calls begin anew with each Make, while the captured log runs
 * through the whole test and is searched for secrets at its end.
 */
#include <gtest/gtest.h>

#include "tests/command/operations/OperationsTestSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"

namespace {

const char* const kPassword = "right-pass";
const char* const kUserName = "Owner Name";

using CallList = std::vector<std::string>;

class SecurityModesTest : public ::testing::Test {
protected:
    // Replaces m_bl, which destroys the previous OperationsBL together with its device manager. A
    // reference returned by an earlier Make must therefore not be used after the next one.
    ScriptDrive& Make(int32_t state, DriveScript script = {}, bool sensor = false,
                      uint8_t fingerPrints = 0) {
        auto devices = std::make_unique<ScriptDeviceMgmt>();
        DriveSpec spec;
        spec.securityState = state;
        spec.sensor = sensor;
        spec.fingerPrints = fingerPrints;
        devices->Add(spec, std::move(script));
        m_bl = std::make_unique<OperationsBL>(std::move(devices));
        return m_bl->Devices().Drive(0);
    }
    void TearDown() override {
        // Runs after each test of this fixture. The log is not cleared in between, so the search
        // covers refused and failed attempts as well as successful ones.
        for (const char* secret : {kPassword, kUserName, "new-pass", "wrong-pass"})
            EXPECT_FALSE(m_log->ContainsSecret(secret)) << secret;
    }

    FakeSleeper m_sleeper;
    ScopedCapturingLogger m_log;
    // As the last member it is destroyed first, while the fake sleeper and the capturing logger
    // are still in place.
    std::unique_ptr<OperationsBL> m_bl;
};

TEST_F(SecurityModesTest, RegistrationChecksNameAndTheStateItsPasswordCallsFor) {
    struct Case {
        const char* name;
        std::string userName, password;
        DriveScript script;
        int32_t code;
        bool relinked;
    };
    DriveScript m10;
    m10.m10 = true;
    DriveScript m10NoRelink = m10;
    // Two failed relinks use up both attempts and give code 14; a single failure would be made
    // good by the second one.
    m10NoRelink.relinkFailures = 2;
    DriveScript refusesName, refusesPassword, noStatus, otherName, sticky;
    refusesName.nameRefused = true;
    refusesPassword.passwordRefused = true;
    noStatus.statusFails = true;
    otherName.storesNameAs = true;
    sticky.stateSticks = true;
    sticky.password = "";
    // The expected state depends on the password. A drive that stays in state 2 is a success when
    // no password was given (code 0), but gives code 3 when one was, because setting a password
    // has to move the drive on from state 2.
    const std::vector<Case> cases = {
        {"no name", "", kPassword, {}, 1, false},
        {"without password", kUserName, "", {}, 0, false},
        {"with password", kUserName, kPassword, {}, 0, false},
        {"name refused", kUserName, kPassword, refusesName, 4, false},
        {"password refused", kUserName, kPassword, refusesPassword, 5, false},
        {"status unread", kUserName, kPassword, noStatus, 6, false},
        {"name changed", kUserName, kPassword, otherName, 2, false},
        {"state stays 2", kUserName, kPassword, sticky, 3, false},
        {"m10 relinked", kUserName, kPassword, m10, 0, true},
        {"m10 relink fails", kUserName, kPassword, m10NoRelink, 14, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Factory drives read state 2 until a password is set.
        Make(2, c.script);
        // Starts as true so that an expected false proves that the call wrote the value, even when
        // it returns early as for the empty name.
        bool relinked = true;
        EXPECT_EQ(m_bl->SetUserRegistrationRespInformation(0, c.userName, c.password.c_str(), relinked),
                  c.code);
        EXPECT_EQ(relinked, c.relinked);
    }
    // Only drive 0 exists, so index 3 gives the same code 1 as an empty name.
    bool relinked = true;
    EXPECT_EQ(m_bl->SetUserRegistrationRespInformation(3, kUserName, kPassword, relinked), 1);
}

TEST_F(SecurityModesTest, UserNameChange) {
    // Building the OperationsBL alone must not send the drive any recorded request; later call
    // lists hold just what the tested operations caused.
    EXPECT_EQ(Make(3).calls, CallList{});
    EXPECT_EQ(m_bl->ChangeMasterUserName(0, "", kPassword), 1);
    EXPECT_EQ(m_bl->ChangeMasterUserName(0, kUserName, ""), 0);  // the drive decides
    DriveScript otherName;
    // The codes match those of registration: 2 when the drive accepts the name but holds another
    // one, 4 when it refuses the name outright.
    otherName.storesNameAs = true;
    Make(3, otherName);
    EXPECT_EQ(m_bl->ChangeMasterUserName(0, kUserName, kPassword), 2);
    DriveScript refused;
    refused.nameRefused = true;
    Make(3, refused);
    EXPECT_EQ(m_bl->ChangeMasterUserName(0, kUserName, kPassword), 4);
}

TEST_F(SecurityModesTest, SecurityOnNeedsStateThreeAndMarksTheDriveValidated) {
    Make(2);
    EXPECT_EQ(m_bl->SetMasterUserPassword(0, ""), 1);
    EXPECT_FALSE(m_bl->IsDriveValidated(0));
    EXPECT_EQ(m_bl->SetMasterUserPassword(0, "new-pass"), 0);
    EXPECT_TRUE(m_bl->IsDriveValidated(0));
    // The new Make also drops the mark left by the success above, so the last check shows that a
    // drive stuck in state 2 gains none, although it did not refuse the password.
    DriveScript sticky;
    sticky.stateSticks = true;
    Make(2, sticky);
    EXPECT_EQ(m_bl->SetMasterUserPassword(0, "new-pass"), 3);
    EXPECT_FALSE(m_bl->IsDriveValidated(0));
}

TEST_F(SecurityModesTest, PasswordChangeTellsAWrongPasswordFromARefusal) {
    Make(3);
    EXPECT_EQ(m_bl->ChangeMasterUserPassword(0, kPassword, ""), 1);
    // Code 10 is kept for a wrong current password, and the mark appears only once a change
    // succeeds.
    EXPECT_EQ(m_bl->ChangeMasterUserPassword(0, "wrong-pass", "new-pass"), 10);
    EXPECT_FALSE(m_bl->IsDriveValidated(0));
    EXPECT_EQ(m_bl->ChangeMasterUserPassword(0, kPassword, "new-pass"), 0);
    EXPECT_TRUE(m_bl->IsDriveValidated(0));
    DriveScript refusing;
    // The drive's own answer is not passed through: the scripted 5 comes out as code 9, apart from
    // the 10 of a wrong password.
    refusing.changeAnswer = 5;
    Make(3, refusing);
    EXPECT_EQ(m_bl->ChangeMasterUserPassword(0, kPassword, "new-pass"), 9);
}

TEST_F(SecurityModesTest, SecurityOffValidatesBeforeDeletingFingerprints) {
    ScriptDrive& enrolled = Make(3, {}, true, 2);
    EXPECT_EQ(m_bl->DeleteMasterUserPassword(0, "wrong-pass"), 10);
    // With fingerprints enrolled the password is tried first, so a wrong one stops here and the
    // fingerprints survive.
    EXPECT_EQ(enrolled.calls, CallList{"validate"});
    // Set by hand, so that the last check of this drive shows that a successful removal takes the
    // mark away.
    m_bl->MarkValidated(&enrolled);
    EXPECT_EQ(m_bl->DeleteMasterUserPassword(0, kPassword), 0);
    // The list runs over both attempts: the first entry belongs to the wrong password, the other
    // four to the successful removal. The status read at the end is what uncovers a drive whose
    // state did not change.
    EXPECT_EQ(enrolled.calls,
              (CallList{"validate", "validate", "delete-fp", "remove", "status"}));
    EXPECT_FALSE(m_bl->IsDriveValidated(0));

    // No fingerprint enrolled: the removal itself judges the password.
    ScriptDrive& bare = Make(3, {}, true, 0);
    EXPECT_EQ(m_bl->DeleteMasterUserPassword(0, "wrong-pass"), 10);
    EXPECT_EQ(bare.calls, CallList{"remove"});

    DriveScript noDeletion;
    noDeletion.fingerPrintDeletionFails = true;
    // One fingerprint is enough to require the deletion, and its failure ends the operation with
    // code 8.
    Make(3, noDeletion, true, 1);
    EXPECT_EQ(m_bl->DeleteMasterUserPassword(0, kPassword), 8);
    DriveScript refusing;
    // As with the password change, the drive's answer 3 is translated, here to code 7. The 3
    // expected further down has another cause: the state that did not change.
    refusing.removalAnswer = 3;
    Make(3, refusing);
    EXPECT_EQ(m_bl->DeleteMasterUserPassword(0, kPassword), 7);
    DriveScript sticky;
    sticky.stateSticks = true;
    Make(3, sticky);
    EXPECT_EQ(m_bl->DeleteMasterUserPassword(0, kPassword), 3);
    // Still the stuck drive, which gave 3 for the right password; the empty one is turned down
    // with 1 instead.
    EXPECT_EQ(m_bl->DeleteMasterUserPassword(0, ""), 1);
}

TEST_F(SecurityModesTest, EnrolmentPreparationAndDeleteAll) {
    Make(3);  // no sensor
    EXPECT_EQ(m_bl->ReadyToEnrollFingerPrint(0, kPassword), 1);
    EXPECT_EQ(m_bl->DeleteAllFingerPrint(0, kPassword), 1);
    // There is no drive 1, and that gives the same code as a drive without a sensor.
    EXPECT_EQ(m_bl->ReadyToEnrollFingerPrint(1, kPassword), 1);

    ScriptDrive& drive = Make(3, {}, true, 2);
    EXPECT_EQ(m_bl->ReadyToEnrollFingerPrint(0, "wrong-pass"), 10);
    EXPECT_EQ(m_bl->DeleteAllFingerPrint(0, "wrong-pass"), 10);
    EXPECT_FALSE(m_bl->IsDriveValidated(0));
    drive.cancelAnswer = false;  // a refused cancel does not matter
    EXPECT_EQ(m_bl->ReadyToEnrollFingerPrint(0, kPassword), 0);
    EXPECT_TRUE(m_bl->IsDriveValidated(0));
    EXPECT_TRUE(m_log->Contains("Failure on Canceling before Enroll"));
    EXPECT_EQ(m_bl->DeleteAllFingerPrint(0, kPassword), 0);
    EXPECT_EQ(drive.GetFingerPrintCount(), 0);

    DriveScript noDeletion;
    noDeletion.fingerPrintDeletionFails = true;
    // The script that gives code 8 when security is switched off gives a plain 1 here.
    Make(3, noDeletion, true, 2);
    EXPECT_EQ(m_bl->DeleteAllFingerPrint(0, kPassword), 1);

    // A locked drive: refused even with the right password, untouched and
    // not marked as validated.
    ScriptDrive& locked = Make(4, {}, true, 2);
    EXPECT_EQ(m_bl->ReadyToEnrollFingerPrint(0, kPassword), 1);
    EXPECT_EQ(m_bl->DeleteAllFingerPrint(0, kPassword), 1);
    EXPECT_EQ(locked.GetFingerPrintCount(), 2);
    EXPECT_EQ(locked.calls, CallList{});  // not even the password was tried
    EXPECT_FALSE(m_bl->IsDriveValidated(0));
    EXPECT_TRUE(m_log->Contains("This RDSK is locked"));
}

}  // namespace
