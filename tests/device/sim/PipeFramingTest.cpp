// The message framing of the simulator channel, byte for byte against a
// scripted peer, and the reader's checks of what a peer announces.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "device/osal/PipeApiFraming.h"
#include "device/osal/SimJsonText.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A wide message of 'characters' characters (not zero) and its terminator.
Bytes WideMessage(size_t characters) {
    std::string text;
    for (size_t i = 0; i < characters; ++i) text += static_cast<char>('a' + i % 26);
    return SimJsonText::Widen(text);
}

// The peer: hands out scripted chunks, one per read, and records every
// write. A read with nothing left is the end of file.
class ScriptedPeer : public IPipeStream {
public:
    void Give(const Bytes& chunk) { m_chunks.push_back(chunk); }
    long ReadSome(uint8_t* buffer, size_t max, int32_t) override {
        if (m_chunks.empty()) return 0;
        Bytes& chunk = m_chunks.front();
        const size_t n = std::min(max, chunk.size());
        std::copy(chunk.begin(), chunk.begin() + n, buffer);
        m_reads.push_back(n);
        chunk.erase(chunk.begin(), chunk.begin() + n);
        if (chunk.empty()) m_chunks.pop_front();
        return static_cast<long>(n);
    }
    bool WriteAll(const uint8_t* bytes, size_t length, int32_t) override {
        if (m_failWrites) return false;
        m_writes.emplace_back(bytes, bytes + length);
        return true;
    }
    bool Flush() override {
        ++m_flushes;
        return !m_failFlush;
    }
    std::vector<Bytes> m_writes;
    std::vector<size_t> m_reads;
    std::deque<Bytes> m_chunks;
    int m_flushes = 0;
    bool m_failWrites = false;
    bool m_failFlush = false;
};

struct WireCase {
    const char* name;
    size_t characters;
    std::string header;
    std::vector<size_t> bodyWrites;  // sizes of the writes after the header
    uint64_t writerCount;
    uint64_t readerCount;
};

void PrintTo(const WireCase& c, std::ostream* out) { *out << c.name; }

class FramingWire : public ::testing::TestWithParam<WireCase> {};

// The writer's side: header, then the body in one write or in pieces with
// a zero character each, waiting for "ACK" after the header and each piece.
TEST_P(FramingWire, WriterSendsHeaderThenBodyOrPieces) {
    const WireCase& c = GetParam();
    const Bytes message = WideMessage(c.characters);
    ScriptedPeer peer;
    const bool pieces = c.characters * 4 > 4095;
    const size_t acks = pieces ? 1 + c.bodyWrites.size() : 1;
    for (size_t i = 0; i < acks; ++i) peer.Give(Text("ACK"));
    uint64_t count = 0;
    ASSERT_TRUE(PipeApiFraming::WriteFrame(peer, message.data(), message.size(), &count, 100));
    ASSERT_EQ(peer.m_writes.size(), 1 + c.bodyWrites.size());
    EXPECT_EQ(peer.m_writes[0], Text(c.header));
    Bytes body;
    for (size_t i = 0; i < c.bodyWrites.size(); ++i) {
        const Bytes& write = peer.m_writes[1 + i];
        EXPECT_EQ(write.size(), c.bodyWrites[i]) << "write " << i;
        if (pieces) {
            // Each piece ends in one zero character.
            ASSERT_GE(write.size(), 8u);
            EXPECT_EQ(Bytes(write.end() - 4, write.end()), Bytes(4, 0));
            body.insert(body.end(), write.begin(), write.end() - 4);
        } else {
            body.insert(body.end(), write.begin(), write.end());
        }
    }
    EXPECT_EQ(body, Bytes(message.begin(), message.end() - 4));
    EXPECT_EQ(count, c.writerCount);
    EXPECT_TRUE(peer.m_chunks.empty()) << "every ACK awaited";
}

// The reader's side of the same wire: it answers "ACK" after the header and
// after each piece, and gives back the message without its terminator.
TEST_P(FramingWire, ReaderTakesWhatTheWriterSends) {
    const WireCase& c = GetParam();
    const Bytes message = WideMessage(c.characters);
    ScriptedPeer peer;
    peer.Give(Text(c.header));
    size_t offset = 0;
    const bool pieces = c.characters * 4 > 4095;
    for (size_t size : c.bodyWrites) {
        Bytes chunk;
        const size_t payload = pieces ? size - 4 : size;
        chunk.assign(message.begin() + offset, message.begin() + offset + payload);
        if (pieces) chunk.insert(chunk.end(), 4, 0);
        offset += payload;
        peer.Give(chunk);
    }
    Bytes buffer(8192, 0xEE);
    uint64_t count = 0;
    ASSERT_TRUE(PipeApiFraming::ReadFrame(peer, buffer.data(), buffer.size(), &count, 100));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + message.size() - 4),
              Bytes(message.begin(), message.end() - 4));
    EXPECT_EQ(count, c.readerCount);
    const size_t expectedAcks = pieces ? 1 + c.bodyWrites.size() : 1;
    ASSERT_EQ(peer.m_writes.size(), expectedAcks);
    for (const Bytes& ack : peer.m_writes) EXPECT_EQ(ack, Text("ACK"));
    // The header was taken in one read of at most 20 bytes.
    EXPECT_EQ(peer.m_reads.front(), c.header.size());
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, FramingWire,
    ::testing::Values(
        // The farewell's text: "size=12", ACK, 12 bytes.
        WireCase{"Ack16", 3, "size=12", {12}, 16, 12},
        // 4096 bytes with the terminator: N = 4092, one write.
        WireCase{"Bytes4096", 1023, "size=4092", {4092}, 4096, 4092},
        // 4100 bytes: N = 4096, one piece of 1024 characters and a zero character.
        WireCase{"Bytes4100", 1024, "size=4096", {4100}, 4, 4100},
        // 1025 characters: pieces of 1024 and 1.
        WireCase{"Chars1025", 1025, "size=4100", {4100, 8}, 4, 4104},
        WireCase{"Chars2047", 2047, "size=8188", {4100, 4096}, 4, 8192}),
    [](const ::testing::TestParamInfo<WireCase>& info) { return info.param.name; });

struct HeaderCase {
    std::string header;
    uint64_t capacity;
    bool accepted;
    uint64_t announced;
};

// The number is read strictly and bounded by the reader's buffer before
// any body is read.
TEST(PipeFramingHeader, AcceptsOnlyADecimalCountThatFitsTheBuffer) {
    const HeaderCase cases[] = {
        {"size=12", 8192, true, 12},
        {"size=0", 8192, true, 0},
        {"size=8188", 8192, true, 8188},
        {"size=8192", 8192, false, 0},   // no room for the terminator
        {"size=13", 8192, false, 0},     // not whole characters
        {"size=", 8192, false, 0},
        {"size", 8192, false, 0},
        {"SIZE=12", 8192, false, 0},
        {"size=+12", 8192, false, 0},
        {"size=-4", 8192, false, 0},
        {"size=12 ", 8192, false, 0},
        {"size= 12", 8192, false, 0},
        {"size=0x10", 8192, false, 0},
        {"size=99999999999", ~0ull, false, 0},  // more digits than any count
        {"size=4294967296", 8192, false, 0},
        {"size=12", 3, false, 0},
        {std::string("size=1\0" "2", 8), 8192, false, 0},
    };
    for (const HeaderCase& c : cases) {
        uint64_t announced = 777;
        const bool accepted = PipeApiFraming::ParseHeader(
            reinterpret_cast<const uint8_t*>(c.header.data()), c.header.size(), c.capacity, announced);
        EXPECT_EQ(accepted, c.accepted) << c.header;
        if (c.accepted) {
            EXPECT_EQ(announced, c.announced) << c.header;
        }
    }
}

// What a peer sends that must fail the read without touching more than the
// buffer, and without an "ACK" where the header is refused.
TEST(PipeFramingReader, RefusesBrokenMessages) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        size_t acks;
    };
    const Bytes piece1024 = WideMessage(1024);  // 1024 characters and the zero character
    const Bytes noTerminator(4100, 'x');
    const std::vector<Case> cases = {
        {"nothing", {}, 0},
        {"short header", {Text("size")}, 0},
        {"over capacity", {Text("size=8192")}, 0},
        {"body cut short", {Text("size=16"), Bytes(8, 'a')}, 1},
        {"piece without terminator", {Text("size=8188"), noTerminator}, 1},
        {"piece longer than announced", {Text("size=4100"), piece1024, WideMessage(2)}, 2},
        {"empty piece", {Text("size=4096"), Bytes(4, 0)}, 1},
        {"pieces stop early", {Text("size=8188"), piece1024}, 2},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer;
        for (const Bytes& chunk : c.chunks) peer.Give(chunk);
        Bytes buffer(8192 + 16, 0xEE);
        uint64_t count = 0;
        EXPECT_FALSE(PipeApiFraming::ReadFrame(peer, buffer.data(), 8192, &count, 100)) << c.name;
        EXPECT_EQ(peer.m_writes.size(), c.acks) << c.name;
        for (size_t i = 8192; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << c.name;
    }
}

// The reader puts the message's zero character behind it in the buffer, so
// that a buffer nobody cleared reads back as the message alone; up to a
// message that fills the buffer to its last character, in one write or in
// pieces.
TEST(PipeFramingReader, TheMessageEndsWithItsZeroCharacterInAnUnclearedBuffer) {
    constexpr size_t kCapacity = 8192;
    for (const size_t characters : {size_t{3}, size_t{1023}, size_t{1024}, size_t{1500}, size_t{2047}}) {
        const Bytes message = WideMessage(characters);
        // What the writer puts on the wire, taken from the writer itself.
        ScriptedPeer writer;
        for (int i = 0; i < 4; ++i) writer.Give(Text("ACK"));
        ASSERT_TRUE(PipeApiFraming::WriteFrame(writer, message.data(), message.size(), nullptr, 100));
        ScriptedPeer reader;
        for (const Bytes& chunk : writer.m_writes) reader.Give(chunk);
        Bytes buffer(kCapacity + 16, 0xEE);
        ASSERT_TRUE(PipeApiFraming::ReadFrame(reader, buffer.data(), kCapacity, nullptr, 100)) << characters;
        const size_t body = message.size() - 4;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + body), Bytes(message.begin(), message.end() - 4))
            << characters;
        EXPECT_EQ(Bytes(buffer.begin() + body, buffer.begin() + body + 4), Bytes(4, 0)) << characters;
        EXPECT_EQ(SimJsonText::Narrow(buffer.data(), kCapacity).size(), characters);
        for (size_t i = kCapacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << characters;
    }
}

// A body that arrives in small reads is gathered until the announced length.
TEST(PipeFramingReader, GathersABodyFromManyReads) {
    const Bytes message = WideMessage(10);
    ScriptedPeer peer;
    peer.Give(Text("size=40"));
    for (size_t i = 0; i < 40; i += 3)
        peer.Give(Bytes(message.begin() + i, message.begin() + std::min<size_t>(i + 3, 40)));
    Bytes buffer(64, 0);
    uint64_t count = 0;
    ASSERT_TRUE(PipeApiFraming::ReadFrame(peer, buffer.data(), buffer.size(), &count, 100));
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(SimJsonText::Narrow(buffer.data(), buffer.size()), "abcdefghij");
}

// A peer that sends a byte now and then, each well within the time-out, for
// longer than the time-out: the waits it is given shrink with what is left of
// the message's time.
class DrippingPeer : public ScriptedPeer {
public:
    long ReadSome(uint8_t* buffer, size_t max, int32_t timeoutMs) override {
        m_timeouts.push_back(timeoutMs);
        if (m_timeouts.size() == 1) return ScriptedPeer::ReadSome(buffer, max, timeoutMs);  // the header
        if (timeoutMs >= 0 && timeoutMs < kDripMs) return -1;  // it would time out first
        std::this_thread::sleep_for(std::chrono::milliseconds(kDripMs));
        return ScriptedPeer::ReadSome(buffer, std::min<size_t>(max, 1), timeoutMs);
    }
    static constexpr int kDripMs = 20;
    std::vector<int32_t> m_timeouts;
};

// A message must arrive whole within its time-out, however its bytes are
// spread: a drip of seconds against 300 ms is given up within the
// 300 ms, in both the single-write and the piece form.
TEST(PipeFramingReader, AMessageArrivesWholeWithinItsTimeOutOrNotAtAll) {
    for (const size_t characters : {size_t{100}, size_t{1500}}) {
        const Bytes message = WideMessage(characters);
        DrippingPeer peer;
        const std::string header = "size=" + std::to_string(message.size() - 4);
        peer.Give(Text(header));
        // The body, or 600 bytes of the first piece: 8 s or 12 s of drip.
        peer.Give(Bytes(message.begin(), message.begin() + std::min<size_t>(600, message.size() - 4)));
        Bytes buffer(message.size() + 16, 0);
        uint64_t count = 0;
        EXPECT_FALSE(PipeApiFraming::ReadFrame(peer, buffer.data(), buffer.size(), &count, 300))
            << characters;
        EXPECT_EQ(peer.m_writes.size(), 1u) << characters << ": the header was taken";
        EXPECT_LT(peer.m_timeouts.size(), 300 / DrippingPeer::kDripMs + 3) << characters;
        // After the header (whose count adds its allowance) every wait gets less.
        for (size_t i = 2; i < peer.m_timeouts.size(); ++i)
            EXPECT_LE(peer.m_timeouts[i], peer.m_timeouts[i - 1]) << characters << " read " << i;
    }
}

TEST(PipeFramingWriter, RefusesMessagesThatAreNotWideText) {
    ScriptedPeer peer;
    const Bytes odd(10, 'a');
    EXPECT_FALSE(PipeApiFraming::WriteFrame(peer, odd.data(), odd.size(), nullptr, 100));
    EXPECT_FALSE(PipeApiFraming::WriteFrame(peer, odd.data(), 0, nullptr, 100));
    EXPECT_TRUE(peer.m_writes.empty());
    // No "ACK" after the header: the writer gives up without sending the body.
    const Bytes message = WideMessage(3);
    EXPECT_FALSE(PipeApiFraming::WriteFrame(peer, message.data(), message.size(), nullptr, 100));
    EXPECT_EQ(peer.m_writes.size(), 1u);
}

// A flush that fails (other than on a fifo, which has nothing to flush to)
// fails the message.
TEST(PipeFramingWriter, AFailedFlushFailsTheMessage) {
    ScriptedPeer peer;
    peer.m_failFlush = true;
    peer.Give(Text("ACK"));
    const Bytes message = WideMessage(3);
    EXPECT_FALSE(PipeApiFraming::WriteFrame(peer, message.data(), message.size(), nullptr, 100));
    EXPECT_EQ(peer.m_writes.size(), 1u) << "nothing after the header";
}

TEST(SimJsonTextWire, EachByteBecomesASignExtendedCharacter) {
    const Bytes wide = SimJsonText::Widen(std::string("A\xC3", 2));
    EXPECT_EQ(wide, (Bytes{'A', 0, 0, 0, 0xC3, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(SimJsonText::Narrow(wide.data(), wide.size()), std::string("A\xC3", 2));
    // Reading stops at the first zero character.
    const Bytes stops = {'x', 0, 0, 0, 0, 0, 0, 0, 'y', 0, 0, 0};
    EXPECT_EQ(SimJsonText::Narrow(stops.data(), stops.size()), "x");
}

TEST(SimJsonTextNumbers, DecimalTextsAreReadStrictly) {
    uint64_t u = 0;
    EXPECT_TRUE(SimJsonText::ParseDecimalU64("18446744073709551615", u));
    EXPECT_EQ(u, 18446744073709551615ull);
    for (const char* bad : {"", "18446744073709551616", "12a", " 1", "+1", "-1", "1.0"})
        EXPECT_FALSE(SimJsonText::ParseDecimalU64(bad, u)) << bad;
    int64_t i = 0;
    EXPECT_TRUE(SimJsonText::ParseDecimalI64("-9223372036854775808", i));
    EXPECT_EQ(i, INT64_MIN);
    EXPECT_FALSE(SimJsonText::ParseDecimalI64("9223372036854775808", i));
    EXPECT_FALSE(SimJsonText::ParseDecimalI64("-", i));
}

}  // namespace
