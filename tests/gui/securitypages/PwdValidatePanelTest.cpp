// The password validation page in its four modes.
#include <gtest/gtest.h>

#include "gui/pages/RDSKPwdValidatePanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "tests/gui/securitypages/SecurityPageRig.h"

namespace securitytest {
namespace {

// One mode of the page: the number given to its constructor, the operation CONFIRM must run and
// the page code a success must ask for.
struct ModeCase {
    const char* name;
    int mode;
    const char* operation;  // the drive operation the command runs
    int next;
};

class ValidatePageTest : public SecurityPageTest, public ::testing::WithParamInterface<ModeCase> {
protected:
    // Security Mode is on and two fingerprints are stored, so one drive serves all four modes.
    RDSKPwdValidatePanel* Open(int mode) {
        Start({Drive(3, true, 2, "owner")});
        auto* page = new RDSKPwdValidatePanel(m_frame, m_frame, mode);
        page->InitControlSts();
        guitest::Pump();
        return page;
    }
};

TEST_P(ValidatePageTest, RightPasswordGoesToTheNextPage) {
    const ModeCase& c = GetParam();
    RDSKPwdValidatePanel* page = Open(c.mode);
    EXPECT_EQ("CONFIRM", page->GetTitle()->GetFullText());
    EXPECT_EQ("CONFIRM", page->GetSaveButton()->GetText());
    EXPECT_EQ(wxPoint(102, 282), page->GetCurrentPasswordField()->GetPosition());
    EXPECT_TRUE(page->GetPasswordLabel()->IsShown());
    EXPECT_FALSE(page->GetNewPasswordField()->IsShown());
    // The field is still empty here. The button has to wake up once the password is typed, which
    // the ASSERT below checks before the click.
    EXPECT_TRUE(page->GetSaveButton()->IsDisabledLook());

    Type(page->GetCurrentPasswordField(), "Secret-1");
    ASSERT_FALSE(page->GetSaveButton()->IsDisabledLook());
    Click(page->GetSaveButton());
    WaitForAnswer();
    const std::vector<std::string> expected{std::string(c.operation) + "(0,Secret-1)"};
    EXPECT_TRUE(Calls() == expected) << "the mode ran another operation";
    // The overlay is hidden first and the switch is asked for second; the list comparison fails on
    // another order or on an extra message.
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_HIDE_LOADING, 1, ""},
                                         {FRAME_MSG_REFRESH_AND_SWITCH, c.next, ""}}),
              TakeMessages());
    EXPECT_EQ("", PopupText());
    EXPECT_FALSE((*m_log)->ContainsSecret("Secret-1"));
}

// Nothing was typed and no dialog is confirmed: the click alone asks for page 5, with a plain
// switch and not the refreshing one used after a success.
TEST_P(ValidatePageTest, CancelReturnsToTheSettingsPage) {
    RDSKPwdValidatePanel* page = Open(GetParam().mode);
    Click(page->GetCancelButton());
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_SWITCH_PANEL, 5, ""}}), TakeMessages());
}

TEST_P(ValidatePageTest, WrongPasswordStaysOnThePage) {
    const ModeCase& c = GetParam();
    RDSKPwdValidatePanel* page = Open(c.mode);
    // Outcomes are keyed by the operation's name, so the refusal takes effect only if the mode
    // runs the operation its case names.
    m_logic->outcomes[c.operation] = 10;
    Type(page->GetCurrentPasswordField(), "Wrong-1");
    Click(page->GetSaveButton());
    WaitForAnswer();
    // Only the overlay is hidden. Without a switch message the page stays up for another try.
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_HIDE_LOADING, 1, ""}}), TakeMessages());
    EXPECT_EQ("Password is incorrect", PopupText());
    // After a refusal CONFIRM is disabled again although the user typed a password, while CANCEL
    // must still offer a way out.
    EXPECT_TRUE(page->GetSaveButton()->IsDisabledLook());
    EXPECT_FALSE(page->GetCancelButton()->IsDisabledLook());
    // The shake runs over time, so its count is polled while events are pumped; read directly
    // after the answer it could still be below 16.
    EXPECT_TRUE(guitest::PumpUntil(
        [&] { return page->GetCurrentPasswordField()->GetShakeMoves() == 16; }));
}

// Two modes run ReadyToEnroll and differ only in where they go next, 7 or 8. The other two run
// their own operations and both return to page 5.
INSTANTIATE_TEST_SUITE_P(
    Modes, ValidatePageTest,
    ::testing::Values(ModeCase{"SecurityOff", 0x20, "SecurityOff", 5},
                      ModeCase{"FingerPrintEnroll", 0x30, "ReadyToEnroll", 7},
                      ModeCase{"DeleteAllFingerPrints", 0x60, "DeleteAllFP", 5},
                      ModeCase{"FingerPrintList", 0xC0, "ReadyToEnroll", 8}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// A fixture without a parameter, because TEST_F cannot be used with the value-parameterized
// fixture above.
class ValidatePageOtherTest : public SecurityPageTest {};

// Proving the drive's password chooses nothing new: a drive whose password
// equals its name, or whose name is empty, can still turn Security Mode off
// or reach its fingerprints. The user clicks the field, types the password
// and clicks CONFIRM.
TEST_F(ValidatePageOtherTest, NameRuleDoesNotStopProvingThePassword) {
    struct Case {
        const char* name;
        const char* password;
        int mode;
        const char* operation;
    } cases[] = {{"owner", "owner", 0x20, "SecurityOff"},
                 {"", "Secret-1", 0x20, "SecurityOff"},
                 {"owner", "owner", 0xC0, "ReadyToEnroll"},
                 {"", "Secret-1", 0x60, "DeleteAllFP"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\", mode " + std::to_string(c.mode));
        Start({Drive(3, true, 1, c.name)});
        auto* page = new RDSKPwdValidatePanel(m_frame, m_frame, c.mode);
        page->InitControlSts();
        // The simulator moves the real pointer and sends real keys, so the page must be visible on
        // the screen before its positions are of any use.
        page->Show();
        guitest::PumpFor(50);
        wxUIActionSimulator user;
        RDSKTextCtrl* entry = page->GetCurrentPasswordField()->GetVisibleControl();
        // A point in screen coordinates, 20 pixels in from the entry's left edge and at half its
        // height.
        user.MouseMove(entry->GetScreenPosition() + wxPoint(20, entry->GetSize().y / 2));
        guitest::PumpFor(30);
        user.MouseClick();
        // Typed keys go to whichever window has the focus, so the test stops here when the click
        // did not give it to the entry.
        ASSERT_TRUE(guitest::PumpUntil([&] { return entry->HasFocus(); }, 2000));
        user.Text(c.password);
        ASSERT_TRUE(guitest::PumpUntil([&] { return !page->GetSaveButton()->IsDisabledLook(); }));
        user.MouseMove(page->GetSaveButton()->GetScreenRect().GetPosition() +
                       page->GetSaveButton()->GetSize() / 2);
        guitest::PumpFor(30);
        user.MouseClick();
        // The simulated click arrives through the event loop. Waiting for the call first makes
        // sure there is a command whose answer WaitForAnswer can wait for.
        ASSERT_TRUE(guitest::PumpUntil([&] { return !Calls().empty(); }, 3000));
        WaitForAnswer();
        // Compared, never printed: the calls carry the password.
        EXPECT_TRUE(Calls() == std::vector<std::string>{std::string(c.operation) + "(0," +
                                                        c.password + ")"});
        EXPECT_EQ("", PopupText());
        // Start may run once per rig, so each case ends by taking down the page, frame and command
        // layer and setting up a new log. After the last case the framework's own TearDown finds a
        // fresh rig.
        TearDown();
        SetUp();
    }
}

TEST_F(ValidatePageOtherTest, AnUnknownModeIsLoggedAndGoesToTheMainPage) {
    Start({Drive(3)});
    // 0x50 is none of the four modes the page is tested with above.
    auto* page = new RDSKPwdValidatePanel(m_frame, m_frame, 0x50);
    page->InitControlSts();
    EXPECT_TRUE((*m_log)->HasLine("Wrong validate mode", "PwdValidate", 5, "InitControlSts"));
    // For such a mode the next page falls back to the main page, while the return page is still
    // the settings page.
    EXPECT_EQ(PAGE_CODE_MAIN, page->GetNextPanel());
    EXPECT_EQ(PAGE_CODE_SETTINGS, page->GetReturnPanel());
}

}  // namespace
}  // namespace securitytest
