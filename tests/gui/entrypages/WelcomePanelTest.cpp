/*
 * Drives the first-use page, where the user names the drive and picks how to go on, against a
 * scripted logic. Most tests open the page, pick an option, press DONE and wait for the result,
 * then check the registration call and the messages sent to the host; one feeds result codes
 * straight to the page. The outcome decides between asking for the next page, waiting for a
 * reconnection, and a popup with the page reset. The relink state is static in RDSKPanel and
 * outlives a page, so looping tests reset the fixture between cases.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKRadioBtnMgr.h"
#include "gui/toolkit/RDSKScrollPanel.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/window/RDSKWelcomePanel.h"
#include "tests/gui/common/GuiScreenCheck.h"
#include "tests/gui/entrypages/EntryPageFixture.h"

namespace {

class WelcomePanelTest : public EntryPageTest {
protected:
    RDSKWelcomePanel* Open(const std::string& name = "My disk", bool sensor = false) {
        DriveSpec drive;
        drive.userName = name;
        drive.securityState = 1;
        drive.sensor = sensor;
        StartLogic(drive);
        m_page = new RDSKWelcomePanel(m_host, m_host);
        m_page->InitControlSts();
        m_page->Show();
        guitest::Pump();
        return m_page;
    }
    // Picks an option as the group reports a user's pick.
    void Pick(int option) {
        m_page->GetRadioGroup()->MakeSelected(static_cast<uint8_t>(option));
        wxCommandEvent picked(RDSKLayoutEvent, 1);
        picked.SetInt(option);
        m_page->GetEventHandler()->ProcessEvent(picked);
    }
    // Delivers a registration response as if a command had ended, without running one. This allows
    // result values that the scripted logic would not produce by itself.
    void Respond(int result) {
        wxCommandEvent response(RDSKResponseEvent, RESULT_ID_USER_REGISTRATION);
        response.SetInt(result);
        m_page->GetEventHandler()->ProcessEvent(response);
        guitest::Pump();
    }
    bool DoneEnabled() const { return !m_page->GetDoneButton()->IsDisabledLook(); }
    wxString DoneLabel() const { return m_page->GetDoneButton()->GetText(); }
    // Lets one test open several pages. The pointers are cleared so that the next Open starts
    // fresh and the framework's closing TearDown does not meet the old objects.
    void ResetCase() {
        TearDown();
        m_logic = nullptr;
        m_host = nullptr;
    }

    RDSKWelcomePanel* m_page = nullptr;
};

TEST_F(WelcomePanelTest, FingerprintOptionOnlyForADriveWithASensor) {
    for (bool sensor : {false, true}) {
        SCOPED_TRACE(sensor);
        Open("", sensor);
        // Without a sensor the third option is hidden, not absent, so the pointer must be valid in
        // both cases.
        wxWindow* option2 = m_page->GetRadioGroup()->GetLine(2);
        ASSERT_NE(option2, nullptr);
        EXPECT_EQ(option2->IsShown(), sensor);
        EXPECT_EQ(m_page->GetRadioGroup()->GetSelectedIndex(), 0);
        // An empty stored name still leaves DONE enabled after the reset.
        EXPECT_TRUE(DoneEnabled());
        EXPECT_EQ(DoneLabel(), "DONE");
        EXPECT_EQ(m_page->GetPosition(), wxPoint(240, 0));
        ResetCase();
    }
}

TEST_F(WelcomePanelTest, NameOfTwentyCharactersIsSentTwentyOneIsRefused) {
    const std::string twenty(20, 'n');
    Open("x");
    // The field cuts a longer value about 1 ms after the change; DONE pressed
    // before that sees all 21 characters.
    m_page->GetNameField()->ChangeValue(twenty + "x");
    // Confirms that the field has not been cut yet; otherwise the length check would not be
    // reached with 21 characters.
    ASSERT_EQ(m_page->GetNameField()->GetValue().length(), 21u);
    wxCommandEvent done(wxEVT_BUTTON, RDSKWelcomePanel::kDoneButtonId);
    // Processed directly, with no event pumping since the change, so the field's delayed cut
    // cannot run first.
    m_page->GetEventHandler()->ProcessEvent(done);
    EXPECT_EQ(PopupText(), "Username can not be longer than 20 characters.");
    // The name is refused before any command is sent: the overlay never shows and the field stays
    // editable.
    EXPECT_TRUE(m_host->loading.empty());
    EXPECT_TRUE(m_page->GetNameField()->IsEditable());

    m_page->GetNameField()->ChangeValue(twenty);
    Click(m_page->GetDoneButton());
    WaitForResult();
    // The last argument of Register is the password, empty here because this page only sets the
    // name.
    EXPECT_EQ(m_logic->Calls(), (std::vector<std::string>{"Register(0," + twenty + ",)"}));
}

TEST_F(WelcomePanelTest, EmptyNameDisablesDone) {
    Open();
    m_page->GetNameField()->SetValue("");
    guitest::Pump();
    EXPECT_FALSE(DoneEnabled());
    m_page->GetNameField()->SetValue("b");
    guitest::Pump();
    EXPECT_TRUE(DoneEnabled());
}

TEST_F(WelcomePanelTest, EachOptionRegistersTheNameWithoutPasswordAndAsksForItsPage) {
    // Option 0 goes straight on, while options 1 and 2 lead to the same page code. Only the
    // message text tells them apart: option 2 adds "IndicatorNeeded".
    struct Case {
        int option;
        const char* label;
        int pageCode;
        const char* text;
    } cases[] = {{0, "DONE", 0x13, ""},
                 {1, "BEGIN SETUP", 0x46, ""},
                 {2, "BEGIN SETUP", 0x46, "IndicatorNeeded"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        ScopedCapturingLogger log;
        Open("\xC3\x89quipe", true);
        Pick(c.option);
        EXPECT_EQ(DoneLabel(), c.label);
        // Stops the logic inside Register, so that the locked page can be examined while the
        // command is still running. Without the gate the result could arrive before the checks.
        TestGate registering;
        m_logic->gates["Register"] = &registering;
        Click(m_page->GetDoneButton());
        registering.WaitArrived();
        EXPECT_FALSE(DoneEnabled());
        EXPECT_FALSE(m_page->GetNameField()->IsEditable());
        EXPECT_EQ(RDSKPanel::GetRelinkState(), 1);
        EXPECT_EQ(m_host->loading, (std::vector<std::string>{"show"}));
        registering.Open();
        WaitForResult();
        EXPECT_EQ(m_logic->Calls(),
                  (std::vector<std::string>{"Register(0,\xC3\x89quipe,)"}));
        // A plain success returns the state to 0 and asks for the next page, unlike a registration
        // that relinks the drive.
        EXPECT_EQ(RDSKPanel::GetRelinkState(), 0);
        const std::vector<FrameMessage> next = m_host->With(FRAME_MSG_REFRESH_AND_SWITCH);
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].value, c.pageCode);
        EXPECT_EQ(next[0].text, c.text);
        EXPECT_EQ(m_host->With(FRAME_MSG_HIDE_LOADING).size(), 1u);
        EXPECT_TRUE(log->Contains("\"Password\" : \"\""));
        ResetCase();
    }
}

TEST_F(WelcomePanelTest, OnlyTheExactRelinkResultKeepsTheOverlay) {
    // The number in the popup is the high byte of the result: 0x3102 gives 0x31, which is 49, and
    // 0x0702 gives 7. With the same high byte, 0x3100 keeps the overlay and 0x3101 hides it
    // without a popup, so the page must compare the whole value.
    struct Case {
        int result;
        bool overlayKept;
        const char* popup;
    } cases[] = {{0x3100, true, ""},
                 {0x3101, false, ""},
                 {0x3102, false, "Failed to register user information err(49)"},
                 {0x0702, false, "Failed to register user information err(7)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        Open("Mine");
        Pick(1);
        // Set to 1 beforehand, as a pressed DONE would leave it, so that a 0 afterwards shows that
        // the page itself cleared it.
        RDSKPanel::SetRelinkState(1);
        Respond(c.result);
        EXPECT_EQ(m_host->With(FRAME_MSG_HIDE_LOADING).empty(), c.overlayKept);
        EXPECT_TRUE(m_host->With(FRAME_MSG_REFRESH_AND_SWITCH).empty());
        // The condition groups as (overlayKept or 0x3101) ? 1 : 0, so the state is cleared only
        // for the two results that show a popup.
        EXPECT_EQ(RDSKPanel::GetRelinkState(), c.overlayKept || c.result == 0x3101 ? 1 : 0);
        EXPECT_EQ(m_page->IsWaitTimerRunning(), c.overlayKept);
        EXPECT_EQ(PopupText(), c.popup);
        if (c.popup[0] != '\0') {
            // A failure resets the page: option 0 and DONE again.
            EXPECT_EQ(m_page->GetRadioGroup()->GetSelectedIndex(), 0);
            EXPECT_EQ(DoneLabel(), "DONE");
        }
        ResetCase();
    }
}

TEST_F(WelcomePanelTest, RelinkingRegistrationThroughTheCommandLayer) {
    Open("Mine");
    // Makes the scripted registration end in a relink. The page must then behave as it does for
    // 0x3100 above, this time with the result passing through the command layer.
    m_logic->relink = true;
    Click(m_page->GetDoneButton());
    WaitForResult();
    EXPECT_EQ(RDSKPanel::GetRelinkState(), 1);
    EXPECT_TRUE(m_host->With(FRAME_MSG_HIDE_LOADING).empty());
    EXPECT_TRUE(m_page->IsWaitTimerRunning());
}

TEST_F(WelcomePanelTest, FailedAndRefusedRegistrationsResetThePage) {
    Open("Mine");
    Pick(2);
    // The code set here comes back unchanged in the popup, as err(9).
    m_logic->outcomes["Register"] = 9;
    Click(m_page->GetDoneButton());
    WaitForResult();
    EXPECT_EQ(PopupText(), "Failed to register user information err(9)");
    EXPECT_EQ(RDSKPanel::GetRelinkState(), 0);
    EXPECT_EQ(m_page->GetRadioGroup()->GetSelectedIndex(), 0);
    EXPECT_EQ(DoneLabel(), "DONE");
    EXPECT_TRUE(m_page->GetNameField()->IsEditable());
    EXPECT_EQ(m_host->With(FRAME_MSG_HIDE_LOADING).size(), 1u);

    // Another command runs (one that leaves the cached drive data readable).
    TestGate busy;
    // Unlock is held at the gate, so the registration below is refused while the command layer is
    // busy.
    m_logic->gates["Unlock"] = &busy;
    ASSERT_TRUE(m_manager->SendCommand(
        R"({"CommandDetails":{"CommandID":4,"CommandData":{"Password":"abcd","timeout":0}}})",
        RDSKEventDestination::Make(m_host)));
    busy.WaitArrived();
    Click(m_page->GetDoneButton());
    EXPECT_EQ(PopupText(), "Failed to register user information err(0)");
    EXPECT_EQ(RDSKPanel::GetRelinkState(), 0);
    EXPECT_TRUE(DoneEnabled());
    guitest::Pump();
    // The host keeps its messages for the whole test: one hide from the failed registration and
    // one from the refused one.
    EXPECT_EQ(m_host->With(FRAME_MSG_HIDE_LOADING).size(), 2u);
    busy.Open();
    // The gate lives here: the held command leaves it before the test does.
    m_logic->Finish();
}

TEST_F(WelcomePanelTest, ScreenshotShowsEveryPartOfThePage) {
    Open("My disk", true);
    guitest::PumpFor(300);
    TempDir scratch;
    const wxImage shot = guitest::CaptureWindow(m_page, scratch);
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(shot.GetSize(), wxSize(560, 600));
    const std::filesystem::path keep = std::filesystem::current_path() / "screens";
    std::filesystem::create_directories(keep);
    shot.SaveFile((keep / "welcome.png").string(), wxBITMAP_TYPE_PNG);
    // True as soon as one pixel differs from the page's background colour. GetBottom and GetRight
    // are the last row and column inside the area, hence the <=: the area at y = 226 with height 2
    // covers rows 226 and 227.
    auto differs = [&](const wxRect& area) {
        for (int y = area.GetTop(); y <= area.GetBottom(); ++y)
            for (int x = area.GetLeft(); x <= area.GetRight(); ++x)
                if (wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y)) !=
                    wxColour(44, 48, 51))
                    return true;
        return false;
    };
    // The strip from x = 10 to 89 must be bare, which also shows that the background colour is
    // right. Otherwise the checks below would pass on an empty page.
    EXPECT_FALSE(differs(wxRect(10, 100, 80, 400)));
    for (const wxRect& area : {wxRect(106, 46, 348, 40), wxRect(106, 91, 348, 80),
                               wxRect(106, 226, 348, 2), wxRect(106, 291, 348, 20),
                               wxRect(106, 329, 348, 20), wxRect(106, 367, 348, 20),
                               wxRect(195, 520, 170, 40)})
        EXPECT_TRUE(differs(area)) << area.x << "," << area.y;
}

// The introduction keeps its own three lines (no word left alone on a line
// of its own) and ends above the Name label; no text of the page overlaps
// another control, and every button shows its label.
TEST_F(WelcomePanelTest, IntroductionKeepsItsThreeLinesAboveTheNameLabel) {
    Open("My disk", true);
    guitest::PumpFor(100);
    // The cast gives null if the id is missing or belongs to another kind of window, and the
    // assertions below stop the test before either pointer is used.
    auto* intro = dynamic_cast<RDSKStaticText*>(m_page->FindWindow(RDSKWelcomePanel::kDescriptionId));
    auto* name = dynamic_cast<RDSKStaticText*>(m_page->FindWindow(RDSKWelcomePanel::kNameLabelId));
    ASSERT_NE(intro, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(intro->GetLineCount(), 3);
    // GetBottom is the last row the introduction occupies, so the two texts may touch at most at
    // that row.
    EXPECT_LE(intro->GetRect().GetBottom(), name->GetRect().GetTop());
    TempDir scratch;
    EXPECT_TRUE(guitest::ScreenIsSound(m_host, scratch));
}

}  // namespace
