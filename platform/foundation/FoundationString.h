#pragma once

#include <memory>
#include <string>

// Our stand-in for the Foundation string object: an immutable Unicode text
// that hands out its UTF-8 form (which is also its file-system form).
class FoundationString {
public:
    explicit FoundationString(std::string utf8) : m_utf8(std::move(utf8)) {}

    const std::string& Utf8() const { return m_utf8; }

private:
    std::string m_utf8;
};

// Makes a new string object from every character of the wide text, read as
// UTF-32 (as the GUI toolkit's strings hold them). The caller owns the
// result. Like the platform's own constructor, a text holding a value that is
// no Unicode scalar (a surrogate or anything above U+10FFFF) gives no object.
std::unique_ptr<FoundationString> ToNSString(const std::wstring& text);

// The string's characters as a wide text (UTF-32 code units). A null string,
// or one whose bytes are no valid UTF-8, gives an empty text.
std::wstring FromNSString(const FoundationString* string);
