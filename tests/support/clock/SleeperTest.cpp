#include <gtest/gtest.h>

#include "support/clock/Sleeper.h"
#include "tests/common/FakeSleeper.h"

TEST(Sleeper, FakeSleeperTakesNoRealTimeAndRecordsWaits) {
    {
        FakeSleeper fake;
        int hooks = 0;
        fake.OnSleep([&hooks](uint32_t) { ++hooks; });
        const uint64_t start = NowMs();
        for (int i = 0; i < 15; ++i) SleepMs(1000);
        EXPECT_EQ(NowMs() - start, 15000u);
        EXPECT_EQ(fake.Sleeps(), std::vector<uint32_t>(15, 1000));
        EXPECT_EQ(hooks, 15);
    }
    // The real sleeper is back once the fake goes.
    const uint64_t before = NowMs();
    SleepMs(5);
    EXPECT_GE(NowMs() - before, 4u);
}
