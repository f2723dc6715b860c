/*
 * Encodes UTF-8 in layers: EncodeUtf8CodePoint picks the length and makes the bytes,
 * AppendUtf8CodePoint adds them to a string, and AppendUtf8Text repeats that for a text. Only the
 * last can refuse a value.
 */
#include "platform/foundation/Utf8.h"

static_assert(sizeof(wchar_t) == 4, "a wide unit holds a whole character (UTF-32)");

size_t EncodeUtf8CodePoint(uint32_t code, char (&bytes)[4]) {
    if (code < 0x80) {
        bytes[0] = static_cast<char>(code);
        return 1;
    }
    // Two bytes carry 5 + 6 = 11 bits, hence the limit; 0xE9 becomes C3 A9.
    if (code < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (code >> 6));
        bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (code >> 12));
        bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    // The mask keeps bits above the 21st from spilling into the lead byte's length marker.
    bytes[0] = static_cast<char>(0xF0 | ((code >> 18) & 0x07));
    bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

void AppendUtf8CodePoint(uint32_t code, std::string& out) {
    char bytes[4];
    out.append(bytes, EncodeUtf8CodePoint(code, bytes));
}

bool AppendUtf8Text(std::wstring_view text, std::string& out, Utf8NonScalar nonScalar) {
    for (const wchar_t unit : text) {
        // A negative wchar_t turns into a huge unsigned value, which IsUnicodeScalar rejects.
        const uint32_t code = static_cast<uint32_t>(unit);
        if (nonScalar == Utf8NonScalar::kRefuse && !IsUnicodeScalar(code)) return false;
        AppendUtf8CodePoint(code, out);
    }
    return true;
}
