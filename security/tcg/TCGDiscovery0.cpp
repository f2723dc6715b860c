#include "security/tcg/TCGDiscovery0.h"

#include "support/logging/LogMacros.h"

bool TCGDiscovery0::Walk(const uint8_t* buffer, size_t length, State& state) {
    if (buffer == nullptr || length < 4) return false;
    // bytes 0-3: length of the parameter data that follows this field
    const uint64_t stated = (static_cast<uint64_t>(buffer[0]) << 24) |
                            (static_cast<uint64_t>(buffer[1]) << 16) |
                            (static_cast<uint64_t>(buffer[2]) << 8) | buffer[3];
    uint64_t end = 4 + stated;
    if (end > length) end = length;

    // Descriptors from byte 48: feature code (2), version (1), length of
    // the data that follows (1), data.
    size_t offset = kHeaderSize;
    while (offset + 4 <= end) {
        const uint8_t* descriptor = buffer + offset;
        const uint16_t code = static_cast<uint16_t>((descriptor[0] << 8) | descriptor[1]);
        const size_t dataLength = descriptor[3];
        if (offset + 4 + dataLength > end) {
            RDSK_DEVLOG("TCGBase", LOG_ERROR,
                        "feature 0x" << std::hex << code << std::dec << " at " << offset
                                     << " runs past the " << end << " bytes of discovery data");
            break;
        }
        if (code == kFeatureLocking && dataLength >= 1) {
            // data byte 0: bit 1 LockingEnabled, bit 4 MBREnabled, bit 5 MBRDone
            const uint8_t bits = descriptor[4];
            state.lockingEnabled = (bits >> 1) & 1;
            state.mbrEnabled = (bits >> 4) & 1;
            state.mbrDone = (bits >> 5) & 1;
            state.lockingFeatureSeen = true;
        } else if (code == kFeatureOpal2 && dataLength >= 2) {
            // data bytes 0-1: base ComID
            state.baseComId = static_cast<uint16_t>((descriptor[4] << 8) | descriptor[5]);
            state.opal2 = true;
        }
        offset += 4 + dataLength;
    }
    return true;
}
