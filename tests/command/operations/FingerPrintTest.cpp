/*
 * Runs the fingerprint operations of the business logic object against three scripted drives.
 * Tests call an operation on OperationsBL, then compare its return code with what the drive
 * recorded and, for the status poll, with the time asked of the fake sleeper. Enrolling, renaming,
 * deleting and polling need a drive that is both marked as validated and unlocked, so their tests
 * set the mark first. The table tests call SetUp again for each case to get new drives, while the
 * sleeper and the log carry over from case to case.
 */
#include <gtest/gtest.h>

#include "tests/command/operations/OperationsTestSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"

namespace {

// Equals the default password of DriveScript, so the scripted drives accept it.
const char* const kPassword = "right-pass";
using CallList = std::vector<std::string>;

// Drive 0: unlocked sensor drive; drive 1: no sensor; drive 2: locked sensor drive.
class FingerPrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto devices = std::make_unique<ScriptDeviceMgmt>();
        DriveSpec sensor;
        sensor.securityState = 3;
        sensor.sensor = true;
        sensor.fingerPrints = 2;
        devices->Add(sensor);
        DriveSpec plain;
        plain.serial = "SERIAL0000000000002";
        devices->Add(plain);
        // Differs from drive 0 only in serial number and state, so a refusal on drive 2 comes from
        // the lock and not from a missing sensor.
        DriveSpec locked = sensor;
        locked.serial = "SERIAL0000000000003";
        locked.securityState = 4;
        devices->Add(locked);
        m_bl = std::make_unique<OperationsBL>(std::move(devices));
    }
    ScriptDrive& Drive(uint16_t index) { return m_bl->Devices().Drive(index); }
    // Sets the mark without a password command, so the drive's call list stays empty.
    void Validate(uint16_t index) { m_bl->MarkValidated(&Drive(index)); }
    // Polls drive 0 and appends the statuses handed to the callback; `m_reported` is not cleared
    // here.
    int32_t RunStatus() {
        return m_bl->GetFingerPrintStatus(0, [this](int32_t s) { m_reported.push_back(s); });
    }

    FakeSleeper m_sleeper;
    ScopedCapturingLogger m_log;
    std::unique_ptr<OperationsBL> m_bl;
    std::vector<int32_t> m_reported;
};

TEST_F(FingerPrintTest, EnrolRenameAndDeleteNeedAValidatedUnlockedDrive) {
    // Not validated yet: nothing reaches the sensor.
    EXPECT_EQ(m_bl->StartScanFingerPrint(0, 1), 1);
    EXPECT_EQ(m_bl->SetFingerPrintInfo(0, 1, "Home"), 1);
    EXPECT_EQ(m_bl->SetFingerPrintInfo(0, 1, ""), 1);
    EXPECT_EQ(RunStatus(), 1);
    EXPECT_EQ(Drive(0).statusReads, 0);
    EXPECT_EQ(Drive(0).calls, CallList{});
    EXPECT_FALSE(m_bl->IsFingerPrintScanning());
    // Cancel stays allowed.
    EXPECT_EQ(m_bl->CancelFingerPrintProc(0), 0);

    // Validated through the enrolment preparation.
    EXPECT_EQ(m_bl->ReadyToEnrollFingerPrint(0, kPassword), 0);
    EXPECT_EQ(m_bl->StartScanFingerPrint(0, 3), 0);
    EXPECT_EQ(m_bl->SetFingerPrintInfo(0, 1, "Home"), 0);
    // The slot comes first and the drive second, the reverse of the other calls: this reads slot 1
    // of drive 0.
    EXPECT_EQ(m_bl->GetCurRDSKFingerPrintName(1, 0), "Home");

    // A locked drive never, even when marked.
    Validate(2);
    EXPECT_EQ(m_bl->StartScanFingerPrint(2, 0), 1);
    EXPECT_EQ(m_bl->SetFingerPrintInfo(2, 0, ""), 1);
    EXPECT_EQ(Drive(2).calls, CallList{});
    // A refresh that loses the drive drops the mark.
    m_bl->Devices().Keep(0);
    m_bl->RetrieveRoamingDiskInfo();
    EXPECT_FALSE(m_bl->IsDriveValidated(0));
}

TEST_F(FingerPrintTest, SlotsOutsideZeroToThreeAreRefused) {
    Validate(0);
    // 4 is the first value past the valid slots and 255 the largest the parameter type can hold.
    for (uint8_t slot : {4, 5, 255}) {
        SCOPED_TRACE(int(slot));
        EXPECT_EQ(m_bl->StartScanFingerPrint(0, slot), 1);
        EXPECT_EQ(m_bl->SetFingerPrintInfo(0, slot, ""), 1);
    }
    EXPECT_EQ(Drive(0).calls, CallList{});
}

TEST_F(FingerPrintTest, RenameAndDelete) {
    Validate(0);
    // An empty name means delete: the sensor's slot is cleared first, then the stored name.
    EXPECT_EQ(m_bl->SetFingerPrintInfo(0, 2, ""), 0);
    EXPECT_EQ(Drive(0).names[2], "");
    EXPECT_EQ(Drive(0).calls, (CallList{"delete 2", "name 2"}));
    // If the sensor refuses the deletion, the name must survive, or a print still enrolled would
    // be left without one.
    Drive(0).deleteAnswer = false;
    EXPECT_EQ(m_bl->SetFingerPrintInfo(0, 1, ""), 1);
    EXPECT_EQ(Drive(0).names[1], "two");  // the name is kept
    EXPECT_TRUE(m_log->Contains("Failed to delete finger print at 1"));
}

TEST_F(FingerPrintTest, WithoutSensorEveryOperationFails) {
    // Marked as validated, so the missing mark cannot be the reason for the refusals below.
    Validate(1);
    EXPECT_EQ(m_bl->StartScanFingerPrint(1, 0), 1);
    EXPECT_EQ(m_bl->CancelFingerPrintProc(1), 1);
    EXPECT_EQ(m_bl->SetFingerPrintInfo(1, 0, "x"), 1);
    EXPECT_EQ(m_bl->FPSensorCalibration(1), 1);
    EXPECT_EQ(m_bl->FPGetTouch(1), 1);
    EXPECT_EQ(m_bl->FPGetCOSVersion(1), 1);
    EXPECT_TRUE(m_log->Contains("This RDSK not support finger print"));
    // There is no drive 9; the device manager answers null for it and the operation gives 1.
    EXPECT_EQ(m_bl->FPSensorCalibration(9), 1);
}

TEST_F(FingerPrintTest, StatusPollEndsAsTheSensorSays) {
    struct Case {
        const char* name;
        std::vector<int32_t> statuses;
        bool cancelAnswer;
        int32_t code;
        std::vector<int32_t> reported;
        int reads;
    };
    // Statuses 4 and 64 end the poll with 0 and are not reported, nor is 0. In the first row the
    // reads give 8, 0, 8, 4, so {8, 8} is reported after four reads. Status 3 and a failed read
    // (-1) both lead to a cancel: if it works the codes are 25 and 1, if it is refused the code is
    // 12 for either.
    const std::vector<Case> cases = {
        {"8, 8, 4", {8, 0, 8, 4}, true, 0, {8, 8}, 4},
        {"64 completes too", {6, 64}, true, 0, {6}, 2},
        {"status 3", {0, 3}, true, 25, {}, 2},
        {"status 3, cancel fails", {3}, false, 12, {}, 1},
        {"read fails", {-1}, true, 1, {}, 1},
        {"read fails, cancel fails", {-1}, false, 12, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Validate(0);
        // SetUp replaces the drives but not this list, so without the clear the previous case's
        // statuses would still be in it.
        m_reported.clear();
        Drive(0).statuses = c.statuses;
        Drive(0).cancelAnswer = c.cancelAnswer;
        EXPECT_EQ(RunStatus(), c.code);
        EXPECT_EQ(m_reported, c.reported);
        EXPECT_EQ(Drive(0).statusReads, c.reads);
        EXPECT_FALSE(m_bl->IsFingerPrintScanning());
    }
}

TEST_F(FingerPrintTest, NoEndWithinTheBudgetGivesUpAfter5999Polls) {
    // No statuses are scripted, so each read answers 0 and nothing but the poll limit can end the
    // loop.
    Validate(0);
    const size_t before = m_sleeper.Sleeps().size();
    EXPECT_EQ(RunStatus(), 25);
    EXPECT_EQ(Drive(0).statusReads, 5999);
    EXPECT_EQ(m_sleeper.Sleeps().size() - before, 5999u);
    // 5999 * 50 = 299,950 ms, just under five minutes, which the fake sleeper counts without
    // waiting.
    EXPECT_EQ(m_sleeper.TotalSleptMs(), 5999u * 50);
    EXPECT_EQ(Drive(0).calls, CallList{"cancel"});
}

TEST_F(FingerPrintTest, TheGuiEndsARunningPoll) {
    struct Case {
        int32_t request;
        bool cancelAnswer;
        int32_t code;
        uint64_t pauseMs;
    };
    // A request ends the poll through a cancel, and each value has its own code. 0x13 adds a 350
    // ms pause after a cancel that worked; a refused cancel gives 12 and no pause.
    const std::vector<Case> cases = {
        {0x12, true, 22, 0}, {0x13, true, 23, 350}, {0x14, true, 24, 0}, {0x13, false, 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        SetUp();
        Validate(0);
        Drive(0).cancelAnswer = c.cancelAnswer;
        // The hook runs inside the third status read, so the request arrives in the middle of the
        // poll without a second thread.
        Drive(0).onStatusRead = [this, &c](int reads) {
            if (reads == 3) m_bl->RequestScanEnd(static_cast<uint8_t>(c.request));
        };
        const uint64_t before = m_sleeper.TotalSleptMs();
        EXPECT_EQ(RunStatus(), c.code);
        EXPECT_EQ(Drive(0).statusReads, 3);
        // Three polls take 150 ms; with the 350 ms pause the 0x13 case comes to 500.
        EXPECT_EQ(m_sleeper.TotalSleptMs() - before, 3 * 50 + c.pauseMs);
        EXPECT_EQ(Drive(0).calls, CallList{"cancel"});
        EXPECT_FALSE(m_bl->IsFingerPrintScanning());
    }
}

TEST_F(FingerPrintTest, SensorServiceOperations) {
    // Drive 0 is not marked here: the service operations and cancel work without a validated
    // drive.
    EXPECT_EQ(m_bl->FPSensorCalibration(0), 0);
    EXPECT_EQ(m_bl->FPGetTouch(0), 0);
    EXPECT_EQ(m_bl->FPGetCOSVersion(0), 0);
    Drive(0).cancelAnswer = false;
    EXPECT_EQ(m_bl->CancelFingerPrintProc(0), 1);
    EXPECT_TRUE(m_log->Contains("Failed to cancel fingerprint process"));
}

}  // namespace
