// The simulator command's data messages: the direct encoder against the
// bytes the JSON library's styled writer gives for the same object, and the
// strict reader against the library's own parse of the same text.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/osal/SimDataMessage.h"
#include "device/osal/SimJsonText.h"

namespace {

// The messages as they were made before the direct encoder: a JSON tree,
// one member per byte, written by the styled writer. These are the bytes the
// peer knows.
std::string TreeData(const std::vector<uint8_t>& bytes) {
    // It stays null when the loop adds nothing, so the message without data is the text null and a
    // line feed, not an empty object.
    Json::Value message;  // null without data
    // Json::Value keeps members sorted by name, so the order of insertion is lost: with eleven
    // bytes the writer gives d0, d1, d10, d2. The encoder has to follow this order.
    for (size_t i = 0; i < bytes.size(); ++i) message["d" + std::to_string(i)] = bytes[i];
    return SimJsonText::Write(message);
}

// Unlike the data message, a result is an object even when empty, as both counts are written.
// Sorting puts the d bytes before dataSize and the s bytes before senselen, because digits come
// before letters in ASCII.
std::string TreeResult(const std::vector<uint8_t>& data, const std::vector<uint8_t>& sense) {
    Json::Value result;
    result["dataSize"] = static_cast<Json::UInt64>(data.size());
    for (size_t i = 0; i < data.size(); ++i) result["d" + std::to_string(i)] = data[i];
    // The sense length is one byte, so callers keep sense to 255 bytes; 256 would be written as 0.
    result["senselen"] = static_cast<uint8_t>(sense.size());
    for (size_t i = 0; i < sense.size(); ++i) result["s" + std::to_string(i)] = sense[i];
    return SimJsonText::Write(result);
}

// The bytes prefix0 ... of a parsed object, as the library reads them.
std::vector<uint8_t> TreeBytes(const Json::Value& object, char prefix, uint64_t count) {
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < count; ++i) {
        const Json::Value& value = object[std::string(1, prefix) + std::to_string(i)];
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A missing member reads as null, fails here and then counts as 0, so the loop can
        // go on.
        EXPECT_TRUE(value.isInt()) << prefix << i;
        bytes.push_back(static_cast<uint8_t>(value.asInt()));
    }
    return bytes;
}

// Bytes whose order of values does not follow their offsets, so that a
// member written under the wrong name shows.
std::vector<uint8_t> Pattern(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed;
    for (auto& byte : bytes) {
        // A linear congruential generator that wraps modulo 2^32 in unsigned arithmetic. Seed 1
        // gives the state 0x41C67EA6 and, from its bits 16 to 23, the first byte 0xC6; the lowest
        // bits are left out because they repeat with short periods.
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// The values run down from 255 to 0, so no byte equals its own offset and a mix-up of index and
// value shows.
std::vector<uint8_t> EveryValue() {
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(255 - i);
    return bytes;
}

struct DataCase {
    const char* what;
    std::vector<uint8_t> bytes;
};

// Eleven bytes is the smallest count whose sorted order differs from the index order; 1001 brings
// the first four-digit index and the image with its four extra bytes a seven-digit one.
std::vector<DataCase> DataCases() {
    return {
        {"no data", {}},
        {"one byte", {0x7f}},
        {"one zero byte", {0}},
        {"ten bytes: d10 would sort before d2", Pattern(11, 1)},
        {"every byte value", EveryValue()},
        {"a 512-byte block", Pattern(512, 2)},
        {"1001 bytes: index 1000 among the d1... names", Pattern(1001, 3)},
        {"a 32 KiB firmware chunk", Pattern(32768, 4)},
        {"a 64 KiB piece", Pattern(65536, 5)},
        {"a whole 1 MiB image plus its block trailer", Pattern(1048576 + 4, 6)},
    };
}

// The text is compared with the tree's bytes, then read back by the library and by the strict
// reader. An error shared by encoder and reader would still show against the library.
TEST(SimDataMessageTest, DataMessagesAreTheStyledWritersBytesAndReadAsTheLibraryReadsThem) {
    for (const DataCase& c : DataCases()) {
        SCOPED_TRACE(c.what);
        const std::string text = SimDataMessage::EncodeData(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(TreeData(c.bytes), text);

        Json::Value parsed;
        ASSERT_TRUE(SimJsonText::Parse(text, parsed));
        // Filled with 0xA5 rather than zero, so that a zero byte left unwritten does not pass as
        // read.
        std::vector<uint8_t> read(c.bytes.size(), 0xA5);
        ASSERT_TRUE(SimDataMessage::ReadData(text, read.data(), read.size()));
        EXPECT_EQ(TreeBytes(parsed, 'd', c.bytes.size()), read);
        EXPECT_EQ(c.bytes, read);
    }
}

TEST(SimDataMessageTest, ResultMessagesAreTheStyledWritersBytesAndReadAsTheLibraryReadsThem) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        std::vector<uint8_t> sense;
    };
    // Data and sense are each left out in turn, which leaves one of the two prefixes without
    // members. 255 bytes is the longest sense the one-byte length can hold.
    const std::vector<Case> cases = {
        {"nothing: a write's result", {}, {}},
        {"sense only", {}, Pattern(18, 7)},
        {"one byte, no sense", {0xff}, {}},
        {"an INQUIRY's 38 bytes", Pattern(38, 8), {}},
        {"registers with their sense", Pattern(512, 9), Pattern(22, 10)},
        {"every byte value in both", EveryValue(), Pattern(255, 11)},
        {"a 64 KiB read", Pattern(65536, 12), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = SimDataMessage::EncodeResult(
            c.data.data(), c.data.size(), c.sense.data(), static_cast<uint8_t>(c.sense.size()));
        ASSERT_EQ(TreeResult(c.data, c.sense), text);

        Json::Value parsed;
        ASSERT_TRUE(SimJsonText::Parse(text, parsed));
        std::vector<uint8_t> data(c.data.size(), 0xA5);
        std::vector<uint8_t> sense(c.sense.size(), 0xA5);
        SimDataMessage::ResultCounts counts;
        // The second argument bounds the data size the reader accepts; the sizes after the
        // pointers limit what it stores. Here they match the message, so the whole answer must
        // arrive.
        ASSERT_TRUE(SimDataMessage::ReadResult(text, c.data.size(), data.data(), data.size(),
                                               sense.data(), sense.size(), counts));
        EXPECT_EQ(parsed["dataSize"].asUInt64(), counts.dataSize);
        EXPECT_EQ(parsed["senselen"].asUInt64(), counts.senseLength);
        EXPECT_EQ(TreeBytes(parsed, 'd', counts.dataSize), data);
        EXPECT_EQ(TreeBytes(parsed, 's', counts.senseLength), sense);
    }
}

TEST(SimDataMessageTest, ResultStoresNoMoreThanEachBuffersCapacity) {
    const std::vector<uint8_t> data = Pattern(300, 13);
    const std::vector<uint8_t> sense = Pattern(32, 14);
    const std::string text = SimDataMessage::EncodeResult(data.data(), data.size(), sense.data(),
                                                          static_cast<uint8_t>(sense.size()));
    // Guard bytes after the capacity must stay as they were.
    std::vector<uint8_t> dataOut(120, 0xEE);
    std::vector<uint8_t> senseOut(24, 0xEE);
    SimDataMessage::ResultCounts counts;
    // The text holds 300 data and 32 sense bytes, the stated capacities are 100 and 18. Excess
    // bytes are dropped without making the read fail.
    ASSERT_TRUE(SimDataMessage::ReadResult(text, data.size(), dataOut.data(), 100, senseOut.data(),
                                           18, counts));
    // The counts tell what the message held, not what was stored, so a caller has to take the
    // smaller of count and capacity before reading its buffer.
    EXPECT_EQ(300u, counts.dataSize);
    EXPECT_EQ(32u, counts.senseLength);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, dataOut.begin()));
    EXPECT_EQ(std::vector<uint8_t>(20, 0xEE), std::vector<uint8_t>(dataOut.begin() + 100, dataOut.end()));
    EXPECT_TRUE(std::equal(sense.begin(), sense.begin() + 18, senseOut.begin()));
    EXPECT_EQ(std::vector<uint8_t>(6, 0xEE), std::vector<uint8_t>(senseOut.begin() + 18, senseOut.end()));
    // No buffers at all: only the counts.
    ASSERT_TRUE(SimDataMessage::ReadResult(text, data.size(), nullptr, 0, nullptr, 0, counts));
    EXPECT_EQ(300u, counts.dataSize);
}

// The encoder keeps each name's digits as it walks the names in the
// writer's order, and the reader checks the text against that walk: every
// count to 1,100 and the counts around 10,000, where the walk goes up and
// down the most digits (the larger cases above cross 100,000 and 1,000,000).
TEST(SimDataMessageTest, EveryCountWalksTheNamesInTheWritersOrder) {
    // With 1001 bytes the order begins d0, d1, d10, d100, d1000, d101: the walk adds digits as
    // long as the index is in range and then drops back. Consecutive counts make it end at many
    // different places.
    std::vector<uint64_t> counts;
    for (uint64_t count = 1; count <= 1100; ++count) counts.push_back(count);
    for (uint64_t count : {9999u, 10000u, 10001u}) counts.push_back(count);
    for (uint64_t count : counts) {
        SCOPED_TRACE(count);
        const std::vector<uint8_t> bytes = Pattern(static_cast<size_t>(count), static_cast<uint32_t>(count));
        const std::string text = SimDataMessage::EncodeData(bytes.data(), bytes.size());
        ASSERT_EQ(TreeData(bytes), text);
        std::vector<uint8_t> read(bytes.size(), 0xA5);
        ASSERT_TRUE(SimDataMessage::ReadData(text, read.data(), read.size()));
        ASSERT_EQ(bytes, read);
        // The same text is not the message of one byte more or less.
        std::vector<uint8_t> other(bytes.size() + 1);
        // The buffer has room for one byte more, so the raised count does not reach past it. For
        // count 1 the lowered count is 0, which asks for the null message.
        EXPECT_FALSE(SimDataMessage::ReadData(text, other.data(), count + 1));
        EXPECT_FALSE(SimDataMessage::ReadData(text, other.data(), count - 1));
    }
}

// Texts that are JSON, or nearly, but not the shape the encoder writes:
// each is refused, never half taken.
TEST(SimDataMessageTest, DataReaderRefusesEveryOtherShape) {
    // The exact layout the reader wants: three spaces of indentation, a blank on both sides of the
    // colon, and line feeds, with one at the end. Many cases below are this text with one thing
    // changed.
    const std::string d3 = "{\n   \"d0\" : 1,\n   \"d1\" : 2,\n   \"d2\" : 3\n}\n";
    uint8_t check[3] = {};
    ASSERT_TRUE(SimDataMessage::ReadData(d3, check, 3));  // the positive control
    struct Case {
        const char* what;
        std::string text;
        uint64_t count;
    };
    // Zero bytes have one form, null with a line feed. Valid JSON is not enough: the compact form
    // and the escaped name are refused too. The index 18446744073709551617 is 2^64 + 1 and would
    // wrap to 1 in a 64-bit number.
    const std::vector<Case> cases = {
        {"empty text", "", 3},
        {"null for three bytes", "null\n", 3},
        {"an object for no bytes", "{}\n", 0},
        {"null without its line feed", "null", 0},
        {"empty object", "{}\n", 3},
        {"one member short", "{\n   \"d0\" : 1,\n   \"d1\" : 2\n}\n", 3},
        {"one member too many", d3, 2},
        {"a member twice", "{\n   \"d0\" : 1,\n   \"d0\" : 1,\n   \"d2\" : 3\n}\n", 3},
        {"a gap filled beyond the count", "{\n   \"d0\" : 1,\n   \"d1\" : 2,\n   \"d3\" : 3\n}\n", 3},
        {"out of the writer's order", "{\n   \"d1\" : 2,\n   \"d0\" : 1,\n   \"d2\" : 3\n}\n", 3},
        {"a value above a byte", "{\n   \"d0\" : 256,\n   \"d1\" : 2,\n   \"d2\" : 3\n}\n", 3},
        {"a negative value", "{\n   \"d0\" : -1,\n   \"d1\" : 2,\n   \"d2\" : 3\n}\n", 3},
        {"a text value", "{\n   \"d0\" : \"1\",\n   \"d1\" : 2,\n   \"d2\" : 3\n}\n", 3},
        {"a leading zero in a value", "{\n   \"d0\" : 01,\n   \"d1\" : 2,\n   \"d2\" : 3\n}\n", 3},
        {"a leading zero in a name", "{\n   \"d0\" : 1,\n   \"d01\" : 2,\n   \"d2\" : 3\n}\n", 3},
        {"another name", "{\n   \"d0\" : 1,\n   \"e1\" : 2,\n   \"d2\" : 3\n}\n", 3},
        {"a name without index", "{\n   \"d\" : 1,\n   \"d1\" : 2,\n   \"d2\" : 3\n}\n", 3},
        {"an index past 2^64", "{\n   \"d0\" : 1,\n   \"d18446744073709551617\" : 2\n}\n", 3},
        {"four-space indentation", "{\n    \"d0\" : 1,\n    \"d1\" : 2,\n    \"d2\" : 3\n}\n", 3},
        {"compact form", "{\"d0\":1,\"d1\":2,\"d2\":3}\n", 3},
        {"carriage returns", "{\r\n   \"d0\" : 1,\r\n   \"d1\" : 2,\r\n   \"d2\" : 3\r\n}\r\n", 3},
        {"a trailing comma", "{\n   \"d0\" : 1,\n   \"d1\" : 2,\n   \"d2\" : 3,\n}\n", 3},
        {"a comment", "{\n   \"d0\" : 1, // x\n   \"d1\" : 2,\n   \"d2\" : 3\n}\n", 3},
        {"no final line feed", "{\n   \"d0\" : 1,\n   \"d1\" : 2,\n   \"d2\" : 3\n}", 3},
        {"text after the object", d3 + "{}\n", 3},
        {"cut in a member", "{\n   \"d0\" : 1,\n   \"d1\" : 2,\n   \"d2\" : ", 3},
        {"cut in a name", "{\n   \"d0\" : 1,\n   \"d1", 3},
        {"escaped name", "{\n   \"d\\u0030\" : 1,\n   \"d1\" : 2,\n   \"d2\" : 3\n}\n", 3},
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {};
        EXPECT_FALSE(SimDataMessage::ReadData(c.text, out, c.count)) << c.what;
    }
}

TEST(SimDataMessageTest, ResultReaderRefusesEveryOtherShape) {
    const std::string good =
        "{\n   \"d0\" : 9,\n   \"d1\" : 8,\n   \"dataSize\" : 2,\n   \"s0\" : 112,\n   \"senselen\" : 1\n}\n";
    uint8_t data[4] = {};
    uint8_t sense[4] = {};
    SimDataMessage::ResultCounts counts;
    ASSERT_TRUE(SimDataMessage::ReadResult(good, 2, data, 4, sense, 4, counts));  // the positive control
    struct Case {
        const char* what;
        std::string text;
        uint64_t maxDataSize;
    };
    // The first case keeps the good text and lowers the bound to 1, below its two data bytes. In
    // the others, a count that is present has to equal the number of its members, follow them and
    // occur once; 256 for senselen is refused instead of wrapping to 0.
    const std::vector<Case> cases = {
        {"more data than the bound", good, 1},
        {"null", "null\n", 2},
        {"no dataSize", "{\n   \"d0\" : 9,\n   \"d1\" : 8,\n   \"s0\" : 112,\n   \"senselen\" : 1\n}\n", 2},
        {"no senselen", "{\n   \"d0\" : 9,\n   \"d1\" : 8,\n   \"dataSize\" : 2,\n   \"s0\" : 112\n}\n", 2},
        {"dataSize short of the members", "{\n   \"d0\" : 9,\n   \"d1\" : 8,\n   \"dataSize\" : 1,\n   \"senselen\" : 0\n}\n", 2},
        {"dataSize beyond the members", "{\n   \"d0\" : 9,\n   \"dataSize\" : 2,\n   \"senselen\" : 0\n}\n", 2},
        {"senselen beyond the members", "{\n   \"dataSize\" : 0,\n   \"s0\" : 1,\n   \"senselen\" : 2\n}\n", 2},
        {"dataSize before the data", "{\n   \"dataSize\" : 1,\n   \"d0\" : 9,\n   \"senselen\" : 0\n}\n", 2},
        {"senselen before the sense", "{\n   \"dataSize\" : 0,\n   \"senselen\" : 1,\n   \"s0\" : 9\n}\n", 2},
        {"sense before dataSize", "{\n   \"s0\" : 1,\n   \"dataSize\" : 0,\n   \"senselen\" : 1\n}\n", 2},
        {"senselen above a byte", "{\n   \"dataSize\" : 0,\n   \"senselen\" : 256\n}\n", 2},
        {"dataSize twice", "{\n   \"dataSize\" : 0,\n   \"dataSize\" : 0,\n   \"senselen\" : 0\n}\n", 2},
        {"a member after senselen", "{\n   \"dataSize\" : 0,\n   \"senselen\" : 0,\n   \"x\" : 0\n}\n", 2},
        {"a negative dataSize", "{\n   \"dataSize\" : -1,\n   \"senselen\" : 0\n}\n", 2},
        {"a sense byte above a byte", "{\n   \"dataSize\" : 0,\n   \"s0\" : 300,\n   \"senselen\" : 1\n}\n", 2},
        {"senselen twice", "{\n   \"dataSize\" : 0,\n   \"senselen\" : 0,\n   \"senselen\" : 0\n}\n", 2},
        {"data with dataSize missing", "{\n   \"d0\" : 9,\n   \"senselen\" : 0\n}\n", 2},
        {"an empty object with a blank", "{ }\n", 2},
        {"an unknown member", "{\n   \"dataSize\" : 0,\n   \"extra\" : 0,\n   \"senselen\" : 0\n}\n", 2},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(SimDataMessage::ReadResult(c.text, c.maxDataSize, data, 4, sense, 4, counts))
            << c.what;
}

// A number missing from an answer reads as 0: a result without dataSize or
// senselen is one without data or sense.
TEST(SimDataMessageTest, ResultWithoutACountHasNoBytesOfThatKind) {
    struct Case {
        const char* what;
        std::string text;
        uint64_t dataSize;
        uint64_t senseLength;
    };
    // A missing count is accepted as long as no member of its kind is there; a d0 without dataSize
    // is refused in the test above.
    const std::vector<Case> cases = {
        {"no members", "{}\n", 0, 0},
        {"dataSize only", "{\n   \"dataSize\" : 0\n}\n", 0, 0},
        {"senselen only", "{\n   \"senselen\" : 0\n}\n", 0, 0},
        {"data without senselen", "{\n   \"d0\" : 5,\n   \"dataSize\" : 1\n}\n", 1, 0},
        {"sense without dataSize", "{\n   \"s0\" : 112,\n   \"senselen\" : 1\n}\n", 0, 1},
    };
    for (const Case& c : cases) {
        uint8_t data[2] = {};
        uint8_t sense[2] = {};
        SimDataMessage::ResultCounts counts;
        // 99 differs from each expected count, so a reader that leaves a missing count alone
        // instead of setting it to 0 fails.
        counts.dataSize = counts.senseLength = 99;
        ASSERT_TRUE(SimDataMessage::ReadResult(c.text, 2, data, 2, sense, 2, counts)) << c.what;
        EXPECT_EQ(c.dataSize, counts.dataSize) << c.what;
        EXPECT_EQ(c.senseLength, counts.senseLength) << c.what;
    }
}

// The wide form on the pipe: every character of the encoder's text survives
// widening and narrowing unchanged (the texts are ASCII).
TEST(SimDataMessageTest, WideFormCarriesTheTextUnchanged) {
    const std::vector<uint8_t> bytes = EveryValue();
    const std::string text = SimDataMessage::EncodeData(bytes.data(), bytes.size());
    const std::vector<uint8_t> wide = SimJsonText::Widen(text);
    // Four bytes per character plus a four-byte zero character at the end: a text of 10 characters
    // becomes 44 bytes.
    ASSERT_EQ(text.size() * 4 + 4, wide.size());
    EXPECT_EQ(text, SimJsonText::Narrow(wide.data(), wide.size()));
    // The literal is split because a hex escape runs on over hex digits and would take the letter
    // a as part of the second one.
    const std::string high("\x80\xff" "a", 3);
    const std::vector<uint8_t> highWide = SimJsonText::Widen(high);
    // A byte above 127 is sign-extended into its character.
    EXPECT_EQ((std::vector<uint8_t>{0x80, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'a', 0, 0, 0, 0, 0, 0, 0}),
              highWide);
    // Narrowing keeps the low byte of each character, so 0xffffff80 turns back into 0x80.
    EXPECT_EQ(high, SimJsonText::Narrow(highWide.data(), highWide.size()));
}

// Narrowing finds the first zero character whatever the alignment of the
// bytes it is given, and a buffer without one gives all its whole characters.
TEST(SimDataMessageTest, NarrowingStopsAtTheFirstZeroCharacterAtAnyAlignment) {
    const std::string text = SimDataMessage::EncodeData(EveryValue().data(), 256);
    std::vector<uint8_t> wide = SimJsonText::Widen(text);
    wide.insert(wide.end(), {'z', 0, 0, 0, 0, 0, 0, 0});  // behind the terminator: not read
    std::vector<uint8_t> unterminated = SimJsonText::Widen("abc");
    // Widening gave 16 bytes; without the terminator 12 are left, and the next line makes it 13,
    // so narrowing has to stop after the last whole character.
    unterminated.resize(unterminated.size() - 4);  // no zero character at all
    unterminated.push_back('d');                   // and a part of a character
    // Read as little-endian 32-bit units these are 0x100, 0x1000000, 'q' and 0. The first two have
    // a zero low byte but are not zero, so they narrow to zero bytes and do not end the text.
    std::vector<uint8_t> zeroBytesInside = {0, 1, 0, 0, 0, 0, 0, 1, 'q', 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        const std::vector<uint8_t>& bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"a data message and what follows its terminator", wide, text},
        {"no zero character, a part character at the end", unterminated, "abc"},
        {"characters with zero bytes that are not zero characters", zeroBytesInside,
         std::string("\0\0q", 3)},
    };
    for (const Case& c : cases) {
        // Four neighbouring offsets cover each remainder modulo 4, wherever the allocation starts.
        for (size_t offset = 0; offset < 4; ++offset) {
            SCOPED_TRACE(std::string(c.what) + ", offset " + std::to_string(offset));
            std::vector<uint8_t> shifted(offset, 0xEE);
            shifted.insert(shifted.end(), c.bytes.begin(), c.bytes.end());
            // The size leaves the offset bytes out, and the 0xEE filler in front must not appear
            // in the result.
            EXPECT_EQ(c.expected, SimJsonText::Narrow(shifted.data() + offset, c.bytes.size()));
        }
    }
}

}  // namespace
