/*
 * Drives the main window through switch requests and checks which page is current, what the
 * recording factory noted in m_journal and which lines were logged. Requests travel as events to
 * the frame: Post delivers one and leaves the 250 ms block on the next switch running, while
 * Switch also fires timer 15 to end that block. Tests about the block therefore use Post, and
 * tests that need several switches in a row use Switch. A frame has to exist before Post, Switch
 * or Page is called, since they go through m_frame. The last test swaps the recording pages for
 * the application's own.
 */
#include <gtest/gtest.h>
#include <wx/weakref.h>

#include "gui/pages/RDSKFPRegistPanel.h"
#include "gui/pages/RDSKNameChangePanel.h"
#include "gui/pages/RDSKPwdValidatePanel.h"
#include "gui/pages/RDSKSettingPanel.h"
#include "gui/toolkit/RDSKPopupDlg.h"
#include "gui/window/RDSKLoginPanel.h"
#include "gui/window/RDSKMainPanel.h"
#include "gui/window/RDSKNoDevicePanel.h"

#include "tests/gui/window/FrameTestSupport.h"

using frametest::FireTimer;
using frametest::RecordingFactory;
using frametest::TestPage;

namespace frametest {

// ---------------------------------------------------------------------------
// Page switching

TEST_F(FrameTest, StartsHiddenAndShowsItselfWithTheFirstDriveList) {
    // The logger is in place before the frame is built, so that ScansSent also counts a scan sent
    // during start-up.
    ScopedCapturingLogger log;
    RDSKFrame* frame = MakeFrame(false);
    EXPECT_FALSE(frame->IsShown());
    ASSERT_TRUE(guitest::PumpUntil([frame] { return frame->IsShown(); }));
    EXPECT_EQ(frame->GetSize(), wxSize(800, 600));
    EXPECT_TRUE(Has("RefreshDeviceList"));
    // The first list after start-up starts the automatic update check.
    EXPECT_TRUE(Has("StartUpdateCheck auto"));
    EXPECT_EQ(ScansSent(*log), 1u);
    // The recording factory only notes RefreshDeviceList and requests no page, so no page becomes
    // current here.
    EXPECT_EQ(frame->GetCurrentPanel(), nullptr);
    EXPECT_FALSE(frame->IsLoadingShown());
}

TEST_F(FrameTest, FirstSwitchShowsThePageAtTheScanPagePosition) {
    RDSKFrame* frame = MakeFrame();
    // The factory already makes the page at (240, 0); moving it away first proves that the switch
    // itself sets the position.
    Page(PAGE_CODE_MAIN)->Move(10, 10);
    Switch(PAGE_CODE_MAIN);
    EXPECT_EQ(frame->GetCurrentPanel(), Page(PAGE_CODE_MAIN));
    EXPECT_EQ(Page(PAGE_CODE_MAIN)->GetPosition(), wxPoint(240, 0));
    EXPECT_TRUE(Page(PAGE_CODE_MAIN)->IsShown());
    EXPECT_FALSE(frame->GetScanPanel()->IsShown());
    EXPECT_TRUE(Has("SetDevCurPanel 0x03"));
    EXPECT_TRUE(Has("Prepare 3 code 0x03"));
}

TEST_F(FrameTest, SwitchesWithin250msAreDropped) {
    RDSKFrame* frame = MakeFrame();
    ScopedCapturingLogger log;
    // Post pumps the events before it returns, so the first switch is done and its 250 ms are
    // running when the second request arrives.
    Post(FRAME_MSG_SWITCH_PANEL, PAGE_CODE_MAIN);
    Post(FRAME_MSG_SWITCH_PANEL, PAGE_CODE_SETTINGS);
    EXPECT_EQ(frame->GetCurrentPanel(), Page(PAGE_CODE_MAIN));
    EXPECT_TRUE(log->HasLine("not Ready to transit", "RDSKFrame", LOG_DEBUG));
    EXPECT_FALSE(Has("Prepare 5 code 0x05"));

    // The page timer ends the block at its first expiry.
    ASSERT_TRUE(guitest::PumpUntil([frame] { return !frame->IsPageTimerRunning(); }, 2000));
    Post(FRAME_MSG_SWITCH_PANEL, PAGE_CODE_SETTINGS);
    EXPECT_EQ(frame->GetCurrentPanel(), Page(PAGE_CODE_SETTINGS));
    EXPECT_TRUE(Page(PAGE_CODE_SETTINGS)->IsShown());
    // The page left may stay visible for a while after the new one is shown, so its hiding is
    // waited for instead of checked at once.
    ASSERT_TRUE(guitest::PumpUntil([this] { return !Page(PAGE_CODE_MAIN)->IsShown(); }, 2000));
}

TEST_F(FrameTest, PageCodeLowBitsChooseThePage) {
    // The low four bits pick the page. 0x20 has low bits 0 and switches nothing, although its high
    // bits are those of the information code 0x26; 0x0B and 0x0D both lead to the update page;
    // 0x01, 0x0E and 0x0F fall back to the no-device page and log a critical line.
    struct Case {
        int code;
        int shown;  // page number, 0: nothing switched
        bool wrongLine;
    };
    const Case cases[] = {
        {0x00, 0, false},  {0x20, 0, false},  {0x01, PAGE_CODE_NO_DEVICE, true},
        {0x0E, PAGE_CODE_NO_DEVICE, true},    {0x0F, PAGE_CODE_NO_DEVICE, true},
        {0x02, PAGE_CODE_WELCOME, false},     {0x04, PAGE_CODE_UNLOCK, false},
        {0x07, PAGE_CODE_FP_REGIST, false},   {0x08, PAGE_CODE_FP_MANAGE, false},
        {0x0B, PAGE_CODE_UPDATE, false},      {0x0D, PAGE_CODE_UPDATE, false},
        {0x0A, PAGE_CODE_NO_DEVICE, false},
    };
    RDSKFrame* frame = MakeFrame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Each case starts from the settings page, so a code that switches nothing is seen by that
        // page staying current. The logger comes after this switch and so holds the lines of the
        // case alone.
        Switch(PAGE_CODE_SETTINGS);
        ScopedCapturingLogger log;
        Switch(c.code);
        RDSKPanel* expected = c.shown == 0 ? Page(PAGE_CODE_SETTINGS) : Page(c.shown);
        EXPECT_EQ(frame->GetCurrentPanel(), expected);
        EXPECT_EQ(log->HasLine("Wrong panel is reqeusted", "RDSKFrame", LOG_CRITICAL),
                  c.wrongLine);
    }
}

TEST_F(FrameTest, UnknownInformationModeIsDroppedAndLogged) {
    RDSKFrame* frame = MakeFrame();
    Switch(PAGE_CODE_SETTINGS);
    ScopedCapturingLogger log;
    // The low digit 6 asks for an information page, but the rest, 0x50, is none of the modes 0x10,
    // 0x20, 0x40 and 0x80.
    Switch(0x56);
    EXPECT_TRUE(log->HasLine("Wrong panel mode is reqeusted", "RDSKFrame", LOG_CRITICAL));
    EXPECT_EQ(frame->GetCurrentPanel(), Page(PAGE_CODE_SETTINGS));
    // A dropped mode must leave no trace: no information page, no preparation, and no new page
    // code told to the drive column.
    EXPECT_EQ(frame->GetInfoPanel(), nullptr);
    EXPECT_FALSE(Has("Prepare 6 code 0x56"));
    EXPECT_FALSE(Has("SetDevCurPanel 0x56"));
}

TEST_F(FrameTest, InformationPageIsReplacedAndTheOldOneDeletedLater) {
    RDSKFrame* frame = MakeFrame();
    Switch(PAGE_CODE_SETTINGS);
    Switch(0x16, FRAME_TEXT_INDICATOR_NEEDED);
    // The weak reference becomes null when the window is destroyed, so the test can ask whether
    // the old page still exists without touching a deleted object.
    wxWeakRef<RDSKPanel> first(frame->GetInfoPanel());
    ASSERT_TRUE(first);
    EXPECT_EQ(frame->GetCurrentPanel(), first.get());
    EXPECT_TRUE(Has("Prepare 6 code 0x16 indicator"));

    // Handled at once, not queued: the old page is hidden but not deleted
    // while the switch's own event is handled, and gone afterwards.
    wxCommandEvent event(RDSKFrameEvent, FRAME_MSG_SWITCH_PANEL);
    event.SetInt(0x26);
    frame->GetEventHandler()->ProcessEvent(event);
    RDSKPanel* second = frame->GetInfoPanel();
    EXPECT_NE(second, first.get());
    EXPECT_EQ(frame->GetCurrentPanel(), second);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->IsShown());
    // The pending deletion runs in this pump, after the switch's handler has returned.
    guitest::Pump();
    EXPECT_FALSE(first);
    EXPECT_TRUE(Has("Prepare 6 code 0x26"));
}

TEST_F(FrameTest, MainPageWithMode1AddsTheSecurityModeToast) {
    RDSKFrame* frame = MakeFrame();
    Switch(PAGE_CODE_MAIN);
    EXPECT_EQ(RDSKPanel::GetSharedPopup(), nullptr);
    // Leaves the main page first, so that the next request is a real change of page and not a
    // repeat of the shown one.
    Switch(PAGE_CODE_SETTINGS);
    Switch(PAGE_CODE_MAIN_SECURITY_OFF);
    EXPECT_EQ(frame->GetCurrentPanel(), Page(PAGE_CODE_MAIN));
    RDSKPopupDlg* popup = RDSKPanel::GetSharedPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->IsShown());
    EXPECT_EQ(popup->GetText(), "Please note the security mode is not currently enabled");
    EXPECT_EQ(popup->GetYOffset(), 459);
    EXPECT_FALSE(popup->IsIconShown());
}

TEST_F(FrameTest, PasswordSetUpFromTheWelcomePageReturnsToTheMainPage) {
    RDSKFrame* frame = MakeFrame();
    Switch(PAGE_CODE_WELCOME);
    // 0x46 is page 6 with mode 0x40. The welcome page is current when it arrives, which the
    // factory receives as fromWelcome.
    Switch(0x46);
    EXPECT_TRUE(Has("CreateInfo 0x40 fromWelcome"));
    EXPECT_EQ(frame->GetInfoPanel()->GetNextPanel(), PAGE_CODE_MAIN);
}

TEST_F(FrameTest, SwitchToTheShownPagePreparesItAgainOnly) {
    RDSKFrame* frame = MakeFrame();
    Switch(PAGE_CODE_MAIN);
    // The first switch has already noted the same Prepare line; clearing the journal makes the
    // check below prove the second one.
    m_journal.clear();
    Switch(PAGE_CODE_MAIN);
    EXPECT_EQ(frame->GetCurrentPanel(), Page(PAGE_CODE_MAIN));
    EXPECT_TRUE(Page(PAGE_CODE_MAIN)->IsShown());
    EXPECT_TRUE(Has("Prepare 3 code 0x03"));
}

TEST_F(FrameTest, APageThatMayNotBeLeftKeepsTheSwitch) {
    RDSKFrame* frame = MakeFrame();
    Switch(PAGE_CODE_FP_REGIST);
    // TestPage returns this flag from IsReadyToTransit, so the page now refuses to be left.
    Page(PAGE_CODE_FP_REGIST)->readyToTransit = false;
    Switch(PAGE_CODE_SETTINGS);
    EXPECT_EQ(frame->GetCurrentPanel(), Page(PAGE_CODE_FP_REGIST));
    // The refused code is handed over through the factory instead of being lost.
    EXPECT_TRUE(Has("HandOver 0x05"));
}

// The page the drive list asks for after a drive scan is not dropped within
// the 250 ms: it waits for the page timer (the latest request wins), so the
// window never stays on the page of a drive that has left.
TEST_F(FrameTest, TheDriveListsSwitchWithin250msWaitsForThePageTimer) {
    RDSKFrame* frame = MakeFrame();
    int settled = 0;
    Page(PAGE_CODE_NO_DEVICE)->Bind(RDSKScanEvent, [&settled](wxCommandEvent&) { ++settled; },
                                   SCAN_EVENT_SWITCH_SETTLED);
    // No block is running yet, so the first request is carried out at once. The other two fall
    // within its 250 ms, and the third replaces the second: settings is never prepared, and the
    // no-device page follows when the timer expires.
    Post(FRAME_MSG_SWITCH_PANEL, PAGE_CODE_MAIN, FRAME_TEXT_DRIVE_LIST_CHANGED);
    Post(FRAME_MSG_SWITCH_PANEL, PAGE_CODE_SETTINGS, FRAME_TEXT_DRIVE_LIST_CHANGED);
    Post(FRAME_MSG_SWITCH_PANEL, PAGE_CODE_NO_DEVICE, FRAME_TEXT_DRIVE_LIST_CHANGED);
    EXPECT_EQ(frame->GetCurrentPanel(), Page(PAGE_CODE_MAIN));
    ASSERT_TRUE(guitest::PumpUntil(
        [&] { return frame->GetCurrentPanel() == Page(PAGE_CODE_NO_DEVICE); }, 2000));
    EXPECT_FALSE(Has("Prepare 5 code 0x05")) << "a superseded request was shown";
    // The switch that waited keeps the 250 ms to the next one, then settles.
    EXPECT_TRUE(frame->IsPageTimerRunning());
    ASSERT_TRUE(guitest::PumpUntil([&settled] { return settled == 1; }, 2000));

    // A request of any other kind within the 250 ms is still dropped.
    Post(FRAME_MSG_SWITCH_PANEL, PAGE_CODE_MAIN, FRAME_TEXT_DRIVE_LIST_CHANGED);
    Post(FRAME_MSG_SWITCH_PANEL, PAGE_CODE_SETTINGS);
    // 600 ms is well past the block, so a request that had been kept waiting would have been shown
    // by now.
    guitest::PumpFor(600);
    EXPECT_EQ(frame->GetCurrentPanel(), Page(PAGE_CODE_MAIN));
}

TEST_F(FrameTest, NoDevicePageReceivesScanEvent38OnceTheSwitchSettles) {
    RDSKFrame* frame = MakeFrame();
    int settled = 0;
    Page(PAGE_CODE_NO_DEVICE)->Bind(RDSKScanEvent, [&settled](wxCommandEvent&) { ++settled; },
                                   SCAN_EVENT_SWITCH_SETTLED);
    Post(FRAME_MSG_SWITCH_PANEL, PAGE_CODE_NO_DEVICE);
    // Post has already pumped the switch itself, so a count of 0 shows that the event is held back
    // until the page timer expires.
    EXPECT_EQ(settled, 0);
    ASSERT_TRUE(guitest::PumpUntil([&settled] { return settled == 1; }, 2000));
    EXPECT_EQ(frame->GetCurrentPanel(), Page(PAGE_CODE_NO_DEVICE));
}

TEST_F(FrameTest, SwitchToCurrentDeviceUsesTheColumnsPageAndHighlightsWhenRefused) {
    RDSKFrame* frame = MakeFrame();
    Switch(PAGE_CODE_UPDATE);
    // GetCurDevPanel returns this value, so the target page comes from the column's answer and not
    // from the 0 in the event.
    m_factory->curDevPanel = PAGE_CODE_UNLOCK;
    Post(FRAME_MSG_SWITCH_TO_CURRENT_DEVICE, 0);
    EXPECT_EQ(frame->GetCurrentPanel(), Page(PAGE_CODE_UNLOCK));
    EXPECT_FALSE(Has("HighlightCurDevice"));

    // Within the 250 ms the switch is refused: the drive's row is shown
    // selected again.
    m_factory->curDevPanel = PAGE_CODE_MAIN;
    // The Post before this one did not fire the page timer, so the block is still running and the
    // unlock page stays.
    Post(FRAME_MSG_SWITCH_TO_CURRENT_DEVICE, 0);
    EXPECT_EQ(frame->GetCurrentPanel(), Page(PAGE_CODE_UNLOCK));
    EXPECT_TRUE(Has("HighlightCurDevice"));
}


// The frame with its own pages: every page code reaches the page class that
// serves it.
TEST_F(FrameTest, OwnPagesServeTheirCodes) {
    // Assigned to the fixture's m_frame so that Switch and TearDown work on it. Page must not be
    // used here, because it casts to TestPage and these pages are of other classes.
    m_frame = new RDSKFrame(nullptr, "Korvane Roaming Disk Software 1.0", wxPoint(0, 0),
                            wxSize(800, 600), frametest::ApplicationPages());
    ASSERT_TRUE(guitest::PumpUntil([this] { return m_frame->IsShown(); }));
    // Index 0 is the one drive that the scripted logic of SetUp lists.
    BLManager::GetInstance()->SetCurOprRDSKIdx(0);
    // The typed argument is a null pointer that only carries the expected class; the cast gives
    // null, and the check fails, when another class or no page is current.
    auto shows = [this](int code, auto* typed) {
        Switch(code);
        guitest::Pump();
        return dynamic_cast<decltype(typed)>(m_frame->GetCurrentPanel()) != nullptr;
    };
    EXPECT_TRUE(shows(PAGE_CODE_MAIN, static_cast<RDSKMainPanel*>(nullptr)));
    EXPECT_TRUE(shows(PAGE_CODE_UNLOCK, static_cast<RDSKLoginPanel*>(nullptr)));
    EXPECT_TRUE(shows(PAGE_CODE_SETTINGS, static_cast<RDSKSettingPanel*>(nullptr)));
    EXPECT_TRUE(shows(0x16, static_cast<RDSKNameChangePanel*>(nullptr)));
    EXPECT_TRUE(shows(0x26, static_cast<RDSKPwdValidatePanel*>(nullptr)));
    EXPECT_TRUE(shows(PAGE_CODE_FP_REGIST, static_cast<RDSKFPRegistPanel*>(nullptr)));
    EXPECT_TRUE(shows(PAGE_CODE_NO_DEVICE, static_cast<RDSKNoDevicePanel*>(nullptr)));
    EXPECT_EQ(m_frame->GetCurrentPanel()->GetPosition(), wxPoint(240, 0));
}

}  // namespace frametest
