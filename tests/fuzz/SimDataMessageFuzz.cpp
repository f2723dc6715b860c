// Fuzz target: what a peer of the simulator channel sends as a SCSI
// command's data or result message, through the strict readers; and the
// input's bytes through the encoders and back. The readers must never write
// beyond the room they are given, and every encoded message must read back
// to the bytes it was made from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/osal/SimDataMessage.h"

namespace {

// Room beyond the stated capacity, filled with a guard value that must
// survive every read.
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xC3;

void CheckGuard(const std::vector<uint8_t>& buffer, size_t capacity) {
    for (size_t i = capacity; i < buffer.size(); ++i)
        if (buffer[i] != kGuardByte) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the count and the capacities; the rest is
    // the text, or the bytes of the round trip.
    const size_t count = data[0];
    const size_t capacity = data[1] % 64;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    std::vector<uint8_t> out(count + kGuard, kGuardByte);
    SimDataMessage::ReadData(text, out.data(), count);
    CheckGuard(out, count);

    std::vector<uint8_t> resultData(capacity + kGuard, kGuardByte);
    std::vector<uint8_t> resultSense(capacity / 2 + kGuard, kGuardByte);
    SimDataMessage::ResultCounts counts;
    if (SimDataMessage::ReadResult(text, count, resultData.data(), capacity, resultSense.data(),
                                   capacity / 2, counts) &&
        (counts.dataSize > count || counts.senseLength > 255))
        abort();
    CheckGuard(resultData, capacity);
    CheckGuard(resultSense, capacity / 2);

    // Round trips: the bytes as a data message, and split into data and
    // sense as a result message.
    const uint8_t* bytes = data + 2;
    const size_t length = size - 2;
    const std::string encoded = SimDataMessage::EncodeData(bytes, length);
    std::vector<uint8_t> back(length + 1, 0);
    if (!SimDataMessage::ReadData(encoded, back.data(), length) ||
        std::memcmp(back.data(), bytes, length) != 0)
        abort();

    const size_t senseLength = std::min<size_t>(data[1], length);
    const size_t dataLength = length - senseLength;
    const std::string result = SimDataMessage::EncodeResult(
        bytes, dataLength, bytes + dataLength, static_cast<uint8_t>(senseLength));
    std::vector<uint8_t> backData(dataLength + 1, 0);
    std::vector<uint8_t> backSense(senseLength + 1, 0);
    if (!SimDataMessage::ReadResult(result, dataLength, backData.data(), dataLength,
                                    backSense.data(), senseLength, counts) ||
        counts.dataSize != dataLength || counts.senseLength != senseLength ||
        std::memcmp(backData.data(), bytes, dataLength) != 0 ||
        std::memcmp(backSense.data(), bytes + dataLength, senseLength) != 0)
        abort();
    return 0;
}
