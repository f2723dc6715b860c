#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/FoundationString.h"

TEST(FoundationStringTest, ConvertsEveryCharacterToUtf8) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    const Case cases[] = {
        {L"", ""},
        {L"/Applications/A.app", "/Applications/A.app"},
        {std::wstring{0xE9}, "\xC3\xA9"},
        {std::wstring{0x20AC}, "\xE2\x82\xAC"},
        {std::wstring{0x1F4BE}, "\xF0\x9F\x92\xBE"},
        {std::wstring{0x10FFFF}, "\xF4\x8F\xBF\xBF"},
        // A zero inside the text is a character like any other.
        {std::wstring{L'a', 0, L'b'}, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        const auto text = ToNSString(c.wide);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->Utf8(), c.utf8);
    }
}

TEST(FoundationStringTest, ValuesThatAreNoCharacterGiveNoObject) {
    for (uint32_t bad : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
        std::wstring text = L"ab";
        text.push_back(static_cast<wchar_t>(bad));
        EXPECT_EQ(ToNSString(text), nullptr) << std::hex << bad;
    }
}
