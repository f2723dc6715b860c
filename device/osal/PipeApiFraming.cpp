#include "device/osal/PipeApiFraming.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace PipeApiFraming {

namespace {

constexpr char kSizePrefix[] = "size=";
constexpr size_t kSizePrefixLength = 5;
constexpr uint8_t kAck[3] = {'A', 'C', 'K'};
// Ten digits hold every count a reader could accept.
constexpr size_t kMaxDigits = 10;

// A long message gets this much more time than its time-out: one
// millisecond per this many bytes announced (about 1 MiB/s, far below what a
// fifo carries).
constexpr uint64_t kBytesPerExtraMs = 1024;

// The time a whole message may take: every read and write of it gets what
// is left, so that a peer sending a byte now and then cannot hold the channel
// longer than one message's time-out (and its length's allowance). Negative:
// without limit.
class Deadline {
public:
    void AllowFor(uint64_t announced) {
        m_end += std::chrono::milliseconds(static_cast<int64_t>(announced / kBytesPerExtraMs));
    }
    explicit Deadline(int32_t timeoutMs)
        : m_unlimited(timeoutMs < 0),
          m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)) {}
    // What is left, at least 0 (a last look without waiting).
    int32_t LeftMs() const {
        if (m_unlimited) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              m_end - std::chrono::steady_clock::now())
                              .count();
        return left > 0 ? static_cast<int32_t>(left) : 0;
    }
    bool Passed() const { return !m_unlimited && std::chrono::steady_clock::now() >= m_end; }

private:
    bool m_unlimited;
    std::chrono::steady_clock::time_point m_end;
};

// Reads exactly 'length' bytes unless the peer goes away or stops sending.
bool ReadExactly(IPipeStream& stream, uint8_t* buffer, size_t length, const Deadline& deadline) {
    size_t got = 0;
    while (got < length) {
        if (got > 0 && deadline.Passed()) return false;
        const long n = stream.ReadSome(buffer + got, length - got, deadline.LeftMs());
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool SendAck(IPipeStream& stream, const Deadline& deadline) {
    return stream.WriteAll(kAck, sizeof kAck, deadline.LeftMs()) && stream.Flush();
}

bool AwaitAck(IPipeStream& stream, const Deadline& deadline) {
    uint8_t ack[sizeof kAck];
    // The content is not examined: the peer's answer only paces the writer.
    return ReadExactly(stream, ack, sizeof ack, deadline);
}

bool IsZeroChar(const uint8_t* at) {
    return at[0] == 0 && at[1] == 0 && at[2] == 0 && at[3] == 0;
}

// One piece, read straight to where it belongs in the message ('room' bytes
// from there on are the reader's): its characters up to the zero character;
// their count in bytes goes to 'length'. Since the writer waits for "ACK"
// after each piece, nothing of the next piece can be in the stream.
bool ReadPiece(IPipeStream& stream, uint8_t* at, size_t room, size_t& length,
               const Deadline& deadline) {
    const size_t most = std::min(kPieceMaxBytes, room);
    size_t got = 0;
    for (;;) {
        if (got > 0 && deadline.Passed()) return false;
        const long n = stream.ReadSome(at + got, most - got, deadline.LeftMs());
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
        if (got % kCharSize == 0 && IsZeroChar(at + got - kCharSize)) break;
        // No terminator where one must be, or more than the message has left.
        if (got == most) return false;
    }
    length = got - kCharSize;
    return true;
}

}  // namespace

bool SpinBeforeSleep::ShouldSpin() {
    if (!m_enabled) return false;
    if (m_sleepsLeft == 0) return true;
    --m_sleepsLeft;
    return false;
}

void SpinBeforeSleep::SpinFound(bool found) {
    if (found) {
        m_backoff = 0;
        return;
    }
    if (m_backoff < kMaxSpinBackoff) ++m_backoff;
    m_sleepsLeft = (1 << m_backoff) - 1;
}

bool ParseHeader(const uint8_t* header, size_t length, uint64_t capacity, uint64_t& announced) {
    if (length <= kSizePrefixLength || length > kHeaderMax) return false;
    if (std::memcmp(header, kSizePrefix, kSizePrefixLength) != 0) return false;
    const size_t digits = length - kSizePrefixLength;
    if (digits > kMaxDigits) return false;
    uint64_t value = 0;
    for (size_t i = kSizePrefixLength; i < length; ++i) {
        if (header[i] < '0' || header[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(header[i] - '0');
    }
    if (value % kCharSize != 0) return false;
    // The message and its terminator must fit the reader's buffer.
    if (capacity < kCharSize || value > capacity - kCharSize) return false;
    announced = value;
    return true;
}

bool ReadFrame(IPipeStream& stream, uint8_t* buffer, uint64_t capacity, uint64_t* transferred,
               int32_t timeoutMs) {
    if (buffer == nullptr) return false;
    Deadline deadline(timeoutMs);
    // One read: the writer sends nothing more until it has our "ACK".
    uint8_t header[kHeaderMax];
    const long headerLength = stream.ReadSome(header, sizeof header, deadline.LeftMs());
    if (headerLength <= 0) return false;
    uint64_t announced = 0;
    if (!ParseHeader(header, static_cast<size_t>(headerLength), capacity, announced)) return false;
    deadline.AllowFor(announced);
    if (!SendAck(stream, deadline)) return false;

    if (announced <= kSingleWriteMax) {
        if (!ReadExactly(stream, buffer, static_cast<size_t>(announced), deadline)) return false;
        std::memset(buffer + announced, 0, kCharSize);
        if (transferred != nullptr) *transferred = announced;
        return true;
    }

    uint64_t received = 0;
    while (received < announced) {
        // The message's characters and its terminator fit the buffer: a piece
        // may take what is left of both, so that its own zero character lands
        // inside the buffer too.
        size_t length = 0;
        const size_t room = static_cast<size_t>(announced - received + kCharSize);
        if (!ReadPiece(stream, buffer + received, room, length, deadline)) return false;
        // An empty piece would never end the message.
        if (length == 0) return false;
        received += length;
        if (!SendAck(stream, deadline)) return false;
    }
    if (transferred != nullptr) *transferred = received + kCharSize;
    return true;
}

bool WriteFrame(IPipeStream& stream, const uint8_t* message, uint64_t length,
                uint64_t* transferred, int32_t timeoutMs) {
    if (message == nullptr || length < kCharSize || length % kCharSize != 0) return false;
    const uint64_t announced = length - kCharSize;
    Deadline deadline(timeoutMs);
    deadline.AllowFor(announced);
    const std::string header = kSizePrefix + std::to_string(announced);
    if (!stream.WriteAll(reinterpret_cast<const uint8_t*>(header.data()), header.size(),
                         deadline.LeftMs()) ||
        !stream.Flush() || !AwaitAck(stream, deadline))
        return false;

    if (announced <= kSingleWriteMax) {
        if (!stream.WriteAll(message, static_cast<size_t>(announced), deadline.LeftMs()) ||
            !stream.Flush())
            return false;
        if (transferred != nullptr) *transferred = announced + kCharSize;
        return true;
    }

    // One buffer for every piece: its characters and one zero character.
    uint8_t piece[kPieceMaxBytes];
    for (uint64_t offset = 0; offset < announced;) {
        const size_t bytes =
            static_cast<size_t>(std::min<uint64_t>(kPieceCharacters * kCharSize, announced - offset));
        std::memcpy(piece, message + offset, bytes);
        std::memset(piece + bytes, 0, kCharSize);
        if (!stream.WriteAll(piece, bytes + kCharSize, deadline.LeftMs()) || !stream.Flush() ||
            !AwaitAck(stream, deadline))
            return false;
        offset += bytes;
    }
    if (transferred != nullptr) *transferred = kCharSize;
    return true;
}

}  // namespace PipeApiFraming
