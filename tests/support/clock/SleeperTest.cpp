#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/clock/Sleeper.h"

namespace {

// A sleeper that only notes what reached it.
class NotingSleeper : public ISleeper {
public:
    void SleepMs(uint32_t milliseconds) override { sleeps.push_back(milliseconds); }
    uint64_t NowMs() override { return 42; }
    std::vector<uint32_t> sleeps;
};

// The code waits and reads the time only through the shorthands: while a
// sleeper is installed they reach it and nothing else; once it is taken away
// they wait and tell the time for real again.
TEST(Sleeper, ShorthandsReachTheInstalledSleeperUntilItIsTakenAway) {
    NotingSleeper noting;
    SetSleeper(&noting);
    EXPECT_EQ(&GetSleeper(), &noting);
    SleepMs(60000);
    SleepMs(3);
    EXPECT_EQ(NowMs(), 42u);
    SetSleeper(nullptr);
    EXPECT_EQ(noting.sleeps, (std::vector<uint32_t>{60000, 3}));
    EXPECT_NE(&GetSleeper(), &noting);

    SleepMs(7);
    EXPECT_EQ(noting.sleeps.size(), 2u);
}

// The real sleeper: a wait lasts at least what was asked, and its time is the
// monotonic clock's, which the code's time limits count on.
TEST(Sleeper, RealSleeperWaitsAtLeastWhatIsAskedOnTheMonotonicClock) {
    SetSleeper(nullptr);
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    const auto start = steady_clock::now();
    const uint64_t before = NowMs();
    SleepMs(20);
    const uint64_t after = NowMs();
    const auto elapsed = steady_clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(20));
    EXPECT_GE(after - before, 20u);
    EXPECT_LE(after - before, static_cast<uint64_t>(duration_cast<milliseconds>(elapsed).count()) + 1);
    const uint64_t steadyNow =
        static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    EXPECT_LE(after, steadyNow);
}

}  // namespace
