#pragma once

#include <cstdint>

// A 32-bit value at 'at', least significant byte first, as the fingerprint
// sensor's and the S-Area's blocks carry their numbers.
inline void PutLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
