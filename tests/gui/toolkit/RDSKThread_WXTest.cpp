#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/toolkit/RDSKThreadTracker.h"
#include "gui/toolkit/RDSKThread_WX.h"
#include "tests/common/FakeSleeper.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::PumpFor;
using guitest::PumpUntil;

namespace {

// Records the tracked-thread calls, as the application's list would see them.
class RecordingTracker : public RDSKThreadTracker {
public:
    RecordingTracker() { SetThreadTracker(this); }
    ~RecordingTracker() override { SetThreadTracker(nullptr); }
    void ThreadStart(const void* thread, const char* name) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back({true, thread, name});
    }
    void ThreadExit(const void* thread, const char* name) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back({false, thread, name});
    }
    struct Call {
        bool start;
        const void* thread;
        std::string name;
    };
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }

private:
    std::mutex m_lock;
    std::vector<Call> m_calls;
};

struct Counters {
    std::atomic<int> passes{0};
    std::atomic<int> finished{0};
};

std::unique_ptr<RDSKThread_WX> MakeWorker(const std::shared_ptr<Counters>& counters,
                                          std::function<bool(int)> work) {
    return std::make_unique<RDSKThread_WX>([counters, work] { return work(++counters->passes); },
                                           [counters] { ++counters->finished; });
}

TEST(GuiWorkerThread, PassesPausesAndTheFinishedCall) {
    const struct {
        const char* label;
        int loopCount;
        int interval;
        int trueOnPass;  // the work answers true on this pass (0: never)
        int passes;
        std::vector<uint32_t> sleeps;
    } cases[] = {
        {"loop count 0: no pass, still finished", 0, 5, 0, 0, {}},
        {"three passes, a pause after each (the last too)", 3, 7, 0, 3, {7, 7, 7}},
        {"true in pass 1 ends at once, without the pause", 4, 7, 1, 1, {}},
        {"true in pass 2", 4, 7, 2, 2, {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeSleeper sleeper;
        auto counters = std::make_shared<Counters>();
        const int trueOn = c.trueOnPass;
        auto worker = MakeWorker(counters, [trueOn](int pass) { return pass == trueOn; });
        worker->SetParam(c.loopCount, c.interval, true);
        ASSERT_TRUE(worker->Run());
        ASSERT_TRUE(PumpUntil([&] { return counters->finished.load() == 1; }));
        EXPECT_TRUE(PumpUntil([&] { return !worker->IsRunning(); }));
        EXPECT_EQ(c.passes, counters->passes.load());
        EXPECT_EQ(c.sleeps, sleeper.Sleeps());
    }
}

TEST(GuiWorkerThread, RunWhileRunningIsRefusedAndARunMayFollow) {
    auto counters = std::make_shared<Counters>();
    std::atomic<bool> release{false};
    auto worker = MakeWorker(counters, [&release](int) {
        while (!release.load()) wxMilliSleep(1);
        return true;
    });
    ASSERT_TRUE(worker->Run());
    EXPECT_TRUE(worker->IsRunning());
    EXPECT_FALSE(worker->Run());
    release = true;
    ASSERT_TRUE(PumpUntil([&] { return !worker->IsRunning(); }));
    EXPECT_EQ(1, counters->finished.load());
    ASSERT_TRUE(worker->Run());  // parameters persist, a new run starts
    ASSERT_TRUE(PumpUntil([&] { return counters->finished.load() == 2; }));
}

TEST(GuiWorkerThread, StopEndsTheLoopAndSuppressesFinished) {
    auto counters = std::make_shared<Counters>();
    auto worker = MakeWorker(counters, [](int) { return false; });
    worker->SetParam(100000, 2, true);
    worker->Stop();  // idle: returns at once
    ASSERT_TRUE(worker->Run());
    ASSERT_TRUE(PumpUntil([&] { return counters->passes.load() > 2; }));
    worker->Stop();
    EXPECT_FALSE(worker->IsRunning());
    const int passes = counters->passes.load();
    PumpFor(30);
    EXPECT_EQ(passes, counters->passes.load());
    EXPECT_EQ(0, counters->finished.load());
}

TEST(GuiWorkerThread, TrackedThreadIsListedWhileItRuns) {
    RecordingTracker tracker;
    auto counters = std::make_shared<Counters>();
    std::vector<size_t> listedDuringPasses;
    auto worker = MakeWorker(counters, [&](int) {
        listedDuringPasses.push_back(tracker.Calls().size());
        return false;
    });
    worker->SetParam(2, 0, false);
    ASSERT_TRUE(worker->Run());
    ASSERT_TRUE(PumpUntil([&] { return tracker.Calls().size() == 2; }));
    const auto calls = tracker.Calls();
    EXPECT_TRUE(calls[0].start);
    EXPECT_EQ("Entry", calls[0].name);
    EXPECT_FALSE(calls[1].start);
    EXPECT_EQ("~RDSKWXThread", calls[1].name);
    EXPECT_EQ(calls[0].thread, calls[1].thread);
    EXPECT_EQ((std::vector<size_t>{1, 1}), listedDuringPasses);

    // Untracked: never listed.
    worker->SetParam(2, 0, true);
    ASSERT_TRUE(worker->Run());
    ASSERT_TRUE(PumpUntil([&] { return counters->finished.load() == 2; }));
    PumpFor(10);
    EXPECT_EQ(2u, tracker.Calls().size());
}

// A worker that does not end within Stop's wait outlives its owner; when it
// finally ends, it reaches neither the owner nor the finished function.
TEST(GuiWorkerThread, WorkerThatOutlivesItsOwnerNoLongerReachesIt) {
    auto counters = std::make_shared<Counters>();
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto worker = MakeWorker(counters, [release](int) {
        while (!release->load()) wxMilliSleep(1);
        return false;
    });
    worker->SetParam(1, 0, true);
    const std::shared_ptr<RDSKThreadLifeline> lifeline = worker->Lifeline();
    ASSERT_TRUE(worker->Run());
    ASSERT_TRUE(PumpUntil([&] { return counters->passes.load() == 1; }));
    worker->Stop(200);  // gives up: the work is still running
    EXPECT_TRUE(worker->IsRunning());
    EXPECT_TRUE(lifeline->OwnerAlive());
    worker.reset();  // the destructor's own wait gives up too
    EXPECT_FALSE(lifeline->OwnerAlive());
    EXPECT_FALSE(lifeline->IfOwnerAlive([] { ADD_FAILURE() << "reached a gone owner"; }));
    release->store(true);
    ASSERT_TRUE(PumpUntil([&] { return lifeline.use_count() == 1; }));  // the thread has ended
    EXPECT_EQ(0, counters->finished.load());
}

// Stop's wait is for the thread's end in real time: where the sleeper's
// pauses return at once (as in the page tests), a stop still returns only
// once the pass under way has ended, so that nothing of the worker runs
// after it. A page's gauge relied on that while its page was destroyed.
TEST(GuiWorkerThread, StopWaitsForThePassUnderWayWhateverTheSleeper) {
    FakeSleeper sleeper;  // every pause returns at once
    auto counters = std::make_shared<Counters>();
    std::atomic<bool> release{false};
    auto worker = MakeWorker(counters, [&release](int) {
        while (!release.load()) wxMilliSleep(1);
        return false;
    });
    worker->SetParam(100000, 0, true);
    const std::shared_ptr<RDSKThreadLifeline> lifeline = worker->Lifeline();
    ASSERT_TRUE(worker->Run());
    ASSERT_TRUE(PumpUntil([&] { return counters->passes.load() == 1; }));
    std::thread releaser([&release] {
        wxMilliSleep(100);
        release.store(true);
    });
    worker->Stop(5000);
    const bool runningAfterStop = worker->IsRunning();
    releaser.join();
    EXPECT_FALSE(runningAfterStop);
    EXPECT_EQ(1, counters->passes.load());
    EXPECT_EQ(0, counters->finished.load());
    // The thread's own last steps, after it let the stop go, end before the
    // program does.
    worker.reset();
    ASSERT_TRUE(PumpUntil([&] { return lifeline.use_count() == 1; }));
    PumpFor(50);
}

}  // namespace
