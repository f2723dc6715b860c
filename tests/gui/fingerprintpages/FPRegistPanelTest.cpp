#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <memory>
#include <string>
#include <vector>

#include "command/manager/BLManager.h"
#include "gui/pages/RDSKFPRegistPanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKPopupDlg.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"
#include "tests/gui/fingerprintpages/FPScriptedLogic.h"
#include "tests/gui/common/GuiScreenCheck.h"
#include "tests/gui/fingerprintpages/PageHostFrame.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using fptest::FPScriptedLogic;
using fptest::Names;
using fptest::ScanStep;
using pagetest::PageHostFrame;

namespace {

// A text as written, before the label wrapped it to its box.
std::string Flat(const wxString& text) {
    wxString flat = text;
    flat.Replace("\n", " ");
    return flat.utf8_string();
}

// A result event of the command layer, as the worker queues it.
void Deliver(wxWindow* page, int id, int result) {
    wxCommandEvent event(RDSKResponseEvent, id);
    event.SetInt(result);
    page->GetEventHandler()->AddPendingEvent(event);
    guitest::Pump();
}

class FPRegistPanelTest : public guitest::GuiTest {
protected:
    // The page on a drive with these fingerprint names, shown as page 7.
    void Open(const Names& names, bool show = true) {
        RDSKPanel::ResetSharedStateForTesting();
        BLManager::SetLogicFactoryForTesting([this, names] {
            auto logic = std::make_unique<FPScriptedLogic>(names);
            m_logic = logic.get();
            return logic;
        });
        BLManager::GetInstance()->SetCurOprRDSKIdx(0);
        m_frame = new PageHostFrame();
        m_page = new RDSKFPRegistPanel(m_frame, m_frame);
        if (show) Show();
    }
    void Show() {
        m_page->Show();
        m_page->InitControlSts();
        guitest::Pump();
    }
    // Destroys the page and the command layer.
    void Close() {
        if (m_logic != nullptr) m_logic->Stop();
        if (m_frame != nullptr) m_frame->Destroy();
        guitest::Pump();
        BLManager::ReleaseInstance();
        BLManager::SetLogicFactoryForTesting(nullptr);
        RDSKPanel::ResetSharedStateForTesting();
        m_logic = nullptr;
        m_frame = nullptr;
        m_page = nullptr;
    }
    void TearDown() override {
        Close();
        guitest::GuiTest::TearDown();
    }

    // Waits until command 9 polls the drive (the page has started the scan).
    void WaitScanning() {
        ASSERT_TRUE(guitest::PumpUntil([this] { return m_logic->IsFingerPrintScanning(); }));
    }
    // Feeds a touch to command 9 and lets the page handle its event.
    void Feed(ScanStep step) {
        const int reported = m_logic->Reported();
        m_logic->Feed(step);
        ASSERT_TRUE(guitest::PumpUntil([&] { return m_logic->Reported() > reported; }));
        guitest::Pump();
    }
    // The drive reports the fingerprint complete; the page stores it
    // (command 11) and handles the answer.
    void Complete() {
        // The completion pauses briefly after stopping the instruction's
        // pulse; the pause runs on a fake clock, with no pulse running.
        RDSKStaticText* instruction = Text(RDSKFPRegistPanel::ID_INSTRUCTION);
        instruction->StopPulse();
        ASSERT_TRUE(guitest::PumpUntil([&] { return !instruction->IsPulsing(); }));
        FakeSleeper sleeper;
        const size_t calls = m_logic->Calls().size();
        m_logic->Feed(ScanStep::Complete);
        ASSERT_TRUE(guitest::PumpUntil([&] { return m_logic->Calls().size() > calls; }));
        Settle();
    }
    int LastHideLoading() {
        const std::vector<int> hides = m_frame->ValuesOf(FRAME_MSG_HIDE_LOADING);
        return hides.empty() ? -1 : hides.back();
    }
    // Waits until the running command has ended and its result was handled.
    void Settle() {
        m_logic->WaitIdle();
        guitest::PumpFor(30);
    }
    template <typename T>
    T* Child(int id) {
        return dynamic_cast<T*>(m_page->FindWindow(id));
    }
    RDSKStaticText* Text(int id) { return Child<RDSKStaticText>(id); }
    wxString PercentText() { return Text(RDSKFPRegistPanel::ID_PERCENTAGE)->GetFullText(); }
    int Percent() {
        long value = -1;
        PercentText().BeforeFirst('%').ToLong(&value);
        return static_cast<int>(value);
    }
    bool Shown(int id) { return m_page->FindWindow(id)->IsShown(); }
    std::string PopupText() {
        RDSKPopupDlg* popup = RDSKPanel::GetSharedPopup();
        return popup != nullptr ? Flat(popup->GetText()) : std::string();
    }

    FPScriptedLogic* m_logic = nullptr;
    PageHostFrame* m_frame = nullptr;
    RDSKFPRegistPanel* m_page = nullptr;
};

// The scan takes the first slot without a name; with four names it sends
// nothing and the page stays in its guide view.
TEST_F(FPRegistPanelTest, ScanUsesTheFirstFreeSlot) {
    struct Case {
        Names names;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {{"", "", "", ""}, {"StartScan(0)", "ScanStatus"}},
        {{"a", "", "c", ""}, {"StartScan(1)", "ScanStatus"}},
        {{"a", "b", "c", ""}, {"StartScan(3)", "ScanStatus"}},
        {{"a", "b", "c", "d"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls.empty() ? "all named" : c.calls.front());
        ScopedCapturingLogger log;
        Open(c.names);
        if (!c.calls.empty()) WaitScanning();
        guitest::PumpFor(30);
        EXPECT_EQ(m_logic->Calls(), c.calls);
        if (c.calls.empty()) {
            EXPECT_TRUE(log->Contains("Maximum finger print is added"));
            EXPECT_TRUE(Child<RDSKPNGAniCtrl>(RDSKFPRegistPanel::ID_GUIDE_ANI)->IsTimerRunning());
            EXPECT_TRUE(Shown(RDSKFPRegistPanel::ID_CANCEL));
            EXPECT_TRUE(m_frame->Switches().empty());
        }
        Close();
    }
}

// Each accepted touch raises the estimate: the first to 8..14 %, never past
// 99 % however many arrive; the drive's completion shows "100%" and stores
// the fingerprint in the scanned slot under a name made from the count.
TEST_F(FPRegistPanelTest, TouchesRaiseTheEstimateUpTo99ThenCompletionStoresTheFingerprint) {
    Open({"Fingerprint 1", "", "Fingerprint 3", ""});
    WaitScanning();
    EXPECT_FALSE(Shown(RDSKFPRegistPanel::ID_PERCENTAGE));

    Feed(ScanStep::Touch);
    const int first = Percent();
    EXPECT_GE(first, 8);
    EXPECT_LE(first, 14);
    EXPECT_TRUE(Shown(RDSKFPRegistPanel::ID_PERCENTAGE));
    EXPECT_TRUE(Shown(RDSKFPRegistPanel::ID_PROGRESS_ANI));
    EXPECT_FALSE(Child<RDSKPNGAniCtrl>(RDSKFPRegistPanel::ID_GUIDE_ANI)->IsShown());
    EXPECT_EQ(Flat(Text(RDSKFPRegistPanel::ID_DESCRIPTION)->GetFullText()),
              Flat("Registering your fingerprint..."));
    EXPECT_EQ(m_page->GetProgressTotal(), first);

    int last = first;
    for (int touch = 0; touch < 25; ++touch) {
        Feed(ScanStep::Touch);
        const int now = Percent();
        EXPECT_GE(now, std::min(last, 99));
        EXPECT_LE(now, 99);
        last = now;
    }
    EXPECT_EQ(PercentText(), "99%");
    EXPECT_GT(m_page->GetProgressTotal(), 99);

    EXPECT_TRUE(Text(RDSKFPRegistPanel::ID_INSTRUCTION)->IsPulsing());
    Complete();
    EXPECT_EQ(PercentText(), "100%");
    EXPECT_EQ(Flat(Text(RDSKFPRegistPanel::ID_INSTRUCTION)->GetFullText()),
              Flat("Fingerprint scanned successfully. Please wait a moment..."));
    // Two fingerprints before this one: the new one is "Fingerprint 3" too.
    EXPECT_EQ(m_logic->Calls(), (std::vector<std::string>{"StartScan(1)", "ScanStatus",
                                                          "SetFPInfo(1,Fingerprint 3)"}));
    EXPECT_EQ(m_frame->loading, std::vector<std::string>{"show"});
    EXPECT_EQ(LastHideLoading(), 1);
}

// The step of one accepted touch: 8..14 below 90, 2..5 from 90 on, chosen
// by the random value.
TEST(FPRegistProgressStep, StepDependsOnTheTotalAndTheRandomValue) {
    struct Case {
        int32_t total;
        uint32_t random;
        int32_t next;
    };
    const Case cases[] = {{0, 0, 8},   {0, 6, 14},  {0, 7, 8},   {0, 0xFFFFFFFF, 11}, {89, 6, 103},
                          {90, 0, 92}, {90, 3, 95}, {90, 4, 92}, {150, 1, 153}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.random));
        EXPECT_EQ(RDSKFPRegistPanel::NextProgressTotal(c.total, c.random), c.next);
    }
}

// A touch the sensor cannot use shows the placement error; the next good
// touch brings the progress view back and goes on from the same total.
TEST_F(FPRegistPanelTest, PlacementErrorViewAndRecovery) {
    Open({"", "", "", ""});
    WaitScanning();
    Feed(ScanStep::Touch);
    const int before = m_page->GetProgressTotal();

    Feed(ScanStep::BadTouch);
    EXPECT_TRUE(Shown(RDSKFPRegistPanel::ID_ERROR_IMAGE));
    EXPECT_FALSE(Shown(RDSKFPRegistPanel::ID_PROGRESS_ANI));
    RDSKStaticText* instruction = Text(RDSKFPRegistPanel::ID_INSTRUCTION);
    EXPECT_TRUE(instruction->IsShown());
    EXPECT_EQ(Flat(instruction->GetFullText()),
              Flat("Place your finger on the center of the fingerprint sensor."));
    EXPECT_TRUE(instruction->IsPulsing());
    EXPECT_TRUE(Shown(RDSKFPRegistPanel::ID_PERCENTAGE));
    EXPECT_EQ(m_page->GetProgressTotal(), before);

    Feed(ScanStep::Touch);
    EXPECT_FALSE(Shown(RDSKFPRegistPanel::ID_ERROR_IMAGE));
    EXPECT_TRUE(Shown(RDSKFPRegistPanel::ID_PROGRESS_ANI));
    EXPECT_EQ(Flat(instruction->GetFullText()),
              Flat("Touch the fingerprint sensor multiple times at different angles."));
    EXPECT_EQ(Flat(Text(RDSKFPRegistPanel::ID_DESCRIPTION)->GetFullText()),
              Flat("Registering your fingerprint..."));
    EXPECT_GE(m_page->GetProgressTotal(), before + 8);
}

// Leaving, closing or scanning while the sensor is armed is refused with the
// matching stop request; when the command has stopped the scan, the page
// completes what was asked.
TEST_F(FPRegistPanelTest, RefusalsWhileScanningStopTheScanAndCompleteAfterItEnds) {
    struct Case {
        const char* name;
        bool (RDSKFPRegistPanel::*ask)();
        uint8_t stopValue;
        int frameMessage;
        int frameValue;
    };
    const Case cases[] = {
        {"switch", &RDSKFPRegistPanel::IsReadyToTransit, 0x13, FRAME_MSG_SWITCH_PANEL,
         PAGE_CODE_UPDATE},
        {"close", &RDSKFPRegistPanel::IsClosable, 0x14, FRAME_MSG_CLOSE, 0},
        {"scan", &RDSKFPRegistPanel::IsScanAllowed, 0x12, FRAME_MSG_SCAN_DEVICES, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open({"", "", "", ""});
        // Not scanning yet answers yes.
        WaitScanning();
        EXPECT_FALSE((m_page->*c.ask)());
        EXPECT_EQ(m_logic->ScanState(), c.stopValue);
        EXPECT_EQ(m_frame->loading, (std::vector<std::string>{"show"}));
        // The frame keeps the page it wanted.
        if (c.frameMessage == FRAME_MSG_SWITCH_PANEL) m_page->SetNextPanel(PAGE_CODE_UPDATE);
        Settle();
        EXPECT_EQ(m_frame->ValuesOf(c.frameMessage), std::vector<int>{c.frameValue});
        // No longer scanning: nothing is refused.
        EXPECT_TRUE((m_page->*c.ask)());
        Close();
    }
}

// A scan the drive ends without completion (time limit) only rescans; the
// page shows no message.
TEST_F(FPRegistPanelTest, TimeLimitOnlyRescans) {
    Open({"", "", "", ""});
    WaitScanning();
    m_logic->Feed(ScanStep::TimeOut);
    Settle();
    EXPECT_EQ(m_frame->ValuesOf(FRAME_MSG_SCAN_DEVICES), std::vector<int>{0});
    EXPECT_TRUE(m_frame->Switches().empty());
    EXPECT_EQ(PopupText(), "");
}

// A failed status command covers the page, marks relink state 4 and starts
// the wait-device timer, so a drive event or the timer rescans; a failed
// cancel also tells the user and rescans at once.
TEST_F(FPRegistPanelTest, FailedStatusCommandWaitsForTheDrive) {
    Open({"", "", "", ""});
    WaitScanning();
    m_logic->Feed(ScanStep::StatusFailed);
    Settle();
    EXPECT_EQ(RDSKPanel::GetRelinkState(), 4);
    EXPECT_TRUE(m_page->IsWaitTimerRunning());
    EXPECT_EQ(m_frame->loading.back(), "show");
    EXPECT_TRUE(m_frame->ValuesOf(FRAME_MSG_SCAN_DEVICES).empty());

    Deliver(m_page, RESULT_ID_FP_CANCEL_FAILED, (12 << 8) | 2);
    EXPECT_EQ(PopupText(),
              "Failed to cancel fingerprint registration process. Please re-connect your Roaming "
              "Disk.");
    EXPECT_EQ(m_frame->ValuesOf(FRAME_MSG_SCAN_DEVICES), std::vector<int>{0});
}

// A start the drive refuses, and a start or status command the command
// layer refuses (another command runs), all end the same way: the failure
// popup, then the settings page.
TEST_F(FPRegistPanelTest, RefusedOrFailedStartShowsTheFailureAndLeaves) {
    const std::string failure = "Failed to enroll your fingerprint. Please try again.";
    {
        SCOPED_TRACE("drive refuses command 8");
        Open({"", "", "", ""}, false);
        m_logic->startOutcome = 1;
        Show();
        Settle();
        EXPECT_EQ(PopupText(), failure);
        ASSERT_TRUE(guitest::PumpUntil([this] { return !m_frame->Switches().empty(); }));
        EXPECT_EQ(m_frame->Switches(), std::vector<int>{PAGE_CODE_SETTINGS});
        EXPECT_EQ(m_logic->Calls(), std::vector<std::string>{"StartScan(0)"});
        Close();
    }
    {
        SCOPED_TRACE("command layer refuses command 8");
        Open({"", "", "", ""}, false);
        // Another page's scan status command keeps the worker busy.
        auto other = RDSKEventDestination::Make(m_frame);
        ASSERT_TRUE(BLManager::GetInstance()->SendCommand(
            R"({"CommandDetails":{"CommandID":9,"CommandData":{}}})", other));
        ASSERT_TRUE(m_logic->WaitScanning());
        m_logic->ClearCalls();
        Show();
        EXPECT_EQ(PopupText(), failure);
        ASSERT_TRUE(guitest::PumpUntil([this] { return !m_frame->Switches().empty(); }));
        EXPECT_EQ(m_frame->Switches(), std::vector<int>{PAGE_CODE_SETTINGS});
        EXPECT_TRUE(m_logic->Calls().empty());
        other->Detach();
        Close();
    }
    {
        SCOPED_TRACE("command layer refuses command 9");
        Open({"", "", "", ""}, false);
        auto other = RDSKEventDestination::Make(m_frame);
        ASSERT_TRUE(BLManager::GetInstance()->SendCommand(
            R"({"CommandDetails":{"CommandID":9,"CommandData":{}}})", other));
        ASSERT_TRUE(m_logic->WaitScanning());
        // The start's success arrives while the worker is busy.
        Deliver(m_page, RESULT_ID_FP_SCAN_STARTED, 0);
        EXPECT_EQ(PopupText(), failure);
        ASSERT_TRUE(guitest::PumpUntil([this] { return !m_frame->Switches().empty(); }));
        EXPECT_EQ(m_frame->Switches(), std::vector<int>{PAGE_CODE_SETTINGS});
        other->Detach();
    }
}

// CANCEL asks first; its text depends on whether the drive already has
// fingerprints. CONFIRM while the sensor is armed stops the scan and leaves
// after it ended; with nothing scanning it leaves at once.
TEST_F(FPRegistPanelTest, CancelAsksThenStopsTheScanOrLeaves) {
    Open({"", "x", "", ""});
    WaitScanning();
    wxCommandEvent click(wxEVT_BUTTON, RDSKFPRegistPanel::ID_CANCEL);
    m_page->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(m_frame->dialog.shown);
    EXPECT_EQ(m_frame->dialog.kind, 0);
    EXPECT_EQ(m_frame->dialog.message,
              "Do you want to stop registering this fingerprint? You can unlock this Roaming Disk "
              "with your registered password and fingerprints.");
    EXPECT_EQ(m_frame->dialog.rightLabel, "CONFIRM");
    EXPECT_EQ(m_frame->dialog.leftLabel, "CANCEL");

    m_frame->PressDialogLeft();
    EXPECT_FALSE(m_frame->dialog.shown);
    EXPECT_TRUE(m_logic->IsFingerPrintScanning());

    m_page->GetEventHandler()->ProcessEvent(click);
    m_frame->PressDialogRight();
    EXPECT_EQ(m_logic->ScanState(), 0x13);
    EXPECT_TRUE(m_frame->Switches().empty());
    Settle();
    // The drive had a fingerprint when the page was shown: page 8.
    EXPECT_EQ(m_frame->Switches(), std::vector<int>{PAGE_CODE_FP_MANAGE});
    EXPECT_EQ(LastHideLoading(), 1);

    // Nothing scanning any more: CONFIRM leaves at once.
    m_page->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(m_frame->dialog.message,
              "Do you want to stop registering this fingerprint? You can unlock this Roaming Disk "
              "with your registered password and fingerprints.");
    m_frame->PressDialogRight();
    guitest::Pump();
    EXPECT_EQ(m_frame->Switches(), (std::vector<int>{PAGE_CODE_FP_MANAGE, PAGE_CODE_FP_MANAGE}));
}

// The registered view offers ADD and DONE while a slot is left, DONE alone
// (centred) with the fourth fingerprint; a failed store offers both again.
TEST_F(FPRegistPanelTest, RegisteredViewAndFailedStore) {
    struct Case {
        const char* name;
        Names names;
        int32_t setInfoOutcome;
        bool addShown;
        int doneX;
        const char* question;
    };
    const Case cases[] = {
        {"first", {"", "", "", ""}, 0, true, 284, "Do you want to add another fingerprint?"},
        {"fourth",
         {"a", "b", "c", ""},
         0,
         false,
         195,
         "No more than four fingerprints can be registered to this device. Click 'DONE' to "
         "finish."},
        {"store failed", {"", "", "", ""}, 1, true, 284, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.names);
        m_logic->setInfoOutcome = c.setInfoOutcome;
        WaitScanning();
        Complete();
        EXPECT_EQ(Shown(RDSKFPRegistPanel::ID_ADD), c.addShown);
        EXPECT_TRUE(Shown(RDSKFPRegistPanel::ID_DONE));
        EXPECT_EQ(m_page->FindWindow(RDSKFPRegistPanel::ID_DONE)->GetPosition(),
                  wxPoint(c.doneX, 520));
        EXPECT_FALSE(Shown(RDSKFPRegistPanel::ID_CANCEL));
        if (c.question != nullptr) {
            EXPECT_TRUE(Shown(RDSKFPRegistPanel::ID_QUESTION));
            EXPECT_EQ(Flat(Text(RDSKFPRegistPanel::ID_QUESTION)->GetFullText()), c.question);
            EXPECT_EQ(Flat(Text(RDSKFPRegistPanel::ID_DESCRIPTION)->GetFullText()),
                      Flat("Your fingerprint has been registered.\nYou can add up to four "
                           "fingerprints."));
        } else {
            EXPECT_EQ(PopupText(), "Failed to enroll your fingerprint. Please try again.");
            EXPECT_EQ(PercentText(), "100%");
        }
        EXPECT_EQ(LastHideLoading(), 1);
        Close();
    }
}

// Result events with a low byte the page does not know change nothing.
TEST_F(FPRegistPanelTest, UnknownResultsChangeNothing) {
    ScopedCapturingLogger log;
    Open({"", "", "", ""});
    WaitScanning();
    Deliver(m_page, RESULT_ID_FP_SCAN_STARTED, 0x305);
    Deliver(m_page, RESULT_ID_FP_TOUCH_ACCEPTED, 7);
    Deliver(m_page, RESULT_ID_FP_INFO, 9);
    Deliver(m_page, RESULT_ID_FP_SCAN_ENDED, 0);
    EXPECT_TRUE(log->Contains("Wrong response 305"));
    EXPECT_TRUE(log->Contains("Unknown status code"));
    EXPECT_TRUE(log->Contains("Wrong response 9"));
    EXPECT_TRUE(log->Contains("unexpected result"));
    EXPECT_FALSE(Shown(RDSKFPRegistPanel::ID_PERCENTAGE));
    EXPECT_TRUE(m_frame->Switches().empty());
    EXPECT_TRUE(m_frame->ValuesOf(FRAME_MSG_SCAN_DEVICES).empty());
    EXPECT_TRUE(m_frame->ValuesOf(FRAME_MSG_CLOSE).empty());
}

// The wizard's layout: step indicator, title and description 47 pixels
// lower, and every way out leads to the main page with the unlock-mode
// popup after a confirmed stop.
TEST_F(FPRegistPanelTest, WizardLayoutLeadsToTheMainPage) {
    Open({"", "", "", ""}, false);
    m_page->Show();
    m_page->InitControlSts();
    const wxPoint title = m_page->FindWindow(RDSKFPRegistPanel::ID_TITLE)->GetPosition();
    const wxPoint description =
        m_page->FindWindow(RDSKFPRegistPanel::ID_DESCRIPTION)->GetPosition();
    m_page->ShowStepIndicator();
    EXPECT_TRUE(Shown(RDSKFPRegistPanel::ID_STEP_INDICATOR));
    EXPECT_EQ(m_page->FindWindow(RDSKFPRegistPanel::ID_TITLE)->GetPosition(),
              title + wxPoint(0, 47));
    EXPECT_EQ(m_page->FindWindow(RDSKFPRegistPanel::ID_DESCRIPTION)->GetPosition(),
              description + wxPoint(0, 46));
    EXPECT_EQ(m_page->GetNextPanel(), PAGE_CODE_MAIN);

    WaitScanning();
    wxCommandEvent click(wxEVT_BUTTON, RDSKFPRegistPanel::ID_CANCEL);
    m_page->GetEventHandler()->ProcessEvent(click);
    m_frame->PressDialogRight();
    Settle();
    EXPECT_EQ(m_frame->Switches(), std::vector<int>{PAGE_CODE_MAIN});
    EXPECT_EQ(PopupText(), "You can unlock this Roaming Disk with your registered password only.");

    // Shown again as page 7 without the wizard: back to the plain layout.
    m_page->InitControlSts();
    EXPECT_FALSE(Shown(RDSKFPRegistPanel::ID_STEP_INDICATOR));
    EXPECT_EQ(m_page->FindWindow(RDSKFPRegistPanel::ID_TITLE)->GetPosition(), title);
    EXPECT_EQ(m_page->FindWindow(RDSKFPRegistPanel::ID_DESCRIPTION)->GetPosition(), description);
    EXPECT_EQ(m_page->GetNextPanel(), PAGE_CODE_SETTINGS);
}

// As a user: the guide view on screen, then a real click on CANCEL.
TEST_F(FPRegistPanelTest, GuideViewOnScreenAndCancelByMouse) {
    Open({"", "", "", ""});
    WaitScanning();
    guitest::PumpFor(200);
    TempDir scratch;
    const wxImage shot = guitest::CaptureWindow(m_page, scratch);
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(shot.GetSize(), wxSize(560, 600));
    // The page colour left of the title, and the CANCEL button's picture
    // (not the page colour) at its centre.
    EXPECT_EQ(wxColour(shot.GetRed(20, 300), shot.GetGreen(20, 300), shot.GetBlue(20, 300)),
              wxColour(44, 48, 51));
    const wxColour button(shot.GetRed(280, 540), shot.GetGreen(280, 540), shot.GetBlue(280, 540));
    EXPECT_NE(button, wxColour(44, 48, 51));
    // No text overlaps another control, and CANCEL shows its label.
    EXPECT_TRUE(guitest::ScreenIsSound(m_frame, scratch));

    wxUIActionSimulator mouse;
    wxWindow* cancel = m_page->FindWindow(RDSKFPRegistPanel::ID_CANCEL);
    mouse.MouseMove(cancel->GetScreenPosition() + wxPoint(85, 20));
    guitest::PumpFor(50);
    mouse.MouseClick();
    ASSERT_TRUE(guitest::PumpUntil([this] { return m_frame->dialog.shown; }));
    EXPECT_EQ(m_frame->dialog.message,
              "Do you want to stop registering this fingerprint? You can unlock this Roaming Disk "
              "with your registered password only.");
}

}  // namespace
