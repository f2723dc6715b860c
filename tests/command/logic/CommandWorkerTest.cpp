/*
 * Sends JSON command texts through ExecuteCommand of a scripted business logic and checks what
 * comes back. A test scripts an outcome per operation name and runs one command; the outcome then
 * returns as a request code and a result. CommandWorkerTest gives a page as destination and calls
 * Finish before it reads what arrived. ProgressTest gives the message thread instead, so its
 * handlers collect messages under a lock and the test waits on a condition variable. The last test
 * checks the percent arithmetic alone, with no worker.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "command/logic/CRDSKLogicThread.h"
#include "command/message/RDSK_MessageHandler.h"
#include "tests/command/CommandTestSupport.h"
#include "tests/command/WxTestEnvironment.h"
#include "tests/common/BoundedWait.h"
#include "tests/common/CapturingLogger.h"

namespace {

// The data goes in as it stands, unquoted and unchecked, so a case can pass something that is not
// an object, such as [1,2]. Command(9) gives {"CommandDetails":{"CommandID":9,"CommandData":{}}}.
std::string Command(int commandId, const std::string& data = "{}") {
    return "{\"CommandDetails\":{\"CommandID\":" + std::to_string(commandId) +
           ",\"CommandData\":" + data + "}}";
}

// Two drives; drive 0 is current.
class CommandWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DriveSpec second;
        second.bsdName = "disk5";
        m_bl = std::make_unique<ScriptedBL>(std::vector<DriveSpec>{DriveSpec(), second});
        // A fatal failure here makes gtest skip the test body, so no test starts with another
        // current drive than 0.
        ASSERT_TRUE(m_bl->SetCurOprRDSKIdx(0));
    }

    // Runs one command to its end and answers what the page received.
    std::vector<RecordingPage::Received> Run(const std::string& command) {
        // Drain is read as the list of everything received so far, so this count marks where the
        // command's own results begin. Finish has to come before the second Drain, or the result
        // could still be on its way.
        const size_t before = m_page.Drain().size();
        // EXPECT rather than ASSERT, since the fatal macros only compile in functions that return
        // void.
        EXPECT_TRUE(m_bl->ExecuteCommand(command, RDSKEventDestination::Make(&m_page), {}));
        m_bl->Finish();
        const std::vector<RecordingPage::Received>& all = m_page.Drain();
        return std::vector<RecordingPage::Received>(all.begin() + before, all.end());
    }
    // The one result of a command: (request code, result).
    std::pair<int, int> Result(const std::string& command) {
        std::vector<RecordingPage::Received> received = Run(command);
        EXPECT_EQ(received.size(), 1u) << command;
        // The count check above does not stop the function, and back() on an empty vector is
        // undefined; no case expects the pair -1, -1.
        if (received.empty()) return {-1, -1};
        return {received.back().id, received.back().value};
    }

    std::unique_ptr<ScriptedBL> m_bl;
    RecordingPage m_page;
};

// How an outcome becomes a request code and a result, command by command.
TEST_F(CommandWorkerTest, OutcomesAreDeliveredAsRequestCodeAndResult) {
    struct Case {
        const char* name;
        std::string operation;
        int32_t outcome;
        bool relink;
        std::string command;
        int requestCode;
        int result;
    };
    // A failed outcome goes into the high byte of the result, with 2 in the low byte: 10 is 0x0A
    // and gives 0x0A02. Outcomes 22, 23 and 25 have 1 in the low byte and request code 15 instead
    // of the command's own, so 22 gives 0x1601; outcome 12 moves the code to 22. Where no
    // operation exists the result is 0x1A02, and a member of the wrong type or range gives 0x0102.
    // 4294967296 is one more than 32 bits hold.
    const Case cases[] = {
        {"refresh, whatever it found", "", 0, false, Command(0), 5, 0},
        {"unlock refused", "Unlock", 10, false, Command(4, R"({"Password":"p"})"), 4, 0x0A02},
        {"unlock done", "Unlock", 0, false, Command(4, R"({"Password":"p"})"), 4, 0},
        {"registration re-linked", "Register", 0, true, Command(1, R"({"UserName":"u"})"), 3,
         0x3100},
        {"registration", "Register", 0, false, Command(1, R"({"UserName":"u"})"), 3, 0},
        {"registration relink failed", "Register", 14, true, Command(1), 3, 0x0E02},
        {"status ended for a drive scan", "FPStatus", 22, false, Command(9), 15, 0x1601},
        {"status ended by the sensor", "FPStatus", 25, false, Command(9), 15, 0x1901},
        {"status done", "FPStatus", 0, false, Command(9), 17, 0},
        {"status cancel failed", "FPStatus", 12, false, Command(9), 22, 0x0C02},
        {"scan ended, other command", "StartScan", 23, false, Command(8), 15, 0x1701},
        {"cancel failed, other command", "SecurityOff", 12, false,
         Command(3, R"({"Mode":32,"Password":"p"})"), 22, 0x0C02},
        {"security mode failed", "ChangePassword", 9, false, Command(3, R"({"Mode":128})"), 2,
         0x0902},
        {"bridge firmware done", "Image", 0, false, Command(5), 1, 0},
        {"drive firmware failed", "Image", 16, false, Command(6), 12, 0x1002},
        {"set fingerprint name", "SetFPInfo", 1, false, Command(11), 19, 0x0102},
        {"cancel fingerprint", "CancelFP", 0, false, Command(10), 21, 0},
        {"start scan", "StartScan", 0, false, Command(8), 14, 0},
        {"NVMe", "NVMe", 1, false, Command(15), 1, 0x0102},
        {"no operation for 2", "", 0, false, Command(2), 1, 0x1A02},
        {"no operation for 17", "", 0, false, Command(17), 1, 0x1A02},
        {"no operation for -1", "", 0, false, Command(-1), 1, 0x1A02},
        {"unknown security mode", "", 0, false, Command(3, R"({"Mode":80})"), 2, 0x1A02},
        {"mode not a multiple of 16", "", 0, false, Command(3, R"({"Mode":17})"), 2, 0x1A02},
        {"password of the wrong type", "", 0, false, Command(4, R"({"Password":5})"), 4, 0x0102},
        {"drive index of the wrong type", "", 0, false, Command(4, R"({"DiskNumber":"1"})"), 4,
         0x0102},
        {"slot beyond 32 bits", "", 0, false, Command(8, R"({"FPIndex":4294967296})"), 14, 0x0102},
        {"data not an object", "", 0, false, Command(0, "[1,2]"), 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one business logic, so an outcome left from the case before could decide
        // this one too.
        m_bl->outcomes.clear();
        if (!c.operation.empty()) m_bl->outcomes[c.operation] = c.outcome;
        m_bl->relink = c.relink;
        EXPECT_EQ(Result(c.command), std::make_pair(c.requestCode, c.result));
    }
}

TEST_F(CommandWorkerTest, EachCommandCallsItsOperationWithItsKeysInOrder) {
    struct Case {
        std::string command;
        std::string call;
    };
    // A call is recorded as the operation's name, the drive index and then the arguments. The
    // index is 0, the current drive from SetUp, unless DiskNumber names another; a null DiskNumber
    // counts as absent. Modes 48 and 192 reach the same operation, and mode 64 passes NewPassword,
    // not Password. CDW15 has the largest unsigned 32-bit value, which a signed 32-bit read could
    // not hold.
    const Case cases[] = {
        {Command(1, R"({"UserName":"ann","Password":"pw","timeout":30})"), "Register(0,ann,pw)"},
        {Command(3, R"({"Mode":16,"UserName":"bob","Password":"pw"})"), "ChangeName(0,bob,pw)"},
        {Command(3, R"({"Mode":32,"Password":"pw"})"), "SecurityOff(0,pw)"},
        {Command(3, R"({"Mode":48,"Password":"pw"})"), "ReadyToEnroll(0,pw)"},
        {Command(3, R"({"Mode":192,"Password":"pw"})"), "ReadyToEnroll(0,pw)"},
        {Command(3, R"({"Mode":64,"NewPassword":"np"})"), "SecurityOn(0,np)"},
        {Command(3, R"({"Mode":96,"Password":"pw"})"), "DeleteAllFP(0,pw)"},
        {Command(3, R"({"Mode":128,"Password":"pw","NewPassword":"np"})"),
         "ChangePassword(0,pw,np)"},
        {Command(4, R"({"Password":"pw","DiskNumber":1})"), "Unlock(1,pw)"},
        {Command(4, R"({"Password":"pw","DiskNumber":null})"), "Unlock(0,pw)"},
        {Command(5, R"({"Key":"a2V5","KeyLength":32,"FilePath":"/f"})"),
         "Image(0,5,a2V5,32,/f,none)"},
        {Command(6, R"({"Key":"k","KeyLength":32,"FilePath":"/f","ButtonIdx":1})"),
         "Image(0,6,k,32,/f,progress)"},
        {Command(7, R"({"FilePath":"/s"})"), "Image(0,7,,0,/s,progress)"},
        {Command(8, R"({"FPIndex":2})"), "StartScan(0,2)"},
        {Command(9), "FPStatus(0)"},
        {Command(10), "CancelFP(0)"},
        {Command(11, R"({"FPIndex":3,"FPName":"thumb"})"), "SetFPInfo(0,3,thumb)"},
        {Command(12), "Calibrate(0)"},
        {Command(13), "Touch(0)"},
        {Command(14), "COSVersion(0)"},
        {Command(15, R"({"DataIO":1,"DataSize":512,"FilePath":"/d","CDW0":6,"CDW1":1,)"
                     R"("CDW10":2,"CDW11":3,"CDW12":4,"CDW13":5,"CDW14":7,"CDW15":4294967295})"),
         "NVMe(0,1,512,/d,6,1,2,3,4,5,7,4294967295)"},
        {Command(16, R"({"FilePath":"/t"})"), "Telemetry(0,/t)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Result(c.command);
        ASSERT_FALSE(m_bl->Calls().empty());
        EXPECT_EQ(m_bl->Calls().back(), c.call);
    }
}

TEST_F(CommandWorkerTest, WithoutACurrentDriveTheOperationGetsAnIndexNoDriveHas) {
    // No drive has index 6, as there are two. The operation is still called, with 65535, the
    // highest value of a 16-bit index, and neither with 6 nor with drive 0 as a fallback.
    m_bl->SetCurOprRDSKIdx(6);
    Result(Command(4, R"({"Password":"pw"})"));
    EXPECT_EQ(m_bl->Calls().back(), "Unlock(65535,pw)");
}

TEST_F(CommandWorkerTest, FingerPrintStatusesRaiseEventsBeforeTheResult) {
    // Eight statuses lead to six events and then the result: each 8 becomes 16, four of the other
    // six become 18 and two raise nothing. The closing 17 is the result of command 9 itself.
    m_bl->fingerPrintStatuses = {8, 8, 3, 6, 7, 9, 65, 4};
    std::vector<RecordingPage::Received> received = Run(Command(9));
    std::vector<std::pair<int, int>> events;
    for (const auto& r : received) events.emplace_back(r.id, r.value);
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{
                          {16, 0}, {16, 0}, {18, 0}, {18, 0}, {18, 0}, {18, 0}, {17, 0}}));
}

TEST_F(CommandWorkerTest, NoPasswordUserNameOrKeyReachesTheLog) {
    ScopedCapturingLogger log;
    const std::string secrets[] = {"Pw-9f2a", "New-77c1", "Usr-3e5b", "S2V5LTQ0"};
    Result(Command(1, R"({"UserName":"Usr-3e5b","Password":"Pw-9f2a"})"));
    Result(Command(3, R"({"Mode":128,"Password":"Pw-9f2a","NewPassword":"New-77c1"})"));
    Result(Command(3, R"({"Mode":80,"Password":"Pw-9f2a"})"));
    Result(Command(4, R"({"Password":"Pw-9f2a"})"));
    Result(Command(5, R"({"Key":"S2V5LTQ0","KeyLength":32})"));
    // A password inside an array has the wrong type; the report of that must not quote the value.
    Result(Command(4, R"({"Password":["Pw-9f2a"]})"));
    // Shows that the commands were logged at all; on an empty log the checks after it would pass
    // for nothing.
    EXPECT_TRUE(log->Contains("Mode:128"));
    for (const std::string& secret : secrets) EXPECT_FALSE(log->ContainsSecret(secret)) << secret;
}

// Image updates sent through the message thread report the row's progress
// over all its files as message 10004.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_bus.Run());
        m_bus.RegisterMsgHandler(MSG_UPDATE_PROGRESS, [this](int32_t, std::string text) {
            Json::Value root;
            std::string errors;
            std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
            reader->parse(text.data(), text.data() + text.size(), &root, &errors);
            const Json::Value& data = root["CommandDetails"]["CommandData"];
            std::lock_guard<std::mutex> guard(m_lock);
            m_progress.emplace_back(data["ButtonIdx"].asInt(), data["Progress"].asInt());
            m_cond.notify_all();
            return 0;
        });
        m_bus.RegisterMsgHandler(MSG_BL_RESPONSE, [this](int32_t, std::string text) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_responses.push_back(text);
            m_cond.notify_all();
            return 0;
        });
    }
    std::vector<std::pair<int, int>> WaitForResponse() {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate is checked under the lock before any sleep, so a response that came before
        // the call is not missed. Progress is posted ahead of the result, so the list is complete
        // once a response is there.
        EXPECT_TRUE(WaitUntil(m_cond, lock, [this] { return !m_responses.empty(); }))
            << "no result reached the message thread";
        return m_progress;
    }

    // Destroyed in reverse: the worker ends before the loop it posts to,
    // and the loop before what its handlers write.
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<std::pair<int, int>> m_progress;
    std::vector<std::string> m_responses;
    RDSK_MessageHandler m_bus;
    ScriptedBL m_bl{{DriveSpec()}};
};

TEST_F(ProgressTest, SecondFileOfTwoAtHalfIsSeventyFivePercent) {
    // With two files and one remaining, the first is done: half of the second gives 50 + 25 = 75,
    // and its end gives 50 + 50 = 100.
    m_bl.progressToReport = {50, 100};
    ASSERT_TRUE(m_bl.ExecuteCommand(
        Command(6, R"({"ButtonIdx":3,"TotalCnt":2,"RemainCnt":1,"FilePath":"/f"})"), &m_bus));
    EXPECT_EQ(WaitForResponse(), (std::vector<std::pair<int, int>>{{3, 75}, {3, 100}}));
    // The result follows the progress, styled, with "ReqMsg" and "Result".
    Json::Value root;
    std::istringstream in(m_responses.front());
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
    EXPECT_EQ(root["CommandDetails"]["CommandData"]["ReqMsg"].asInt(), 12);
    EXPECT_EQ(root["CommandDetails"]["CommandData"]["Result"].asInt(), 0);
    EXPECT_NE(m_responses.front().find('\n'), std::string::npos);
}

TEST_F(ProgressTest, MissingOrWrongCountsAreClampedNotDividedByZero) {
    m_bl.progressToReport = {40};
    ASSERT_TRUE(m_bl.ExecuteCommand(Command(7, R"({"ButtonIdx":0})"), &m_bus));
    EXPECT_EQ(WaitForResponse(), (std::vector<std::pair<int, int>>{{0, 40}}));
}

TEST_F(ProgressTest, BridgeFirmwareReportsNoProgress) {
    m_bl.progressToReport = {50};
    ASSERT_TRUE(m_bl.ExecuteCommand(Command(5, R"({"TotalCnt":1,"RemainCnt":1})"), &m_bus));
    // An empty list means something only after the wait: any progress would have arrived before
    // the result.
    EXPECT_TRUE(WaitForResponse().empty());
}

TEST(OverallProgress, FilesOfARowAddUp) {
    struct Case {
        uint32_t percent;
        int32_t total, remain, expected;
    };
    // A total below 1 counts as 1, and the remaining count is held between 1 and the total. So 50,
    // 2, 7 acts as 50, 2, 2 and gives 25, while 50, 2, 0 acts as 50, 2, 1 and gives 75. Three
    // finished files give 99, not 100, since a third is 33 in whole percent.
    for (const Case& c : {Case{50, 2, 1, 75}, Case{0, 2, 2, 0}, Case{100, 2, 2, 50},
                          Case{100, 3, 1, 99}, Case{30, 1, 1, 30}, Case{50, 0, 0, 50},
                          Case{50, -4, 9, 50}, Case{50, 2, 0, 75}, Case{50, 2, 7, 25}}) {
        SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.remain));
        EXPECT_EQ(CRDSKLogicThread::OverallProgress(c.percent, c.total, c.remain), c.expected);
    }
}

}  // namespace
