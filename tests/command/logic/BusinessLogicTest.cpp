/*
 * Drives the command-layer logic object over scripted drives, from plain index and drive queries
 * up to commands, update records and unmounting. A command goes in as JSON text with a
 * destination, runs on a worker, and its result is queued to a RecordingPage, which the test
 * drains after Finish. Gates stop an operation midway, so that overlaps between threads happen on
 * cue instead of by luck. The configuration and the disk arbitration are process-wide objects
 * shared by these tests, so the fixtures put them into a known state before each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "command/logic/CRDSKBL.h"
#include "platform/diskarb/DiskArbitration.h"
#include "support/config/ConfigManager.h"
#include "tests/command/CommandTestSupport.h"
#include "tests/command/WxTestEnvironment.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"
#include "tests/common/TempDir.h"

namespace {

// The ids in these texts are command ids, while a page sees request codes: command 0 comes back as
// event id 5, command 4 as event id 4.
const std::string kRefresh = R"({"CommandDetails":{"CommandID":0}})";
const std::string kUnlock = R"({"CommandDetails":{"CommandID":4,"CommandData":{"Password":"p"}}})";

// The drives differ in name, serial, disk, capacity, sensor and version support, so a query that
// reads the wrong one gives a visibly wrong answer. Whatever is not set here keeps the DriveSpec
// default, and some tests rely on that: the second drive's state reads as 2, the first drive's
// disk is disk4.
std::vector<DriveSpec> TwoDrives() {
    DriveSpec first;
    first.userName = "alpha";
    first.securityState = 4;
    first.fingerPrints = 3;
    first.sensor = true;
    DriveSpec second;
    second.userName = "beta";
    second.serial = "SERIAL0000000000002";
    second.bsdName = "disk5";
    second.capacity = 1000;
    second.versionSupported = false;
    return {first, second};
}

size_t CriticalLines(CapturingLogger& log) {
    size_t count = 0;
    // The comparison adds 1 for a critical line and 0 for another.
    for (const auto& line : log.Lines()) count += line.level == LOG_CRITICAL;
    return count;
}

TEST(BusinessLogicIndex, SettingTheCurrentDriveFollowsTheIndexRules) {
    ScopedCapturingLogger log;
    ScriptedBL bl(TwoDrives());
    EXPECT_TRUE(bl.SetCurOprRDSKIdx(1));
    EXPECT_EQ(bl.GetCurOprRDSKIdx(), 1);
    EXPECT_EQ(CriticalLines(*log), 0u);

    // With two drives the valid indexes are 0 and 1, so 2 is the first one out of range. The
    // refused call does not keep the earlier index 1: the current drive becomes -1, which the
    // getter then logs as -1/2.
    EXPECT_FALSE(bl.SetCurOprRDSKIdx(2));
    EXPECT_TRUE(log->Contains("Wrong to set current dev idx 2/2"));
    log->Clear();
    EXPECT_EQ(bl.GetCurOprRDSKIdx(), -1);
    EXPECT_TRUE(log->Contains("Wrong current dev idx -1/2"));

    // A valid index is set again first; otherwise the -1 read after the call with 6 could be left
    // over from the refusal above.
    ASSERT_TRUE(bl.SetCurOprRDSKIdx(0));
    log->Clear();
    // 6 is how the drive list says "nothing selected": no line, and no current drive.
    EXPECT_FALSE(bl.SetCurOprRDSKIdx(6));
    EXPECT_TRUE(log->Lines().empty());
    EXPECT_EQ(bl.GetCurOprRDSKIdx(), -1);
    EXPECT_FALSE(bl.SetCurOprRDSKIdx(-3));
}

TEST(BusinessLogicQueries, WithoutDrivesEveryQueryAnswersItsDefault) {
    ScopedCapturingLogger log;
    ScriptedBL bl;
    EXPECT_EQ(bl.GetCurOprRDSKIdx(), -1);
    EXPECT_TRUE(log->Contains("Wrong current dev idx -1/0"));
    EXPECT_EQ(bl.GetDevCount(), 0);
    // Index -1 asks for the current drive and 0 for a particular one. With an empty list both end
    // in 7, the state that stands for no device.
    EXPECT_EQ(bl.GetDevSecurityState(-1), 7);
    EXPECT_EQ(bl.GetDevSecurityState(0), 7);
    EXPECT_EQ(bl.GetDevName(-1), "");
    EXPECT_EQ(bl.GetDevSize(), 0u);
    EXPECT_FALSE(bl.IsFingerPrintSupported(-1));
    EXPECT_FALSE(bl.IsDeviceVersionSupported(0));
    RDSKDevInfo info;
    // A marker value: a query that fails must leave the caller's structure as it was, not clear it
    // or fill it halfway.
    info.productName = "untouched";
    EXPECT_FALSE(bl.GetDevInfo(info, -1));
    EXPECT_EQ(info.productName, "untouched");
    log->Clear();
    EXPECT_EQ(bl.GetCurRDSKFingerPrintCnt(-1), 0);
    // The finger slot comes first and the drive index second, as the logged 3/0 shows: drive 3
    // asked for, 0 present.
    EXPECT_EQ(bl.GetCurRDSKFingerPrintName(0, 3), "");
    EXPECT_TRUE(log->Contains("failed to get cur rdsk"));
    EXPECT_TRUE(log->Contains("Wrong dev idx is requested 3/0"));
    uint64_t freeBytes = 11, totalBytes = 22;
    EXPECT_FALSE(bl.GetVolumeSpace(freeBytes, totalBytes));
    EXPECT_EQ(freeBytes, 11u);
    EXPECT_EQ(totalBytes, 22u);
}

TEST(BusinessLogicQueries, QueriesReadTheIndexedOrTheCurrentDrive) {
    ScriptedBL bl(TwoDrives());
    // Drive 1 is made current so that -1 and 0 lead to different drives below; with drive 0
    // current, a query that ignored its index would pass unnoticed.
    ASSERT_TRUE(bl.SetCurOprRDSKIdx(1));
    EXPECT_EQ(bl.GetDevCount(), 2);
    EXPECT_EQ(bl.GetDevName(-1), "beta");
    EXPECT_EQ(bl.GetDevName(0), "alpha");
    EXPECT_EQ(bl.GetDevSecurityState(0), 4);
    EXPECT_EQ(bl.GetDevSecurityState(-1), 2);
    // The size query takes no index and answers for the current drive, here the second drive's
    // 1000.
    EXPECT_EQ(bl.GetDevSize(), 1000u);
    EXPECT_TRUE(bl.IsFingerPrintSupported(0));
    EXPECT_FALSE(bl.IsDeviceVersionSupported(-1));
    EXPECT_EQ(bl.GetCurRDSKFingerPrintCnt(0), 3);
    // Slots count from 0, so slot 2 is the last of the three fingerprints.
    EXPECT_EQ(bl.GetCurRDSKFingerPrintName(2, 0), "finger2");
    RDSKDevInfo info;
    ASSERT_TRUE(bl.GetDevInfo(info, -1));
    EXPECT_EQ(info.serialNumber, "SERIAL0000000000002");
    EXPECT_EQ(info.firmwareRevision, "FW000001");
    EXPECT_EQ(info.bridgeVersion, "BB 1.0");
    EXPECT_EQ(info.sAreaVersion, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(info.sAreaStatus, 3);
}

// While a refresh has destroyed the old drive objects and not yet built the
// new ones, a query waits; it then reads a new drive, never a freed one.
TEST(BusinessLogicRefresh, AQueryDuringARefreshWaitsForTheNewDrives) {
    ScriptedBL bl(TwoDrives());
    ASSERT_TRUE(bl.SetCurOprRDSKIdx(0));
    TestGate refresh;
    // The hold has to be set before the command is sent, or the worker could run through the
    // refresh without stopping.
    bl.Devices().HoldRefreshAt(&refresh);
    DriveSpec renamed;
    renamed.userName = "gamma";
    // The new drive has a new name, so the answer shows which list was read: alpha would mean the
    // old one, gamma the new one.
    bl.Devices().SetFarm({renamed});
    RecordingPage page;
    ASSERT_TRUE(bl.ExecuteCommand(kRefresh, RDSKEventDestination::Make(&page), {}));
    // The query may start only once the worker is inside the refresh; started earlier, it could
    // rightly answer from the old list and the test would prove nothing.
    ASSERT_TRUE(refresh.WaitArrived());

    std::atomic<bool> answered{false};
    std::string name;
    std::thread query([&] {
        name = bl.GetDevName(0);
        answered.store(true);
    });
    // Room for a query that does not wait to answer from the half-built list.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // This is an EXPECT on purpose of control flow: an ASSERT would return while the query thread
    // is still joinable, and destroying a joinable std::thread terminates the program.
    EXPECT_FALSE(answered.load());
    refresh.Open();
    EXPECT_TRUE(JoinWithin(query, nullptr));
    EXPECT_EQ(name, "gamma");
    bl.Finish();
    EXPECT_EQ(bl.GetCurOprRDSKIdx(), 0);
    ASSERT_EQ(page.Drain().size(), 1u);
    EXPECT_EQ(page.Drain()[0].id, 5);
}

TEST(BusinessLogicRefresh, ARefreshThatFindsNoDriveLeavesNoCurrentDrive) {
    ScopedCapturingLogger log;
    ScriptedBL bl(TwoDrives());
    ASSERT_TRUE(bl.SetCurOprRDSKIdx(1));
    // Index 1 was valid until the farm is emptied here, so the -1 below must come from the refresh
    // itself.
    bl.Devices().SetFarm({});
    RecordingPage page;
    ASSERT_TRUE(bl.ExecuteCommand(kRefresh, RDSKEventDestination::Make(&page), {}));
    bl.Finish();
    EXPECT_EQ(bl.GetDevCount(), 0);
    EXPECT_EQ(bl.GetCurOprRDSKIdx(), -1);
    EXPECT_TRUE(log->Contains("Couldn't find any eligible device"));
}

TEST(BusinessLogicCommands, ASecondCommandIsRefusedWhileOneRunsAndAcceptedAfterItsResult) {
    ScopedCapturingLogger log;
    ScriptedBL bl(TwoDrives());
    TestGate unlock;
    // The gate is placed before the command is sent, so that the worker finds it when it reaches
    // the unlock.
    bl.gates["Unlock"] = &unlock;
    RecordingPage page;
    RDSKEventTarget destination = RDSKEventDestination::Make(&page);
    ASSERT_TRUE(bl.ExecuteCommand(kUnlock, destination, {}));
    ASSERT_TRUE(unlock.WaitArrived());
    EXPECT_TRUE(bl.IsCommandRunning());
    // Refused at once: a call that takes the command would wait for the
    // running one, so it is made aside and the gate opened if it blocks.
    bool accepted = true;
    EXPECT_TRUE(ReturnsWithin([&] { accepted = bl.ExecuteCommand(kRefresh, destination, {}); },
                              [&] { unlock.Open(); }))
        << "the second command waited for the first";
    // The flag starts as true, so a call that never came back to write it fails here as well.
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(log->Contains("Thread is running"));
    unlock.Open();
    bl.Finish();
    // One event for two commands sent: the refused one posts nothing to the page, its only answer
    // is the false return value.
    ASSERT_EQ(page.Drain().size(), 1u);
    EXPECT_EQ(page.Drain()[0].id, 4);  // the running command was not disturbed
    EXPECT_FALSE(bl.IsCommandRunning());
    EXPECT_TRUE(bl.ExecuteCommand(kRefresh, destination, {}));
    bl.Finish();
    // Drain answers everything recorded so far, so the unlock's event is counted again beside the
    // refresh's.
    EXPECT_EQ(page.Drain().size(), 2u);
}

// Two threads at once: exactly one command gets in.
TEST(BusinessLogicCommands, ConcurrentCommandsLetExactlyOneIn) {
    // Four senders compete for one place. The gate keeps the winner's command running until the
    // senders have returned; without it a quick unlock could finish and rightly let a second
    // sender in.
    ScriptedBL bl(TwoDrives());
    TestGate unlock;
    bl.gates["Unlock"] = &unlock;
    RecordingPage page;
    RDSKEventTarget destination = RDSKEventDestination::Make(&page);
    std::atomic<int> accepted{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&] { accepted += bl.ExecuteCommand(kUnlock, destination, {}); });
    // A sender that got in beside the running command would wait for it.
    for (auto& sender : senders)
        EXPECT_TRUE(JoinWithin(sender, [&] { unlock.Open(); }))
            << "a sender waited for the command";
    // Counted before the gate opens, while the winning command still holds the place.
    EXPECT_EQ(accepted.load(), 1);
    unlock.Open();
    bl.Finish();
    EXPECT_EQ(page.Drain().size(), 1u);
}

// A page that goes away while its command runs detaches its destination;
// the result is dropped instead of reaching a freed page.
TEST(BusinessLogicCommands, APageDestroyedDuringItsCommandNeverReceivesTheResult) {
    ScriptedBL bl(TwoDrives());
    TestGate unlock;
    bl.gates["Unlock"] = &unlock;
    auto page = std::make_unique<RecordingPage>();
    RDSKEventTarget destination = RDSKEventDestination::Make(page.get());
    ASSERT_TRUE(bl.ExecuteCommand(kUnlock, destination, {}));
    ASSERT_TRUE(unlock.WaitArrived());
    // Detach must come before the page is destroyed, because the destination was made from a bare
    // pointer to it. The command keeps running and still posts, but the post is refused.
    destination->Detach();
    page.reset();
    unlock.Open();
    bl.Finish();
    // The next page gets its own result, and only that.
    RecordingPage next;
    ASSERT_TRUE(bl.ExecuteCommand(kRefresh, RDSKEventDestination::Make(&next), {}));
    bl.Finish();
    ASSERT_EQ(next.Drain().size(), 1u);
    EXPECT_EQ(next.Drain()[0].id, 5);
}

TEST(BusinessLogicOperations, AnIdWithoutOperationAnswers26AndLeavesTheRequestCode) {
    ScopedCapturingLogger log;
    ScriptedBL bl;
    int32_t requestCode = 1;
    EXPECT_EQ(bl.DoOperation(2, &requestCode, "{}"), 26);
    // The code set beforehand survives, so a caller must not read it as an answer when no
    // operation was found.
    EXPECT_EQ(requestCode, 1);
    EXPECT_TRUE(log->Contains("Unknown command 2 is requsted"));

    EXPECT_TRUE(bl.RegisterOperation(2, [](int32_t* code, const std::string& text) {
        *code = 9;
        // Returning the text's length shows two things at once: the text reaches the operation and
        // its return value reaches the caller, so "abc" gives 3.
        return static_cast<int32_t>(text.size());
    }));
    // A second registration for an id is refused and the first stays in force. Had it replaced the
    // first, the call below would answer 0 and leave the code at 1 instead of 9.
    EXPECT_FALSE(bl.RegisterOperation(2, [](int32_t*, const std::string&) { return 0; }));
    EXPECT_EQ(bl.DoOperation(2, &requestCode, "abc"), 3);
    EXPECT_EQ(requestCode, 9);
}

TEST(BusinessLogicScanState, OnlyARunningScanCanBeAskedToEnd) {
    ScriptedBL bl(TwoDrives());
    // No scan is running, so the request to end one is dropped and does not start anything.
    bl.SetFingerPrintScanState(FP_SCAN_END_FOR_PAGE_LEFT);
    EXPECT_FALSE(bl.IsFingerPrintScanning());

    // A status command that marks the scan as running, then waits.
    struct ScanningBL : ScriptedBL {
        using ScriptedBL::ScriptedBL;
        TestGate* gate = nullptr;
        std::atomic<uint8_t> seen{0};
        int32_t GetFingerPrintStatus(uint16_t, FingerPrintStatusCallback) override {
            // Stands in for the real scan: it marks the scan as running, stops at the gate while
            // the test asks for its end, then notes which state it finds on waking.
            m_fingerPrintScanState.store(FP_SCAN_RUNNING);
            gate->Arrive();
            seen.store(m_fingerPrintScanState.load());
            return 0;
        }
    };
    ScanningBL scanning(TwoDrives());
    TestGate gate;
    // The override uses this pointer unchecked, so it has to be set before the command is sent.
    scanning.gate = &gate;
    RecordingPage page;
    ASSERT_TRUE(scanning.ExecuteCommand(R"({"CommandDetails":{"CommandID":9}})",
                                        RDSKEventDestination::Make(&page), {}));
    ASSERT_TRUE(gate.WaitArrived());
    EXPECT_TRUE(scanning.IsFingerPrintScanning());
    scanning.SetFingerPrintScanState(FP_SCAN_END_FOR_DRIVE_SCAN);
    scanning.SetFingerPrintScanState(FP_SCAN_END_FOR_WINDOW_CLOSE);  // not from 1 any more
    // Asking for the end is enough to make this false, although the status command itself is still
    // held at the gate.
    EXPECT_FALSE(scanning.IsFingerPrintScanning());
    gate.Open();
    // Finish comes before the check because the worker writes the seen state only after the gate
    // opens. It also has to come before the end of the test, where the page and the gate are
    // destroyed ahead of the logic object.
    scanning.Finish();
    EXPECT_EQ(scanning.seen.load(), FP_SCAN_END_FOR_DRIVE_SCAN);
}

class UpdateRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration keeps the first path it is given for the process.
        static TempDir dir;
        ConfigManager& config = ConfigManager::GetInstance();
        config.LoadConfig(dir.File("RoamingDisk"));
        // The configuration outlives each test, so records left by an earlier one are removed and
        // every test starts from the single record S1 with F2.
        for (const UpdateRecord& record : config.GetUpdateRecords())
            config.RemoveUpdateRecord(record.serial);
        ASSERT_TRUE(config.AddUpdateRecord("S1", "F2"));
    }
    ScriptedBL m_bl;
};

TEST_F(UpdateRecordTest, TheFirstRecordOfASerialDecides) {
    struct Case {
        const char* serial;
        const char* firmware;
        bool check;
    };
    // The check is refused only when the serial has a record naming other firmware: S1 is recorded
    // with F2, so F1 gives false and F2 gives true. A serial without a record gives true, and so
    // does s1, because serials are compared with case.
    for (const Case& c : {Case{"S1", "F1", false}, Case{"S1", "F2", true}, Case{"S9", "F1", true},
                          Case{"S9", "F2", true}, Case{"s1", "F1", true}}) {
        SCOPED_TRACE(std::string(c.serial) + "/" + c.firmware);
        EXPECT_EQ(m_bl.CheckFWUpdateRecord(c.serial, c.firmware), c.check);
    }
}

TEST_F(UpdateRecordTest, ARecordIsRemovedOnlyWhenItsFirmwareHasArrived) {
    // Both halves must match: the first call has the right serial with other firmware, the second
    // the right firmware with an unrecorded serial. Neither may touch the stored record.
    EXPECT_FALSE(m_bl.RemoveFWUpdateRecord("S1", "F1"));
    EXPECT_FALSE(m_bl.RemoveFWUpdateRecord("S9", "F2"));
    EXPECT_EQ(ConfigManager::GetInstance().GetUpdateRecords().size(), 1u);
    EXPECT_TRUE(m_bl.RemoveFWUpdateRecord("S1", "F2"));
    EXPECT_TRUE(ConfigManager::GetInstance().GetUpdateRecords().empty());
    // Saved: a fresh load finds no record.
    ASSERT_TRUE(ConfigManager::GetInstance().LoadConfig());
    EXPECT_TRUE(ConfigManager::GetInstance().GetUpdateRecords().empty());
}

// Drive 0 is disk4 with two mounted partitions; drive 1 is disk5.
class VolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_da.Clear();
        // The second argument ties a whole disk to its partitions. It is what lets the volumes of
        // disk4 be told apart from those of disk5.
        for (const char* disk : {"disk4", "disk4s1", "disk4s2"}) m_da.AddDisk(disk, "dev-A");
        for (const char* disk : {"disk5", "disk5s1"}) m_da.AddDisk(disk, "dev-B");
        m_da.Mount(DAMountedVolume{"/Volumes/A1", "disk4s1", false, 100, 1000, true, false});
        m_da.Mount(DAMountedVolume{"/Volumes/A2", "disk4s2", false, 20, 200, true, false});
        m_da.Mount(DAMountedVolume{"/Volumes/B1", "disk5s1", false, 3, 30, true, false});
        ASSERT_TRUE(m_bl.SetCurOprRDSKIdx(0));
    }
    void TearDown() override { m_da.Clear(); }

    // Looks the drive up at each call instead of keeping a pointer, since a refresh destroys the
    // drive objects.
    CRDSKev* Drive(uint16_t index) { return m_bl.Devices().GetDevice(index); }

    DiskArbitration& m_da = DiskArbitration::Instance();
    ScriptedBL m_bl{TwoDrives()};
};

TEST_F(VolumeTest, VolumeSpaceSumsTheCurrentDrivesVolumes) {
    uint64_t freeBytes = 0, totalBytes = 0;
    ASSERT_TRUE(m_bl.GetVolumeSpace(freeBytes, totalBytes));
    // 100 + 20 free and 1000 + 200 in total; the 3 and 30 of the volume on disk5 stay out.
    EXPECT_EQ(freeBytes, 120u);
    EXPECT_EQ(totalBytes, 1200u);
    ASSERT_TRUE(m_bl.SetCurOprRDSKIdx(1));
    ASSERT_TRUE(m_bl.GetVolumeSpace(freeBytes, totalBytes));
    EXPECT_EQ(totalBytes, 30u);
}

// Simulator mode is on, but these drives are local: their volumes are
// asked of this machine, never of the simulator.
TEST_F(VolumeTest, SimulatorModeAloneDoesNotSendVolumeQuestionsToTheSimulator) {
    // This setting is process-wide and is put back at the end of the test. The checks in between
    // are EXPECTs, so a failing one does not skip that step.
    ConfigManager::GetInstance().SetConfigValue(CFG_SIMULATOR_MODE, "1");
    EXPECT_FALSE(m_bl.IsOnSimulator());
    uint64_t freeBytes = 0, totalBytes = 0;
    EXPECT_TRUE(m_bl.GetVolumeSpace(freeBytes, totalBytes));
    EXPECT_EQ(totalBytes, 1200u);
    FakeSleeper sleeper;
    EXPECT_TRUE(m_bl.OfflineDiskAndWait(Drive(0), CRDSKBL::OfflinePurpose::Unlock));
    // The requests name the two mounted partitions, not the whole disk disk4 and nothing on disk5.
    EXPECT_EQ(m_da.UnmountRequests(), (std::vector<std::string>{"disk4s1", "disk4s2"}));
    ConfigManager::GetInstance().SetConfigValue(CFG_SIMULATOR_MODE, "0");
}

TEST_F(VolumeTest, OfflineUnmountsOnlyThisDrivesVolumes) {
    FakeSleeper sleeper;
    EXPECT_TRUE(m_bl.OfflineDiskAndWait(Drive(0), CRDSKBL::OfflinePurpose::ImageWrite));
    EXPECT_FALSE(m_da.IsMounted("/Volumes/A1"));
    EXPECT_FALSE(m_da.IsMounted("/Volumes/A2"));
    EXPECT_TRUE(m_da.IsMounted("/Volumes/B1"));
    EXPECT_TRUE(sleeper.Sleeps().empty());  // gone at the first poll
}

TEST_F(VolumeTest, AVolumeThatStaysMountedGivesUpAfterThirtyPolls) {
    ScopedCapturingLogger log;
    FakeSleeper sleeper;
    // Mounts A1 again with the last flag set, which makes it stay mounted when asked to go. A2 can
    // still go, so a single stubborn volume is enough to fail the whole call.
    m_da.Mount(DAMountedVolume{"/Volumes/A1", "disk4s1", false, 100, 1000, true, true});
    EXPECT_FALSE(m_bl.OfflineDiskAndWait(Drive(0), CRDSKBL::OfflinePurpose::Unlock));
    // Round brackets matter here: they build thirty entries of 50, while braces would build a list
    // of just 30 and 50.
    EXPECT_EQ(sleeper.Sleeps(), std::vector<uint32_t>(30, 50));
    EXPECT_TRUE(log->Contains("Failed to set offline disk"));
}

// An image is never written under volumes nobody could check; an unlock
// goes on (a locked drive has no readable disk, so nothing is mounted).
TEST_F(VolumeTest, AnUndescribableDriveFailsBeforeAnImageWriteButNotBeforeAnUnlock) {
    FakeSleeper sleeper;
    m_da.SetDescriptionUnreadable("disk4");
    EXPECT_FALSE(m_bl.OfflineDiskAndWait(Drive(0), CRDSKBL::OfflinePurpose::ImageWrite));
    EXPECT_TRUE(m_bl.OfflineDiskAndWait(Drive(0), CRDSKBL::OfflinePurpose::Unlock));
    // Volumes are still mounted on disk4, yet neither call asked for an unmount: the unlock went
    // on without touching them, and the image write stopped before it.
    EXPECT_TRUE(m_da.UnmountRequests().empty());
    // The description is made readable again first, so that the next refusal is due to the
    // re-added disk entry and not to this switch.
    m_da.SetDescriptionUnreadable("disk4", false);
    m_da.AddDisk("disk4", "");
    EXPECT_FALSE(m_bl.OfflineDiskAndWait(Drive(0), CRDSKBL::OfflinePurpose::ImageWrite));
    // The leniency towards an unlock covers a drive that cannot be described, not a missing one: a
    // null drive fails for that purpose too.
    EXPECT_FALSE(m_bl.OfflineDiskAndWait(nullptr, CRDSKBL::OfflinePurpose::Unlock));
}

}  // namespace
