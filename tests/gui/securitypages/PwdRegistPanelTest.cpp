// The password set-up page from the settings page, from the welcome page and
// as the first step of the wizard.
#include <gtest/gtest.h>

#include "gui/pages/RDSKPwdRegistPanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "tests/gui/securitypages/SecurityPageRig.h"

namespace securitytest {
namespace {

// The three ways the tests open the page. They differ only in the calls Open makes: Settings sets
// no next page, Welcome sets the main page as next, and Wizard does that and also shows the step
// indicator.
enum class From { Settings, Welcome, Wizard };

class RegistPageTest : public SecurityPageTest {
protected:
    // Built as the frame builds it for the switch to 0x46.
    RDSKPwdRegistPanel* Open(From from) {
        Start({Drive(2, false, 0, "owner")});
        auto* page = new RDSKPwdRegistPanel(m_frame, m_frame);
        if (from != From::Settings) page->SetNextPanel(PAGE_CODE_MAIN);
        page->InitControlSts();
        if (from == From::Wizard) page->ShowStepIndicator();
        guitest::Pump();
        return page;
    }
    // Type appends to what a field already holds, so the texts are the full values only while both
    // fields are still empty.
    void Fill(RDSKPwdRegistPanel* page, const wxString& fresh, const wxString& confirm) {
        Type(page->GetNewPasswordField(), fresh);
        Type(page->GetConfirmPasswordField(), confirm);
    }
};

// Puts a page opened the settings way and one opened the wizard way into the same frame and
// compares control positions. The absolute checks on the first page anchor the numbers; the second
// page is then checked only by its offset.
TEST_F(RegistPageTest, WizardFormSitsFortySevenPixelsLower) {
    struct Placement {
        wxPoint title, info, fresh, confirm;
        int notice;
    };
    // Copies the positions out as plain values. Only the height of the notice is kept, so its x
    // takes no part in the comparison.
    auto read = [](RDSKPwdRegistPanel* page) {
        return Placement{page->GetTitle()->GetPosition(), page->GetInfoText()->GetPosition(),
                         page->GetNewPasswordField()->GetPosition(),
                         page->GetConfirmPasswordField()->GetPosition(),
                         page->GetNotice()->GetPosition().y};
    };
    RDSKPwdRegistPanel* plain = Open(From::Settings);
    const Placement before = read(plain);
    EXPECT_EQ(wxPoint(102, 195), before.fresh);
    EXPECT_EQ(wxPoint(102, 240), before.confirm);
    EXPECT_EQ(296, plain->GetNotice()->GetBox().y);
    EXPECT_EQ("SET UP PASSWORD", plain->GetTitle()->GetFullText());
    EXPECT_EQ("DONE", plain->GetSaveButton()->GetText());
    EXPECT_FALSE(plain->GetStepIndicator()->IsShown());
    EXPECT_FALSE(plain->GetCurrentPasswordField()->IsShown());

    // Built by hand and not through Open, because Open calls Start, which may run once per test
    // and would make a second frame.
    auto* wizard = new RDSKPwdRegistPanel(m_frame, m_frame);
    wizard->SetNextPanel(PAGE_CODE_MAIN);
    wizard->InitControlSts();
    wizard->ShowStepIndicator();
    const Placement after = read(wizard);
    // With the form 47 pixels lower, the new password field goes from (102, 195) to (102, 242) and
    // the confirm field from (102, 240) to (102, 287).
    EXPECT_EQ(before.title + wxPoint(0, 47), after.title);
    EXPECT_EQ(before.info + wxPoint(0, 47), after.info);
    EXPECT_EQ(before.fresh + wxPoint(0, 47), after.fresh);
    EXPECT_EQ(before.confirm + wxPoint(0, 47), after.confirm);
    EXPECT_EQ(before.notice + 47, after.notice);
    EXPECT_TRUE(wizard->GetStepIndicator()->IsShown());
    EXPECT_EQ(wxRect(250, 42, 60, 36), wizard->GetStepIndicator()->GetRect());
    EXPECT_EQ("NEXT", wizard->GetSaveButton()->GetText());
}

// Walks the two conditions apart: "abc" twice is equal but too short, "abcd" against "abc" is
// unequal, and "abcd" twice meets both.
TEST_F(RegistPageTest, DoneWaitsForTwoEqualPasswordsOfFourOrMore) {
    RDSKPwdRegistPanel* page = Open(From::Settings);
    Fill(page, "abc", "abc");
    EXPECT_TRUE(page->GetSaveButton()->IsDisabledLook());
    // Appended to the "abc" already there, which makes "abcd" in this field alone.
    Type(page->GetNewPasswordField(), "d");
    EXPECT_TRUE(page->GetSaveButton()->IsDisabledLook());
    Type(page->GetConfirmPasswordField(), "d");
    EXPECT_FALSE(page->GetSaveButton()->IsDisabledLook());
}

// Where a success and a confirmed CANCEL lead, by where the page was opened.
struct RoadCase {
    const char* name;
    From from;
    // The message expected right after the loading overlay is told to hide. Its text part counts
    // too: the wizard road carries "IndicatorNeeded" there.
    FrameMessage success;
    // An empty text means no popup was shown or it holds no text; PopupText returns "" for both.
    const char* successPopup;
    int cancelCode;
    const char* cancelPopup;
};

class RegistRoadTest : public RegistPageTest, public ::testing::WithParamInterface<RoadCase> {};

// No outcome is scripted here, so the drive operation gives its default answer, and the page has
// to treat that as success.
TEST_P(RegistRoadTest, SuccessGoesOn) {
    const RoadCase& c = GetParam();
    RDSKPwdRegistPanel* page = Open(c.from);
    Fill(page, "Secret-1", "Secret-1");
    Click(page->GetSaveButton());
    WaitForAnswer();
    const std::vector<std::string> expected{"SecurityOn(0,Secret-1)"};
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print the calls, and with them the
    // password, when they differ.
    EXPECT_TRUE(Calls() == expected);
    // The whole list is compared, so the order matters and one extra message fails the test.
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_HIDE_LOADING, 1, ""}, c.success}),
              TakeMessages());
    EXPECT_EQ(c.successPopup, PopupText());
    EXPECT_FALSE((*m_log)->ContainsSecret("Secret-1"));
}

TEST_P(RegistRoadTest, ConfirmedCancelGoesBack) {
    const RoadCase& c = GetParam();
    RDSKPwdRegistPanel* page = Open(c.from);
    Click(page->GetCancelButton());
    ASSERT_EQ(1u, m_frame->dialogs.size());
    // A reference into the frame's vector. It stays valid because nothing below opens another
    // dialog; a second push could move the elements.
    const HostFrame::Dialog& dialog = m_frame->dialogs[0];
    EXPECT_EQ(0, dialog.kind);
    EXPECT_EQ("Do you want to stop setting up a password? Please note that Security Mode is not "
              "currently enabled.",
              dialog.message);
    EXPECT_EQ("CONFIRM", dialog.rightLabel);
    EXPECT_EQ("CANCEL", dialog.leftLabel);
    EXPECT_TRUE(TakeMessages().empty());

    // The dialog's CANCEL only closes the dialog: one hide is counted and no message is sent, so
    // the user stays on the page.
    dialog.leftAction();
    EXPECT_EQ(1, m_frame->dialogHides);
    EXPECT_TRUE(TakeMessages().empty());

    // The recording frame keeps the actions after a hide, so the same dialog can be answered a
    // second time. That is why the hide count reaches 2.
    dialog.rightAction();
    EXPECT_EQ(2, m_frame->dialogHides);
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_SWITCH_PANEL, c.cancelCode, ""}}),
              TakeMessages());
    EXPECT_EQ(c.cancelPopup, PopupText());
    EXPECT_TRUE(Calls().empty());
}

// Success and cancel lead to the same page from the settings page (5) and from the welcome page
// (3). The wizard goes on to 7 after a success but back to 3 after a cancel, with no popup either
// way.
INSTANTIATE_TEST_SUITE_P(
    Roads, RegistRoadTest,
    ::testing::Values(
        RoadCase{"FromSettings", From::Settings, {FRAME_MSG_REFRESH_AND_SWITCH, 5, ""}, "", 5, ""},
        RoadCase{"FromWelcome", From::Welcome, {FRAME_MSG_REFRESH_AND_SWITCH, 3, ""},
                 "Security Mode is enabled.", 3,
                 "Security Mode is disabled. Click SETTINGS to enable."},
        RoadCase{"Wizard", From::Wizard,
                 {FRAME_MSG_REFRESH_AND_SWITCH, 7, "IndicatorNeeded"}, "", 3, ""}),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

TEST_F(RegistPageTest, WelcomeRoadAlsoThroughThePageBase) {
    // The frame holds its pages as RDSKPanel; the base's SetNextPanel sets
    // only the next code.
    Start({Drive(2)});
    auto* page = new RDSKPwdRegistPanel(m_frame, m_frame);
    // The cast makes the call go through the base type, as the frame's would. Only the next code
    // is set this way, yet after InitControlSts the return page must be the main page as well.
    static_cast<RDSKPanel*>(page)->SetNextPanel(PAGE_CODE_MAIN);
    page->InitControlSts();
    EXPECT_EQ(PAGE_CODE_MAIN, page->GetReturnPanel());
    EXPECT_EQ(PAGE_CODE_MAIN, page->GetNextPanel());
}

TEST_F(RegistPageTest, AFailureShowsTheGeneralText) {
    RDSKPwdRegistPanel* page = Open(From::Settings);
    // Has to come after Open, since m_logic is set only once Start has built the command layer,
    // and before the click that runs the operation.
    m_logic->outcomes["SecurityOn"] = 5;
    Fill(page, "Secret-1", "Secret-1");
    Click(page->GetSaveButton());
    WaitForAnswer();
    EXPECT_EQ("Failed to change user information", PopupText());
    // No switch message follows the hide, so the user stays on the page and can try again.
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_HIDE_LOADING, 1, ""}}), TakeMessages());
}

// "owner" is the drive's name given in Open. Typed twice it has five equal characters and so
// passes the rule for DONE; the refusal comes at the click. No command runs, so there is no answer
// to wait for.
TEST_F(RegistPageTest, NewPasswordEqualToTheNameIsRefused) {
    RDSKPwdRegistPanel* page = Open(From::Settings);
    Fill(page, "owner", "owner");
    Click(page->GetSaveButton());
    EXPECT_EQ("Username cannot be the same as the password.", PopupText());
    EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace securitytest
