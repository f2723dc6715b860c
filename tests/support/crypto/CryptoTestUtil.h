/*
 * Converts between raw bytes, hex text and plain text for the crypto tests, and fills buffers from
 * a caller's seeded generator so that test data repeats from run to run.
 */
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Small helpers shared by the cryptography tests.

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    // Stops at the last full pair, so a trailing odd digit is dropped: "abc" gives the single byte
    // ab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string ToHex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

inline std::string ToHex(const Bytes& bytes) {
    return ToHex(bytes.data(), bytes.size());
}

inline Bytes FromText(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Deterministic bytes: failures reproduce from the seed.
inline Bytes SeededBytes(std::mt19937& rng, size_t size) {
    Bytes out(size);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}
