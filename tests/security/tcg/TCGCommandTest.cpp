/*
 * Builds TCG commands byte by byte and compares them with hand-written wire bytes, with no drive
 * involved. Appended tokens follow 56 header bytes, and SetCommandHeader then pads the command and
 * fills in the three nested lengths, so it comes after the last append. Session numbers and ComID
 * are patched in last of all. A refused append leaves the length as it was and marks the builder
 * as failed, which the tests check through both GetLength and HasFailed.
 */
#include "security/tcg/TCGCommand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tests/common/CapturingLogger.h"
#include "tests/common/TcgTestBytes.h"

using tcgtest::Be32;
using tcgtest::Concat;
using tcgtest::Hex;
using tcgtest::Tokens;

namespace {

// Returns what was appended behind the 56 header bytes. It fits commands that have not been
// through SetCommandHeader, because from then on GetLength also counts the padding.
std::vector<uint8_t> Built(const TCGCommand& command) {
    return std::vector<uint8_t>(command.GetCommandBuffer() + 56,
                                command.GetCommandBuffer() + command.GetLength());
}

TEST(TCGCommand, EndOfSessionFramesOneTokenInSixtyBytes) {
    auto command = std::make_unique<TCGCommand>(false);
    command->AddToken(TCGCommand::kEndOfSession);
    command->SetCommandHeader();
    const uint8_t* b = command->GetCommandBuffer();
    EXPECT_EQ(Tokens(b), Hex("FA"));
    // The three lengths differ in what they count. The SubPacket holds the single token without
    // padding, so 1. The total of 57 is padded to a multiple of four, 60. The Packet length leaves
    // out the first 44 bytes (60 - 44 = 16) and the ComPacket length the first 20 (60 - 20 = 40).
    EXPECT_EQ(Be32(b + 52), 1u);   // SubPacket length
    EXPECT_EQ(command->GetLength(), 60u);
    EXPECT_EQ(Be32(b + 40), 16u);  // Packet length
    EXPECT_EQ(Be32(b + 16), 40u);  // ComPacket length
    EXPECT_EQ(command->GetTransferLength(), 512u);
    // padding and the rest of the transfer are zero
    for (size_t i = 57; i < 512; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(TCGCommand, ActivateWithoutParametersMatchesGolden) {
    auto command = std::make_unique<TCGCommand>(true);
    command->AddUid(TCGUidTable::kLockingSP);
    command->AddMethodUid(TCGUidTable::kActivate);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kEndList);
    command->AddToken(TCGCommand::kEndOfData);
    command->AddStatusList();
    command->SetCommandHeader();
    const uint8_t* b = command->GetCommandBuffer();
    EXPECT_EQ(Tokens(b), Hex("F8 A8 00 00 02 05 00 00 00 02 A8 00 00 00 06 00 00 02 03"
                             " F0 F1 F9 F0 00 00 00 F1"));
    // One call token, two UIDs of 9 bytes each, the three tokens F0 F1 F9 and the 5-byte status
    // list make 1 + 18 + 3 + 5 = 27. The command ends at 56 + 27 = 83, so one zero byte of padding
    // at index 83 brings it to 84.
    EXPECT_EQ(Be32(b + 52), 27u);
    EXPECT_EQ(command->GetLength(), 84u);
    EXPECT_EQ(b[83], 0);
    EXPECT_EQ(Be32(b + 40), 40u);
    EXPECT_EQ(Be32(b + 16), 64u);
    EXPECT_FALSE(command->HasFailed());
}

TEST(TCGCommand, FreshBuilderHoldsHeadersAndOptionalCall) {
    auto plain = std::make_unique<TCGCommand>(false);
    EXPECT_EQ(plain->GetLength(), 56u);
    auto call = std::make_unique<TCGCommand>(true);
    EXPECT_EQ(call->GetLength(), 57u);
    EXPECT_EQ(call->GetCommandBuffer()[56], 0xF8);
    call->AddUint(5);
    // Reset must clear old content as well as the length: F8 stood at index 56 and 05 behind it,
    // and index 56 reads zero afterwards. Without that, leftovers of a longer command could end up
    // in the padding of a shorter one.
    call->Reset(false);
    EXPECT_EQ(call->GetLength(), 56u);
    EXPECT_EQ(call->GetCommandBuffer()[56], 0);
    // both buffers lie on 1024-byte boundaries
    EXPECT_EQ(reinterpret_cast<uintptr_t>(call->GetCommandBuffer()) % 1024, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(call->GetResponseBuffer()) % 1024, 0u);
    EXPECT_EQ(call->GetResponseBufferSize(), 4096u);
}

struct UintCase {
    uint64_t value;
    const char* wire;
};

TEST(TCGCommand, UnsignedIntegersUseTheSmallestAtom) {
    // Values up to 63 are their own single byte. From 64 on, a header byte gives the width, which
    // is 1, 2, 4 or 8 and nothing between: 65536 would fit in three bytes but is sent in four. The
    // cases sit on both sides of each change of width.
    const UintCase cases[] = {
        {0, "00"},
        {1, "01"},
        {63, "3F"},
        {64, "81 40"},
        {255, "81 FF"},
        {256, "82 01 00"},
        {4096, "82 10 00"},
        {65535, "82 FF FF"},
        {65536, "84 00 01 00 00"},
        {0xFFFFFFFFull, "84 FF FF FF FF"},
        {0x100000000ull, "88 00 00 00 01 00 00 00 00"},
        {0xFFFFFFFFFFFFFFFFull, "88 FF FF FF FF FF FF FF FF"},
    };
    for (const UintCase& c : cases) {
        auto command = std::make_unique<TCGCommand>(false);
        EXPECT_TRUE(command->AddUint(c.value));
        EXPECT_EQ(Built(*command), Hex(c.wire)) << c.value;
    }
}

TEST(TCGCommand, ByteSequencesUseShortAndMediumAtoms) {
    struct Case {
        size_t length;
        std::vector<uint8_t> header;
    };
    // Up to 15 bytes the length sits in the low half of one header byte, A0 + length. From 16 on
    // the header is two bytes with an 11-bit length, so 256 gives D1 00 and 2047 (7FFh) gives D7
    // FF, the largest that fits.
    const Case cases[] = {
        {1, Hex("A1")},     {15, Hex("AF")},    {16, Hex("D0 10")},
        {255, Hex("D0 FF")}, {256, Hex("D1 00")}, {2047, Hex("D7 FF")},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.length);
        for (size_t i = 0; i < c.length; ++i) data[i] = uint8_t('a' + i % 26);
        auto command = std::make_unique<TCGCommand>(false);
        EXPECT_TRUE(command->AddByteSequence(data.data(), uint16_t(c.length)));
        EXPECT_EQ(Built(*command), Concat({c.header, data})) << c.length;
    }
}

TEST(TCGCommand, ZeroLengthTakesTheTextLength) {
    auto command = std::make_unique<TCGCommand>(false);
    // A length of 0 means "measure the text", so it cannot be used to send an empty sequence from
    // a non-empty buffer. The empty text still appends its header A0, while a null pointer appends
    // no byte at all.
    command->AddByteSequence("", 0);
    command->AddByteSequence("abc", 0);
    EXPECT_EQ(Built(*command), Hex("A0 A3 61 62 63"));
    // absent data appends nothing and is no failure
    EXPECT_TRUE(command->AddByteSequence(nullptr, 4));
    EXPECT_EQ(command->GetLength(), 56u + 5);
    EXPECT_FALSE(command->HasFailed());
}

TEST(TCGCommand, ByteSequenceOf2048BytesFailsTheCommand) {
    ScopedCapturingLogger log;
    std::vector<uint8_t> data(2048, 0x55);
    auto command = std::make_unique<TCGCommand>(true);
    // 2048 needs a twelfth length bit. The refusal comes before anything is written, so the length
    // stays at 57, the headers plus the call token.
    EXPECT_FALSE(command->AddByteSequence(data.data(), 2048));
    EXPECT_EQ(command->GetLength(), 57u);
    EXPECT_TRUE(command->HasFailed());
    EXPECT_TRUE(log->Contains("too long byte seq"));
    // a zero-terminated text of 2048 characters is refused the same way
    std::string text(2048, 'x');
    // A fresh builder is used so that HasFailed can only come from the measured text, not from the
    // refusal above.
    auto second = std::make_unique<TCGCommand>(false);
    EXPECT_FALSE(second->AddByteSequence(text.c_str(), 0));
    EXPECT_TRUE(second->HasFailed());
}

TEST(TCGCommand, UidsAndHalfUidsAndStatusList) {
    auto command = std::make_unique<TCGCommand>(false);
    // A half UID is a 4-byte atom with header A4, a full UID an 8-byte atom with header A8.
    command->AddHalfUid(TCGUidTable::kHalfAuthorityObjectRef);
    command->AddUid(TCGUidTable::kCPinMSID);
    command->AddMethodUid(TCGUidTable::kGet);
    command->AddStatusList();
    EXPECT_EQ(Built(*command), Hex("A4 00 00 0C 05 A8 00 00 00 0B 00 00 84 02"
                                   " A8 00 00 00 06 00 00 00 16 F0 00 00 00 F1"));
    // an index past the table appends nothing and fails the command
    EXPECT_FALSE(command->AddUid(TCGUidTable::kObjectEnd + 1));
    EXPECT_FALSE(command->AddMethodUid(TCGUidTable::kMethodEnd + 1));
    EXPECT_TRUE(command->HasFailed());
}

TEST(TCGCommand, UidTableSpotChecks) {
    EXPECT_EQ(std::vector<uint8_t>(TCGUidTable::ObjectUid(11), TCGUidTable::ObjectUid(11) + 8),
              Hex("00 00 00 00 00 00 00 FF"));
    EXPECT_EQ(std::vector<uint8_t>(TCGUidTable::ObjectUid(32), TCGUidTable::ObjectUid(32) + 8),
              Hex("00 00 00 08 00 03 90 00"));
    EXPECT_EQ(std::vector<uint8_t>(TCGUidTable::MethodUid(5), TCGUidTable::MethodUid(5) + 8),
              Hex("00 00 00 06 00 00 00 17"));
    // An index outside the table gives a null pointer, so callers have to check the result before
    // reading eight bytes from it.
    EXPECT_EQ(TCGUidTable::ObjectUid(34), nullptr);
    EXPECT_EQ(TCGUidTable::MethodUid(7), nullptr);
}

TEST(TCGCommand, SessionNumbersAndComIdGoIntoTheHeaders) {
    auto command = std::make_unique<TCGCommand>(false);
    command->AddToken(TCGCommand::kEndOfSession);
    command->SetCommandHeader();
    // The first session number lands at bytes 24 to 27 and the second before it, at 20 to 23, the
    // reverse of the argument order. The ComID goes to bytes 4 and 5, and the ComPacket length set
    // earlier (28h = 40) is left alone.
    command->SetSessionAndComId({0x00, 0x00, 0x00, 0xFF}, {0x00, 0x00, 0x10, 0x01}, 0x07FE);
    const uint8_t* b = command->GetCommandBuffer();
    EXPECT_EQ(std::vector<uint8_t>(b, b + 28),
              Hex("00000000 07FE 0000 00000000 00000000 00000028 00001001 000000FF"));
}

TEST(TCGCommand, TransferLengthRoundsUpTo512) {
    const std::pair<size_t, uint16_t> cases[] = {
        {57, 512}, {512, 512}, {513, 1024}, {1025, 1536}, {61440, 61440}};
    for (const auto& [length, expected] : cases) {
        auto command = std::make_unique<TCGCommand>(false);
        // The 56 header bytes count towards the length, so the case of 57 appends one byte. An
        // exact multiple of 512 is not rounded further.
        command->AddBytes(std::vector<uint8_t>(length - 56, 0x11));
        EXPECT_EQ(command->GetLength(), length);
        EXPECT_EQ(command->GetTransferLength(), expected) << length;
    }
}

TEST(TCGCommand, AppendPastTheBufferAppendsNothingAndFails) {
    ScopedCapturingLogger log;
    auto command = std::make_unique<TCGCommand>(false);
    // fill up to 2 bytes before the end
    ASSERT_TRUE(command->AddBytes(std::vector<uint8_t>(TCGCommand::kCommandBufferSize - 58, 1)));
    EXPECT_FALSE(command->HasFailed());
    EXPECT_FALSE(command->AddUint(4096));  // 3 bytes
    EXPECT_EQ(command->GetLength(), TCGCommand::kCommandBufferSize - 2);
    EXPECT_TRUE(command->HasFailed());
    // The two header bytes D0 14 would just fit into the 2 bytes left, but the data would not. The
    // unchanged length shows that header and data are checked together and no lone header is left
    // behind.
    std::vector<uint8_t> text(20, 'p');
    EXPECT_FALSE(command->AddByteSequence(text.data(), 20));
    EXPECT_EQ(command->GetLength(), TCGCommand::kCommandBufferSize - 2);
    // A failed builder still accepts what fits, so the return value of a later append does not
    // tell whether the command is complete; HasFailed does.
    EXPECT_TRUE(command->AddToken(0xF1));
    EXPECT_TRUE(command->AddToken(0xF1));
    EXPECT_FALSE(command->AddToken(0xF1));
    // With the buffer full to the last byte, closing the command adds no padding and must not
    // write past the end.
    command->SetCommandHeader();
    EXPECT_EQ(command->GetLength(), TCGCommand::kCommandBufferSize);
    EXPECT_EQ(command->GetTransferLength(), 61440u);
    EXPECT_FALSE(log->Contains("command buffer is invalid"));
}

}  // namespace
