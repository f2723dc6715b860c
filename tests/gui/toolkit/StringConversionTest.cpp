/*
 * Checks that wide text converted to a FoundationString and back is unchanged, and that text with
 * no valid encoding gives null one way and an empty string the other.
 */
#include <gtest/gtest.h>
#include <wx/string.h>

#include <memory>

#include "platform/foundation/FoundationString.h"

namespace {

wxString RoundTrip(const wxString& text) {
    const std::unique_ptr<FoundationString> platform = ToNSString(text.ToStdWstring());
    // FromNSString turns null into empty text, so without this marker a failed conversion of L""
    // would pass as a match.
    if (platform == nullptr) return "<null>";
    return wxString(FromNSString(platform.get()));
}

// Wide strings hold one UTF-32 code unit per character, emoji included.
TEST(StringConversion, WideTextsSurviveTheRoundTrip) {
    const wchar_t* const texts[] = {
        L"", L"plain",
        L"\U0001F600",                                        // one code unit outside the BMP
        L"/Users/J\u00FCrgen/\uC0AC\uC9C4/\u5199\u771F.png",  // a path with non-ASCII folders
    };
    for (const wchar_t* text : texts) {
        const wxString original(text);
        EXPECT_EQ(original, RoundTrip(original));
    }
    // Holds only where wchar_t is 32 bits wide; with 16 bits the emoji would take two units.
    EXPECT_EQ(1u, wxString(L"\U0001F600").length());
}

TEST(StringConversion, EmptyTextGivesAnEmptyObject) {
    const std::unique_ptr<FoundationString> empty = ToNSString(L"");
    // Stops the test here on null, before the dereference below.
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ("", empty->Utf8());
}

TEST(StringConversion, NoCharacterGivesNothing) {
    // 0xD800 is a surrogate and 0x110000 is one past the last code point, so neither is a
    // character.
    EXPECT_EQ(nullptr, ToNSString(std::wstring(1, wchar_t(0xD800))));
    EXPECT_EQ(nullptr, ToNSString(std::wstring(1, wchar_t(0x110000))));
    EXPECT_EQ(L"", FromNSString(nullptr));
    const char* const malformed[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                     "a\x80"};
    for (const char* bytes : malformed) {
        const FoundationString string(bytes);
        // One bad byte voids the whole text: "a\x80" gives L"", not L"a".
        EXPECT_EQ(L"", FromNSString(&string)) << bytes;
    }
}

}  // namespace
