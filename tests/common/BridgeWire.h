#pragma once

// What the tests of the bridge commands compare on the wire: the data
// direction as the request to the user client carries it, and the USB-NVMe
// bridge's vendor CDB of one pass-through phase.

#include <cstdint>
#include <vector>

// Direction field of the request as the drive sees it.
constexpr uint8_t kWireNone = 0;
constexpr uint8_t kWireOut = 1;
constexpr uint8_t kWireIn = 2;

// The bridge CDB: role (EAh host sends, EBh host receives), 5Ah, phase, 0,
// NVMe data direction, zeros, the phase's length (big-endian), 0, 0.
inline std::vector<uint8_t> BridgeCdb(uint8_t role, uint8_t phase, uint8_t direction,
                                      uint32_t length) {
    return {role,
            0x5A,
            phase,
            0,
            direction,
            0,
            0,
            0,
            0,
            0,
            static_cast<uint8_t>(length >> 24),
            static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length),
            0,
            0};
}
