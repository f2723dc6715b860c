/*
 * Drives a live frame through posted messages, drive arrivals and removals, timers and close
 * requests, and checks how it reacts. A test makes the frame, usually switches to a page, triggers
 * one thing and then reads the journal of calls, the captured log and the state of the frame. The
 * relink state and the running device operation are static in RDSKPanel, so they are shared by the
 * pages and outlive a frame. Timers are fired by hand by their id, so no test sits through a real
 * wait. Work that finishes later is awaited with PumpUntil, and the journal is cleared first where
 * an older entry could satisfy the check.
 */
#include <gtest/gtest.h>

#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKMessageDlg.h"
#include "gui/toolkit/RDSKPopupDlg.h"
#include "gui/toolkit/RDSKThread_WX.h"
#include "gui/toolkit/RDSKToolkitEvents.h"

#include "tests/gui/window/FrameTestSupport.h"

namespace frametest {

namespace {

// CommandID 4 ends up in the logic's Unlock, so a gate registered under that name can hold this
// command while it runs.
constexpr const char* kUnlockCommand =
    R"({"CommandDetails":{"CommandID":4,"CommandData":{"Password":"pw"}}})";

}  // namespace

// ---------------------------------------------------------------------------
// Frame messages

TEST_F(FrameTest, MessagesAreLoggedAndRouted) {
    MakeFrame();
    Switch(PAGE_CODE_MAIN);
    ScopedCapturingLogger log;
    Post(FRAME_MSG_SET_UPDATE_COUNT, 7);
    Post(FRAME_MSG_FW_FAILURE_NOTICE, 0);
    Post(FRAME_MSG_REFRESH_AND_SWITCH, PAGE_CODE_SETTINGS);
    // Neither number has a handler. The log prints message numbers in hexadecimal, so 24 is
    // expected below as 18 and 35 as 23.
    Post(24, 1);
    Post(35, 1);
    EXPECT_TRUE(Has("SetUpdateCount 7"));
    EXPECT_TRUE(Has("ShowFWUpdateFailureNotice"));
    EXPECT_TRUE(Has("UpdateInfoCurDevice"));
    EXPECT_EQ(m_frame->GetCurrentPanel(), Page(PAGE_CODE_SETTINGS));
    // The value is right-aligned in six characters: a 7 follows five spaces. The spacing is part
    // of the text compared.
    EXPECT_TRUE(log->HasLine("Recv Msg:31     7", "RDSKFrame", LOG_DEBUG));
    EXPECT_TRUE(log->HasLine("Recv Msg:25     5", "RDSKFrame", LOG_DEBUG));
    EXPECT_TRUE(log->HasLine("Unknown message 18", "RDSKFrame", LOG_CRITICAL));
    EXPECT_TRUE(log->HasLine("Unknown message 23", "RDSKFrame", LOG_CRITICAL));
}

TEST_F(FrameTest, UnknownVersionWarningIsAToastOnTheCurrentPage) {
    MakeFrame();
    Switch(PAGE_CODE_MAIN);
    Post(FRAME_MSG_UNKNOWN_VERSION_WARNING, 0);
    RDSKPopupDlg* popup = RDSKPanel::GetSharedPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->GetText().StartsWith("This unknown version of device may conflict"));
    EXPECT_EQ(popup->GetYOffset(), 300);
    EXPECT_TRUE(popup->IsIconShown());
}

// The two values end different things. Zero gives the drive list back and ends the device
// operation but leaves the loading display up; one takes the display down as well.
TEST_F(FrameTest, HideLoadingWithZeroOnlyEnablesTheDriveList) {
    MakeFrame();
    Switch(PAGE_CODE_MAIN);
    m_journal.clear();
    Page(PAGE_CODE_MAIN)->BeginDeviceOperation(1);
    EXPECT_TRUE(m_frame->IsLoadingShown());
    EXPECT_TRUE(RDSKPanel::IsDeviceOperationInProgress());
    EXPECT_TRUE(Has("EnableDeviceList 0"));

    Post(FRAME_MSG_HIDE_LOADING, 0);
    EXPECT_TRUE(Has("EnableDeviceList 1"));
    EXPECT_TRUE(m_frame->IsLoadingShown());
    EXPECT_FALSE(RDSKPanel::IsDeviceOperationInProgress());

    Post(FRAME_MSG_HIDE_LOADING, 1);
    EXPECT_FALSE(m_frame->IsLoadingShown());
}

// ---------------------------------------------------------------------------
// Scans

TEST_F(FrameTest, ScanRefusedWhileACommandRunsIsRetriedAfter3000ms) {
    MakeFrame();
    Switch(PAGE_CODE_UNLOCK);
    // The gate belongs to the fixture, not to this body, so it still exists for the worker if a
    // failed ASSERT returns early.
    TestGate& gate = m_gate;
    m_logic->gates["Unlock"] = &gate;
    ASSERT_TRUE(BLManager::GetInstance()->SendCommand(kUnlockCommand,
                                                      Page(PAGE_CODE_UNLOCK)->GetEventTarget()));
    // Without this wait the scan could be posted before the worker is inside Unlock, and the
    // refusal would depend on timing.
    gate.WaitArrived();
    RDSKPanel::SetRelinkState(1);
    m_journal.clear();
    ScopedCapturingLogger log;

    Post(FRAME_MSG_SCAN_DEVICES, 0);
    guitest::Pump();
    EXPECT_TRUE(log->HasLine("Recv Msg:29  1102", "RDSKFrame", LOG_DEBUG));
    // A refused scan leaves its mark only in the monitor timer: the list is not refreshed, the
    // relink state stays 1 and no loading display appears.
    EXPECT_TRUE(m_frame->IsMonitorTimerRunning());
    EXPECT_FALSE(Has("RefreshDeviceList"));
    EXPECT_EQ(RDSKPanel::GetRelinkState(), 1);
    EXPECT_FALSE(m_frame->IsLoadingShown());

    // Still running at the retry: the scan is refused again and waits again.
    m_journal.clear();
    // Timer 18 is the frame's scan retry.
    FireTimer(m_frame.get(), 18);
    guitest::Pump();
    // ScansSent counts attempts, refused ones included, since the log was opened: one for the
    // posted message, a second for this retry, and a third once the command has ended.
    EXPECT_EQ(ScansSent(*log), 2u);
    EXPECT_TRUE(m_frame->IsMonitorTimerRunning());
    EXPECT_FALSE(Has("RefreshDeviceList"));

    // The unlock failed: its page clears the relink state and asks for the
    // drive list back, which ends the device operation.
    gate.Open();
    // The worker has to be through before the next retry, otherwise that scan would be refused
    // like the two before it.
    m_logic->Finish();
    RDSKPanel::SetRelinkState(0);
    Post(FRAME_MSG_HIDE_LOADING, 1);
    EXPECT_FALSE(RDSKPanel::IsDeviceOperationInProgress());
    FireTimer(m_frame.get(), 18);
    ASSERT_TRUE(guitest::PumpUntil([this] { return Has("RefreshDeviceList"); }));
    EXPECT_EQ(ScansSent(*log), 3u);
}

TEST_F(FrameTest, ThePageInTheWayOfAScanKeepsItFromStarting) {
    MakeFrame();
    Switch(PAGE_CODE_FP_REGIST);
    Page(PAGE_CODE_FP_REGIST)->scanAllowed = false;
    ScopedCapturingLogger log;
    Post(FRAME_MSG_SCAN_DEVICES, 0);
    // Resuming takes another way in than the posted message, but the page is asked here too. Its
    // log line is written even though no scan follows.
    m_frame->OnRDSKRescanNeeded();
    EXPECT_EQ(ScansSent(*log), 0u);
    EXPECT_TRUE(log->HasLine("Device scan requested due to resuming...", "RDSKFrame", LOG_INFO));
}

// Every row of the relink table: what one arrival (41) or removal (42) does
// with the relink state, a running command and the timers.
TEST_F(FrameTest, DriveEventsFollowTheRelinkTable) {
    struct Case {
        uint8_t relink;
        bool running;
        int event;
        uint8_t relinkAfter;
        bool scan;
        bool monitorWait;
        bool waitTimer;
        bool autoCheckDue;
    };
    const Case cases[] = {
        {0, true, 41, 0, false, true, false, true},   {0, true, 42, 0, false, true, false, false},
        {0, false, 41, 0, true, false, false, true},  {0, false, 42, 0, true, false, false, false},
        {1, true, 41, 3, true, false, false, false},  {1, false, 42, 2, false, false, true, false},
        {2, true, 41, 3, true, false, false, false},  {2, true, 42, 2, false, false, true, false},
        {3, false, 41, 3, true, false, false, false}, {3, false, 42, 2, false, false, true, false},
        {4, true, 41, 4, true, false, false, false},  {4, true, 42, 4, true, false, false, false},
        {4, false, 41, 3, true, false, false, false}, {4, false, 42, 2, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.relink) + (c.running ? " running " : " idle ") +
                     std::to_string(c.event));
        // Each row gets a frame of its own, so timers and a due check from the row before cannot
        // leak into it.
        MakeFrame();
        Switch(PAGE_CODE_MAIN);
        RDSKPanel* page = Page(PAGE_CODE_MAIN);
        RDSKPanel::ResetSharedStateForTesting();
        if (c.running) page->BeginDeviceOperation(1);
        RDSKPanel::SetRelinkState(c.relink);
        // The wait timer is started by force before the event, so a row that expects it stopped
        // proves that the event stopped it.
        page->WaitTimerTrigger(true);
        ScopedCapturingLogger log;

        m_frame->OnRDSKDeviceChanged(c.event);
        EXPECT_EQ(RDSKPanel::GetRelinkState(), c.relinkAfter);
        EXPECT_EQ(ScansSent(*log), c.scan ? 1u : 0u);
        EXPECT_EQ(m_frame->IsMonitorTimerRunning(), c.monitorWait);
        // The wait timer is not checked in state 0, nor in state 4 with a command running; the
        // waitTimer column has no effect in those rows.
        if (c.relink != 0 && !(c.relink == 4 && c.running)) {
            EXPECT_EQ(page->IsWaitTimerRunning(), c.waitTimer);
        }
        EXPECT_EQ(m_frame->IsAutoCheckDue(), c.autoCheckDue);

        m_frame->Destroy();
        // Destroy only schedules the deletion of a top-level window; pumping carries it out before
        // the next row makes its frame.
        guitest::Pump();
        RDSKPanel::ResetSharedStateForTesting();
    }
}

TEST_F(FrameTest, DriveThatNeverComesBackEndsInARescanAfterTheWait) {
    MakeFrame();
    Switch(PAGE_CODE_UNLOCK);
    RDSKPanel* page = Page(PAGE_CODE_UNLOCK);
    page->BeginDeviceOperation(1);
    RDSKPanel::SetRelinkState(1);
    // The removal moves the relink from 1 to waiting for the drive, which starts the page's wait
    // timer instead of a scan.
    m_frame->OnRDSKDeviceChanged(DEVICE_EVENT_REMOVAL);
    ASSERT_TRUE(page->IsWaitTimerRunning());
    m_journal.clear();
    ScopedCapturingLogger log;

    FireTimer(page, PANEL_ID_WAIT_DEVICE_TIMER);
    EXPECT_TRUE(log->HasLine("Waiting timer is done. Manual scanning is triggered", "PANEL",
                             LOG_INFO));
    ASSERT_TRUE(guitest::PumpUntil([this] { return Has("RefreshDeviceList"); }));
    // The rescan gives up the relink: the state returns to 0, the drive list is enabled and the
    // operation and its loading display end, so the user is not left locked out.
    EXPECT_EQ(RDSKPanel::GetRelinkState(), 0);
    EXPECT_TRUE(Has("EnableDeviceList 1"));
    EXPECT_FALSE(RDSKPanel::IsDeviceOperationInProgress());
    EXPECT_FALSE(m_frame->IsLoadingShown());
}

// State 1 is the one state in which an unforced trigger starts the timer. In 0, 2, 3 and 4 it only
// logs, and the argument true overrides that.
TEST_F(FrameTest, WaitTimerStartsOnlyWhileRelinkingUnlessForced) {
    MakeFrame();
    RDSKPanel* page = Page(PAGE_CODE_MAIN);
    for (uint8_t state : {0, 2, 3, 4}) {
        SCOPED_TRACE(static_cast<int>(state));
        RDSKPanel::SetRelinkState(state);
        ScopedCapturingLogger log;
        page->WaitTimerTrigger(false);
        EXPECT_FALSE(page->IsWaitTimerRunning());
        EXPECT_TRUE(log->HasLine("No need to trigger Waiting timer because relinking is in progress",
                                 "PANEL", LOG_INFO));
        page->WaitTimerTrigger(true);
        EXPECT_TRUE(page->IsWaitTimerRunning());
        page->StopWaitTimer();
    }
    RDSKPanel::SetRelinkState(1);
    page->WaitTimerTrigger(false);
    EXPECT_TRUE(page->IsWaitTimerRunning());
}

// Both events end in a refreshed drive list. What follows differs: a removal refreshes the update
// list, while an arrival starts the automatic check in its place.
TEST_F(FrameTest, AutomaticUpdateCheckFollowsAnArrivalButNotARemoval) {
    MakeFrame();
    Switch(PAGE_CODE_MAIN);
    m_journal.clear();
    m_frame->OnRDSKDeviceChanged(DEVICE_EVENT_REMOVAL);
    ASSERT_TRUE(guitest::PumpUntil([this] { return Has("RefreshDeviceList"); }));
    EXPECT_TRUE(Has("RefreshUpdateList"));
    EXPECT_FALSE(Has("StartUpdateCheck auto"));

    m_journal.clear();
    m_frame->OnRDSKDeviceChanged(DEVICE_EVENT_ARRIVAL);
    ASSERT_TRUE(guitest::PumpUntil([this] { return Has("RefreshDeviceList"); }));
    EXPECT_TRUE(Has("StartUpdateCheck auto"));
    EXPECT_FALSE(Has("RefreshUpdateList"));
}

// ---------------------------------------------------------------------------
// Closing

TEST_F(FrameTest, CloseIsRefusedWhileACommandRuns) {
    MakeFrame();
    Switch(PAGE_CODE_MAIN);
    Page(PAGE_CODE_MAIN)->BeginDeviceOperation(1);
    ScopedCapturingLogger log;

    // CLOSE on the page, the page's own close, and the window manager's.
    wxCommandEvent click(wxEVT_BUTTON, PANEL_ID_CLOSE_BUTTON);
    Page(PAGE_CODE_MAIN)->GetEventHandler()->ProcessEvent(click);
    Page(PAGE_CODE_MAIN)->Close();
    guitest::Pump();
    // Close returns false when the close event is vetoed, so the window must still be there and
    // shown afterwards.
    EXPECT_FALSE(m_frame->Close());
    guitest::Pump();
    ASSERT_TRUE(m_frame);
    EXPECT_TRUE(m_frame->IsShown());
    RDSKPopupDlg* popup = RDSKPanel::GetSharedPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->GetText(), "Application is currently running and cannot be closed");
    EXPECT_EQ(popup->GetYOffset(), 300);
    // Each of the three ways to close has to log its own refusal; a smaller count would mean that
    // one of them bypassed the busy check.
    size_t refused = 0;
    for (const auto& line : log->Lines()) refused += line.text == "Panel is busy. Skip";
    EXPECT_EQ(refused, 3u);
    EXPECT_TRUE(log->HasLine("Request to close by alt+F4", "PANEL", LOG_INFO));

    // The system's log-out forces it.
    m_frame->Close(true);
    guitest::Pump();
    EXPECT_FALSE(m_frame);
}

TEST_F(FrameTest, CloseFromThePageClosesTheIdleApplication) {
    MakeFrame();
    Switch(PAGE_CODE_SETTINGS);
    Page(PAGE_CODE_SETTINGS)->Close();
    ASSERT_TRUE(guitest::PumpUntil([this] { return !m_frame; }));
}

TEST_F(FrameTest, ClosingWaitsFiveSecondsAtMostForWorkers) {
    MakeFrame();
    Switch(PAGE_CODE_MAIN);
    // The frame takes this number as its count of live workers; no real thread is started here.
    m_threads = 2;
    ScopedCapturingLogger log;
    EXPECT_FALSE(m_frame->Close());
    guitest::Pump();
    ASSERT_TRUE(m_frame);
    EXPECT_EQ(m_frame->GetCloseWaitCount(), 1);
    // A second request during the waits adds a wait.
    Post(FRAME_MSG_CLOSE, 0);
    EXPECT_EQ(m_frame->GetCloseWaitCount(), 2);
    // The close request made wait 1 and the second request wait 2, so three timer runs bring the
    // count to 5. The next run finds the limit reached and destroys the window, with two workers
    // still counted.
    for (int i = 0; i < 3; ++i) {
        FireTimer(m_frame.get(), 19);
        ASSERT_TRUE(m_frame);
    }
    EXPECT_EQ(m_frame->GetCloseWaitCount(), 5);
    FireTimer(m_frame.get(), 19);
    guitest::Pump();
    EXPECT_FALSE(m_frame);
    for (int count = 1; count <= 5; ++count)
        EXPECT_TRUE(log->HasLine("Wait for thread..." + std::to_string(count), "RDSKFrame",
                                 LOG_DEBUG));
}

// A page whose worker posts to it every 10 ms and never ends by itself.
class WorkerPage : public TestPage {
public:
    explicit WorkerPage(RDSKFrame* frame)
        : TestPage(frame, frame, 40, wxPoint(240, 0), wxSize(560, 600)) {
        // The worker function needs the lifeline of a thread object that does not exist until the
        // function has been passed to it. The shared holder breaks that circle: the function
        // captures it empty, and it is filled after construction. This must happen before Run, or
        // the worker would dereference a null pointer.
        auto lifeline = std::make_shared<std::shared_ptr<RDSKThreadLifeline>>();
        m_worker = std::make_unique<RDSKThread_WX>(
            [lifeline, this] {
                (*lifeline)->IfOwnerAlive([this] {
                    // wxQueueEvent may be called from a worker thread and takes ownership of the
                    // event. The lifeline guards the use of this, which is valid only while the
                    // page exists.
                    wxQueueEvent(this, new wxCommandEvent(RDSKRefreshEvent, REFRESH_ID_PULSE));
                });
                return false;
            },
            nullptr);
        *lifeline = m_worker->Lifeline();
        m_worker->SetParam(1000000, 10, true);
        Bind(RDSKRefreshEvent, [this](wxCommandEvent&) { ++handled; });
        m_worker->Run();
    }
    std::shared_ptr<RDSKThreadLifeline> Lifeline() const { return m_worker->Lifeline(); }
    // Changed only in the event handler, which runs on the GUI thread, so it needs no lock.
    int handled = 0;

private:
    // As a member of the derived class it is destroyed before the window base that the worker
    // posts to.
    std::unique_ptr<RDSKThread_WX> m_worker;
};

// After the five waits the window goes anyway; the worker that is left is
// stopped with its page and posts nothing more.
TEST_F(FrameTest, WorkerLeftAfterTheWaitsIsStoppedWithItsPage) {
    MakeFrame();
    Switch(PAGE_CODE_MAIN);
    wxWeakRef<WorkerPage> page(new WorkerPage(m_frame.get()));
    // Copied out now because the page is gone by the time the lifeline is checked.
    std::shared_ptr<RDSKThreadLifeline> lifeline = page->Lifeline();
    // Proves that the worker is really posting before the close begins; otherwise its silence
    // afterwards would mean nothing.
    ASSERT_TRUE(guitest::PumpUntil([&page] { return page->handled > 2; }));
    m_threads = 1;
    Post(FRAME_MSG_CLOSE, 0);
    // The message makes wait 1, four timer runs reach 5 and the fifth closes. The loop also tests
    // m_frame, since a destroyed frame must not be passed on.
    for (int i = 0; i < 5 && m_frame; ++i) FireTimer(m_frame.get(), 19);
    guitest::Pump();
    EXPECT_FALSE(m_frame);
    EXPECT_FALSE(page);
    EXPECT_FALSE(lifeline->OwnerAlive());
    // Long enough for several 10 ms rounds, so a worker that had outlived its page would show
    // itself here.
    guitest::PumpFor(50);
}

TEST_F(FrameTest, ClosingEndsAsSoonAsTheWorkersHaveEnded) {
    MakeFrame();
    Switch(PAGE_CODE_MAIN);
    m_threads = 1;
    Post(FRAME_MSG_CLOSE, 0);
    ASSERT_TRUE(m_frame);
    m_threads = 0;
    // With no worker left, the first timer run closes the window and the remaining waits are
    // dropped.
    FireTimer(m_frame.get(), 19);
    guitest::Pump();
    EXPECT_FALSE(m_frame);
}

// ---------------------------------------------------------------------------
// Before the European-resident question is answered

TEST_F(FrameTest, NothingIsScannedBeforeTheResidenceQuestionIsAnswered) {
    // "0" stands for a question not yet answered. The log is opened before the frame is made, so a
    // scan sent during start-up would be counted too.
    ConfigManager::GetInstance().SetConfigValue(CFG_GDPR_ANSWER, "0");
    ScopedCapturingLogger log;
    MakeFrame(false);
    guitest::PumpFor(100);
    m_frame->OnRDSKDeviceChanged(DEVICE_EVENT_ARRIVAL);
    m_frame->OnRDSKDeviceChanged(DEVICE_EVENT_REMOVAL);
    m_frame->OnRDSKRescanNeeded();
    Post(FRAME_MSG_SCAN_DEVICES, 0);
    EXPECT_EQ(ScansSent(*log), 0u);
    EXPECT_FALSE(m_frame->IsMonitorTimerRunning());
    EXPECT_FALSE(Has("RefreshDeviceList"));

    // Answering No stores "2" and starts the first scan. The requests made earlier were dropped
    // rather than saved up, hence exactly one.
    m_frame->OnGdprAnswerNo();
    EXPECT_EQ(ConfigManager::GetInstance().GetConfigValue(CFG_GDPR_ANSWER), "2");
    ASSERT_TRUE(guitest::PumpUntil([this] { return m_frame->IsShown(); }));
    EXPECT_EQ(ScansSent(*log), 1u);
}

namespace {

void ClickDialogButton(RDSKImageButton* button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    // The click is queued as a copy and handled from the event loop, not inside a call on the
    // button, because its handler replaces or ends the dialog that holds the button.
    button->GetEventHandler()->AddPendingEvent(click);
    guitest::Pump();
}

}  // namespace

TEST_F(FrameTest, ResidenceQuestionYesBackNoStoresNotResident) {
    ConfigManager::GetInstance().SetConfigValue(CFG_GDPR_ANSWER, "0");
    ScopedCapturingLogger log;
    MakeFrame(false);
    guitest::Pump();
    RDSKMessageDlg* question = m_frame->GetMessageDialog();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->IsShown());
    EXPECT_EQ(question->GetKind(), 0);
    // The hidden window took the dialog's size and showed itself centred.
    EXPECT_TRUE(m_frame->IsShown());
    EXPECT_EQ(m_frame->GetSize(), question->GetDialogSize());

    ClickDialogButton(question->GetRightButton());  // Yes
    // The dialog is fetched again after each click, since the answer brings up another one: kind 0
    // is the question, kind 2 the notice after Yes.
    RDSKMessageDlg* notice = m_frame->GetMessageDialog();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->GetKind(), 2);
    // Yes alone stores nothing, and neither does Back, so leaving at this point would have the
    // question asked again.
    EXPECT_EQ(ConfigManager::GetInstance().GetConfigValue(CFG_GDPR_ANSWER), "0");

    ClickDialogButton(notice->GetLeftButton());  // Back
    RDSKMessageDlg* again = m_frame->GetMessageDialog();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetKind(), 0);
    EXPECT_EQ(ConfigManager::GetInstance().GetConfigValue(CFG_GDPR_ANSWER), "0");
    EXPECT_EQ(ScansSent(*log), 0u);

    ClickDialogButton(again->GetLeftButton());  // No
    EXPECT_EQ(ConfigManager::GetInstance().GetConfigValue(CFG_GDPR_ANSWER), "2");
    EXPECT_FALSE(m_frame->IsMessageDialogShown());
    EXPECT_EQ(ScansSent(*log), 1u);
    ASSERT_TRUE(guitest::PumpUntil([this] { return m_frame->IsShown(); }));
    // The window gives up the dialog's size and returns to that of the application.
    EXPECT_EQ(m_frame->GetSize(), wxSize(800, 600));
}

}  // namespace frametest
