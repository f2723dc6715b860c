/*
 * Checks that TCGDiscovery0::Walk turns the feature descriptors of a discovery answer into a State
 * with locking bits, Opal 2 flag and base ComID. DiscoveryAnswer lays hand-written descriptors
 * behind a header with a true or a chosen length, and TcgOpalEngine supplies answers that must
 * read the same way. The bounds tests set the stated length against the buffer size, since the
 * nearer of the two ends the walk.
 */
#include "security/tcg/TCGDiscovery0.h"

#include <gtest/gtest.h>

#include "emulator/TcgOpalEngine.h"
#include "tests/common/TcgTestBytes.h"

using tcgtest::Hex;

namespace {

// A discovery answer: 48-byte header with the parameter length, then the
// descriptors, in a 2048-byte buffer.
std::vector<uint8_t> DiscoveryAnswer(const std::vector<uint8_t>& descriptors,
                                     int64_t statedLength = -1) {
    std::vector<uint8_t> d(2048, 0);
    // The length field does not count its own 4 bytes, so the 48-byte header adds 44. The
    // parameter is 64 bits wide so that a stated 0xFFFFFFFF stays positive and is not taken for
    // the default -1.
    uint32_t length = statedLength < 0 ? uint32_t(44 + descriptors.size()) : uint32_t(statedLength);
    d[0] = uint8_t(length >> 24);
    d[1] = uint8_t(length >> 16);
    d[2] = uint8_t(length >> 8);
    d[3] = uint8_t(length);
    std::copy(descriptors.begin(), descriptors.end(), d.begin() + 48);
    return d;
}

TEST(TCGDiscovery0, LockingBitsAndOpal2ComId) {
    // The second descriptor's 0x17 is binary 0001 0111: bit 1 is locking enabled, bit 4 MBR
    // enabled, and the clear bit 5 MBR done. The ComID is the first two data bytes of descriptor
    // 0203.
    auto d = DiscoveryAnswer(Hex("0001 10 0C 110000000000000000000000"
                                 "0002 10 0C 170000000000000000000000"
                                 "0203 10 10 07FE0001000004000800000000000000"));
    TCGDiscovery0::State state;
    ASSERT_TRUE(TCGDiscovery0::Walk(d.data(), d.size(), state));
    EXPECT_EQ(state.lockingEnabled, 1);
    EXPECT_EQ(state.mbrEnabled, 1);
    EXPECT_EQ(state.mbrDone, 0);
    EXPECT_TRUE(state.opal2);
    EXPECT_EQ(state.baseComId, 0x07FE);
}

TEST(TCGDiscovery0, AbsentFeaturesLeaveValuesUnchanged) {
    auto d = DiscoveryAnswer(Hex("0002 10 0C 230000000000000000000000"));
    TCGDiscovery0::State state;
    // Preset so that a walk that resets the ComID without an Opal descriptor is noticed.
    state.baseComId = 0x1234;
    ASSERT_TRUE(TCGDiscovery0::Walk(d.data(), d.size(), state));
    EXPECT_EQ(state.lockingEnabled, 1);
    EXPECT_EQ(state.mbrEnabled, 0);
    EXPECT_EQ(state.mbrDone, 1);
    EXPECT_FALSE(state.opal2);
    EXPECT_EQ(state.baseComId, 0x1234);
}

TEST(TCGDiscovery0, BoundsOfTheWalk) {
    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        bool opal2;
    };
    const std::vector<uint8_t> opal = Hex("0203 10 10 07FE0001000004000800000000000000");
    // a descriptor after the stated end is not read
    auto beyondStated = DiscoveryAnswer(Hex("0001 10 00") , 44 + 4);
    // The stated length 48 ends the walk at 4 + 48 = 52, exactly where this descriptor starts.
    std::copy(opal.begin(), opal.end(), beyondStated.begin() + 52);
    // a descriptor whose length runs past the stated end is not read
    auto cut = DiscoveryAnswer(opal, 44 + 10);
    // a header length larger than the buffer: the walk stops at its end
    auto huge = DiscoveryAnswer(opal, 0xFFFFFFFF);
    // no descriptors: nothing changes
    auto none = DiscoveryAnswer({}, 44);
    // The cut case ends at 4 + 54 = 58, but its descriptor needs bytes 48 to 67. In the huge case
    // 4 + 0xFFFFFFFF would wrap to 3 in 32 bits, and the descriptor would be missed.
    const Case cases[] = {
        {"beyond the stated length", beyondStated, false},
        {"descriptor cut by the stated length", cut, false},
        {"stated length past the buffer", huge, true},
        {"no descriptors", none, false},
    };
    for (const Case& c : cases) {
        TCGDiscovery0::State state;
        // Walk succeeds in all these cases, so a skipped descriptor shows only in the state.
        ASSERT_TRUE(TCGDiscovery0::Walk(c.answer.data(), c.answer.size(), state)) << c.what;
        EXPECT_EQ(state.opal2, c.opal2) << c.what;
    }
}

TEST(TCGDiscovery0, DescriptorRunningPastTheReceivedBytesIsNotRead) {
    // The Opal descriptor starts 3 bytes before the end of a 2048-byte
    // answer and claims 16 bytes of data; only an exact-size buffer is given.
    std::vector<uint8_t> d = DiscoveryAnswer({}, 0xFFFF);
    size_t at = 48;
    // Nine fillers of 204 bytes move the offset from 48 to 1884; a last one with 157 data bytes
    // then ends at 2045.
    while (at + 4 + 200 < 2048 - 3) {  // chain of filler descriptors
        d[at] = 0x10;
        d[at + 3] = 200;
        at += 204;
    }
    // fill exactly to 3 bytes before the end
    size_t fill = (2048 - 3) - at - 4;
    d[at] = 0x10;
    d[at + 3] = uint8_t(fill);
    at += 4 + fill;
    ASSERT_EQ(at, 2045u);
    // These three bytes take offsets 2045 to 2047, so the descriptor's length byte would already
    // lie outside the buffer.
    d[at] = 0x02;
    d[at + 1] = 0x03;
    d[at + 2] = 0x10;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[2048]);
    std::copy(d.begin(), d.end(), exact.get());
    TCGDiscovery0::State state;
    ASSERT_TRUE(TCGDiscovery0::Walk(exact.get(), 2048, state));
    EXPECT_FALSE(state.opal2);
    // Three bytes cannot hold the 4-byte length field, so here Walk itself fails.
    EXPECT_FALSE(TCGDiscovery0::Walk(exact.get(), 3, state));
}

TEST(TCGDiscovery0, EngineDiscoveryFollowsTheDriveState) {
    struct Case {
        const char* what;
        bool owned, mbrEnabled, mbrDone;
        uint8_t locking, mbrE, mbrD;
    };
    const Case cases[] = {
        {"factory fresh", false, false, false, 0, 0, 0},
        {"owned, protection off", true, false, false, 1, 0, 0},
        {"protected and locked", true, true, false, 1, 1, 0},
        {"protected and unlocked", true, true, true, 1, 1, 1},
    };
    for (const Case& c : cases) {
        TcgOpalEngine engine;
        if (c.owned) engine.SetUpOwned("sid");
        engine.SetProtection(c.mbrEnabled, c.mbrDone);
        // The 0xCC fill keeps bytes the engine did not write from passing for zeros.
        std::vector<uint8_t> answer(2048, 0xCC);
        ASSERT_EQ(engine.IfRecv(1, 1, answer), EngineResult::Ok);
        TCGDiscovery0::State state;
        ASSERT_TRUE(TCGDiscovery0::Walk(answer.data(), answer.size(), state));
        EXPECT_EQ(state.lockingEnabled, c.locking) << c.what;
        EXPECT_EQ(state.mbrEnabled, c.mbrE) << c.what;
        EXPECT_EQ(state.mbrDone, c.mbrD) << c.what;
        EXPECT_TRUE(state.opal2);
        EXPECT_EQ(state.baseComId, 0x07FE);
    }
    TcgOpalEngine::Config config;
    config.reportOpal2 = false;
    config.baseComId = 0x1000;
    TcgOpalEngine withoutOpal(config);
    std::vector<uint8_t> answer(2048);
    ASSERT_EQ(withoutOpal.IfRecv(1, 1, answer), EngineResult::Ok);
    TCGDiscovery0::State state;
    ASSERT_TRUE(TCGDiscovery0::Walk(answer.data(), answer.size(), state));
    EXPECT_FALSE(state.opal2);
}

}  // namespace
