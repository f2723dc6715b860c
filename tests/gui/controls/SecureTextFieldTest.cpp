/*
 * Checks the password field, which pairs a masked and a plain text control with an eye toggle and
 * an animated indicator. Text is added to whichever control is visible, and the tests then read
 * the stored value, the validity and the indicator's animation. Two fields can be made partners,
 * so that a confirmation is judged against its entry. The remaining tests cover switching
 * controls, wiping the value, the dummy password and the shake.
 */
#include <gtest/gtest.h>
#include <wx/panel.h>

#include <string>
#include <vector>

#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "tests/common/FakeSleeper.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::TestFrame;

namespace {

class SecureFieldTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        m_page = new wxPanel(m_frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(560, 600));
        // Text events climb from the inner controls through the field to the page, so this counts
        // the changes the page gets to hear of.
        m_page->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ++m_pageTextEvents; });
    }
    // The page owns the field. The y argument lets a test place an entry and a confirmation on one
    // page without overlap.
    RDSKSecureTextField* MakeField(int id, SecureFieldMode mode, int y = 100) {
        return new RDSKSecureTextField(m_page, id, "PWD_SETTING_NEW", wxPoint(100, y),
                                       wxSize(330, 30), "Password", mode);
    }
    // Types the text into the visible control as the user would (each
    // character raises a text event).
    static void Type(RDSKSecureTextField* field, const wxString& text) {
        // The visible control is asked for again for each character, and AppendText adds at the
        // end wherever the caret stands.
        for (wxUniChar c : text) field->GetVisibleControl()->AppendText(wxString(c));
    }

    TestFrame m_frame;
    wxPanel* m_page = nullptr;
    int m_pageTextEvents = 0;
};

TEST_F(SecureFieldTest, LayoutOfTheChildren) {
    RDSKSecureTextField* field = MakeField(40, SECURE_FIELD_ENTRY);
    // The size asked for was 330 by 30; the field makes itself larger, and the eye toggle at x =
    // 334 and the indicator at x = 365 lie beyond the requested width.
    EXPECT_EQ(wxSize(383, 32), field->GetSize());
    EXPECT_EQ(wxPoint(334, 9), field->GetEyeToggle()->GetPosition());
    EXPECT_EQ(wxPoint(365, 9), field->GetIndicator()->GetPosition());
    // The inner ids are derived from the field's id: 40 * 10 for the plain control and one more
    // for the masked one.
    EXPECT_EQ(400, field->GetPlainControl()->GetId());
    EXPECT_EQ(401, field->GetMaskedControl()->GetId());
    EXPECT_TRUE(field->GetMaskedControl()->IsShown());
    EXPECT_FALSE(field->GetPlainControl()->IsShown());
    EXPECT_FALSE(field->IsValid());
}

TEST_F(SecureFieldTest, IndicatorFollowsTheLength) {
    RDSKSecureTextField* field = MakeField(40, SECURE_FIELD_ENTRY);
    Type(field, "abc");
    EXPECT_EQ("error", field->GetIndicatorAnimation());
    EXPECT_FALSE(field->IsValid());
    EXPECT_TRUE(field->GetIndicator()->IsShown());
    // The fourth character reaches the minimum length, so the field turns valid and the animation
    // runs from error to done.
    Type(field, "d");
    EXPECT_EQ("error_done", field->GetIndicatorAnimation());
    EXPECT_TRUE(field->IsValid());
    EXPECT_EQ("abcd", field->GetStoredValue());
    // The end position is exclusive, so this removes only the fourth character and leaves "abc",
    // one short of the minimum.
    field->GetVisibleControl()->Remove(3, 4);
    EXPECT_EQ("done_error", field->GetIndicatorAnimation());
    field->GetVisibleControl()->SetValue("");
    EXPECT_FALSE(field->GetIndicator()->IsShown());
    EXPECT_FALSE(field->IsValid());
    guitest::Pump();
    // Four typed characters, one removal and one SetValue make six changes, so the bound of five
    // leaves one to spare.
    EXPECT_GE(m_pageTextEvents, 5);  // the page re-evaluates after every change
}

TEST_F(SecureFieldTest, ConfirmationRevalidatesWhenTheEntryChanges) {
    RDSKSecureTextField* entry = MakeField(40, SECURE_FIELD_ENTRY, 100);
    RDSKSecureTextField* confirm = MakeField(41, SECURE_FIELD_CONFIRM, 200);
    // Linked in both directions and before any typing, so that a change in either field can reach
    // the other.
    entry->SetPartnerField(confirm);
    confirm->SetPartnerField(entry);
    Type(entry, "secret1");
    Type(confirm, "secret1");
    EXPECT_TRUE(confirm->IsValid());
    // Only the entry changes, to "secret1x"; the confirmation must turn invalid without being
    // touched itself.
    Type(entry, "x");
    EXPECT_FALSE(confirm->IsValid());
    EXPECT_EQ("done_error", confirm->GetIndicatorAnimation());
    // Equal but shorter than 4 is not valid.
    entry->GetVisibleControl()->SetValue("abc");
    confirm->GetVisibleControl()->SetValue("abc");
    EXPECT_FALSE(confirm->IsValid());
}

TEST_F(SecureFieldTest, EyeSwitchesControlsKeepingValueAndCaret) {
    RDSKSecureTextField* field = MakeField(40, SECURE_FIELD_ENTRY);
    field->Clear();
    Type(field, "hunter22");
    // The same event object is sent twice below, once to show the plain text and once to mask it
    // again.
    wxCommandEvent click(wxEVT_BUTTON, RDSKSecureTextField::EyeToggleId);
    click.SetEventObject(field->GetEyeToggle());
    field->GetEyeToggle()->GetEventHandler()->ProcessEvent(click);
    guitest::Pump();
    EXPECT_TRUE(field->IsPlainVisible());
    EXPECT_TRUE(field->GetPlainControl()->IsShown());
    EXPECT_FALSE(field->GetMaskedControl()->IsShown());
    EXPECT_EQ("hunter22", field->GetPlainControl()->GetValue());
    // The caret stands behind the last of the eight characters, so typing can go on where it
    // stopped.
    EXPECT_EQ(8, field->GetPlainControl()->GetInsertionPoint());
    field->GetEyeToggle()->GetEventHandler()->ProcessEvent(click);
    guitest::Pump();
    EXPECT_FALSE(field->IsPlainVisible());
    EXPECT_EQ("hunter22", field->GetMaskedControl()->GetValue());
    EXPECT_EQ("hunter22", field->GetStoredValue());
}

TEST_F(SecureFieldTest, SixteenCharactersAtMostInEitherControl) {
    RDSKSecureTextField* field = MakeField(40, SECURE_FIELD_ENTRY);
    Type(field, "abcdefghijklmnopqrst");
    // Twenty characters were typed and the first sixteen kept, "a" to "p". The plain control takes
    // over the full value, so "xyz" adds nothing there either.
    EXPECT_EQ("abcdefghijklmnop", field->GetMaskedControl()->GetValue());
    field->ShowPlain();
    field->GetPlainControl()->AppendText("xyz");
    EXPECT_EQ("abcdefghijklmnop", field->GetPlainControl()->GetValue());
}

TEST_F(SecureFieldTest, ValueIsWipedOnClearAndHide) {
    RDSKSecureTextField* field = MakeField(40, SECURE_FIELD_ENTRY);
    Type(field, "secret99");
    field->Clear();
    EXPECT_TRUE(field->GetStoredValue().empty());
    EXPECT_TRUE(field->GetMaskedControl()->GetValue().empty());
    EXPECT_FALSE(field->GetEyeToggle()->GetValue());
    Type(field, "secret99");
    // The field is made valid again first, so that the checks after Hide show a real change.
    EXPECT_TRUE(field->IsValid());
    field->Hide();
    EXPECT_TRUE(field->GetStoredValue().empty());
    EXPECT_TRUE(field->GetMaskedControl()->GetValue().empty());
    EXPECT_FALSE(field->IsValid());
}

TEST_F(SecureFieldTest, DummyPasswordDisablesAndKeepsValidity) {
    RDSKSecureTextField* field = MakeField(40, SECURE_FIELD_ENTRY);
    field->ShowDummyPassword();
    EXPECT_EQ("111111", field->GetStoredValue());
    EXPECT_FALSE(field->IsEnabled());
    EXPECT_FALSE(field->GetEyeToggle()->IsShown());
    // Six characters would meet the minimum of four, yet the field was invalid before the dummy
    // was shown and stays so.
    EXPECT_FALSE(field->IsValid());
    // Clear also undoes the dummy state: the field is enabled again and the eye toggle returns.
    field->Clear();
    EXPECT_TRUE(field->IsEnabled());
    EXPECT_TRUE(field->GetEyeToggle()->IsShown());
}

TEST_F(SecureFieldTest, ShakeReturnsToXFourAndIsIgnoredWhileRunning) {
    RDSKSecureTextField* field = MakeField(40, SECURE_FIELD_ENTRY);
    field->Shake();
    field->Shake();
    ASSERT_TRUE(guitest::PumpUntil([field] { return !field->IsShaking(); }));
    guitest::Pump();
    // The second Shake came while the first was running and added no moves to its 16.
    EXPECT_EQ(16, field->GetShakeMoves());
    EXPECT_EQ(4, field->GetVisibleControl()->GetPosition().x);
    EXPECT_FALSE(field->GetEyeToggle()->IsToggleDisabled());
}

TEST_F(SecureFieldTest, DestroyingTheFieldDuringAShakeIsSafe) {
    RDSKSecureTextField* field = MakeField(40, SECURE_FIELD_ENTRY);
    field->Shake();
    // The field pointer must not be used after this. Pumping events for a while gives a leftover
    // shake step the chance to run, and the test passes if nothing touches the destroyed field.
    field->Destroy();
    guitest::PumpFor(100);
}

}  // namespace
