/*
 * Checks the monitor's decisions without USB hardware. ControllerTest feeds device events and
 * clock readings to the controller and compares what FakeApp noted and how many launches were
 * counted. Calls the controller wants run later pile up in a queue, so a test calls RunQueued
 * before it counts the launches that follow an arrival. The lock and spawner tests use real files,
 * processes and signal masks instead of fakes. The last test gives the wake detector bare clock
 * readings, where each result depends on the readings before it.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "monitor/AppSpawner.h"
#include "monitor/RDSKDevMonitorNotificationController.h"
#include "monitor/SingleInstance.h"
#include "settings/BuildSettings.h"
#include "tests/common/FakeSleeper.h"
#include "tests/common/TempDir.h"

namespace {

// The defaults, size 0 and writable, describe a drive without a medium; a test that expects a
// launch has to set at least the size.
class FakeMedia : public IMediaInfo {
public:
    uint64_t size = 0;
    bool writable = true;
    uint64_t GetMediaSize(const UsbDeviceEvent&, std::string* blockName) override {
        *blockName = "sdz";
        return size;
    }
    bool IsMediaWritable(const std::string&) override { return writable; }
};

// Notes the calls in the order they come, so one comparison of `seen` checks content, order and
// the absence of extra calls.
class FakeApp : public IMainApp {
public:
    bool running = false;
    std::vector<std::string> seen;
    bool IsMainAppRunning() override { return running; }
    void Activate() override { seen.push_back("Activate"); }
    void PostConnected() override { seen.push_back("KorvaneRDSKConnected"); }
    void PostRemoved() override { seen.push_back("KorvaneRDSKRemoved"); }
    void PostSystemWake() override { seen.push_back("SystemWake"); }
};

// Each drive gets the same deviceId; what tells the drives apart is the product identifier taken
// from the table.
UsbDeviceEvent Drive(int tableIndex) {
    UsbDeviceEvent device;
    device.deviceId = "1-1";
    device.vendorId = static_cast<uint16_t>(BuildSettings::kUsbVendorId);
    device.productId = static_cast<uint16_t>(BuildSettings::kProductIdTable[tableIndex]);
    return device;
}

// These are positions in kProductIdTable, not identifiers. The S-Area family therefore covers 7 to
// 12, and the M35 entries used below are 13 and 14.
const int kSAreaFamily = 7;  // first of the six S-Area identifiers
const int kM35 = 13;
const int kOlderModel = 0;

// The controller is declared last because it is built from the fakes and from callbacks into
// `queued` and `launches`: those must exist before it and are destroyed after it.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest()
        : controller(media, app, [this](std::function<void()> call) { queued.push_back(std::move(call)); }) {
        controller.registerDevNotification([this] { ++launches; });
    }
    // The agent's run loop, in small: runs what the callbacks queued.
    void RunQueued() {
        std::vector<std::function<void()>> calls;
        // Swapped out before running: a call that queues another would otherwise grow the vector
        // being walked. Such a new call waits for the next RunQueued.
        calls.swap(queued);
        for (auto& call : calls) call();
    }

    FakeSleeper clock;
    FakeMedia media;
    FakeApp app;
    std::vector<std::function<void()>> queued;
    int launches = 0;
    RDSKDevMonitorNotificationController controller;
};

// Clock readings as the run loop takes them: the boot-time clock runs on
// through a suspend, the monotonic clock does not.
TEST_F(ControllerTest, EachResumeIsToldToTheRunningApplicationOnce) {
    // What counts is how far boottime runs ahead of monotonic. Over the turns the lead is 0, 3500,
    // 3500, 53000, 53000 and 62000 ms, so it grows in the second, fourth and sixth. The fourth
    // finds no running application and is used up, which is why the fifth stays silent.
    const struct {
        int64_t boottime, monotonic;
        bool running;
        bool told;
    } turns[] = {
        {5000, 5000, true, false},     // baseline
        {9500, 6000, true, true},      // 3.5 s asleep
        {10000, 6500, true, false},    // the same resume
        {60000, 7000, false, false},   // a resume while the application is not running
        {60500, 7500, true, false},    // ... is not told later
        {70000, 8000, true, true},     // the next one is
    };
    for (const auto& turn : turns) {
        app.running = turn.running;
        const size_t before = app.seen.size();
        controller.CheckSystemWake(turn.boottime, turn.monotonic);
        EXPECT_EQ(app.seen.size() - before, turn.told ? 1u : 0u) << turn.boottime;
    }
    EXPECT_EQ(app.seen, (std::vector<std::string>{"SystemWake", "SystemWake"}));
    // A resume alone must not start the application, not even in the turn where it was not
    // running.
    EXPECT_EQ(launches, 0);
}

struct SAreaCase {
    const char* name;
    int tableIndex;
    bool emulated;
    uint64_t size;
    bool writable;
    bool launches;
};

// An S-Area drive leads to a launch when its medium is read-only and not empty. An M35 is judged
// by size instead, from 1 byte to 134217728 (128 * 1024 * 1024), and may be writable. The older
// model does not launch even with a medium that would suit an S-Area drive.
TEST_F(ControllerTest, SAreaRulesDecideTheLaunch) {
    const SAreaCase cases[] = {
        {"read-only S-Area", kSAreaFamily, false, 4096, false, true},
        {"last S-Area family", kSAreaFamily + 5, false, 4096, false, true},
        {"writable medium", kSAreaFamily, false, 4096, true, false},
        {"no medium", kSAreaFamily, false, 0, false, false},
        {"M35 smallest", kM35, false, 1, true, true},
        {"M35 128 MiB", kM35 + 1, false, 134217728, true, true},
        {"M35 empty", kM35, false, 0, true, false},
        {"M35 one byte too big", kM35, false, 134217729, true, false},
        {"older model", kOlderModel, false, 4096, false, false},
        {"emulated read-only S-Area", kSAreaFamily, true, 4096, false, true},
        {"emulated writable", kSAreaFamily, true, 4096, true, false},
        {"emulated M35 too big", kM35, true, 134217729, true, false},
    };
    for (const SAreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        launches = 0;
        clock.SleepMs(10000);  // well past the previous launch
        UsbDeviceEvent device = Drive(c.tableIndex);
        device.emulated = c.emulated;
        if (c.emulated) {
            // An emulated drive brings its size and write protection in the event. The fake medium
            // is set to 999 bytes and read-only, which would pass both rules: if it were asked,
            // the "emulated writable" and "emulated M35 too big" cases would launch and fail here.
            device.mediaSize = c.size;
            device.readOnly = !c.writable;
            media.size = 999;  // must not be consulted
            media.writable = false;
        } else {
            media.size = c.size;
            media.writable = c.writable;
        }
        controller.OnDevicePublished({device});
        RunQueued();
        EXPECT_EQ(launches, c.launches ? 1 : 0);
        EXPECT_TRUE(app.seen.empty());
    }
}

// With the application running, an arrival or removal becomes two messages, and Activate has to
// come before the message that says what happened.
TEST_F(ControllerTest, RunningApplicationIsBroughtForwardInsteadOfLaunched) {
    app.running = true;
    media.size = 4096;
    media.writable = false;
    controller.OnDevicePublished({Drive(kSAreaFamily)});
    RunQueued();
    EXPECT_EQ(launches, 0);
    EXPECT_EQ(app.seen, (std::vector<std::string>{"Activate", "KorvaneRDSKConnected"}));

    app.seen.clear();
    // RunQueued is not called after this: the removal messages must have been posted by the time
    // OnDeviceTerminated returns.
    controller.OnDeviceTerminated({Drive(kM35)});
    EXPECT_EQ(app.seen, (std::vector<std::string>{"Activate", "KorvaneRDSKRemoved"}));

    // The maker's other drives and the ROM-mode bridge are received and ignored.
    app.seen.clear();
    UsbDeviceEvent rom;
    rom.vendorId = 0x174C;
    rom.productId = 0x2362;
    EXPECT_TRUE(RDSKDevMonitorNotificationController::IsWatched(rom.vendorId, rom.productId));
    controller.OnDevicePublished({Drive(kOlderModel), rom});
    controller.OnDeviceTerminated({Drive(kOlderModel), rom});
    EXPECT_TRUE(app.seen.empty());
}

// Without a running application there is nobody to tell, and a removal is no reason to start one.
TEST_F(ControllerTest, RemovalWhileTheApplicationIsNotRunningDoesNothing) {
    controller.OnDeviceTerminated({Drive(kSAreaFamily)});
    RunQueued();
    EXPECT_TRUE(app.seen.empty());
    EXPECT_EQ(launches, 0);
}

TEST_F(ControllerTest, LaunchesWithinTwoSecondsAreIgnored) {
    media.size = 4096;
    media.writable = false;
    // Both arrivals are handed over before the clock moves, so the second launch falls 0 ms after
    // the first and is dropped.
    controller.OnDevicePublished({Drive(kSAreaFamily)});
    controller.OnDevicePublished({Drive(kSAreaFamily)});
    RunQueued();
    EXPECT_EQ(launches, 1);
    clock.SleepMs(2000);
    controller.launchRDKSMainApplication();
    EXPECT_EQ(launches, 1);  // exactly 2 s is still too soon
    clock.SleepMs(1);
    // Now 2001 ms after the launch that counted. The refused attempt 1 ms earlier must not have
    // restarted the two seconds, or this one would be refused too.
    controller.launchRDKSMainApplication();
    EXPECT_EQ(launches, 2);
}

// Both holders live in one process, so the lock has to conflict there as well; a plain fcntl
// record lock belongs to the process and would not by itself refuse the second.
TEST(SingleInstanceTest, SecondHolderIsRefusedUntilTheFirstEnds) {
    TempDir dir;
    const std::string lock = dir.File("agent.lock");
    {
        SingleInstance first(lock);
        ASSERT_TRUE(first.Acquired());
        SingleInstance second(lock);
        EXPECT_FALSE(second.Acquired());
    }
    SingleInstance later(lock);
    EXPECT_TRUE(later.Acquired());
}

class AppSpawnerTest : public ::testing::Test {
protected:
    AppSpawnerTest() {
        // A copy of a harmless program stands in for the application.
        std::ifstream in("/bin/true", std::ios::binary);
        std::ofstream out(app, std::ios::binary);
        out << in.rdbuf();
        // Closed so that the copy is complete on disk before a test launches it; Linux also
        // refuses to execute a file that is still open for writing.
        out.close();
        chmod(app.c_str(), 0700);
    }
    TempDir dir;
    std::string app = dir.File("app");
};

// The function given to AppSpawner decides whether a path is accepted. Launch returns the child's
// process id, or -1 when nothing was started, and the caller has to reap the child with waitpid.
TEST_F(AppSpawnerTest, OnlyAnAcceptedUnchangedExecutableIsStarted) {
    AppSpawner accepted([](const std::string&) { return true; });
    const pid_t pid = accepted.Launch(app);
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    AppSpawner rejected([](const std::string&) { return false; });
    EXPECT_EQ(rejected.Launch(app), -1);

    // The file is swapped between the check and the start.
    AppSpawner swapped([](const std::string& path) {
        // Appending from inside the check changes the file at the latest moment the check can see.
        // Launch must return -1 although the check answers true, so acceptance alone is not
        // enough.
        std::ofstream(path, std::ios::app) << "tail";
        return true;
    });
    EXPECT_EQ(swapped.Launch(app), -1);

    // This spawner accepts any path, so the refusal comes from the file not being there.
    EXPECT_EQ(accepted.Launch(dir.File("missing")), -1);
}

// The agent keeps SIGTERM and SIGINT blocked for its own stop descriptor; the
// application it starts must still end on them, and inherit no ignored signal.
TEST_F(AppSpawnerTest, TheApplicationStartsWithNoSignalBlockedOrIgnored) {
    const std::string report = dir.File("signals");
    const std::string helper = dir.File("helper");
    // exec replaces the shell with grep, which reads its own status; blocked and ignored signals
    // survive exec, so the report shows what the spawner passed on.
    std::ofstream(helper) << "#!/bin/sh\nexec grep -E '^Sig(Blk|Ign):' /proc/self/status > '"
                          << report << "'\n";
    chmod(helper.c_str(), 0700);

    sigset_t stop, saved;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &saved), 0);
    // A handler is reset by exec but SIG_IGN is inherited, so an ignored SIGQUIT would reach the
    // application unless the spawner restores it.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGQUIT, &ignore, &previous), 0);
    AppSpawner spawner([](const std::string&) { return true; });
    const pid_t pid = spawner.Launch(helper);
    // The signal state is put back before the first assertion on the result, since a failing
    // ASSERT returns at once and would leave later tests with these signals blocked or ignored.
    sigaction(SIGQUIT, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream in(report);
    std::string name, hex;
    std::map<std::string, unsigned long long> masks;
    while (in >> name >> hex) masks[name] = std::stoull(hex, nullptr, 16);
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks["SigBlk:"], 0u);
    // Signal n is bit n - 1 in these masks: SIGINT (2) is 0x2, SIGQUIT (3) is 0x4 and SIGTERM (15)
    // is 0x4000. The ignored mask is checked for these three alone, while the blocked mask must be
    // zero throughout.
    const unsigned long long stopBits = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1));
    EXPECT_EQ(masks["SigIgn:"] & (stopBits | (1ull << (SIGQUIT - 1))), 0u);
}

}  // namespace

#include "monitor/WakeDetector.h"

namespace {

TEST(WakeDetectorTest, OneWakePerResume) {
    struct Reading {
        int64_t boottime, monotonic;
        bool wake;
    };
    // The lead of boottime over monotonic goes 0, 0, 3500, 3500, 4499, 52500 ms. A growth of 3500
    // is a wake, and 4499 - 3500 = 999 is not yet one. The rows share one detector, so their order
    // matters.
    const Reading readings[] = {
        {5000, 5000, false},      // first look: only the baseline
        {5500, 5500, false},      // both clocks ran together
        {9500, 6000, true},       // 3.5 s asleep
        {10000, 6500, false},     // the same resume is not reported again
        {11499, 7000, false},     // 999 ms: jitter, not a sleep
        {60000, 7500, true},      // another resume
    };
    WakeDetector detector;
    for (const Reading& r : readings) {
        EXPECT_EQ(detector.Check(r.boottime, r.monotonic), r.wake) << r.boottime;
    }
}

}  // namespace
