/*
 * Runs unlock, relink, password validation and refresh of OperationsBL against two scripted drives
 * and the in-process DiskArbitration. An unlock validates the password, unmounts the drive's
 * volumes, unlocks and then relinks, and a failing step ends it with a code of its own. The tests
 * follow that path through the drive's recorded calls, the volumes still mounted and the recorded
 * sleeps. DiskArbitration is one instance for the whole process, so the fixture clears it before
 * and after each test.
 */
#include <gtest/gtest.h>

#include "platform/diskarb/DiskArbitration.h"
#include "tests/command/operations/OperationsTestSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"

namespace {

const char* const kPassword = "right-pass";

// Drive 0 is disk4 with two mounted volumes; drive 1 (disk5) has none.
class UnlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_da.Clear();
        // The shared device path is what ties the two partitions to disk4; disk5 has another path
        // and so owns none of these volumes.
        for (const char* disk : {"disk4", "disk4s1", "disk4s2"}) m_da.AddDisk(disk, "dev-A");
        m_da.AddDisk("disk5", "dev-B");
        m_da.Mount(DAMountedVolume{"/Volumes/A1", "disk4s1", false, 1, 10, true, false});
        m_da.Mount(DAMountedVolume{"/Volumes/A2", "disk4s2", false, 1, 10, true, false});
    }
    void TearDown() override { m_da.Clear(); }

    // Builds both drives anew, without recorded calls or validated marks. The second needs its own
    // serial, BSD name and handle to be told from the first, which keeps the defaults.
    void MakeBL(DriveScript first, DriveScript second = {}) {
        auto devices = std::make_unique<ScriptDeviceMgmt>();
        DriveSpec a;
        a.securityState = 3;
        devices->Add(a, std::move(first));
        DriveSpec b;
        b.serial = "SERIAL0000000000002";
        b.bsdName = "disk5";
        b.handle = 0x2000;
        devices->Add(b, std::move(second));
        m_bl = std::make_unique<OperationsBL>(std::move(devices));
    }
    // Returns a copy, so a list taken earlier does not grow with later operations.
    std::vector<std::string> Calls(uint16_t index) { return m_bl->Devices().Drive(index).calls; }

    DiskArbitration& m_da = DiskArbitration::Instance();
    FakeSleeper m_sleeper;
    ScopedCapturingLogger m_log;
    std::unique_ptr<OperationsBL> m_bl;
};

using CallList = std::vector<std::string>;

TEST_F(UnlockTest, EachFailingStepStopsTheUnlockWithItsCode) {
    struct Case {
        const char* name;
        std::string password;
        DriveScript script;
        int32_t code;
        CallList calls;
        // Whether both volumes are still mounted afterwards. They are unmounted between validation
        // and unlock, so a wrong password leaves them alone, while a refused unlock finds them
        // already gone and does not bring them back.
        bool volumesMounted;
    };
    const DriveScript plain;
    DriveScript refusing;
    refusing.unlockRefused = true;
    DriveScript noRelink;
    noRelink.relinkFailures = 2;
    DriveScript lateRelink;
    // One failure is made good by the second attempt, so the code is 0 with two relinks recorded;
    // two failures end in 14 with the same calls.
    lateRelink.relinkFailures = 1;
    const std::vector<Case> cases = {
        {"empty password", "", plain, 1, {}, true},
        {"wrong password", "wrong-pass", plain, 10, {"validate"}, true},
        {"unlock refused", kPassword, refusing, 13, {"validate", "unlock"}, false},
        {"relink refused", kPassword, noRelink, 14,
         {"validate", "unlock", "relink", "relink"}, false},
        {"second relink", kPassword, lateRelink, 0,
         {"validate", "unlock", "relink", "relink"}, false},
        {"done", kPassword, plain, 0, {"validate", "unlock", "relink"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have unmounted the volumes, so each case sets them up again.
        SetUp();
        MakeBL(c.script);
        m_log->Clear();
        EXPECT_EQ(m_bl->UnlockUserPassword(0, c.password.c_str()), c.code);
        EXPECT_EQ(Calls(0), c.calls);
        EXPECT_EQ(m_da.IsMounted("/Volumes/A1"), c.volumesMounted);
        EXPECT_EQ(m_da.IsMounted("/Volumes/A2"), c.volumesMounted);
        EXPECT_FALSE(m_log->ContainsSecret(kPassword));
        EXPECT_FALSE(m_log->ContainsSecret("wrong-pass"));
    }
}

TEST_F(UnlockTest, RefusedRelinkLogsBothAttemptsAndTheCode) {
    DriveScript noRelink;
    // More failures than there are attempts, which shows that the limit of two comes from the
    // operation and not from the script running out.
    noRelink.relinkFailures = 5;
    MakeBL(noRelink);
    EXPECT_EQ(m_bl->UnlockUserPassword(0, kPassword), 14);
    EXPECT_TRUE(m_log->Contains("Relink bb is failed. cnt: 0"));
    EXPECT_TRUE(m_log->Contains("Relink bb is failed. cnt: 1"));
    EXPECT_FALSE(m_log->Contains("cnt: 2"));
    EXPECT_TRUE(m_log->Contains("Failure on Relink14"));
    EXPECT_TRUE(m_log->Contains("Failure on unlocking device ErrorCode 14"));
    EXPECT_TRUE(m_sleeper.Sleeps().empty());  // the attempts come back to back
}

TEST_F(UnlockTest, AVolumeThatStaysInUseGivesUpAfterThirtyPollsAndStaysLocked) {
    // Mounting the same path again replaces the entry; the last flag makes this volume refuse to
    // be unmounted.
    m_da.Mount(DAMountedVolume{"/Volumes/A1", "disk4s1", false, 1, 10, true, true});
    MakeBL({});
    EXPECT_EQ(m_bl->UnlockUserPassword(0, kPassword), 11);
    EXPECT_EQ(Calls(0), CallList({"validate"}));
    // Thirty pauses of 50 add up to 1500 before code 11 is returned. The drive has seen only the
    // validation by then, so it was never unlocked under a volume in use.
    EXPECT_EQ(m_sleeper.Sleeps(), std::vector<uint32_t>(30, 50));
    EXPECT_TRUE(m_da.IsMounted("/Volumes/A1"));
    EXPECT_FALSE(m_da.IsMounted("/Volumes/A2"));  // not mounted again
}

TEST_F(UnlockTest, ADriveWithoutMountedVolumesIsUnlockedWithoutWaiting) {
    MakeBL({});
    EXPECT_EQ(m_bl->UnlockUserPassword(1, kPassword), 0);
    EXPECT_EQ(Calls(1), CallList({"validate", "unlock", "relink"}));
    // The volumes of disk4 stay mounted, since an unlock touches only those of its own drive.
    EXPECT_TRUE(m_da.IsMounted("/Volumes/A1"));
    EXPECT_TRUE(m_sleeper.Sleeps().empty());
}

TEST_F(UnlockTest, AMissingDriveGivesOneFromUnlockAndFourteenFromRelink) {
    MakeBL({});
    EXPECT_EQ(m_bl->UnlockUserPassword(2, kPassword), 1);
    // A missing drive looks like a failed relink here, so 14 alone does not tell the two apart.
    EXPECT_EQ(m_bl->RelinkOpr(2), 14);
    EXPECT_EQ(m_bl->ValidatePasswordOnly(2, kPassword), 1);
}

TEST_F(UnlockTest, ValidationAloneChangesNothing) {
    MakeBL({});
    EXPECT_EQ(m_bl->ValidatePasswordOnly(0, kPassword), 0);
    // An unlock turns an empty password away with 1 before the drive sees it, whereas here it
    // counts as a second validation.
    EXPECT_EQ(m_bl->ValidatePasswordOnly(0, ""), 10);  // handed to the drive like any other
    EXPECT_EQ(Calls(0), CallList({"validate", "validate"}));
    EXPECT_TRUE(m_da.IsMounted("/Volumes/A1"));
}

TEST_F(UnlockTest, ARelinkOrARefreshThatLosesTheDriveForgetsItsPassword) {
    MakeBL({});
    m_bl->MarkValidated(m_bl->Devices().GetDevice(0));
    m_bl->MarkValidated(m_bl->Devices().GetDevice(1));
    ASSERT_TRUE(m_bl->IsDriveValidated(0));
    // Even a successful relink drops the mark, and only that of the relinked drive.
    EXPECT_EQ(m_bl->RelinkOpr(0), 0);
    EXPECT_FALSE(m_bl->IsDriveValidated(0));
    EXPECT_TRUE(m_bl->IsDriveValidated(1));
    m_bl->RetrieveRoamingDiskInfo();  // both still there
    EXPECT_TRUE(m_bl->IsDriveValidated(1));
    m_bl->MarkValidated(m_bl->Devices().GetDevice(0));
    m_bl->Devices().Keep(1);
    m_bl->RetrieveRoamingDiskInfo();
    EXPECT_TRUE(m_bl->IsDriveValidated(0));
    m_bl->Devices().Keep(0);
    m_bl->RetrieveRoamingDiskInfo();
    // Puts a drive at index 0 again, with the same default identity as the lost one. The false
    // answer then shows that the refresh removed the mark, and not merely that there is no drive
    // to ask about.
    m_bl->Devices().Add(DriveSpec{});
    EXPECT_FALSE(m_bl->IsDriveValidated(0));
}

}  // namespace
