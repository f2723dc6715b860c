// The name change page: its two layouts and the rule that the placeholder
// of a set password is never sent as one.
#include <gtest/gtest.h>

#include "gui/pages/RDSKNameChangePanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "tests/gui/securitypages/SecurityPageRig.h"

namespace securitytest {
namespace {

// Opens the name page on a drive named "owner" whose state picks the layout: 3 shows the password
// field, 2 hides it and moves the name controls up. The tests then edit the name, type a password
// where one is asked for, and compare the drive calls with what was typed. Edit replaces a field's
// text while Type adds to it, and several tests depend on that difference.
class NameChangeTest : public SecurityPageTest {
protected:
    RDSKNameChangePanel* Open(int state) {
        Start({Drive(state, false, 0, "owner")});
        auto* page = new RDSKNameChangePanel(m_frame, m_frame);
        page->InitControlSts();
        guitest::Pump();
        return page;
    }
    bool SaveEnabled(RDSKNameChangePanel* page) {
        return !page->GetSaveButton()->IsDisabledLook();
    }
    // What the last security command carried as "Password", read from the
    // drive operation's arguments ("ChangeName(0,<name>,<password>)").
    std::string SentPassword() {
        const std::vector<std::string> calls = Calls();
        // Kept apart from "", which means that a command went out with an empty password.
        if (calls.empty()) return "<nothing sent>";
        const std::string& call = calls.back();
        // The last comma is the one before the password, so commas in the name do no harm, but a
        // password with a comma would be cut.
        const std::string::size_type comma = call.rfind(',');
        // The 2 takes off the comma and the closing bracket. "ChangeName(0,owner2,)" has 21
        // characters with the last comma at 19, which leaves 21 - 19 - 2 = 0 characters.
        return call.substr(comma + 1, call.size() - comma - 2);
    }
};

// While the name is still the drive's own, the password field is locked and shows the placeholder,
// and there is nothing to save.
TEST_F(NameChangeTest, LayoutWithSecurityOn) {
    RDSKNameChangePanel* page = Open(3);
    EXPECT_EQ("CHANGE NAME", page->GetTitle()->GetFullText());
    EXPECT_TRUE(page->GetPasswordLabel()->IsShown());
    RDSKSecureTextField* password = page->GetCurrentPasswordField();
    EXPECT_TRUE(password->IsShown());
    EXPECT_EQ(wxPoint(102, 238), password->GetPosition());
    EXPECT_FALSE(password->IsEnabled());
    EXPECT_EQ("111111", password->GetVisibleControl()->GetValue());
    EXPECT_EQ(wxPoint(106, 320), page->GetNameEntry()->GetPosition());
    EXPECT_EQ(wxPoint(106, 346), page->GetNameUnderline()->GetPosition());
    EXPECT_EQ(296, page->GetNameLabel()->GetBox().y);
    EXPECT_EQ("owner", page->GetNameEntry()->GetValue());
    EXPECT_FALSE(SaveEnabled(page));
}

// Without the password row the label, the entry and the underline each sit 34 pixels higher, for
// example 320 - 34 = 286 for the entry.
TEST_F(NameChangeTest, LayoutWithSecurityOffSitsHigher) {
    RDSKNameChangePanel* page = Open(2);
    EXPECT_FALSE(page->GetPasswordLabel()->IsShown());
    EXPECT_FALSE(page->GetCurrentPasswordField()->IsShown());
    EXPECT_EQ(wxPoint(106, 286), page->GetNameEntry()->GetPosition());
    EXPECT_EQ(wxPoint(106, 312), page->GetNameUnderline()->GetPosition());
    EXPECT_EQ(262, page->GetNameLabel()->GetBox().y);
    EXPECT_TRUE(page->GetNameEntry()->IsShown());
    EXPECT_FALSE(SaveEnabled(page));
}

TEST_F(NameChangeTest, ANewNameAsksForThePasswordAndTheOldNameBringsThePlaceholderBack) {
    RDSKNameChangePanel* page = Open(3);
    RDSKSecureTextField* password = page->GetCurrentPasswordField();
    Edit(page->GetNameEntry(), "traveller");
    EXPECT_TRUE(password->IsEnabled());
    // The placeholder has to be gone when the field opens, or the typed password would be added
    // behind it.
    EXPECT_TRUE(password->GetStoredValue().empty());
    EXPECT_FALSE(SaveEnabled(page));
    Type(password, "Secret-1");
    EXPECT_TRUE(SaveEnabled(page));

    // Back to the drive's own name: the placeholder returns (the field's
    // valid flag stays as it was), and SAVE must not send it.
    Edit(page->GetNameEntry(), "owner");
    EXPECT_FALSE(password->IsEnabled());
    EXPECT_EQ("111111", password->GetStoredValue());
    // The password field still counts as valid here, so SAVE has to be held back by the unchanged
    // name.
    EXPECT_FALSE(SaveEnabled(page));
    Click(page->GetSaveButton());
    EXPECT_TRUE(Calls().empty());
}

// The new name and the typed password reach the drive in one call, and the frame then gets the
// same two messages as after a password change.
TEST_F(NameChangeTest, SecurityOnSendsTheTypedPassword) {
    RDSKNameChangePanel* page = Open(3);
    Edit(page->GetNameEntry(), "traveller");
    Type(page->GetCurrentPasswordField(), "Secret-1");
    Click(page->GetSaveButton());
    WaitForAnswer();
    const std::vector<std::string> expected{"ChangeName(0,traveller,Secret-1)"};
    EXPECT_TRUE(Calls() == expected);
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_HIDE_LOADING, 1, ""},
                                         {FRAME_MSG_REFRESH_AND_SWITCH, 5, ""}}),
              TakeMessages());
    EXPECT_EQ("Your name has been changed succesfully.", PopupText());
    EXPECT_FALSE((*m_log)->ContainsSecret("Secret-1"));
}

TEST_F(NameChangeTest, SecurityOffNeverSendsThePlaceholder) {
    // The hidden password field takes the placeholder whenever the name
    // returns to the drive's own; the command still carries no password.
    RDSKNameChangePanel* page = Open(2);
    Edit(page->GetNameEntry(), "x");
    // Leaving the name and coming back to it is what puts the placeholder into the hidden field; a
    // single edit would not set up this case.
    Edit(page->GetNameEntry(), "owner");
    EXPECT_FALSE(SaveEnabled(page));
    Type(page->GetNameEntry(), "2");
    EXPECT_TRUE(SaveEnabled(page));
    Click(page->GetSaveButton());
    WaitForAnswer();
    // An empty result proves that a command was sent, since SentPassword returns another text when
    // there was none.
    EXPECT_EQ("", SentPassword());
    const std::vector<std::string> expected{"ChangeName(0,owner2,)"};
    EXPECT_EQ(expected, Calls());
}

// The limit is 20 characters: of the 26 typed letters a to t remain, and the shortened name can
// still be saved.
TEST_F(NameChangeTest, EmptyNameKeepsSaveDisabledAndLongNamesAreCut) {
    RDSKNameChangePanel* page = Open(2);
    Edit(page->GetNameEntry(), "");
    EXPECT_FALSE(SaveEnabled(page));
    Type(page->GetNameEntry(), "abcdefghijklmnopqrstuvwxyz");
    guitest::PumpFor(20);
    EXPECT_EQ("abcdefghijklmnopqrst", page->GetNameEntry()->GetValue());
    EXPECT_TRUE(SaveEnabled(page));
}

// Code 10 from ChangeName is handled as on the password page, with the same text and the same 16
// moves of the shake.
TEST_F(NameChangeTest, WrongPasswordShakesTheField) {
    RDSKNameChangePanel* page = Open(3);
    m_logic->outcomes["ChangeName"] = 10;
    Edit(page->GetNameEntry(), "traveller");
    Type(page->GetCurrentPasswordField(), "Wrong-1");
    Click(page->GetSaveButton());
    WaitForAnswer();
    EXPECT_EQ("Password is incorrect", PopupText());
    EXPECT_TRUE(guitest::PumpUntil(
        [&] { return page->GetCurrentPasswordField()->GetShakeMoves() == 16; }));
}

// The password is compared with the name being entered, not with the drive's present name "owner".
// The refusal comes at the click, so there is no answer to wait for.
TEST_F(NameChangeTest, PasswordEqualToTheNewNameIsRefused) {
    RDSKNameChangePanel* page = Open(3);
    Edit(page->GetNameEntry(), "traveller");
    Type(page->GetCurrentPasswordField(), "traveller");
    Click(page->GetSaveButton());
    EXPECT_EQ("Username cannot be the same as the password.", PopupText());
    EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace securitytest
