/*
 * Converts between wide and narrow text through the C library, so results depend on the process
 * locale. Display conversions work in a fixed stack buffer and accept truncation. Path conversions
 * measure first, allocate exactly, then convert, and report failure instead of returning part of a
 * path.
 */
#include "support/text/TextConversion.h"

#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {
constexpr size_t kDisplayLimit = 255;
}

std::string ToNarrowString(const std::wstring& wide) {
    if (wide.size() > kDisplayLimit) return std::string();
    // One unit beyond the limit holds the terminator. With two-byte characters, 200 of them pass
    // the length test but only 127 fit, giving 254 bytes.
    char buffer[kDisplayLimit + 1] = {};
    // wcstombs stops before a character that would not fit whole.
    wcstombs(buffer, wide.c_str(), kDisplayLimit);
    buffer[kDisplayLimit] = '\0';
    return std::string(buffer);
}

std::wstring ToWideString(const std::string& narrow) {
    if (narrow.size() > kDisplayLimit) return std::wstring();
    wchar_t buffer[kDisplayLimit + 1] = {};
    mbstowcs(buffer, narrow.c_str(), kDisplayLimit);
    buffer[kDisplayLimit] = L'\0';
    return std::wstring(buffer);
}

bool ToNarrowPath(const std::wstring& wide, std::string& narrow) {
    narrow.clear();
    // A zero inside the text would silently end the path early.
    if (wide.find(L'\0') != std::wstring::npos) return false;
    std::mbstate_t state{};
    const wchar_t* source = wide.c_str();
    // A null destination only counts the bytes, terminator excluded; an empty path counts 0 and
    // succeeds.
    const size_t length = wcsrtombs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1)) return false;
    std::vector<char> buffer(length + 1, '\0');
    state = std::mbstate_t{};
    source = wide.c_str();
    // The second pass starts from a fresh state and must yield the measured count, or the output
    // stays empty.
    if (wcsrtombs(buffer.data(), &source, length + 1, &state) != length) return false;
    narrow.assign(buffer.data(), length);
    return true;
}

bool ToWidePath(const std::string& narrow, std::wstring& wide) {
    wide.clear();
    if (narrow.find('\0') != std::string::npos) return false;
    std::mbstate_t state{};
    const char* source = narrow.c_str();
    const size_t length = mbsrtowcs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1)) return false;
    std::vector<wchar_t> buffer(length + 1, L'\0');
    state = std::mbstate_t{};
    source = narrow.c_str();
    // The extra element takes the terminator, which the returned count leaves out.
    if (mbsrtowcs(buffer.data(), &source, length + 1, &state) != length) return false;
    wide.assign(buffer.data(), length);
    return true;
}
