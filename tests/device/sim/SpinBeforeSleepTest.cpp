// When a reader of the simulator channel spins before it sleeps: never on
// one core, and less and less often while its spins find nothing.
#include <gtest/gtest.h>

#include <string>

#include "device/osal/PipeApiFraming.h"

namespace {

using PipeApiFraming::SpinBeforeSleep;

// The next 'waits' waits of a reader whose peer answers within the spin
// ('S': spun, '.': slept at once) when 'peerInTime' says so.
std::string Waits(SpinBeforeSleep& spin, size_t waits, bool peerInTime) {
    std::string pattern;
    for (size_t i = 0; i < waits; ++i) {
        const bool spins = spin.ShouldSpin();
        pattern += spins ? 'S' : '.';
        if (spins) spin.SpinFound(peerInTime);
    }
    return pattern;
}

TEST(SpinBeforeSleep, NeverSpinsOnOneCore) {
    for (long processors : {-1L, 0L, 1L}) {
        SpinBeforeSleep spin(processors);
        EXPECT_EQ(Waits(spin, 8, true), std::string(8, '.')) << processors;
        EXPECT_EQ(Waits(spin, 8, false), std::string(8, '.')) << processors;
    }
}

TEST(SpinBeforeSleep, SpinsEveryWaitWhileThePeerAnswersInTime) {
    SpinBeforeSleep spin(2);
    EXPECT_EQ(Waits(spin, 8, true), std::string(8, 'S'));
}

TEST(SpinBeforeSleep, SpinsThatFindNothingAreFollowedByLongerRunsOfSleeps) {
    SpinBeforeSleep spin(8);
    EXPECT_EQ(Waits(spin, 15, false), "S.S...S.......S");
}

TEST(SpinBeforeSleep, ASpinThatFindsThePeerEndsTheBackOff) {
    SpinBeforeSleep again(8);
    Waits(again, 3, false);  // two misses: three sleeps to come
    EXPECT_EQ(Waits(again, 3, true), "...");
    EXPECT_EQ(Waits(again, 4, true), "SSSS");
    EXPECT_EQ(Waits(again, 3, false), "S.S");
}

TEST(SpinBeforeSleep, TheBackOffIsBounded) {
    SpinBeforeSleep spin(8);
    const size_t longest = (size_t{1} << SpinBeforeSleep::kMaxSpinBackoff) - 1;
    // Misses until the longest run of sleeps is reached, and one more.
    for (int miss = 0; miss <= SpinBeforeSleep::kMaxSpinBackoff + 1; ++miss) {
        while (!spin.ShouldSpin()) {
        }
        spin.SpinFound(false);
    }
    EXPECT_EQ(Waits(spin, longest + 1, false), std::string(longest, '.') + "S");
}

}  // namespace
