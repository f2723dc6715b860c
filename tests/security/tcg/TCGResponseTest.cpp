/*
 * Checks how TCGResponse splits the SubPacket of a received answer into tokens and how its typed
 * readers treat each kind of token. Most tests wrap hand-written tokens with Answer, parse them
 * through Parsed and then read by token position. The readers return 0 for success and 63 for
 * refusal, and the captured log is checked where the return code does not tell everything. The
 * last two tests turn to Parse itself: a broken answer must leave no tokens behind, and random
 * bytes must not cause a read outside the buffer.
 */
#include "security/tcg/TCGResponse.h"

#include <gtest/gtest.h>

#include "tests/common/CapturingLogger.h"
#include "tests/common/TcgTestBytes.h"

using tcgtest::Answer;
using tcgtest::Concat;
using tcgtest::Hex;

namespace {

TCGResponse Parsed(const std::vector<uint8_t>& tokens) {
    // This buffer is gone once the function returns, while the tests go on reading tokens, so the
    // response must hold its own copy of them.
    std::vector<uint8_t> answer = Answer(tokens);
    TCGResponse response;
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(response.Parse(answer.data(), answer.size()));
    return response;
}

TEST(TCGResponse, EmptySubPacketHasNoTokens) {
    TCGResponse response = Parsed({});
    EXPECT_EQ(response.GetTokenCount(), 0u);
    EXPECT_FALSE(response.Parse(nullptr, 4096));
}

TEST(TCGResponse, EmptyTokensAreSkippedAndAtomsKeptWhole) {
    // The two FF bytes are empty atoms and take no position. D0 10 is a 2-byte header for 16 data
    // bytes, which makes the last token 18 bytes with its header.
    TCGResponse response = Parsed(Hex("F0 FF F1 FF 82 10 00 D0 10 00112233445566778899AABBCCDDEEFF"));
    ASSERT_EQ(response.GetTokenCount(), 4u);
    EXPECT_EQ(*response.GetToken(0), Hex("F0"));
    EXPECT_EQ(*response.GetToken(1), Hex("F1"));
    EXPECT_EQ(*response.GetToken(2), Hex("82 10 00"));
    EXPECT_EQ(response.GetToken(3)->size(), 18u);
    EXPECT_EQ(response.GetToken(4), nullptr);
}

TEST(TCGResponse, HeaderLengthsAreKept) {
    TCGResponse response = Parsed(Hex("F0 01 F1"));
    EXPECT_EQ(response.GetSubPacketLength(), 3u);
    // The 3 token bytes end at 56 + 3 = 59 and are padded to 60. The Packet length counts from
    // offset 44 and the ComPacket length from offset 20, both with the padding; the SubPacket
    // length leaves it out.
    EXPECT_EQ(response.GetPacketLength(), 60u - 44);
    EXPECT_EQ(response.GetComPacketLength(), 60u - 20);
}

TEST(TCGResponse, TokenTypes) {
    // tiny unsigned, tiny signed, short unsigned, short signed, short bytes,
    // medium unsigned/signed/bytes, long unsigned/signed/bytes, controls
    TCGResponse response = Parsed(Hex(
        "05 7F 81 40 91 40 A2 41 42 C0 01 00 C8 01 00 D0 01 00 E0 00 00 01 00 E1 00 00 01 00"
        " E2 00 00 01 00 F0 F9"));
    // Types are reported as E2 for unsigned, E1 for signed and E0 for bytes, whatever the atom's
    // size; control tokens stand for themselves. These are not lead bytes: a token starting with
    // E2 is a long byte sequence and has type E0.
    const uint8_t expected[] = {0xE2, 0xE1, 0xE2, 0xE1, 0xE0, 0xE2, 0xE1,
                                0xE0, 0xE2, 0xE1, 0xE0, 0xF0, 0xF9};
    ASSERT_EQ(response.GetTokenCount(), sizeof(expected));
    for (size_t i = 0; i < sizeof(expected); ++i)
        EXPECT_EQ(response.GetTokenType(i), expected[i]) << i;
    EXPECT_EQ(response.GetTokenType(sizeof(expected)), TCGResponse::kTypeNone);
    // Kinds follow the lead byte: 0 tiny, 1 short, 2 medium, 3 long, 4 control. 0x7F and 0x80 are
    // the two sides of the first border.
    EXPECT_EQ(TCGResponse::GetAtomKind(0x7F), 0);
    EXPECT_EQ(TCGResponse::GetAtomKind(0x80), 1);
    EXPECT_EQ(TCGResponse::GetAtomKind(0xDF), 2);
    EXPECT_EQ(TCGResponse::GetAtomKind(0xE3), 3);
    EXPECT_EQ(TCGResponse::GetAtomKind(0xF0), 4);
}

TEST(TCGResponse, UnsignedReads) {
    ScopedCapturingLogger log;
    TCGResponse response =
        Parsed(Hex("F0 82 10 00 81 FF 82 01 00 88 00 00 00 01 00 00 00 00 A3 01 02 03 80 F1"));
    uint64_t value = 0;
    EXPECT_EQ(response.GetUint(value, 1), 0u);
    EXPECT_EQ(value, 4096u);
    uint8_t small = 0;
    EXPECT_EQ(response.GetUint8(small, 2), 0u);
    EXPECT_EQ(small, 255);
    EXPECT_TRUE(log->Lines().empty());
    // A value too large for the target still returns 0; only the log line tells the caller that it
    // was cut.
    EXPECT_EQ(response.GetUint8(small, 3), 0u);
    EXPECT_EQ(small, 0);  // the low 8 bits of 256
    EXPECT_TRUE(log->Contains("[Error] Get UINT8"));
    uint32_t word = 0;
    EXPECT_EQ(response.GetUint(value, 4), 0u);
    EXPECT_EQ(value, 0x100000000ull);
    EXPECT_EQ(response.GetUint32(word, 4), 0u);
    EXPECT_TRUE(log->Contains("[Error] Get UINT32"));
    // a short byte sequence reads as its bytes, most significant first
    EXPECT_EQ(response.GetUint(value, 5), 0u);
    EXPECT_EQ(value, 0x010203u);
    // an empty short atom is 0
    EXPECT_EQ(response.GetUint(value, 6), 0u);
    EXPECT_EQ(value, 0u);
}

TEST(TCGResponse, RefusedUnsignedReads) {
    struct Case {
        const char* token;
        const char* line;
    };
    // Signed atoms, medium and long atoms and control tokens are refused, even E0 with a single
    // data byte. A short atom may carry at most 8 bytes, so the 9 bytes behind A9 are too many.
    const Case cases[] = {
        {"7F", "Failed to get tiny atom"},
        {"91 40", "Failed to get short atom"},
        {"D0 10 00112233445566778899AABBCCDDEEFF", "Failed to get uint64"},
        {"E0 00 00 01 00", "Failed to get uint64"},
        {"F1", "Failed to get uint64"},
        {"A9 010203040506070809", "size is wrong"},
    };
    for (const Case& c : cases) {
        // A fresh logger for each case, so that a line from an earlier one cannot satisfy the
        // check.
        ScopedCapturingLogger log;
        TCGResponse response = Parsed(Hex(c.token));
        uint64_t value = 0;
        EXPECT_EQ(response.GetUint(value, 0), 63u) << c.token;
        // A refused read overwrites the output with all ones instead of leaving the caller's 0.
        EXPECT_EQ(value, ~0ull) << c.token;
        EXPECT_TRUE(log->Contains(c.line)) << c.token;
        uint32_t word = 0;
        // Cleared so that the inner message has to come again from the 32-bit read, along with its
        // own.
        log->Clear();
        EXPECT_EQ(response.GetUint32(word, 0), 63u);
        EXPECT_EQ(word, 0xFFFFFFFFu);
        EXPECT_TRUE(log->Contains(c.line));
        EXPECT_TRUE(log->Contains("[Error] Get UINT32"));
    }
}

TEST(TCGResponse, PositionsPastTheListAreRefused) {
    // Two tokens, so position 2 is the first one past the end.
    TCGResponse response = Parsed(Hex("F0 F1"));
    uint64_t value = 0;
    uint8_t byte = 0x5A;
    EXPECT_EQ(response.GetUint(value, 2), 63u);
    EXPECT_EQ(response.GetBytes(&byte, 1, 7), 63u);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(response.GetString(2), "");
}

TEST(TCGResponse, StringsAndBytes) {
    ScopedCapturingLogger log;
    std::vector<uint8_t> long300(300);
    for (size_t i = 0; i < long300.size(); ++i) long300[i] = uint8_t('A' + i % 26);
    // D1 2C holds the length in its low 11 bits: 0x12C is 300. The positions are 0 for ABCD, 1 for
    // the tiny atom 05, 2 for the empty A0, 3 for the long text, 4 for the tiny atom 01, 5 for the
    // 32 bytes and 6 for F1.
    TCGResponse response = Parsed(Concat({Hex("A4 41 42 43 44 05 A0 D1 2C"), long300,
                                          Hex("01 D0 20"), std::vector<uint8_t>(32, 0x77),
                                          Hex("F1")}));
    EXPECT_EQ(response.GetString(0), "ABCD");
    // A tiny atom and an empty byte sequence both give an empty string; for the tiny atom the log
    // has the reason.
    EXPECT_EQ(response.GetString(1), "");
    EXPECT_TRUE(log->Contains("Failed to get string (tiny atom)"));
    EXPECT_EQ(response.GetString(2), "");
    // a payload of 300 bytes is read whole
    EXPECT_EQ(response.GetString(3), std::string(long300.begin(), long300.end()));

    uint8_t one[4] = {9, 9, 9, 9};
    // A tiny atom counts as one byte of data, its own, and the rest of the buffer is left alone.
    EXPECT_EQ(response.GetBytes(one, 4, 4), 0u);
    EXPECT_EQ(std::vector<uint8_t>(one, one + 4), Hex("01 09 09 09"));
    uint8_t buffer[40];
    std::fill(buffer, buffer + 40, 0xEE);
    EXPECT_EQ(response.GetBytes(buffer, sizeof(buffer), 5), 0u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 32), std::vector<uint8_t>(32, 0x77));
    EXPECT_EQ(buffer[32], 0xEE);
    // at most the capacity
    uint8_t two[2] = {0, 0};
    // Four bytes into a capacity of two: the copy is cut and still returns 0, so the result does
    // not reveal a short buffer.
    EXPECT_EQ(response.GetBytes(two, 2, 0), 0u);
    EXPECT_EQ(std::vector<uint8_t>(two, two + 2), Hex("41 42"));
    EXPECT_EQ(response.GetBytes(two, 2, 6), 63u);
    EXPECT_TRUE(log->Contains("[Error] token type error"));
}

TEST(TCGResponse, AnswersThatDoNotHoldTogetherAreRefusedWhole) {
    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        size_t received;
    };
    std::vector<uint8_t> good = Answer(Hex("F0 82 10 00 F1"));
    std::vector<uint8_t> subPacketTooLong = good;
    subPacketTooLong[52] = 0x00;
    subPacketTooLong[53] = 0x01;  // 65541 bytes stated in a 4096-byte receive
    std::vector<uint8_t> subPacketHuge = good;
    subPacketHuge[52] = 0xFF;
    // In the first five cases the receive goes on with bytes after the SubPacket, so only its
    // stated length can show the fault: 85 wants 5 bytes and finds 2, D3 FF wants 1023 and finds
    // 3. The 58-byte case has the 56 header bytes but just 2 of the 5 token bytes.
    const Case cases[] = {
        {"short atom runs past the SubPacket", Answer(Hex("F0 85 01 02")), 4096},
        {"medium atom runs past", Answer(Hex("D3 FF 01 02 03")), 4096},
        {"medium header cut", Answer(Hex("F0 D0")), 4096},
        {"long atom runs past", Answer(Hex("E2 00 10 00 41")), 4096},
        {"long header cut", Answer(Hex("E2 00")), 4096},
        {"SubPacket longer than received", subPacketTooLong, 4096},
        {"SubPacket length 0xFF......", subPacketHuge, 4096},
        {"fewer bytes than the headers", good, 40},
        {"tokens cut by the receive size", good, 58},
    };
    for (const Case& c : cases) {
        ScopedCapturingLogger log;
        // Parsed with a good answer first, so that the checks below show a failed Parse clearing
        // the earlier tokens and length.
        TCGResponse response = Parsed(Hex("F0 01 F1"));
        // Holds just the received bytes; each answer must be at least that long for this range to
        // be valid.
        std::vector<uint8_t> copy(c.answer.begin(), c.answer.begin() + c.received);
        EXPECT_FALSE(response.Parse(copy.data(), copy.size())) << c.what;
        EXPECT_EQ(response.GetTokenCount(), 0u) << c.what;
        EXPECT_EQ(response.GetSubPacketLength(), 0u) << c.what;
    }
}

TEST(TCGResponse, GarbageNeverReadsPastTheReceivedBytes) {
    // Pseudo-random answers of every small size, each in a buffer of exactly
    // its size, so the address sanitizer sees any read past it.
    uint32_t seed = 12345;
    // Sizes run from 56, the bare headers, to 152, and each comes up at least 20 times. The fixed
    // seed makes a failing round repeatable.
    for (int round = 0; round < 2000; ++round) {
        size_t size = 56 + (round % 97);
        std::vector<uint8_t> bytes(size);
        for (auto& b : bytes) {
            seed = seed * 1103515245u + 12345u;
            // Taken from the middle of the seed, since the low bits of such a generator repeat
            // after a short period.
            b = uint8_t(seed >> 16);
        }
        // Mostly plausible SubPacket lengths.
        const uint32_t sub = uint32_t(round % 3 == 0 ? (seed >> 8) : (size - 56));
        // Every third round states a length of up to 24 random bits, often far beyond the buffer;
        // the others state exactly the bytes after the headers.
        bytes[52] = uint8_t(sub >> 24);
        bytes[53] = uint8_t(sub >> 16);
        bytes[54] = uint8_t(sub >> 8);
        bytes[55] = uint8_t(sub);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        TCGResponse response;
        // The result does not matter here: a refused answer has no tokens, so the loop is skipped.
        // Nothing is expected of the values either; the test fails only through a bad memory
        // access.
        response.Parse(exact.get(), size);
        for (size_t i = 0; i < response.GetTokenCount(); ++i) {
            uint64_t v;
            uint8_t out[8];
            response.GetUint(v, i);
            response.GetBytes(out, sizeof(out), i);
            response.GetString(i);
            response.GetTokenType(i);
        }
    }
}

}  // namespace
