#include "platform/foundation/Utf8.h"

static_assert(sizeof(wchar_t) == 4, "a wide unit holds a whole character (UTF-32)");

void AppendUtf8CodePoint(uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((code >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool AppendUtf8Text(std::wstring_view text, std::string& out, Utf8NonScalar nonScalar) {
    for (const wchar_t unit : text) {
        const uint32_t code = static_cast<uint32_t>(unit);
        if (nonScalar == Utf8NonScalar::kRefuse && !IsUnicodeScalar(code)) return false;
        AppendUtf8CodePoint(code, out);
    }
    return true;
}
