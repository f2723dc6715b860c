#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The one UTF-8 encoder of the program. Wide texts are read as UTF-32, one
// character per unit, as the GUI toolkit's and the platform's wide strings
// hold them.

// Whether a value is a Unicode scalar value: at most U+10FFFF and no
// surrogate half.
constexpr bool IsUnicodeScalar(uint32_t code) {
    return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// Appends the UTF-8 bytes of one value. A value that is no scalar value is
// written in the same bit pattern all the same (a surrogate half as three
// bytes, a value past U+10FFFF as the four bytes of its low 21 bits): callers
// that must refuse such values check IsUnicodeScalar first.
void AppendUtf8CodePoint(uint32_t code, std::string& out);

// The same bytes written into `bytes`; answers how many (1 to 4). For
// callers that keep the bytes out of a growing string, such as a secret's.
size_t EncodeUtf8CodePoint(uint32_t code, char (&bytes)[4]);

// What AppendUtf8Text does with a unit that is no Unicode scalar value.
enum class Utf8NonScalar {
    kWrite,   // write its bit pattern, as AppendUtf8CodePoint does
    kRefuse,  // stop there and refuse the text
};

// Appends the UTF-8 form of every unit of a wide text; true when the whole
// text was written. On a refusal the bytes of the units before the refused
// one stay appended: the caller drops them, and wipes them first when the
// text is a secret.
bool AppendUtf8Text(std::wstring_view text, std::string& out, Utf8NonScalar nonScalar);
