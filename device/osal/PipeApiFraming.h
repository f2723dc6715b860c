#pragma once

// The message framing both ends of the simulator channel speak, over any
// byte stream (the fifo pair in production, a scripted peer in tests and the
// fuzz target):
//
//   writer: "size=<N>"              N = message bytes without the terminator
//   reader: "ACK"
//   N <= 4095:  writer: N bytes
//   N >  4095:  writer: piece of <= 1024 characters + one zero character
//               reader: "ACK"        ... until N bytes have arrived
//
// Messages are wide text: 4-byte characters ending in one zero character.

#include <cstddef>
#include <cstdint>
#include <string>

class IPipeStream {
public:
    virtual ~IPipeStream() = default;
    // Reads what is there, at most 'max' bytes, waiting up to timeoutMs
    // (negative: without limit). Bytes read; 0 at end of file; -1 on error or time-out.
    virtual long ReadSome(uint8_t* buffer, size_t max, int32_t timeoutMs) = 0;
    // Writes all bytes; false on error (a vanished reader included).
    virtual bool WriteAll(const uint8_t* bytes, size_t length, int32_t timeoutMs) = 0;
    // Pushes written bytes to the device.
    virtual bool Flush() = 0;
};

namespace PipeApiFraming {

// Whether a reader waiting for the peer's next bytes first tries again for a
// short while (kSpinMicros) before it sleeps in the system. The peer answers
// each piece within microseconds when it has a core of its own, and a sleep
// and wake-up per piece cost more than the piece; on one core spinning only
// keeps the peer from running, so it never spins there, and on a busy
// machine a spin that found nothing is followed by 1, 3, 7 ... (at most
// 2^kMaxSpinBackoff - 1) waits that sleep at once.
class SpinBeforeSleep {
public:
    static constexpr long kSpinMicros = 20;
    static constexpr int kMaxSpinBackoff = 8;

    explicit SpinBeforeSleep(long onlineProcessors) : m_enabled(onlineProcessors > 1) {}
    // Whether this wait spins first.
    bool ShouldSpin();
    // What the spin gave: the peer's bytes in time, or nothing.
    void SpinFound(bool found);

private:
    bool m_enabled;
    int m_backoff = 0;
    int m_sleepsLeft = 0;
};

constexpr size_t kHeaderMax = 20;
constexpr uint64_t kSingleWriteMax = 4095;
constexpr uint64_t kPieceCharacters = 1024;
constexpr size_t kCharSize = 4;
// A piece: its characters and one zero character.
constexpr size_t kPieceMaxBytes = kPieceCharacters * kCharSize + kCharSize;

// The number a header announces, when the header is "size=" followed by
// decimal digits only and the number is a whole count of characters that
// fits the reader's capacity with a terminator behind it.
bool ParseHeader(const uint8_t* header, size_t length, uint64_t capacity, uint64_t& announced);

// Receives one message into buffer (capacity bytes), followed there by its
// zero character, so that the buffer need not be cleared beforehand;
// 'transferred' gets the count the channel reports. Nothing is written beyond
// the capacity. The
// whole message, header to last piece, must arrive within timeoutMs and one
// millisecond per KiB it announces (negative: without limit).
bool ReadFrame(IPipeStream& stream, uint8_t* buffer, uint64_t capacity, uint64_t* transferred,
               int32_t timeoutMs);

// Sends one message of 'length' bytes (terminator included), all of it within
// the same time as the reader allows.
bool WriteFrame(IPipeStream& stream, const uint8_t* message, uint64_t length,
                uint64_t* transferred, int32_t timeoutMs);

}  // namespace PipeApiFraming
