#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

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

}  // namespace
