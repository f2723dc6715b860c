/*
 * Converts between UTF-32 wide text and UTF-8 string objects, all or nothing: one bad unit or byte
 * discards the whole result. ToNSString leaves the encoding to AppendUtf8Text, while FromNSString
 * decodes here, one sequence per pass.
 */
#include "platform/foundation/FoundationString.h"

#include <cstdint>

#include "platform/foundation/Utf8.h"

std::unique_ptr<FoundationString> ToNSString(const std::wstring& text) {
    std::string utf8;
    utf8.reserve(text.size());
    if (!AppendUtf8Text(text, utf8, Utf8NonScalar::kRefuse)) return nullptr;
    return std::make_unique<FoundationString>(std::move(utf8));
}

std::wstring FromNSString(const FoundationString* string) {
    if (string == nullptr) return std::wstring();
    const std::string& bytes = string->Utf8();
    std::wstring text;
    // Each character takes at least one byte, so the byte count is an upper bound.
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        size_t length;
        uint32_t code;
        // The smallest value that needs this length; C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        uint32_t minimum;
        if (lead < 0x80) {
            length = 1, code = lead, minimum = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        } else {
            return std::wstring();
        }
        // i is below the size here, so the subtraction cannot wrap.
        if (bytes.size() - i < length) return std::wstring();
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return std::wstring();
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no characters.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::wstring();
        text += static_cast<wchar_t>(code);
        i += length;
    }
    return text;
}
