#pragma once

// Small helpers of the TCG tests: bytes written as hex text, and the token
// stream of a ComPacket.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace tcgtest {

// "F8 A8 00 ..." to bytes; blanks are ignored.
inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        for (size_t i = 0; i + 1 < word.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(word.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline std::vector<uint8_t> Text(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The token bytes of a ComPacket (its SubPacket payload, without padding).
inline std::vector<uint8_t> Tokens(const uint8_t* packet) {
    uint32_t length = Be32(packet + 52);
    return std::vector<uint8_t>(packet + 56, packet + 56 + length);
}

inline std::vector<uint8_t> Tokens(const std::vector<uint8_t>& packet) {
    return Tokens(packet.data());
}

// A ComPacket around a token stream, with the lengths filled in the way a
// drive would, padded to a multiple of 4 and then to 'size' bytes.
inline std::vector<uint8_t> Answer(const std::vector<uint8_t>& tokens, size_t size = 4096,
                                   uint32_t tsn = 0, uint32_t hsn = 0) {
    size_t total = 56 + tokens.size();
    while (total % 4) ++total;
    std::vector<uint8_t> a(total > size ? total : size, 0);
    auto put = [&a](size_t at, uint32_t v) {
        a[at] = uint8_t(v >> 24);
        a[at + 1] = uint8_t(v >> 16);
        a[at + 2] = uint8_t(v >> 8);
        a[at + 3] = uint8_t(v);
    };
    put(16, uint32_t(total - 20));
    put(20, tsn);
    put(24, hsn);
    put(40, uint32_t(total - 44));
    put(52, uint32_t(tokens.size()));
    for (size_t i = 0; i < tokens.size(); ++i) a[56 + i] = tokens[i];
    return a;
}

}  // namespace tcgtest
