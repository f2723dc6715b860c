// Small decoders shared by the SATA- and NVMe-bridge protocols: blank-padded
// text fields and big-endian numbers as drives return them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// The text without its trailing blanks.
inline std::string TrimTrailingBlanks(std::string text) {
    const size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// A blank-padded text field: up to its first zero byte, trailing blanks removed.
inline std::string FieldText(const uint8_t* field, size_t width) {
    return TrimTrailingBlanks(std::string(reinterpret_cast<const char*>(field),
                                          std::find(field, field + width, 0) - field));
}

// Four bytes, most significant first.
inline uint32_t ReadBigEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}
