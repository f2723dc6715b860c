/*
 * Drives the worker thread class through its life: starting, repeated passes, the ways of
 * stopping, and destruction. Passes count themselves, and a gate can hold one in the middle, so a
 * test knows what the worker is doing without relying on time. SetParam comes before Run and sets
 * the number of passes, the pause after each one, and whether the run is joinable or detached.
 * Stop can raise the stop flag, wait for the end, or do both.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "support/thread/RDSKThread_STD.h"
#include "tests/common/FakeSleeper.h"
#include "tests/common/Gate.h"

namespace {

// A pass that counts itself and keeps a flag up while it is under way.
struct PassCounter {
    // Both counters are atomic because the worker writes them while the test thread reads them.
    std::atomic<int> passes{0};
    std::atomic<int> inPass{0};
    // The returned function keeps pointers to this counter and to the gate, so both must outlive
    // the worker. The tests declare them before the thread object, which is therefore destroyed
    // first. A pass held at the gate is in inPass but not yet in passes.
    RDSKThread_STD::StdWorkFunction Work(TestGate* gate = nullptr) {
        return [this, gate] {
            inPass.fetch_add(1);
            if (gate) gate->Arrive();
            passes.fetch_add(1);
            inPass.fetch_sub(1);
        };
    }
};

void WaitIdle(RDSKThread& thread) {
    while (thread.IsRunning()) std::this_thread::yield();
}

TEST(RDSKThreadSTD, SecondRunWhileRunningIsRefusedAndChangesNothing) {
    TestGate gate;
    PassCounter counter;
    RDSKThread_STD thread(counter.Work(&gate));
    ASSERT_TRUE(thread.Run());
    EXPECT_TRUE(thread.IsRunning());
    // The gate holds the first pass, so this call is sure to meet a running worker.
    EXPECT_FALSE(thread.Run());
    gate.Open();
    WaitIdle(thread);
    // Run without SetParam makes one pass; the refused call has not queued another.
    EXPECT_EQ(counter.passes.load(), 1);
}

TEST(RDSKThreadSTD, RunAgainAfterAStoppedRunStartsFreshWithStopCleared) {
    PassCounter counter;
    RDSKThread_STD thread(counter.Work());
    thread.SetParam(3, 0, true);
    ASSERT_TRUE(thread.Run());
    // With false as second argument Stop raises no flag and waits for all three passes.
    thread.Stop(0, false);
    EXPECT_EQ(counter.passes.load(), 3);

    TestGate gate;
    PassCounter blocked;
    RDSKThread_STD stopped(blocked.Work(&gate));
    stopped.SetParam(1000, 0, true);
    ASSERT_TRUE(stopped.Run());
    // Without this wait the flag could be up before the first pass began, and the count of 1 below
    // would not be certain.
    EXPECT_TRUE(gate.WaitArrived());
    stopped.Stop(-1);
    EXPECT_TRUE(stopped.IsStopRequested());
    gate.Open();
    WaitIdle(stopped);
    EXPECT_EQ(blocked.passes.load(), 1);
    // The second run joins the first worker and clears the stop flag.
    stopped.SetParam(2, 0, true);
    ASSERT_TRUE(stopped.Run());
    EXPECT_FALSE(stopped.IsStopRequested());
    stopped.Stop(0, false);
    // One pass of the stopped run and two of the new one; the gate stays open and holds nobody any
    // more.
    EXPECT_EQ(blocked.passes.load(), 3);
}

TEST(RDSKThreadSTD, LoopCountGivesTheNumberOfPasses) {
    struct Case {
        int32_t loopCount;
        int expectedPasses;
    };
    // Zero and negative counts are no error: Run succeeds and the worker ends without a pass.
    for (const Case& c : {Case{1, 1}, Case{5, 5}, Case{0, 0}, Case{-3, 0}}) {
        SCOPED_TRACE(c.loopCount);
        PassCounter counter;
        RDSKThread_STD thread(counter.Work());
        thread.SetParam(c.loopCount, 0, true);
        ASSERT_TRUE(thread.Run());
        thread.Stop(0, false);
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(counter.passes.load(), c.expectedPasses);
    }
}

TEST(RDSKThreadSTD, IntervalPausesAfterEveryPassIncludingTheLast) {
    FakeSleeper sleeper;
    PassCounter counter;
    RDSKThread_STD thread(counter.Work());
    thread.SetParam(3, 100, true);
    ASSERT_TRUE(thread.Run());
    thread.Stop(0, false);
    // Three passes give three pauses, not two. The sleeper records them, so the test can compare
    // the exact values.
    EXPECT_EQ(sleeper.Sleeps(), (std::vector<uint32_t>{100, 100, 100}));
}

TEST(RDSKThreadSTD, StopWithoutTimeOutReturnsOnlyAfterThePassInHand) {
    PassCounter counter;
    RDSKThread_STD thread(counter.Work());
    thread.SetParam(INT32_MAX, 0, true);
    ASSERT_TRUE(thread.Run());
    while (counter.passes.load() < 3) std::this_thread::yield();
    // Here 0 means no time limit: the flag is raised and the call waits for the worker to end.
    thread.Stop(0);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(counter.inPass.load(), 0);
    const int passes = counter.passes.load();
    EXPECT_LT(passes, INT32_MAX);
    // The worker has ended: nothing runs any more.
    thread.Stop(0);
    EXPECT_EQ(counter.passes.load(), passes);
}

TEST(RDSKThreadSTD, StopWithTimeOutReturnsWhileALongPassGoesOn) {
    TestGate gate;
    PassCounter counter;
    RDSKThread_STD thread(counter.Work(&gate));
    thread.SetParam(10, 0, true);
    ASSERT_TRUE(thread.Run());
    EXPECT_TRUE(gate.WaitArrived());
    thread.Stop(250);
    // The pass is still held at the gate: Stop gave up waiting.
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(counter.inPass.load(), 1);
    // The flag is still up, so the worker ends after this pass and leaves the other nine undone.
    gate.Open();
    WaitIdle(thread);
    EXPECT_EQ(counter.passes.load(), 1);  // the stop flag ended the run after that pass
}

TEST(RDSKThreadSTD, StopWithNegativeTimeOutRaisesTheFlagAndALaterStopReturnsAtOnce) {
    TestGate gate;
    PassCounter counter;
    RDSKThread_STD thread(counter.Work(&gate));
    thread.SetParam(10, 0, true);
    ASSERT_TRUE(thread.Run());
    EXPECT_TRUE(gate.WaitArrived());
    thread.Stop(-1);
    EXPECT_TRUE(thread.IsStopRequested());
    thread.Stop(0);  // flag already raised: must not wait for the held pass
    EXPECT_TRUE(thread.IsRunning());
    // The gate must open before the end of the test, as the destructor joins the worker and would
    // wait for the held pass forever.
    gate.Open();
}

TEST(RDSKThreadSTD, StopWithoutRequestWaitsForTheNaturalEnd) {
    PassCounter counter;
    RDSKThread_STD thread(counter.Work());
    thread.SetParam(50, 0, true);
    ASSERT_TRUE(thread.Run());
    thread.Stop(0, false);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.IsStopRequested());
    EXPECT_EQ(counter.passes.load(), 50);
}

TEST(RDSKThreadSTD, StopOnAnIdleObjectReturnsAtOnce) {
    PassCounter counter;
    RDSKThread_STD thread(counter.Work());
    thread.Stop(0);
    thread.Stop(0, false);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.IsStopRequested());
}

TEST(RDSKThreadSTD, DestroyingARunningObjectStopsItAndJoins) {
    TestGate gate;
    PassCounter counter;
    auto thread = std::make_unique<RDSKThread_STD>(counter.Work(&gate));
    thread->SetParam(INT32_MAX, 0, true);
    ASSERT_TRUE(thread->Run());
    EXPECT_TRUE(gate.WaitArrived());
    // A plain pointer is needed because reset() empties the unique_ptr before it deletes the
    // object, so the opener could not reach it through that.
    RDSKThread_STD* running = thread.get();
    std::thread opener([&gate, running] {
        // Opens the gate only once the destructor has raised the stop flag;
        // the destructor cannot finish before the gate opens.
        while (!running->IsStopRequested()) std::this_thread::yield();
        gate.Open();
    });
    thread.reset();
    opener.join();
    EXPECT_EQ(counter.inPass.load(), 0);
    EXPECT_EQ(counter.passes.load(), 1);
}

// A subclass's Entry is the work of the default constructor.
class CountingEntry : public RDSKThread_STD {
public:
    // The worker calls Entry on this class, so it must have ended before entries and the subclass
    // part are gone. The base destructor runs too late for that.
    ~CountingEntry() override { Stop(0); }
    std::atomic<int> entries{0};

protected:
    void Entry() override { entries.fetch_add(1); }
};

TEST(RDSKThreadSTD, DefaultConstructorRunsTheSubclassEntry) {
    CountingEntry thread;
    thread.SetParam(4, 0, true);
    ASSERT_TRUE(thread.Run());
    thread.Stop(0, false);
    EXPECT_EQ(thread.entries.load(), 4);
}

TEST(RDSKThreadSTD, DefaultEntryPausesTenMilliseconds) {
    FakeSleeper sleeper;
    {
        // The inner block destroys the thread before the pauses are read, while the sleeper
        // outlives it.
        RDSKThread_STD thread;
        ASSERT_TRUE(thread.Run());
        thread.Stop(0, false);
    }
    EXPECT_EQ(sleeper.Sleeps(), (std::vector<uint32_t>{10}));
}

TEST(RDSKThreadSTD, DetachedRunEndsOnItsOwnAndStopOnlyRaisesTheFlag) {
    TestGate gate;
    PassCounter counter;
    RDSKThread_STD thread(counter.Work(&gate));
    thread.SetParam(5, 0, false);
    ASSERT_TRUE(thread.Run());
    EXPECT_TRUE(gate.WaitArrived());
    thread.Stop(0);  // detached: must not wait for the held pass
    EXPECT_TRUE(thread.IsStopRequested());
    gate.Open();
    // A detached worker is not joined, so the test must wait here before the counter and the gate
    // go out of scope.
    WaitIdle(thread);
    EXPECT_EQ(counter.passes.load(), 1);
}

// Many short runs stopped at random moments: a lost end-of-run signal shows
// as a hang, a race on the state as a ThreadSanitizer report.
TEST(RDSKThreadSTD, ManyRunsAndStopsNeverLoseTheEndOfARun) {
    PassCounter counter;
    RDSKThread_STD thread(counter.Work());
    for (int round = 0; round < 300; ++round) {
        // The remainders by 4 and by 3 pair zero to three passes with each way of stopping; the
        // twelve pairs repeat every twelve rounds.
        thread.SetParam(round % 4, 0, true);
        ASSERT_TRUE(thread.Run());
        if (round % 3 == 0)
            thread.Stop(0);
        else if (round % 3 == 1)
            thread.Stop(0, false);
        else
            thread.Stop(5);
        // Stop(5) may give up before the worker has ended, and the next Run would then be refused.
        WaitIdle(thread);
    }
}

}  // namespace
