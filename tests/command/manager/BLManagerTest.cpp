/*
 * Tests BLManager from the outside, with a scripted drive logic and a fake update side put in its
 * place through factories. Commands go in as JSON text; what comes out is checked as return
 * values, as events recorded by a page, or as entries in a journal that the fakes write in call
 * order. Messages for the update side travel over a bus served by another thread, so a test posts
 * them, calls Settle, and then reads the page. The fixture must install both factories before the
 * instance is created, and it releases the instance before it clears them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "command/manager/BLManager.h"
#include "tests/command/CommandTestSupport.h"
#include "tests/command/WxTestEnvironment.h"
#include "tests/common/BoundedWait.h"
#include "tests/common/CapturingLogger.h"

namespace {

// The data is pasted in unquoted, so it has to be valid JSON itself. Command(4) gives
// {"CommandDetails":{"CommandID":4,"CommandData":{}}}.
std::string Command(int commandId, const std::string& data = "{}") {
    return "{\"CommandDetails\":{\"CommandID\":" + std::to_string(commandId) +
           ",\"CommandData\":" + data + "}}";
}

// Same envelope without a CommandID, because a bus message carries its id as a separate argument
// of PostMsg or SendMsg.
std::string Message(const std::string& data) {
    return "{\"CommandDetails\":{\"CommandData\":" + data + "}}";
}

// Shared journal of what the fakes were asked, in order.
struct Journal {
    // Needed because entries can be added on a releasing thread while the test thread polls them.
    std::mutex lock;
    std::vector<std::string> entries;
    void Add(const std::string& entry) {
        std::lock_guard<std::mutex> guard(lock);
        entries.push_back(entry);
    }
    // Returns a copy made under the lock, so a caller can compare it while another thread goes on
    // adding.
    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> guard(lock);
        return entries;
    }
};

class FakeUpdateSide : public BLUpdateSide {
public:
    FakeUpdateSide(Journal& journal, RDSK_MessageHandler* bus)
        : messages(bus), m_journal(journal) {}

    // Bus handed over by the manager and not owned here. Tests use it to speak as the update side
    // would.
    RDSK_MessageHandler* messages;
    bool answer = true;
    // Runs inside DeleteDownloadThread, after the journal entry, which lets a test act in the
    // middle of a release. Empty means nothing extra happens.
    std::function<void()> onDeleteDownloadThread;

    void ResetUpdateCheck() override { m_journal.Add("ResetUpdateCheck"); }
    bool StartUpdateCheck() override {
        m_journal.Add("StartUpdateCheck");
        return answer;
    }
    bool DownloadAndUpdateExecute(int32_t row) override {
        m_journal.Add("Download " + std::to_string(row));
        return answer;
    }
    bool CancelDownload() override {
        m_journal.Add("CancelDownload");
        return answer;
    }
    void SetLanguage(RDSKLanguage language) override {
        m_journal.Add("Language " + std::to_string(language));
    }
    void DeleteDownloadThread() override {
        m_journal.Add("DeleteDownloadThread");
        if (onDeleteDownloadThread) onDeleteDownloadThread();
    }
    bool IsUpdateInProgress() override { return true; }
    int32_t GetTotalUpdateItemCount() override { return 3; }
    std::wstring GetSWUpdateItemPath() override { return L"/tmp/app_Mac.pkg"; }
    bool IsAutoUpdateCheckEnabled() override { return true; }
    void SetAutoUpdateCheck(bool enabled) override {
        m_journal.Add(std::string("AutoCheck ") + (enabled ? "on" : "off"));
    }
    // Writes to the journal while being destroyed, so the journal has to outlive the manager that
    // owns this object.
    ~FakeUpdateSide() override { m_journal.Add("~UpdateSide"); }

private:
    Journal& m_journal;
};

class BLManagerTest : public ::testing::Test {
protected:
    // The instance takes its logic and update side from the factories as it is created, so both
    // are set first and GetInstance comes last.
    void SetUp() override {
        BLManager::SetLogicFactoryForTesting([this] {
            DriveSpec second;
            second.fingerPrints = 4;
            auto logic = std::make_unique<ScriptedBL>(std::vector<DriveSpec>{DriveSpec(), second});
            // Ownership leaves with the return, so the raw pointer is kept here for scripting. It
            // dangles once the instance is released.
            m_logic = logic.get();
            logic->onDestroy = [this] { m_journal.Add("~CRDSKBL"); };
            return logic;
        });
        BLManager::SetUpdateSideFactory([this](RDSK_MessageHandler* messages) {
            auto update = std::make_unique<FakeUpdateSide>(m_journal, messages);
            m_update = update.get();
            return update;
        });
        m_manager = BLManager::GetInstance();
    }
    // Release comes first because the fakes' destructors still write to this fixture's journal.
    // The factories capture this fixture, so they are removed before it goes away. Some tests have
    // already released the instance, and then ReleaseInstance runs here a second time.
    void TearDown() override {
        BLManager::ReleaseInstance();
        BLManager::SetLogicFactoryForTesting(nullptr);
        BLManager::SetUpdateSideFactory(nullptr);
    }

    // Lets the message thread handle everything posted so far: a message
    // posted now is handled after them, and its handler tells us so.
    void Settle() {
        std::promise<void> done;
        // Static, so ids keep growing across tests: 900000, then 900001. Earlier handlers refer to
        // promises that no longer exist, and a fresh id keeps a later post from reaching them.
        static std::atomic<int32_t> nextId{900000};
        const int32_t id = nextId++;
        m_update->messages->RegisterMsgHandler(id, [&done](int32_t, std::string) {
            done.set_value();
            return 0;
        });
        m_update->messages->PostMsg(id, "");
        // The wait is bounded so that a stuck message thread fails the test instead of hanging the
        // run.
        EXPECT_EQ(done.get_future().wait_for(kBoundedWait), std::future_status::ready)
            << "the message thread did not come round";
    }

    Journal m_journal;
    ScriptedBL* m_logic = nullptr;
    FakeUpdateSide* m_update = nullptr;
    BLManager* m_manager = nullptr;
    RecordingPage m_page;
};

TEST_F(BLManagerTest, GetInstanceAnswersTheOneInstance) {
    EXPECT_EQ(BLManager::GetInstance(), m_manager);
}

TEST_F(BLManagerTest, ATextWithoutAnIntegerCommandIdIsRefusedAndReachesNoWorker) {
    ScopedCapturingLogger log;
    // Each text breaks at a different step: unparsable text, no CommandDetails, an array as root,
    // no CommandID, an id given as a string, a fractional id, and CommandDetails that is not an
    // object.
    for (const std::string& text : {std::string("not json"), std::string("{}"), std::string("[]"),
                                    std::string(R"({"CommandDetails":{}})"),
                                    std::string(R"({"CommandDetails":{"CommandID":"0"}})"),
                                    std::string(R"({"CommandDetails":{"CommandID":1.5}})"),
                                    std::string(R"({"CommandDetails":7})")}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(m_manager->SendCommand(text, RDSKEventDestination::Make(&m_page)));
    }
    EXPECT_TRUE(log->Contains("Command refused: no integer CommandID"));
    m_logic->Finish();
    EXPECT_TRUE(m_logic->Calls().empty());
    EXPECT_TRUE(m_page.Drain().empty());
}

TEST_F(BLManagerTest, ADriveCommandIsAnsweredByOneEventAtItsPage) {
    ScopedCapturingLogger log;
    m_logic->outcomes["Unlock"] = 10;
    ASSERT_TRUE(m_manager->SendCommand(Command(4, R"({"Password":"Secret-81"})"),
                                       RDSKEventDestination::Make(&m_page)));
    // SendCommand returns while the command may still be running, so the logic has to finish
    // before the page is read.
    m_logic->Finish();
    ASSERT_EQ(m_page.Drain().size(), 1u);
    EXPECT_EQ(m_page.Drain()[0].id, 4);
    // The scripted outcome 10 is 0x0A and lands in the byte above the low one: 10 * 256 + 2 =
    // 0x0A02.
    EXPECT_EQ(m_page.Drain()[0].value, 0x0A02);
    EXPECT_TRUE(log->Contains("Command 4"));
    EXPECT_FALSE(log->ContainsSecret("Secret-81"));
}

// These commands report through the return value, which mirrors the update side's answer, so no
// page is given. One 50001 makes two calls, the reset before the start, and ButtonIdx 2 arrives as
// "Download 2".
TEST_F(BLManagerTest, UpdateCommandsGoToTheUpdateHandler) {
    m_update->answer = false;
    EXPECT_FALSE(m_manager->SendCommand(Command(50001), nullptr));
    m_update->answer = true;
    EXPECT_TRUE(m_manager->SendCommand(Command(50002, R"({"ButtonIdx":2})"), nullptr));
    EXPECT_TRUE(m_manager->SendCommand(Command(50004), nullptr));
    m_manager->SetLanguage(RDSK_LANG_UNDETERMINED);
    m_manager->SetAutoUpdateCheck(false);
    EXPECT_EQ(m_journal.Entries(),
              (std::vector<std::string>{
                  "ResetUpdateCheck", "StartUpdateCheck", "Download 2", "CancelDownload",
                  "Language " + std::to_string(RDSK_LANG_UNDETERMINED), "AutoCheck off"}));
    EXPECT_TRUE(m_logic->Calls().empty());
    EXPECT_TRUE(m_manager->IsUpdateInProgress());
    EXPECT_EQ(m_manager->GetTotalUpdateItemCount(), 3);
    EXPECT_EQ(m_manager->GetSWUpdateItemPath(), L"/tmp/app_Mac.pkg");
}

TEST_F(BLManagerTest, WithoutAnUpdateHandlerUpdateCommandsAnswerFalse) {
    // The update side is chosen when the instance is created, so clearing the factory takes effect
    // only on a new instance. The fake died with the old one, hence the null pointer below.
    BLManager::ReleaseInstance();
    BLManager::SetUpdateSideFactory(nullptr);
    m_manager = BLManager::GetInstance();
    m_update = nullptr;
    EXPECT_FALSE(m_manager->SendCommand(Command(50001), nullptr));
    // The fake would have answered true, so false shows that the manager falls back to its own
    // default.
    EXPECT_FALSE(m_manager->IsAutoUpdateCheckEnabled());
    EXPECT_EQ(m_manager->GetSWUpdateItemPath(), L"");
}

TEST_F(BLManagerTest, UpdateMessagesBecomeEventsWithTranslatedCodes) {
    ScopedCapturingLogger log;
    m_manager->RegisterEventWindow(RDSKEventDestination::Make(&m_page));
    struct Case {
        int32_t message;
        std::string data;
        int eventId;
        bool hasData;
        int32_t row;
        int32_t value;
    };
    // Results are translated, e.g. 40005 in message 10002 becomes 30008 in event 10. Messages
    // 10003 and 10004 deliver Progress instead, so 75 wins over Result 40001. The unknown result
    // 12345 still produces event 11, but without data and with row 0 despite ButtonIdx 1. Fields
    // of the wrong type count as absent: "x" and "40004" give row 0 and 30007, not 30005.
    const Case cases[] = {
        {10002, R"({"Result":0})", 10, true, 0, 30007},
        {10002, R"({"Result":40005})", 10, true, 0, 30008},
        {10002, R"({"Result":40006})", 10, true, 0, 30009},
        {10002, R"({"Result":40007})", 10, true, 0, 30010},
        {10003, R"({"ButtonIdx":1,"Progress":42})", 8, true, 1, 42},
        {10004, R"({"ButtonIdx":2,"Progress":75,"Result":40001})", 6, true, 2, 75},
        {10005, R"({"ButtonIdx":3,"Result":40001})", 11, true, 3, 30002},
        {10005, R"({"ButtonIdx":3,"Result":40002})", 11, true, 3, 30003},
        {10007, R"({"ButtonIdx":4,"Result":40003})", 7, true, 4, 30004},
        {10007, R"({"ButtonIdx":4,"Result":40004})", 7, true, 4, 30005},
        {10008, R"({"ButtonIdx":5,"Result":40002})", 9, true, 5, 30003},
        {10005, R"({"ButtonIdx":1,"Result":12345})", 11, false, 0, 0},
        {10007, R"({"ButtonIdx":"x","Result":"40004"})", 7, true, 0, 30007},
    };
    for (const Case& c : cases) m_update->messages->PostMsg(c.message, Message(c.data));
    // Has no event of its own, so the count below must still equal the number of cases.
    m_update->messages->PostMsg(10006, Message(R"({"Result":0})"));
    Settle();
    const auto& received = m_page.Drain();
    // Asserted rather than expected, because the loop indexes both lists in step and relies on
    // events arriving in posting order.
    ASSERT_EQ(received.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].message);
        EXPECT_EQ(received[i].id, cases[i].eventId);
        EXPECT_EQ(received[i].hasData, cases[i].hasData);
        EXPECT_EQ(received[i].buttonIdx, cases[i].row);
        EXPECT_EQ(received[i].dataValue, cases[i].value);
    }
    EXPECT_TRUE(log->Contains("Not supported result"));
    EXPECT_TRUE(log->Contains("Not supported command"));
}

TEST_F(BLManagerTest, AMessageOutsideTheUpdateRangePostsNothing) {
    ScopedCapturingLogger log;
    m_manager->RegisterEventWindow(RDSKEventDestination::Make(&m_page));
    // 10001 and 10009 lie just outside the handled ids, 10006 is a gap between them. The call is
    // made directly and not over the bus, so no Settle is needed.
    for (int32_t id : {10001, 10006, 10009, 20003})
        EXPECT_EQ(m_manager->SendEVTMessage(id, Message(R"({"Result":0})")), 0);
    EXPECT_TRUE(m_page.Drain().empty());
    EXPECT_TRUE(log->Contains("Not supported command"));
}

TEST_F(BLManagerTest, TheFirstRegisteredWindowKeepsTheEventsUntilItUnregisters) {
    RecordingPage second;
    m_manager->RegisterEventWindow(RDSKEventDestination::Make(&m_page));
    m_manager->RegisterEventWindow(RDSKEventDestination::Make(&second));
    m_update->messages->PostMsg(10002, Message(R"({"Result":40006})"));
    Settle();
    EXPECT_EQ(m_page.Drain().size(), 1u);
    EXPECT_TRUE(second.Drain().empty());

    m_manager->UnregisterEventWindow();
    m_update->messages->PostMsg(10002, Message(R"({"Result":40006})"));
    Settle();
    // Drain keeps what it returned before, so a count of one is still the first event and nothing
    // was added.
    EXPECT_EQ(m_page.Drain().size(), 1u);
    EXPECT_TRUE(second.Drain().empty());

    m_manager->RegisterEventWindow(RDSKEventDestination::Make(&second));
    m_update->messages->PostMsg(10002, Message(R"({"Result":40006})"));
    Settle();
    // One event and not two: the one posted while no window was registered was dropped, not held
    // for the next window.
    EXPECT_EQ(second.Drain().size(), 1u);
}

// The download thread's blocking road: 20002 runs a drive command and waits
// for its 20003; 1 for success, 0 for a failure or a refusal.
TEST_F(BLManagerTest, BlockingCommandsAnswerOneOnSuccessAndZeroOtherwise) {
    ScopedCapturingLogger log;
    const std::string image = Command(6, R"({"ButtonIdx":0,"TotalCnt":1,"RemainCnt":1})");
    // SendMsg blocks until the command is answered, so it runs on its own thread with a bounded
    // join. The initial -1 tells a missing answer apart from a 0.
    auto send = [&] {
        int32_t answer = -1;
        std::thread download([&] { answer = m_update->messages->SendMsg(MSG_BL_COMMAND, image); });
        EXPECT_TRUE(JoinWithin(download, nullptr)) << "the blocking command did not answer";
        return answer;
    };
    EXPECT_EQ(send(), 1);
    m_logic->outcomes["Image"] = 16;
    EXPECT_EQ(send(), 0);
    // Success after a failure shows that the failed command does not leave the manager busy.
    m_logic->outcomes["Image"] = 0;
    EXPECT_EQ(send(), 1);
    EXPECT_EQ(m_logic->Calls().size(), 3u);

    // A page's command is running: refused at once.
    TestGate unlock;
    m_logic->gates["Unlock"] = &unlock;
    ASSERT_TRUE(m_manager->SendCommand(Command(4), RDSKEventDestination::Make(&m_page)));
    // Waits until the command is really inside the logic; otherwise the blocking command could get
    // in first.
    ASSERT_TRUE(unlock.WaitArrived());
    EXPECT_EQ(send(), 0);
    EXPECT_TRUE(log->Contains("Fail to execute BL command"));
    // The gate is a local variable, so the held command must be let through and finished before
    // the test returns.
    unlock.Open();
    m_logic->Finish();
}

TEST_F(BLManagerTest, ReleaseWaitsForARunningDriveCommand) {
    TestGate unlock;
    m_logic->gates["Unlock"] = &unlock;
    ASSERT_TRUE(m_manager->SendCommand(Command(4), RDSKEventDestination::Make(&m_page)));
    ASSERT_TRUE(unlock.WaitArrived());
    std::atomic<bool> released{false};
    // The release blocks until the command ends, so it needs a thread of its own while this one
    // opens the gate.
    std::thread closer([&] {
        BLManager::ReleaseInstance();
        released.store(true);
    });
    // The release has begun and waits for the command.
    EXPECT_TRUE(PollUntil([&] { return !m_journal.Entries().empty(); }));
    EXPECT_FALSE(released.load());
    unlock.Open();
    EXPECT_TRUE(JoinWithin(closer, nullptr)) << "the release did not end with the command";
    EXPECT_EQ(m_journal.Entries(),
              (std::vector<std::string>{"DeleteDownloadThread", "~CRDSKBL", "~UpdateSide"}));
    m_page.Drain();
}

// Shutting down: blocking commands are refused first, and the download
// thread is stopped before the business logic goes, so it never calls into
// a freed object.
TEST_F(BLManagerTest, ReleaseRefusesBlockingCommandsAndStopsTheDownloadBeforeTheLogicGoes) {
    ScopedCapturingLogger log;
    int32_t lastAnswer = -1;
    // Called from within ReleaseInstance, when the logic and the bus still exist. If the command
    // were queued behind the release, both would wait for each other, which the bounded join turns
    // into a failure.
    m_update->onDeleteDownloadThread = [&] {
        // The download thread's last file arrives while it is being stopped.
        std::thread download(
            [&] { lastAnswer = m_update->messages->SendMsg(MSG_BL_COMMAND, Command(6)); });
        EXPECT_TRUE(JoinWithin(download, nullptr)) << "a blocking command was taken while closing";
    };
    BLManager::ReleaseInstance();
    EXPECT_EQ(lastAnswer, 0);
    EXPECT_TRUE(log->Contains("Fail to execute BL command"));
    EXPECT_EQ(m_journal.Entries(),
              (std::vector<std::string>{"DeleteDownloadThread", "~CRDSKBL", "~UpdateSide"}));
}

TEST_F(BLManagerTest, ReadOnlyQueriesForwardToTheLogic) {
    ASSERT_TRUE(m_manager->SetCurOprRDSKIdx(0));
    EXPECT_EQ(m_manager->GetCurOprRDSKIdx(), 0);
    EXPECT_EQ(m_manager->GetDevCount(), 2);
    EXPECT_TRUE(m_manager->CanAddFingerPrint(0));
    EXPECT_FALSE(m_manager->CanAddFingerPrint(1));  // four enrolled
    // 5 and -1 are no positions in the list of two drives, yet scripted answers are expected, so
    // the manager has to pass the index on without a range check.
    EXPECT_EQ(m_manager->GetDevSecurityState(5), 7);
    EXPECT_EQ(m_manager->GetDevName(-1), "owner");
    EXPECT_TRUE(m_manager->CheckFWUpdateRecord("NOSUCHSERIAL", "F1"));
    EXPECT_FALSE(m_manager->IsFingerPrintScanning());
}

}  // namespace
