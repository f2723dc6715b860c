/*
 * Checks the conversions between wide and UTF-8 text, where the string functions work within a
 * limit of 255 and answer excess input with an empty text, while the path functions have no such
 * limit and report failure through their return value.
 */
#include <gtest/gtest.h>

#include "support/text/TextConversion.h"

TEST(ToNarrowString, LimitsAt255Characters) {
    EXPECT_EQ(ToNarrowString(std::wstring(255, L'a')), std::string(255, 'a'));
    // One character above the limit empties the result instead of shortening it.
    EXPECT_EQ(ToNarrowString(std::wstring(256, L'a')), "");
    EXPECT_EQ(ToNarrowString(L""), "");
}

TEST(ToNarrowString, CutsAtTheLastWholeCharacterThatFits) {
    // 127 two-byte characters take 254 bytes; the 128th would need 256.
    const std::wstring wide(128, L'\u00e9');
    // 128 characters pass the limit on the input, but the output would exceed 255 bytes, so here
    // the result is shortened.
    const std::string narrow = ToNarrowString(wide);
    ASSERT_EQ(narrow.size(), 254u);
    EXPECT_EQ(ToWideString(narrow), std::wstring(127, L'\u00e9'));
}

TEST(ToWideString, LimitsAt255Bytes) {
    EXPECT_EQ(ToWideString(std::string(255, 'x')), std::wstring(255, L'x'));
    EXPECT_EQ(ToWideString(std::string(256, 'x')), L"");
}

TEST(TextConversion, NonAsciiRoundTrip) {
    const std::wstring wide = L"Gr\u00fc\u00dfe \u65e5\u672c \U0001F512";
    const std::string narrow = ToNarrowString(wide);
    EXPECT_EQ(narrow, "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x92");
    EXPECT_EQ(ToWideString(narrow), wide);
}

TEST(PathConversion, LongPathsAreNeverCut) {
    const std::wstring wide = L"/data/" + std::wstring(400, L'\u00e4');
    std::string narrow;
    ASSERT_TRUE(ToNarrowPath(wide, narrow));
    // Six bytes for "/data/" and two for each of the 400 letters.
    EXPECT_EQ(narrow.size(), 6u + 800u);
    std::wstring back;
    ASSERT_TRUE(ToWidePath(narrow, back));
    EXPECT_EQ(back, wide);
}

TEST(PathConversion, FailsOnWhatDoesNotConvert) {
    std::string narrow = "stale";
    // 0xD800 is half of a surrogate pair and has no UTF-8 form. The stale output must be cleared,
    // so a caller cannot go on with an old path.
    EXPECT_FALSE(ToNarrowPath(std::wstring(L"bad") + wchar_t(0xD800) + L"name", narrow));
    EXPECT_TRUE(narrow.empty());
    std::wstring wide = L"stale";
    EXPECT_FALSE(ToWidePath("bad\xff\xfename", wide));
    EXPECT_TRUE(wide.empty());
    // A zero inside a path would end it early in system calls, naming a different file.
    EXPECT_FALSE(ToNarrowPath(std::wstring(L"a\0b", 3), narrow));
}
