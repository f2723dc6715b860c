// The shared flow of the information pages: SAVE enabling, the password
// rules, the security command and the handling of its answer. The change
// page shows all three password fields, so most cases run on it.
#include <gtest/gtest.h>
#include <json/json.h>

#include "gui/pages/PageSecrets.h"
#include "gui/pages/RDSKPwdChangePanel.h"
#include "gui/pages/RDSKPwdRegistPanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "tests/gui/securitypages/SecurityPageRig.h"

namespace securitytest {
namespace {

// Runs the change page against a scripted drive: a test opens the page, types into its fields,
// clicks a button and then reads the popup, the frame's messages, the drive calls and the log. The
// answer to SAVE comes later from a worker, so checks of the waiting state stand before
// WaitForAnswer and checks of the outcome after it. The suites for the password rules and the
// failure codes derive from this fixture and reuse its helpers.
class ChangePageTest : public SecurityPageTest {
protected:
    // The drive is started before the page is made, and the page is initialised and pumped before
    // a test looks at it.
    RDSKPwdChangePanel* Open(const DriveSpec& drive = Drive(3, false, 0, "owner")) {
        Start({drive});
        auto* page = new RDSKPwdChangePanel(m_frame, m_frame);
        page->InitControlSts();
        guitest::Pump();
        return page;
    }
    // Typing adds to what a field already holds, so a test that fills the page twice has to empty
    // the fields first.
    void Fill(RDSKPwdChangePanel* page, const wxString& current, const wxString& fresh,
              const wxString& confirm) {
        Type(page->GetCurrentPasswordField(), current);
        Type(page->GetNewPasswordField(), fresh);
        Type(page->GetConfirmPasswordField(), confirm);
    }
    bool SaveEnabled(RDSKInfoManagePanelBase* page) {
        return !page->GetSaveButton()->IsDisabledLook();
    }
};

// The three fields sit 45 pixels apart (193, 238, 283). The name entry exists on this page too but
// stays hidden, so it is checked by visibility and not for null.
TEST_F(ChangePageTest, LayoutOfTheChangePage) {
    RDSKPwdChangePanel* page = Open();
    EXPECT_EQ("CHANGE PASSWORD", page->GetTitle()->GetFullText());
    EXPECT_EQ("SAVE", page->GetSaveButton()->GetText());
    EXPECT_EQ(wxPoint(102, 193), page->GetCurrentPasswordField()->GetPosition());
    EXPECT_EQ(wxPoint(102, 238), page->GetNewPasswordField()->GetPosition());
    EXPECT_EQ(wxPoint(102, 283), page->GetConfirmPasswordField()->GetPosition());
    EXPECT_EQ(339, page->GetNotice()->GetBox().y);
    EXPECT_TRUE(page->GetNotice()->IsShown());
    EXPECT_FALSE(page->GetNameEntry()->IsShown());
    EXPECT_TRUE(page->GetSaveButton()->IsDisabledLook());
    EXPECT_EQ(wxRect(240, 0, 560, 600), page->GetRect());
    EXPECT_EQ(6, page->GetId());
}

struct EnableCase {
    const char* current;
    const char* fresh;
    const char* confirm;
    bool enabled;
};

// SAVE depends on the lengths and on the confirmation matching: 4 characters pass, 3 do not, and
// 16 still pass. Which characters were typed is not judged until the click.
TEST_F(ChangePageTest, SaveNeedsThreeValidFields) {
    const EnableCase cases[] = {
        {"", "", "", false},
        {"abc", "wxyz", "wxyz", false},           // current too short
        {"abcd", "wxy", "wxy", false},            // new too short
        {"abcd", "wxyz", "wxyy", false},          // confirmation differs by one
        {"abcd", "wxyz", "", false},              // no confirmation
        {"abcd", "wxyz", "wxyz", true},
        {"abcd", "0123456789abcdef", "0123456789abcdef", true},  // 16 characters
    };
    RDSKPwdChangePanel* page = Open();
    for (const EnableCase& c : cases) {
        // One page serves all the cases. Without this clearing the third case would type "abcd"
        // behind the "abc" left by the second.
        for (RDSKSecureTextField* field :
             {page->GetCurrentPasswordField(), page->GetNewPasswordField(),
              page->GetConfirmPasswordField()})
            field->GetVisibleControl()->SetValue("");
        guitest::Pump();
        Fill(page, c.current, c.fresh, c.confirm);
        EXPECT_EQ(c.enabled, SaveEnabled(page)) << c.current << "/" << c.fresh << "/" << c.confirm;
    }
}

// The confirmation itself is not edited here. It turns invalid because the new password grows to
// "wxyz1" while the confirmation still reads "wxyz".
TEST_F(ChangePageTest, EditingTheNewPasswordRechecksTheConfirmationAtOnce) {
    RDSKPwdChangePanel* page = Open();
    Fill(page, "abcd", "wxyz", "wxyz");
    ASSERT_TRUE(SaveEnabled(page));
    Type(page->GetNewPasswordField(), "1");
    EXPECT_FALSE(page->GetConfirmPasswordField()->IsValid());
    EXPECT_EQ("done_error", page->GetConfirmPasswordField()->GetIndicatorAnimation());
    EXPECT_FALSE(SaveEnabled(page));
}

// The rules run in order before anything is sent; the first that fails
// shows its text.
struct RuleCase {
    // Becomes the last part of the test's name, so gtest needs it unique and free of spaces and
    // punctuation.
    const char* name;
    const char* current;
    // Typed as the new password and as the confirmation alike, so a mismatch cannot get in the way
    // of the rule under test.
    const char* fresh;
    const char* text;
};

class PasswordRulesTest : public ChangePageTest, public ::testing::WithParamInterface<RuleCase> {};

// A refusal leaves the page as it was: no drive call, no loading overlay, and both buttons ready
// so that the entry can be corrected.
TEST_P(PasswordRulesTest, RefusedBeforeAnythingIsSent) {
    const RuleCase& c = GetParam();
    RDSKPwdChangePanel* page = Open(Drive(3, false, 0, "owner"));
    // The cases are written as UTF-8 bytes. The explicit conversion makes "\xC3\xA4" one character
    // whatever the locale is.
    const wxString fresh = wxString::FromUTF8(c.fresh);
    Fill(page, wxString::FromUTF8(c.current), fresh, fresh);
    // The field checks accept these inputs, so the refusal has to come from the click. With SAVE
    // disabled, the empty call list further down would prove nothing.
    ASSERT_TRUE(SaveEnabled(page));
    Click(page->GetSaveButton());
    EXPECT_EQ(c.text, PopupText());
    EXPECT_EQ(459, PopupYOffset());
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(m_frame->loading.empty());
    EXPECT_TRUE(SaveEnabled(page));
    EXPECT_FALSE(page->GetCancelButton()->IsDisabledLook());
}

// These are compared with the whole popup text, so a change of wording on the page has to be
// repeated here.
const char* const kInvalid = "New password is not allowed due to invalid characters";
const char* const kSameAsName = "Username cannot be the same as the password.";
const char* const kSameAsCurrent = "New password cannot be the same as the current password";

// In NewIsNameAndCurrent the new password "owner" breaks two rules at once, so the text that
// appears shows which rule runs first. When adding bytes, note that a hex escape swallows any hex
// digits that follow it: a letter from a to f right after \xA4 would become part of the escape.
INSTANTIATE_TEST_SUITE_P(
    InOrder, PasswordRulesTest,
    ::testing::Values(RuleCase{"Space", "abcd", "new pass", kInvalid},
                      RuleCase{"NonAscii", "abcd", "pa\xC3\xA4sword", kInvalid},
                      RuleCase{"Tilde127", "abcd", "pass\x7F", kInvalid},
                      // Invalid characters come before the name rule.
                      RuleCase{"InvalidBeforeName", "abcd", "own er", kInvalid},
                      RuleCase{"NewIsName", "abcd", "owner", kSameAsName},
                      // The name rule comes before the current-password rule.
                      RuleCase{"NewIsNameAndCurrent", "owner", "owner", kSameAsName},
                      RuleCase{"NewIsCurrent", "abcd", "abcd", kSameAsCurrent}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// A current password equal to the drive's name was not chosen here: the
// user may replace it by a new password.
TEST_F(ChangePageTest, CurrentPasswordEqualToTheNameMayBeReplaced) {
    // The name rule looks at the new password alone, so "owner" as the current one passes and the
    // command goes out.
    RDSKPwdChangePanel* page = Open(Drive(3, false, 0, "owner"));
    Fill(page, "owner", "wxyz", "wxyz");
    ASSERT_TRUE(SaveEnabled(page));
    Click(page->GetSaveButton());
    WaitForAnswer();
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ("Your password has been changed successfully.", PopupText());
}

// The accepted range runs from '!' (0x21) to '~' (0x7E), and the rejected space (0x20) and 0x7F
// lie directly on either side of it.
TEST(PasswordCharacterSet, PrintableAsciiOnly) {
    EXPECT_TRUE(IsInPasswordCharacterSet("!~azAZ09{}\"\\"));
    // The valid "ab" in front shows that one bad character at the end is enough to reject the
    // whole text.
    for (const wchar_t c : {L' ', L'\t', wchar_t(0x7F), wchar_t(0xE4), wchar_t(0x3042)})
        EXPECT_FALSE(IsInPasswordCharacterSet(wxString("ab") + wxUniChar(c))) << int(c);
}

// The text is parsed back instead of compared as a string, so the quote and the backslash also
// test the escaping.
TEST(SecurityCommand, CarriesAllFourKeysEvenWhenEmpty) {
    const std::string text = BuildSecurityCommand(0x40, "own\"er", "", "p\\w!");
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(text, root));
    const Json::Value& details = root["CommandDetails"];
    EXPECT_EQ(3, details["CommandID"].asInt());
    const Json::Value& data = details["CommandData"];
    EXPECT_EQ(0x40, data["Mode"].asInt());
    // A missing key would read as null, and null gives "" from asString. The comparison of the
    // empty Password below would then pass without the key, so presence is checked separately.
    for (const char* key : {"UserName", "Password", "NewPassword"})
        EXPECT_TRUE(data.isMember(key) && data[key].isString()) << key;
    EXPECT_EQ("own\"er", data["UserName"].asString());
    EXPECT_EQ("", data["Password"].asString());
    EXPECT_TRUE(data["NewPassword"].asString() == "p\\w!");
    EXPECT_EQ(4u, data.size());
}

TEST_F(ChangePageTest, SuccessSendsTheCommandAndLogsNoSecret) {
    RDSKPwdChangePanel* page = Open();
    Fill(page, "Old-pass1", "New-pass2", "New-pass2");
    Click(page->GetSaveButton());
    // These four checks describe the time between the click and the answer, so they must stay
    // ahead of WaitForAnswer.
    EXPECT_TRUE(page->GetSaveButton()->IsDisabledLook());
    EXPECT_TRUE(page->GetCancelButton()->IsDisabledLook());
    EXPECT_EQ(std::vector<std::string>{"show+overlay"}, m_frame->loading);
    EXPECT_TRUE(RDSKPanel::IsDeviceOperationInProgress());
    WaitForAnswer();

    const std::vector<std::string> expected{"ChangePassword(0,Old-pass1,New-pass2)"};
    // Comparing inside EXPECT_TRUE keeps the typed passwords out of the test output; EXPECT_EQ
    // would print both sides on a failure.
    EXPECT_TRUE(Calls() == expected) << "the drive operation got other arguments";
    // The comparison covers the order as well: the loading overlay goes before the frame is told
    // to refresh and switch to page 5.
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_HIDE_LOADING, 1, ""},
                                         {FRAME_MSG_REFRESH_AND_SWITCH, 5, ""}}),
              TakeMessages());
    EXPECT_EQ("Your password has been changed successfully.", PopupText());
    EXPECT_TRUE((*m_log)->HasLine("Send command 3, mode 0x80", "PwdSetting", 2,
                                  "OnSaveButtonClicked"));
    for (const char* secret : {"Old-pass1", "New-pass2"})
        EXPECT_FALSE((*m_log)->ContainsSecret(secret)) << "a password reached the log";
}

// Failure answers: the code decides the text; the page stays usable.
struct FailureCase {
    const char* name;
    // What the drive operation is made to return; it also appears in the log line.
    int32_t code;
    const char* text;
    bool shakes;
};

class ChangeFailureTest : public ChangePageTest, public ::testing::WithParamInterface<FailureCase> {};

// After a failure the frame is told to hide the loading overlay but not to switch, so the user
// stays on the page. SAVE stays disabled until a field is edited, while CANCEL works at once.
TEST_P(ChangeFailureTest, FailureShowsItsTextAndEnablesCancel) {
    const FailureCase& c = GetParam();
    RDSKPwdChangePanel* page = Open();
    Fill(page, "Old-pass1", "New-pass2", "New-pass2");
    m_logic->outcomes["ChangePassword"] = c.code;
    Click(page->GetSaveButton());
    WaitForAnswer();
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_HIDE_LOADING, 1, ""}}), TakeMessages());
    EXPECT_EQ(c.text, PopupText());
    EXPECT_EQ(459, PopupYOffset());
    EXPECT_FALSE(page->GetCancelButton()->IsDisabledLook());
    EXPECT_TRUE(page->GetSaveButton()->IsDisabledLook());
    // The shake runs on after the popup is up, so its 16 moves are waited for. In the other cases
    // a short pump gives an unwanted shake the chance to start before the count is checked.
    if (c.shakes) {
        EXPECT_TRUE(guitest::PumpUntil(
            [&] { return page->GetCurrentPasswordField()->GetShakeMoves() == 16; }));
    } else {
        guitest::PumpFor(50);
        EXPECT_EQ(0, page->GetCurrentPasswordField()->GetShakeMoves());
    }
    EXPECT_TRUE((*m_log)->HasLine("Error on change user info errcode " + std::to_string(c.code),
                                  "PwdSetting", 4));
    // The next edit makes the inputs ready again.
    Type(page->GetCurrentPasswordField(), "x");
    EXPECT_TRUE(SaveEnabled(page));
}

// Code 10 has its own text and shakes the current password field; 9 and 1 share the general text
// and do not shake.
INSTANTIATE_TEST_SUITE_P(
    Codes, ChangeFailureTest,
    ::testing::Values(FailureCase{"WrongPassword", 10, "Password is incorrect", true},
                      FailureCase{"ChangeRefused", 9, "Failed to change user information", false},
                      FailureCase{"Failed", 1, "Failed to change user information", false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The refusal is known at the click, so there is no WaitForAnswer. Unlike after a failure answer,
// SAVE is ready again without an edit.
TEST_F(ChangePageTest, RefusedCommandShowsError17AndRestoresTheButtons) {
    RDSKPwdChangePanel* page = Open();
    // Another drive command holds the worker.
    TestGate gate;
    m_logic->gates["SecurityOn"] = &gate;
    // This goes to the manager directly, past the page. Mode 64 (0x40) ends in SecurityOn, the
    // operation the gate holds.
    ASSERT_TRUE(m_manager->SendCommand(R"({"CommandDetails":{"CommandID":3,"CommandData":)"
                                       R"({"Mode":64,"UserName":"","Password":"","NewPassword":"x"}}})",
                                       nullptr));
    // The click must not come before the worker is inside SecurityOn, or the page's command might
    // not find it busy.
    gate.WaitArrived();
    Fill(page, "Old-pass1", "New-pass2", "New-pass2");
    Click(page->GetSaveButton());
    EXPECT_EQ("Failed to change user information err(17)", PopupText());
    EXPECT_FALSE(page->GetSaveButton()->IsDisabledLook());
    EXPECT_FALSE(page->GetCancelButton()->IsDisabledLook());
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_HIDE_LOADING, 1, ""}}), TakeMessages());
    // The gate is a local whose address was handed out, so it has to be opened and the worker
    // finished before the test returns.
    gate.Open();
    m_logic->Finish();
    const std::vector<std::string> expected{"SecurityOn(0,x)"};
    EXPECT_TRUE(Calls() == expected);
}

// Nothing was changed, so the frame gets a plain switch to page 5 without the refresh that follows
// a success.
TEST_F(ChangePageTest, CancelReturnsToTheSettingsPage) {
    RDSKPwdChangePanel* page = Open();
    Click(page->GetCancelButton());
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_SWITCH_PANEL, 5, ""}}), TakeMessages());
}

TEST_F(ChangePageTest, HidingOrDestroyingThePageWipesThePasswords) {
    RDSKPwdChangePanel* page = Open();
    Fill(page, "Old-pass1", "New-pass2", "New-pass2");
    // The frame hides a page it leaves with the blend effect.
    page->HideWithEffect(wxSHOW_EFFECT_BLEND, 150);
    for (RDSKSecureTextField* field : {page->GetCurrentPasswordField(),
                                       page->GetNewPasswordField(),
                                       page->GetConfirmPasswordField()}) {
        // A password is held in two places, the stored value and the visible control, and both
        // have to be emptied.
        EXPECT_TRUE(field->GetStoredValue().empty());
        EXPECT_TRUE(field->GetVisibleControl()->GetValue().empty());
        EXPECT_FALSE(field->IsValid());
    }
}

TEST_F(ChangePageTest, NoticeAddsTheFingerprintAdviceOnASensorDrive) {
    RDSKPwdChangePanel* page = Open(Drive(3, true));
    wxString text = page->GetNotice()->GetFullText();
    // The notice is wrapped with line breaks. Turning them into spaces keeps the check independent
    // of where the lines end.
    text.Replace("\n", " ");
    EXPECT_TRUE(text.EndsWith("reset your password. It is recommended to register fingerprint "
                              "after setting password."))
        << text;
}

}  // namespace
}  // namespace securitytest
