/*
 * Checks the conversion of wide text to a string object that gives UTF-8. A text in which each
 * value is a character gives an object, while a single value that is none gives a null pointer
 * instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/FoundationString.h"

TEST(FoundationStringTest, ConvertsEveryCharacterToUtf8) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    // Values above 0xFFFF in braces compile only where wchar_t has 32 bits; with 16 bits they
    // would be a narrowing error.
    const Case cases[] = {
        {L"", ""},
        {L"/Applications/A.app", "/Applications/A.app"},
        {std::wstring{0x7F}, "\x7F"},
        {std::wstring{0x80}, "\xC2\x80"},
        {std::wstring{0xE9}, "\xC3\xA9"},
        {std::wstring{0x7FF}, "\xDF\xBF"},
        {std::wstring{0x800}, "\xE0\xA0\x80"},
        {std::wstring{0x20AC}, "\xE2\x82\xAC"},
        {std::wstring{0xD7FF, 0xE000}, "\xED\x9F\xBF\xEE\x80\x80"},
        {std::wstring{0xFFFF}, "\xEF\xBF\xBF"},
        {std::wstring{0x10000}, "\xF0\x90\x80\x80"},
        {std::wstring{0x1F4BE}, "\xF0\x9F\x92\xBE"},
        {std::wstring{0x10FFFF}, "\xF4\x8F\xBF\xBF"},
        // A zero inside the text is a character like any other.
        {std::wstring{L'a', 0, L'b'}, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        const auto text = ToNSString(c.wide);
        // The empty text must give an object too, not a null pointer.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->Utf8(), c.utf8);
    }
}

TEST(FoundationStringTest, ValuesThatAreNoCharacterGiveNoObject) {
    for (uint32_t bad : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
        // The valid letters in front show that no partial text is returned.
        std::wstring text = L"ab";
        text.push_back(static_cast<wchar_t>(bad));
        EXPECT_EQ(ToNSString(text), nullptr) << std::hex << bad;
        EXPECT_EQ(ToNSString(std::wstring(1, static_cast<wchar_t>(bad))), nullptr)
            << std::hex << bad;
    }
    // A UTF-16 pair in a UTF-32 text is two surrogate halves, not one character.
    EXPECT_EQ(ToNSString(std::wstring{0xD83D, 0xDCBE}), nullptr);
}
