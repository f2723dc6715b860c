/*
 * Drives the unlock page from typed password to drive result, with a scripted logic in place of a
 * real drive. A test opens the page on a described drive, types or clicks, waits for the result,
 * then checks the page, the messages its host received and the calls the logic recorded. The
 * relink state is shared through static members of RDSKPanel, while the password lives both in the
 * visible control and in a stored value, so tests look at both. Tests that loop over cases tear
 * the fixture down by hand before opening the next page.
 */
#include <gtest/gtest.h>

#include <wx/uiaction.h>

#include <filesystem>
#include <string>

#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/window/RDSKLoginPanel.h"
#include "tests/gui/common/GuiScreenCheck.h"
#include "tests/gui/entrypages/EntryPageFixture.h"

namespace {

const wxString kInUse =
    "The Korvane Roaming Disk is currently in use.\nPlease close all programs that use the "
    "device and reconnect it.";

// A shown text is wrapped to its box: compare the words, not the breaks.
wxString Flat(wxString text) {
    text.Replace("\n", " ");
    return text;
}

class LoginPanelTest : public EntryPageTest {
protected:
    // The logic must be started before the page is made, because the page takes its title and
    // fingerprint layout from the drive. InitControlSts runs before Show, so the page appears
    // already laid out.
    RDSKLoginPanel* Open(uint8_t fingerPrints = 0) {
        DriveSpec drive;
        drive.userName = "Alice's disk";
        drive.securityState = 4;
        drive.fingerPrints = fingerPrints;
        StartLogic(drive);
        m_page = new RDSKLoginPanel(m_host, m_host);
        m_page->InitControlSts();
        m_page->Show();
        guitest::Pump();
        return m_page;
    }
    // Appends one character at a time, so the field handles a separate text change for each, as
    // with real typing. The stored password is built from those changes, not set directly.
    void Type(const wxString& text) {
        for (wxUniChar c : text)
            m_page->GetPasswordField()->GetVisibleControl()->AppendText(wxString(c));
        guitest::Pump();
    }
    // Reads the button's disabled look, which is what the page switches, not the enabled flag of
    // the window.
    bool UnlockEnabled() const { return !m_page->GetUnlockButton()->IsDisabledLook(); }

    RDSKLoginPanel* m_page = nullptr;
};

TEST_F(LoginPanelTest, PasswordBlockSitsLowerByTheGuideWhenFingerprintsAreEnrolled) {
    struct Case {
        uint8_t fingerPrints;
        bool guide;
        // The guide moves the whole block down by 140: label 272 to 412, field 292 to 432, error
        // text 333 to 473. The distances inside the block stay the same, with the field 20 below
        // the label and the error text 41 below the field.
        int labelY, fieldY, errorY;
    } cases[] = {{0, false, 272, 292, 333}, {2, true, 412, 432, 473}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fingerPrints));
        Open(c.fingerPrints);
        EXPECT_EQ(m_page->GetPosition(), wxPoint(240, 0));
        EXPECT_EQ(m_page->GetSize(), wxSize(560, 600));
        EXPECT_EQ(m_page->GetTitle()->GetLabel(), "Alice's disk");
        EXPECT_EQ(m_page->GetNotice()->IsShown(), c.guide);
        EXPECT_EQ(m_page->GetGuide()->IsShown(), c.guide);
        EXPECT_EQ(m_page->GetGuide()->IsTimerRunning(), c.guide);
        EXPECT_EQ(m_page->GetPasswordField()->GetPosition(), wxPoint(102, c.fieldY));
        EXPECT_EQ(m_page->GetPasswordLabel()->GetBox(), wxRect(106, c.labelY, 348, 20));
        // The box is exact, but the label window itself may sit up to 5 pixels away from the top
        // of its box.
        EXPECT_NEAR(m_page->GetPasswordLabel()->GetPosition().y, c.labelY, 5);
        EXPECT_EQ(m_page->GetErrorText()->GetBox(), wxRect(106, c.errorY, 348, 50));
        EXPECT_FALSE(m_page->GetErrorText()->IsShown());
        EXPECT_FALSE(UnlockEnabled());
        // The same page prepared again for a drive without fingerprints goes back up.
        if (c.guide) {
            // Swapping the farm alone changes nothing on the page. Command 0 has the logic read
            // the drives again and Finish waits for it, so that InitControlSts then works from the
            // new drive.
            m_logic->Devices().SetFarm({DriveSpec()});
            m_manager->SendCommand(R"({"CommandDetails":{"CommandID":0}})",
                                   RDSKEventDestination::Make(m_host));
            m_logic->Finish();
            m_page->InitControlSts();
            EXPECT_FALSE(m_page->GetGuide()->IsShown());
            EXPECT_FALSE(m_page->GetGuide()->IsTimerRunning());
            EXPECT_EQ(m_page->GetPasswordField()->GetPosition(), wxPoint(102, 292));
        }
        // Each case needs its own window and logic. The pointers are cleared because the objects
        // they named are finished with, and the framework calls TearDown once more after the loop.
        TearDown();
        m_logic = nullptr;
        m_host = nullptr;
    }
}

TEST_F(LoginPanelTest, UnlockIsEnabledFromTheFourthCharacter) {
    Open();
    for (const char* partial : {"a", "b", "c"}) {
        Type(partial);
        EXPECT_FALSE(UnlockEnabled()) << partial;
    }
    Type("d");
    EXPECT_TRUE(UnlockEnabled());
    // Clearing the field must disable the button again: the length is checked on every change, not
    // just while the text grows.
    m_page->GetPasswordField()->GetVisibleControl()->SetValue("");
    guitest::Pump();
    EXPECT_FALSE(UnlockEnabled());
}

TEST_F(LoginPanelTest, SuccessKeepsTheOverlayWaitsForTheDriveAndLeavesNoPassword) {
    ScopedCapturingLogger log;
    Open();
    // The quote and the backslash both need escaping in the JSON command, so a slip in escaping or
    // parsing would change the password that reaches Unlock.
    const std::string password = "pa\"ss\\w0rd";
    Type(wxString::FromUTF8(password));
    ASSERT_TRUE(UnlockEnabled());
    Click(m_page->GetUnlockButton());
    EXPECT_FALSE(UnlockEnabled());
    // Checked before the result is awaited: the click itself sets the relink state, marks the
    // operation as running and shows the overlay.
    EXPECT_EQ(RDSKPanel::GetRelinkState(), 1);
    EXPECT_TRUE(RDSKPanel::IsDeviceOperationInProgress());
    EXPECT_EQ(m_host->loading, (std::vector<std::string>{"show"}));
    WaitForResult();

    // The command reached the drive operation intact, escapes and all.
    EXPECT_EQ(m_logic->Calls(), (std::vector<std::string>{"Unlock(0," + password + ")"}));
    // Success does not end the operation for the page. The state stays 1 and no hide message is
    // sent, because the drive is expected to reconnect.
    EXPECT_EQ(RDSKPanel::GetRelinkState(), 1);
    EXPECT_TRUE(m_host->With(FRAME_MSG_HIDE_LOADING).empty());
    EXPECT_FALSE(UnlockEnabled());
    EXPECT_TRUE(m_page->GetPasswordField()->GetStoredValue().empty());
    EXPECT_TRUE(m_page->GetPasswordField()->GetVisibleControl()->GetValue().empty());
    EXPECT_FALSE(m_page->GetPasswordField()->GetVisibleControl()->IsEnabled());
    // A drive that never detaches still ends in a rescan.
    EXPECT_TRUE(m_page->IsWaitTimerRunning());
    EXPECT_TRUE(log->HasLine("Unlock done, waiting for the device reconnection", "LoginPANEL", 3));
    EXPECT_FALSE(log->ContainsSecret(password));
    // The same password as it looks inside the JSON text, with a backslash before the quote.
    // Searching for the plain form alone would miss a logged command.
    EXPECT_FALSE(log->ContainsSecret("pa\\\"ss"));
}

TEST_F(LoginPanelTest, EnterInTheFieldUnlocksLikeTheButton) {
    Open();
    Type("secret12");
    // Builds the event the text control sends for Enter and hands it to that control, so the
    // page's own binding is exercised without needing keyboard focus.
    wxCommandEvent enter(wxEVT_TEXT_ENTER, m_page->GetPasswordField()->GetVisibleControl()->GetId());
    enter.SetEventObject(m_page->GetPasswordField()->GetVisibleControl());
    m_page->GetPasswordField()->GetVisibleControl()->GetEventHandler()->ProcessEvent(enter);
    WaitForResult();
    EXPECT_EQ(m_logic->Calls(), (std::vector<std::string>{"Unlock(0,secret12)"}));
}

TEST_F(LoginPanelTest, FailureCodesShowTheirTextShakeAndKeepThePassword) {
    // Codes 11, 18 and 19 share one text, while 13 and 14 show none. In all six cases the page
    // must become usable again with the password still in the field.
    struct Case {
        int32_t code;
        const wxString text;  // empty: nothing shown
    } cases[] = {{10, "Password is incorrect"}, {11, kInUse}, {18, kInUse}, {19, kInUse},
                 {13, ""}, {14, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Open();
        m_logic->outcomes["Unlock"] = c.code;
        Type("secret12");
        Click(m_page->GetUnlockButton());
        WaitForResult();
        EXPECT_EQ(RDSKPanel::GetRelinkState(), 0);
        EXPECT_TRUE(UnlockEnabled());
        EXPECT_TRUE(m_page->GetPasswordField()->GetVisibleControl()->IsEnabled());
        EXPECT_EQ(m_page->GetPasswordField()->GetStoredValue(), "secret12");
        const std::vector<FrameMessage> hide = m_host->With(FRAME_MSG_HIDE_LOADING);
        // Exactly one hide message with value 1: a second one would mean that the failure was
        // handled twice.
        ASSERT_EQ(hide.size(), 1u);
        EXPECT_EQ(hide[0].value, 1);
        EXPECT_EQ(m_page->GetErrorText()->IsShown(), !c.text.empty());
        if (!c.text.empty()) {
            EXPECT_EQ(Flat(m_page->GetErrorText()->GetFullText()), Flat(c.text));
            EXPECT_GT(m_page->GetPasswordField()->GetShakeMoves(), 0);
        }
        EXPECT_FALSE(m_page->IsWaitTimerRunning());
        // Typing again hides the reason.
        Type("x");
        EXPECT_FALSE(m_page->GetErrorText()->IsShown());
        TearDown();
        m_logic = nullptr;
        m_host = nullptr;
    }
}

TEST_F(LoginPanelTest, AUserTypesAWrongPasswordThenTheRightOne) {
    Open();
    m_logic->outcomes["Unlock"] = 10;
    wxUIActionSimulator user;
    auto clickAt = [&](wxWindow* window) {
        // The point lies 20 right and 15 down from the window's corner, which is inside both the
        // field and the button. The pauses let the move and the click arrive as real input before
        // the next step.
        user.MouseMove(window->GetScreenRect().GetLeftTop() + wxPoint(20, 15));
        guitest::PumpFor(30);
        user.MouseClick();
        guitest::PumpFor(80);
    };
    clickAt(m_page->GetPasswordField()->GetVisibleControl());
    user.Text("wrong123");
    guitest::PumpFor(100);
    ASSERT_TRUE(m_page->GetPasswordField()->GetStoredValue() == "wrong123");
    // The typed password shows in no label or button of the window.
    EXPECT_TRUE(guitest::ShownTextsHolding(m_host, "wrong123").empty());
    clickAt(m_page->GetUnlockButton());
    WaitForResult();
    EXPECT_TRUE(m_page->GetErrorText()->IsShown());
    EXPECT_TRUE(guitest::ShownTextsHolding(m_host, "wrong123").empty());
    EXPECT_EQ(PopupText().Find("wrong123"), wxNOT_FOUND);
    // The wrong password stays in the field, and the field has the focus:
    // the user corrects it with the keyboard alone.
    EXPECT_TRUE(m_page->GetPasswordField()->GetStoredValue() == "wrong123");
    EXPECT_TRUE(guitest::PumpUntil(
        [&] { return m_page->GetPasswordField()->GetVisibleControl()->HasFocus(); }, 2000));

    m_logic->outcomes["Unlock"] = 0;
    // The caret is put at the end first, since its place after the failure is not assumed. Eight
    // backspaces then remove the eight characters of "wrong123".
    user.Char(WXK_END);
    for (int i = 0; i < 8; ++i) user.Char(WXK_BACK);
    user.Text("right123");
    // Simulated keys arrive through the window system with a delay. Enter is pressed only when the
    // whole password is stored, or a part of it could be submitted.
    ASSERT_TRUE(guitest::PumpUntil(
        [&] { return m_page->GetPasswordField()->GetStoredValue() == "right123"; }, 2000));
    EXPECT_FALSE(m_page->GetErrorText()->IsShown());
    user.Char(WXK_RETURN);
    WaitForResult(2);
    // The call list is not cleared between attempts, so it holds both unlocks in order.
    EXPECT_EQ(m_logic->Calls(),
              (std::vector<std::string>{"Unlock(0,wrong123)", "Unlock(0,right123)"}));
    EXPECT_EQ(RDSKPanel::GetRelinkState(), 1);
}

TEST_F(LoginPanelTest, RefusedCommandShowsThePopupAndMakesThePageUsable) {
    Open();
    // Holds a drive refresh halfway, so the command layer is busy when UNLOCK is clicked and
    // refuses the second command. WaitArrived makes sure that the refresh has really reached the
    // gate.
    TestGate busy;
    m_logic->Devices().HoldRefreshAt(&busy);
    ASSERT_TRUE(m_manager->SendCommand(R"({"CommandDetails":{"CommandID":0}})",
                                       RDSKEventDestination::Make(m_host)));
    busy.WaitArrived();
    Type("secret12");
    Click(m_page->GetUnlockButton());
    // There is no WaitForResult here: the refused command never runs, and the popup is expected as
    // soon as the click has been handled.
    EXPECT_EQ(PopupText(), "Failed to unlock device err(17)");
    EXPECT_EQ(RDSKPanel::GetRelinkState(), 0);
    EXPECT_TRUE(UnlockEnabled());
    EXPECT_TRUE(m_page->GetPasswordField()->GetVisibleControl()->IsEnabled());
    guitest::Pump();
    ASSERT_EQ(m_host->With(FRAME_MSG_HIDE_LOADING).size(), 1u);
    // The gate is a local object, so the held refresh has to pass it and finish before the test
    // returns. After that, the empty call list proves that no unlock was queued for later.
    busy.Open();
    m_logic->Finish();
    EXPECT_TRUE(m_logic->Calls().empty());
}

TEST_F(LoginPanelTest, LeavingThePageEmptiesTheField) {
    Open();
    Type("secret12");
    // Hiding is enough to wipe both copies of the password; the page need not be destroyed.
    m_page->Hide();
    EXPECT_TRUE(m_page->GetPasswordField()->GetStoredValue().empty());
    EXPECT_TRUE(m_page->GetPasswordField()->GetVisibleControl()->GetValue().empty());
}

TEST_F(LoginPanelTest, ScreenshotShowsTheUserNameFieldAndButton) {
    Open(1);
    m_host->Show();
    // The fingerprint guide runs its animation: the picture is taken with it
    // held at its first frame (the next step is an hour away), so that it is
    // the same picture every time.
    RDSKPNGAniCtrl* guide = m_page->GetGuide();
    ASSERT_TRUE(guitest::PumpUntil([guide] {
        if (guide->GetCurrentFrame() != 0) return false;
        guide->Start(3600 * 1000, true);
        return true;
    }));
    guitest::PumpFor(300);
    // Checks after the pause that the animation really stayed on its first frame, since any other
    // frame would not match the stored picture.
    ASSERT_EQ(guide->GetCurrentFrame(), 0);
    TempDir scratch;
    const wxImage shot = guitest::CaptureWindow(m_page, scratch);
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(shot.GetSize(), wxSize(560, 600));
    // Background away from every control.
    EXPECT_EQ(wxColour(shot.GetRed(20, 300), shot.GetGreen(20, 300), shot.GetBlue(20, 300)),
              wxColour(44, 48, 51));
    // The title, the guide, the field with its underline and UNLOCK, as drawn
    // on this build's screen.
    guitest::ExpectMatchesGolden(shot, "login-fingerprint", scratch);
    const std::filesystem::path keep = std::filesystem::current_path() / "screens";
    std::filesystem::create_directories(keep);
    shot.SaveFile((keep / "login-fingerprint.png").string(), wxBITMAP_TYPE_PNG);
    // No text of the page overlaps another control; UNLOCK shows its label.
    EXPECT_TRUE(guitest::ScreenIsSound(m_host, scratch));
}

}  // namespace
