/*
 * Sends fingerprint commands as JSON through ExecuteCommand and checks that a slot outside 0 to 3
 * is answered with an event on the page and leaves no recorded operation call.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/command/CommandTestSupport.h"
#include "tests/command/WxTestEnvironment.h"

namespace {

// Inserts `data` unquoted, so it must be valid JSON itself.
std::string Command(int commandId, const std::string& data) {
    return "{\"CommandDetails\":{\"CommandID\":" + std::to_string(commandId) +
           ",\"CommandData\":" + data + "}}";
}

// A fingerprint slot the drives do not have never reaches an operation.
TEST(SlotCommandTest, SlotsOutsideZeroToThreeAreRefusedBeforeTheOperation) {
    ScriptedBL bl{std::vector<DriveSpec>{DriveSpec()}};
    ASSERT_TRUE(bl.SetCurOprRDSKIdx(0));
    RecordingPage page;
    struct Case {
        std::string command;
        int requestCode;
    };
    // 256 would become slot 0 if it were cut to eight bits before the range check.
    const Case cases[] = {
        {Command(8, R"({"FPIndex":4})"), 14},
        {Command(8, R"({"FPIndex":-1})"), 14},
        {Command(8, R"({"FPIndex":256})"), 14},
        {Command(11, R"({"FPIndex":260,"FPName":""})"), 19},
        {Command(11, R"({"FPIndex":4,"FPName":"x"})"), 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const size_t before = page.Drain().size();
        // Even a refused slot makes ExecuteCommand answer true; the refusal arrives as one more
        // event.
        ASSERT_TRUE(bl.ExecuteCommand(c.command, RDSKEventDestination::Make(&page), {}));
        bl.Finish();
        const auto& received = page.Drain();
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back().id, c.requestCode);
        EXPECT_EQ(received.back().value, 0x0102);
    }
    EXPECT_TRUE(bl.Calls().empty());
    // The highest valid slot does get recorded, which gives the empty list above its meaning.
    ASSERT_TRUE(bl.ExecuteCommand(Command(8, R"({"FPIndex":3})"),
                                  RDSKEventDestination::Make(&page), {}));
    bl.Finish();
    EXPECT_EQ(bl.Calls(), std::vector<std::string>{"StartScan(0,3)"});
}

}  // namespace
