// Reading a command text into its typed command: the passwords are taken out
// by a reader of our own before jsoncpp sees the text, and come out as
// jsoncpp itself would decode them (it is the reference here); the other
// members keep jsoncpp's types.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "command/logic/DriveCommand.h"

namespace {

// Takes members without the outer braces and puts them into command 4, a command that reads a
// password.
std::string Unlock(const std::string& data) {
    return R"({"CommandDetails":{"CommandID":4,"CommandData":{)" + data + "}}}";
}

// What jsoncpp reads at CommandDetails/CommandData/<member> of the text.
bool Reference(const std::string& text, const char* member, std::string& value) {
    Json::Value root;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr)) return false;
    } catch (const std::exception&) {
        return false;  // nested beyond its limit
    }
    const Json::Value& found = root["CommandDetails"]["CommandData"][member];
    // Null and absent members both come out as an empty text, since operator[] gives a null value
    // for a missing key.
    value = found.isString() ? found.asString() : std::string();
    return true;
}

std::string Plain(const WipingText& text) {
    // The size is passed along, so a zero byte inside the text would not cut the comparison short.
    return std::string(text.c_str(), text.size());
}

TEST(DriveCommandSecrets, PasswordsComeOutAsTheJsonParserDecodesThem) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"plain", Unlock(R"("Password":"correct horse")")},
        {"escapes", Unlock(R"("Password":"q\"b\\s\/t\b\f\n\r\t!")")},
        {"code points", Unlock(R"("Password":"\u00e9\u20AC\ud83d\ude00 x")")},
        {"raw UTF-8", Unlock("\"Password\":\"\xc3\xa9t\xc3\xa9\"")},
        {"structure in the value", Unlock(R"("Password":"a,b:{c}[d]\"e")")},
        {"escaped member name", Unlock(R"("Pass\u0077ord":"by another name")")},
        {"the last of two wins", Unlock(R"("Password":"first","Password":"second")")},
        {"one elsewhere is not the command's",
         R"({"CommandDetails":{"Other":{"Password":"other"},"CommandID":4,)"
         R"("CommandData":{"List":[{"Password":"listed"}],"Password":"the one"}}})"},
        {"comments around it",
         "{/* \"Password\":\"no\" */\"CommandDetails\":{\"CommandID\":4,// \"Password\":\"no\"\n"
         "\"CommandData\":{\"Password\" : \"commented\"}}}"},
        {"empty", Unlock(R"("Password":"")")},
        {"null", Unlock(R"("Password":null)")},
        {"absent", Unlock(R"("DiskNumber":1)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected;
        // Were the text unreadable to the reference, the comparison would be with an empty text
        // and prove nothing.
        ASSERT_TRUE(Reference(c.text, "Password", expected));
        DriveCommand command;
        ASSERT_TRUE(ParseDriveCommand(c.text, command));
        EXPECT_TRUE(command.hasId);
        EXPECT_EQ(command.commandId, 4);
        // Holds for a null and an absent password too; both only leave it empty.
        EXPECT_TRUE(command.dataValid);
        EXPECT_EQ(Plain(command.password), expected);
    }
}

TEST(DriveCommandSecrets, BothPasswordsOfAChangeAndTheOtherMembers) {
    const std::string text =
        R"({"CommandDetails":{"CommandID":3,"CommandData":{"DiskNumber":2,"Mode":128,)"
        R"("UserName":"Owner","Password":"old one","NewPassword":"new \"one\""}}})";
    DriveCommand command;
    ASSERT_TRUE(ParseDriveCommand(text, command));
    EXPECT_EQ(command.commandId, 3);
    EXPECT_TRUE(command.hasDisk);
    EXPECT_EQ(command.diskNumber, 2);
    EXPECT_EQ(command.mode, 128);
    EXPECT_EQ(command.userName, "Owner");
    EXPECT_EQ(Plain(command.password), "old one");
    EXPECT_EQ(Plain(command.newPassword), "new \"one\"");
    EXPECT_TRUE(command.dataValid);
    EXPECT_TRUE(command.text.empty()) << "a security command keeps no text";
}

// Texts the JSON parser refuses are refused here too, with no password kept.
TEST(DriveCommandSecrets, UnreadableTextsKeepNoPassword) {
    // The refusals come from an unknown escape, a high surrogate with no partner, a digit that is
    // not hexadecimal, a string without end, an outer object closed by a square bracket, and 2000
    // nested arrays, more than jsoncpp's default limit of 1000. In the fifth text the password is
    // already complete when the error comes, so it has to be dropped again.
    const std::string cases[] = {
        Unlock(R"("Password":"bad \x escape")"),
        Unlock(R"("Password":"\ud83d alone")"),
        Unlock(R"("Password":"\u12G4")"),
        R"({"CommandDetails":{"CommandID":4,"CommandData":{"Password":"never closed)",
        R"({"CommandDetails":{"CommandID":4,"CommandData":{"Password":"pw"}})"
        "]",
        std::string(2000, '[') + std::string(2000, ']'),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        std::string ignored;
        EXPECT_FALSE(Reference(text, "Password", ignored)) << "the reference reads it";
        DriveCommand command;
        EXPECT_FALSE(ParseDriveCommand(text, command));
        // The id stands before the error in the first five texts, yet a refused text leaves none
        // set.
        EXPECT_FALSE(command.hasId);
        EXPECT_TRUE(command.password.empty());
    }
}

// A member of another JSON type than the command reads fails the command;
// one the command does not read does not matter.
TEST(DriveCommandMembers, TypesAreCheckedForTheMembersTheCommandReads) {
    struct Case {
        const char* name;
        std::string text;
        bool hasId;
        bool diskValid;
        bool dataValid;
    };
    // Parsing succeeds for these texts, and the flags tell what was wrong. A bad DiskNumber clears
    // only diskValid, the other bad data members only dataValid. FPIndex as a text passes for
    // command 4, which does not read it, and fails for command 8, which does. An id given as "4"
    // is not converted to a number, and an id outside CommandDetails is not found.
    const Case cases[] = {
        {"password a number", Unlock(R"("Password":1234)"), true, true, false},
        {"password an object", Unlock(R"("Password":{"x":"y"})"), true, true, false},
        {"disk number a text", Unlock(R"("DiskNumber":"1","Password":"pw")"), true, false, true},
        {"unread member of another type", Unlock(R"("FPIndex":"x","Password":"pw")"), true, true,
         true},
        {"slot a text", R"({"CommandDetails":{"CommandID":8,"CommandData":{"FPIndex":"1"}}})", true,
         true, false},
        {"id a text", R"({"CommandDetails":{"CommandID":"4"}})", false, true, true},
        {"no details", R"({"CommandID":4})", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriveCommand command;
        ASSERT_TRUE(ParseDriveCommand(c.text, command));
        EXPECT_EQ(command.hasId, c.hasId);
        EXPECT_EQ(command.diskValid, c.diskValid);
        EXPECT_EQ(command.dataValid, c.dataValid);
    }
}

TEST(DriveCommandMembers, OnlyACommandOfTheOperationTableKeepsItsText) {
    const std::string operation = R"({"CommandDetails":{"CommandID":2,"CommandData":{"A":1}}})";
    DriveCommand command;
    ASSERT_TRUE(ParseDriveCommand(operation, command));
    // The text is kept unchanged, as the operation table is handed the text itself.
    EXPECT_EQ(command.text, operation);
    // A fresh command, so the empty text below is not one that the call before left or cleared.
    DriveCommand image;
    ASSERT_TRUE(ParseDriveCommand(
        R"({"CommandDetails":{"CommandID":6,"CommandData":{"ButtonIdx":3,"TotalCnt":2,)"
        R"("RemainCnt":1,"Key":"k","KeyLength":16,"FilePath":"/p","SerialNumber":"S1"}}})",
        image));
    EXPECT_TRUE(image.text.empty());
    EXPECT_EQ(image.buttonIdx, 3);
    EXPECT_EQ(image.keyLength, 16u);
    EXPECT_TRUE(image.hasSerial);
    EXPECT_EQ(image.serialNumber, "S1");
    EXPECT_EQ(image.filePath, "/p");
}

}  // namespace
