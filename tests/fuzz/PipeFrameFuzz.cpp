// Fuzz target: what a peer of the simulator channel sends, through the
// frame reader. The input is cut into the chunks the peer's reads return
// (a length code before each chunk), so that headers, bodies and pieces
// arrive split at every place. The reader must never write beyond its
// buffer, never report more than its capacity, and only succeed with a
// body whose characters all arrived.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/osal/PipeApiFraming.h"

namespace {

class ChunkedPeer : public IPipeStream {
public:
    ChunkedPeer(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    long ReadSome(uint8_t* buffer, size_t max, int32_t) override {
        if (m_pos >= m_size) return 0;
        // 1-127: that many bytes; 128-255: whole 64-byte blocks, to reach
        // past the 20-byte header and the 4100-byte pieces; 0: a time-out.
        const size_t code = m_data[m_pos++];
        if (code == 0) return -1;
        size_t chunk = code < 128 ? code : (code - 127) * 64;
        if (chunk > m_size - m_pos) chunk = m_size - m_pos;
        if (chunk > max) chunk = max;
        std::memcpy(buffer, m_data + m_pos, chunk);
        m_pos += chunk;
        return static_cast<long>(chunk);
    }
    bool WriteAll(const uint8_t*, size_t length, int32_t) override {
        if (length != 3) abort();  // the reader only ever answers "ACK"
        return true;
    }
    bool Flush() override { return true; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the reader's capacity.
    const uint64_t capacity = static_cast<uint64_t>(data[0]) * 64;
    constexpr size_t kGuard = 64;
    std::vector<uint8_t> buffer(capacity + kGuard, 0xA5);
    uint64_t count = 0xDEAD;
    ChunkedPeer peer(data + 1, size - 1);
    const bool ok = PipeApiFraming::ReadFrame(peer, buffer.data(), capacity, &count, 0);
    for (size_t i = capacity; i < buffer.size(); ++i)
        if (buffer[i] != 0xA5) abort();
    if (ok && (count > capacity || count % 4 != 0)) abort();
    return 0;
}
