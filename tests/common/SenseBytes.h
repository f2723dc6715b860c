#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

// A 32-byte sense buffer, zero but for the given (offset, value) bytes.
inline std::vector<uint8_t> Sense32(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    std::vector<uint8_t> sense(32, 0);
    for (const auto& b : bytes) sense[b.first] = b.second;
    return sense;
}
