#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/window/RDSKEntryPageText.h"

namespace {

std::string StyledUnlock(const std::string& password) {
    Json::Value root;
    root["CommandDetails"]["CommandID"] = 4;
    root["CommandDetails"]["CommandData"]["Password"] = password;
    root["CommandDetails"]["CommandData"]["timeout"] = 0;
    return Json::StyledWriter().write(root);
}

TEST(UnlockCommandText, SameTextAsTheStyledWriterForEveryPasswordCharacter) {
    std::string all;
    for (char c = '!'; c <= '~'; ++c) all += c;
    for (const std::string& password :
         {std::string("abcd"), std::string("pa\"ss\\w0rd"), all, std::string("/\\/\"\"")}) {
        SCOPED_TRACE(password);
        EXPECT_EQ(BuildUnlockCommandText(wxString::FromUTF8(password)), StyledUnlock(password));
    }
}

TEST(UnlockCommandText, OtherTextsParseBackToTheSamePassword) {
    const wxString unpaired(wxUniChar(0xD800));
    struct Case {
        wxString password;
        std::string expected;
    } cases[] = {
        {wxString::FromUTF8("gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x94\x91"),
         "gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x94\x91"},
        {"tab\there\x01", "tab\there\x01"},
        {"ok" + unpaired, ""},  // not a character: the password is sent empty
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Json::Value root;
        ASSERT_TRUE(Json::Reader().parse(BuildUnlockCommandText(c.password), root));
        EXPECT_EQ(root["CommandDetails"]["CommandData"]["Password"].asString(), c.expected);
        EXPECT_EQ(root["CommandDetails"]["CommandID"].asInt(), 4);
        EXPECT_EQ(root["CommandDetails"]["CommandData"]["timeout"].asInt(), 0);
    }
}

wxString Units(std::initializer_list<uint32_t> codes) {
    std::wstring text;
    for (uint32_t code : codes) text.push_back(static_cast<wchar_t>(code));
    return wxString(text);
}

// Each unit of the page's text and its UTF-8 bytes (the reference is Python's
// codec); texts holding a surrogate half or a value past U+10FFFF are refused.
struct Utf8Case {
    wxString text;
    std::string utf8;
    bool converts;
};

std::vector<Utf8Case> Utf8Cases() {
    return {
        {"", "", true},
        {"abc", "abc", true},
        {Units({0x7F, 0x80, 0x7FF}), "\x7F\xC2\x80\xDF\xBF", true},
        {Units({0x800, 0x20AC, 0xFFFF}), "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF", true},
        {Units({0x10000, 0x1F4BE, 0x10FFFF}), "\xF0\x90\x80\x80\xF0\x9F\x92\xBE\xF4\x8F\xBF\xBF",
         true},
        {Units({L'a', 0, L'b'}), std::string("a\0b", 3), true},
        {Units({L'a', 0xD800}), "", false},
        {Units({0xDBFF}), "", false},
        {Units({0xDC00, L'a'}), "", false},
        {Units({L'a', 0xDFFF}), "", false},
        {Units({0xD83D, 0xDCBE}), "", false},
        {Units({L'a', 0x110000}), "", false},
        {Units({0xFFFFFFFF}), "", false},
    };
}

TEST(EntryPageUtf8, AppendsTheUtf8FormOrRefusesLeavingTheTextAsItWas) {
    const std::vector<Utf8Case> cases = Utf8Cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        std::string out = "pre";
        EXPECT_EQ(AppendUtf8(cases[i].text, out), cases[i].converts);
        EXPECT_EQ(out, "pre" + cases[i].utf8);
    }
}

// The bytes of a refused text's characters before the bad one were written
// already: they are overwritten with zeros, so no part of the password is
// left in the buffer's memory past its end.
TEST(EntryPageUtf8, RefusedTextLeavesNoByteOfItsCharactersInTheBuffer) {
    std::string out(64, '#');
    out.resize(3);  // the bytes past the end keep their '#'
    const char* const buffer = out.data();
    EXPECT_FALSE(AppendUtf8(Units({L's', 0xE9, 0x20AC, 0x1F4BE, 0xD800, L'x'}), out));
    EXPECT_EQ(out, "###");
    ASSERT_EQ(out.data(), buffer);  // filled in place, not moved
    const size_t written = 1 + 2 + 3 + 4;
    for (size_t i = 3; i < 3 + written; ++i) EXPECT_EQ(buffer[i], '\0') << i;
    EXPECT_EQ(buffer[3 + written + 1], '#');  // past the terminator of the last append
}

// The whole command text for each case: a refused password is sent empty.
TEST(UnlockCommandText, ExactTextForEveryKindOfCharacter) {
    const std::string head =
        "{\n   \"CommandDetails\" : {\n      \"CommandData\" : {\n         \"Password\" : \"";
    const std::string tail =
        "\",\n         \"timeout\" : 0\n      },\n      \"CommandID\" : 4\n   }\n}\n";
    const std::vector<Utf8Case> cases = Utf8Cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        std::string escaped = cases[i].utf8;
        if (escaped == std::string("a\0b", 3)) escaped = "a\\u0000b";
        EXPECT_EQ(BuildUnlockCommandText(cases[i].text), head + escaped + tail);
    }
}

}  // namespace
