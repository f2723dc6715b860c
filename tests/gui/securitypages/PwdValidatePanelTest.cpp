// The password validation page in its four modes.
#include <gtest/gtest.h>

#include "gui/pages/RDSKPwdValidatePanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "tests/gui/securitypages/SecurityPageRig.h"

namespace securitytest {
namespace {

struct ModeCase {
    const char* name;
    int mode;
    const char* operation;  // the drive operation the command runs
    int next;
};

class ValidatePageTest : public SecurityPageTest, public ::testing::WithParamInterface<ModeCase> {
protected:
    RDSKPwdValidatePanel* Open(int mode) {
        Start({Drive(3, true, 2, "owner")});
        auto* page = new RDSKPwdValidatePanel(m_frame, mode);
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
    EXPECT_TRUE(page->GetSaveButton()->IsDisabledLook());

    Type(page->GetCurrentPasswordField(), "Secret-1");
    ASSERT_FALSE(page->GetSaveButton()->IsDisabledLook());
    Click(page->GetSaveButton());
    WaitForAnswer();
    const std::vector<std::string> expected{std::string(c.operation) + "(0,Secret-1)"};
    EXPECT_TRUE(Calls() == expected) << "the mode ran another operation";
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_HIDE_LOADING, 1, ""},
                                         {FRAME_MSG_REFRESH_AND_SWITCH, c.next, ""}}),
              TakeMessages());
    EXPECT_EQ("", PopupText());
    EXPECT_FALSE((*m_log)->ContainsSecret("Secret-1"));
}

TEST_P(ValidatePageTest, CancelReturnsToTheSettingsPage) {
    RDSKPwdValidatePanel* page = Open(GetParam().mode);
    Click(page->GetCancelButton());
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_SWITCH_PANEL, 5, ""}}), TakeMessages());
}

TEST_P(ValidatePageTest, WrongPasswordStaysOnThePage) {
    const ModeCase& c = GetParam();
    RDSKPwdValidatePanel* page = Open(c.mode);
    m_logic->outcomes[c.operation] = 10;
    Type(page->GetCurrentPasswordField(), "Wrong-1");
    Click(page->GetSaveButton());
    WaitForAnswer();
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_HIDE_LOADING, 1, ""}}), TakeMessages());
    EXPECT_EQ("Password is incorrect", PopupText());
    EXPECT_TRUE(page->GetSaveButton()->IsDisabledLook());
    EXPECT_FALSE(page->GetCancelButton()->IsDisabledLook());
    EXPECT_TRUE(guitest::PumpUntil(
        [&] { return page->GetCurrentPasswordField()->GetShakeMoves() == 16; }));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ValidatePageTest,
    ::testing::Values(ModeCase{"SecurityOff", 0x20, "SecurityOff", 5},
                      ModeCase{"FingerPrintEnroll", 0x30, "ReadyToEnroll", 7},
                      ModeCase{"DeleteAllFingerPrints", 0x60, "DeleteAllFP", 5},
                      ModeCase{"FingerPrintList", 0xC0, "ReadyToEnroll", 8}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

class ValidatePageOtherTest : public SecurityPageTest {};

TEST_F(ValidatePageOtherTest, PasswordEqualToTheNameIsRefused) {
    Start({Drive(3, false, 0, "owner")});
    auto* page = new RDSKPwdValidatePanel(m_frame, 0x20);
    page->InitControlSts();
    Type(page->GetCurrentPasswordField(), "owner");
    Click(page->GetSaveButton());
    EXPECT_EQ("Username cannot be the same as the password.", PopupText());
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ValidatePageOtherTest, AnUnknownModeIsLoggedAndGoesToTheMainPage) {
    Start({Drive(3)});
    auto* page = new RDSKPwdValidatePanel(m_frame, 0x50);
    page->InitControlSts();
    EXPECT_TRUE((*m_log)->HasLine("Wrong validate mode", "PwdValidate", 5, "InitControlSts"));
    EXPECT_EQ(PAGE_CODE_MAIN, page->GetNextPanel());
    EXPECT_EQ(PAGE_CODE_SETTINGS, page->GetReturnPanel());
}

}  // namespace
}  // namespace securitytest
