/*
 * Checks the single-line text field and its password variant: which keys pass, how long values are
 * cut, when the grey hint and the underline change, and where Tab, Enter and the clipboard lead.
 * The fixture's frame plays the page and records the text-changed events that reach it. Some
 * effects are immediate, such as the hint and the byte limit, while the cut to a character count
 * and focus moves come later through the event loop. Tests wait for the latter with PumpUntil, and
 * pump for a short while where nothing should happen.
 */
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/uiaction.h>

#include <vector>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKSecureTextCtrl.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::Pump;
using guitest::PumpUntil;
using guitest::TestFrame;

namespace {

class TextCtrlTest : public guitest::GuiTest {
protected:
    // Text events are command events, so they climb from a field to the frame. SetValue sends one
    // and ChangeValue does not, which decides what lands in the list.
    void SetUp() override {
        m_frame->Bind(wxEVT_TEXT,
                      [this](wxCommandEvent& event) { m_changes.push_back(event.GetString()); });
    }
    // Every field gets the id 600, also when a test makes two. With allowAnyKey false the key
    // filter is active.
    RDSKTextCtrl* Make(bool allowAnyKey, const wxPoint& at = wxPoint(20, 20)) {
        return new RDSKTextCtrl(m_frame.Get(), 600, "", at, wxSize(326, 30), "Enter a name",
                                allowAnyKey, 0);
    }
    // The order of the conditions matters: std::equal reads as many bytes from the second image as
    // the first one has (3 per pixel), so the sizes must be known to match first.
    static bool SamePicture(const wxBitmap& a, const wxBitmap& b) {
        const wxImage x = a.ConvertToImage();
        const wxImage y = b.ConvertToImage();
        return x.IsOk() && y.IsOk() && x.GetSize() == y.GetSize() &&
               std::equal(x.GetData(), x.GetData() + x.GetWidth() * x.GetHeight() * 3, y.GetData());
    }
    // Hands the event straight to the window's handlers, without the system's keyboard path, so it
    // does not depend on which window has the focus. Codes from 128 up carry no character.
    static void Char(wxWindow* window, int keyCode, bool shift = false) {
        wxKeyEvent event(wxEVT_CHAR);
        event.m_keyCode = keyCode;
        event.m_uniChar = keyCode < 128 ? keyCode : WXK_NONE;
        event.m_shiftDown = shift;
        event.SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(event);
    }

    TestFrame m_frame;
    std::vector<wxString> m_changes;  // text-changed events that reached the page
};

TEST(TextCtrlKeyFilter, LetsThroughThePasswordCharactersAndEditingKeys) {
    // Many rows sit on an edge of what is let through: '!' and '~' are the first and last visible
    // ASCII characters and the space lies just below them; 339 passes and 340 does not, 375 to 394
    // pass at both ends while 374 and 395 fail. A character without a key code is refused when it
    // lies outside ASCII.
    const struct {
        int keyCode;
        wxChar unicode;
        bool passes;
    } keys[] = {
        {'a', 'a', true},
        {'!', '!', true},
        {'~', '~', true},
        {' ', ' ', false},
        {WXK_BACK, 8, true},
        {WXK_TAB, 9, true},
        {WXK_RETURN, 13, true},
        {WXK_DELETE, 127, true},
        {WXK_HOME, 0, true},
        {WXK_END, 0, true},
        {WXK_LEFT, 0, true},
        {WXK_RIGHT, 0, true},
        {WXK_UP, 0, false},
        {WXK_DOWN, 0, false},
        {WXK_PAGEUP, 0, false},
        {WXK_F1, 0, false},
        {311, 0, true},
        {364, 0, true},
        {370, 0, true},
        {324, 0, true},
        {339, 0, true},
        {340, 0, false},
        {375, 0, true},
        {394, 0, true},
        {374, 0, false},
        {395, 0, false},
        {WXK_NONE, 0x00E9, false},  // a character outside ASCII, from an input method
        {WXK_NONE, 0xD55C, false},
    };
    for (const auto& key : keys)
        EXPECT_EQ(key.passes, RDSKTextCtrl::KeyPassesFilter(key.keyCode, key.unicode))
            << key.keyCode << " " << int(key.unicode);
}

// Typed by a user: the space is filtered out, the rest arrives.
TEST_F(TextCtrlTest, TypingIntoAFilteredField) {
    RDSKTextCtrl* field = Make(false);
    wxUIActionSimulator user;
    // The point lies inside the field, which covers x 20 to 345 and y 20 to 49 of the frame.
    user.MouseMove(m_frame->ClientToScreen(wxPoint(100, 40)));
    user.MouseClick();
    field->SetFocus();
    // Simulated keys go to whichever window has the focus, so typing must wait for it.
    ASSERT_TRUE(PumpUntil([&] { return field->HasFocus(); }));
    user.Text("a b");
    ASSERT_TRUE(PumpUntil([&] { return field->GetValue() == "ab"; }, 3000)) << field->GetValue();
    user.Char(WXK_BACK);
    EXPECT_TRUE(PumpUntil([&] { return field->GetValue() == "a"; }, 3000));
}

TEST_F(TextCtrlTest, ValueIsCutToTwentyJustAfterTheChange) {
    RDSKTextCtrl* field = Make(true);
    EXPECT_EQ(20u, field->GetCutLength());
    // One character more than the default cut of 20, the smallest value that triggers it.
    const wxString longValue(wxT('x'), 21);
    field->SetValue(longValue);
    EXPECT_EQ(longValue, field->GetValue());                                   // shown first...
    ASSERT_TRUE(PumpUntil([&] { return field->GetValue().length() == 20; }));  // ...then cut
    EXPECT_EQ(20, field->GetInsertionPoint());
    // The page saw the 21-character value; the cut itself sends nothing.
    ASSERT_EQ(1u, m_changes.size());
    EXPECT_EQ(longValue, m_changes[0]);
}

TEST_F(TextCtrlTest, MaxLengthAboveThousandSetsTheCut) {
    RDSKTextCtrl* field = Make(true);
    // The cases build on each other, as they use one field. Above 1000 the cut is the length minus
    // 1000, so 1032 gives 32. 1000 and 16 leave that 32 in place, and 1020 then gives 20.
    const struct {
        unsigned long length;
        uint64_t cut;
    } cases[] = {{1032, 32}, {1000, 32}, {16, 32}, {1020, 20}};
    for (const auto& c : cases) {
        field->SetMaxLength(c.length);
        EXPECT_EQ(c.cut, field->GetCutLength()) << c.length;
    }
}

// The fingerprint name field: 16 characters natively, 32 bytes of UTF-8.
TEST_F(TextCtrlTest, ByteLimitRemovesWholeCharactersFromTheEnd) {
    RDSKTextCtrl* field = Make(true);
    field->SetMaxLength(16);
    // Each of these characters takes 3 bytes: 11 would need 33, so 10 is the most that fits.
    // Counting whole characters keeps the eleventh from being split.
    field->SetInputLimit(32);
    const wxString hangul(wxT('\uD55C'), 16);  // 48 bytes
    field->SetValue(hangul);
    // Read without pumping: unlike the cut to 20 characters, the byte limit has done its work by
    // the time SetValue returns.
    EXPECT_EQ(wxString(wxT('\uD55C'), 10), field->GetValue());  // 30 bytes
    EXPECT_EQ(10, field->GetInsertionPoint());
    field->SetValue("abcdefghijklmnop");  // 16 bytes: untouched
    EXPECT_EQ("abcdefghijklmnop", field->GetValue());
}

TEST_F(TextCtrlTest, HintShowsWhileTheFieldIsEmpty) {
    RDSKTextCtrl* field = Make(true);
    RDSKStaticText* hint = field->GetHintLabel();
    ASSERT_NE(nullptr, hint);
    EXPECT_EQ("Enter a name", hint->GetLabelText());
    EXPECT_EQ(wxColour(151, 153, 154), hint->GetForegroundColour());
    EXPECT_TRUE(hint->IsShown());
    field->SetValue("k");
    EXPECT_FALSE(hint->IsShown());
    field->SetValue("");
    EXPECT_TRUE(hint->IsShown());
    // ChangeValue sends no text event, so the hint has to follow the value here without one.
    field->ChangeValue("quiet");
    EXPECT_FALSE(hint->IsShown());
    field->ChangeValue("");
    EXPECT_TRUE(hint->IsShown());
    // Hides the hint although the field is empty; the next UpdateHint with an empty text brings it
    // back.
    field->HideHintWhenEmpty();
    EXPECT_FALSE(hint->IsShown());
    field->UpdateHint("");
    EXPECT_TRUE(hint->IsShown());
}

// A click on the grey hint hides it and gives the field the keyboard.
TEST_F(TextCtrlTest, ClickOnTheHintFocusesTheField) {
    RDSKTextCtrl* field = Make(false);
    RDSKStaticText* hint = field->GetHintLabel();
    wxUIActionSimulator user;
    // Moves the real pointer away from the field, so that only the event sent below acts on the
    // hint.
    user.MouseMove(m_frame->ClientToScreen(wxPoint(400, 400)));
    Pump();
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    hint->GetEventHandler()->ProcessEvent(down);
    EXPECT_FALSE(hint->IsShown());
    EXPECT_TRUE(PumpUntil([&] { return field->HasFocus(); }));
    // Hidden with its field, and not shown again while the field is hidden.
    field->ChangeValue("");
    field->Hide();
    EXPECT_FALSE(hint->IsShown());
    field->UpdateHint("");
    EXPECT_FALSE(hint->IsShown());
    // The value is still empty, so showing the field brings the hint back with it.
    field->Show();
    EXPECT_TRUE(hint->IsShown());
}

TEST_F(TextCtrlTest, FocusTurnsTheUnderlineAndHidesTheHint) {
    RDSKTextCtrl* field = Make(false);
    // line_02 is the picture without focus and line_04 the one with it. Sending the focus events
    // by hand makes the switch independent of where the real focus is.
    auto* underline =
        new wxStaticBitmap(m_frame.Get(), wxID_ANY, RDSKBitmap("line_02"), wxPoint(20, 50));
    field->SetUnderline(underline);
    // The checks below still find the first underline changing, so passing null does not detach
    // it.
    field->SetUnderline(nullptr);  // ignored
    wxFocusEvent gained(wxEVT_SET_FOCUS, field->GetId());
    field->GetEventHandler()->ProcessEvent(gained);
    EXPECT_TRUE(SamePicture(RDSKBitmap("line_04"), underline->GetBitmap()));
    EXPECT_FALSE(field->GetHintLabel()->IsShown());
    wxFocusEvent lost(wxEVT_KILL_FOCUS, field->GetId());
    field->GetEventHandler()->ProcessEvent(lost);
    EXPECT_TRUE(SamePicture(RDSKBitmap("line_02"), underline->GetBitmap()));
    EXPECT_TRUE(field->GetHintLabel()->IsShown());
    // A click on a filtered field acts as a focus gain.
    wxMouseEvent up(wxEVT_LEFT_UP);
    field->GetEventHandler()->ProcessEvent(up);
    EXPECT_TRUE(SamePicture(RDSKBitmap("line_04"), underline->GetBitmap()));
    field->HideWithUnderline();
    EXPECT_FALSE(underline->IsShown());
    field->ShowWithUnderline();
    EXPECT_TRUE(underline->IsShown());
}

TEST_F(TextCtrlTest, TabAndEnterGoWhereThePageSays) {
    RDSKTextCtrl* first = Make(false, wxPoint(20, 20));
    RDSKTextCtrl* second = Make(false, wxPoint(20, 80));
    auto* button = new wxButton(m_frame.Get(), 610, "SAVE", wxPoint(20, 140));
    std::vector<int> clicks;
    button->Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) { clicks.push_back(event.GetId()); });
    wxUIActionSimulator user;
    user.MouseMove(m_frame->ClientToScreen(wxPoint(300, 300)));
    first->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return first->HasFocus(); }));

    // Without a next-focus window, Tab does nothing at all.
    Char(first, WXK_TAB);
    // Focus moves arrive later, so the short wait gives an unwanted one time to show before the
    // check.
    guitest::PumpFor(20);
    EXPECT_TRUE(first->HasFocus());
    // The Tab must not end up in the text as a character either.
    EXPECT_EQ("", first->GetValue());

    first->SetNextFocus(second);
    Char(first, WXK_TAB, true);  // Shift+Tab: nothing
    guitest::PumpFor(20);
    EXPECT_TRUE(first->HasFocus());
    Char(first, WXK_TAB);
    EXPECT_TRUE(PumpUntil([&] { return second->HasFocus(); }));

    // Enter with both a target and a next-focus window only clicks.
    second->SetNextFocus(first);
    // The second field now has both a target and a next window. The target takes precedence, so
    // the focus must stay here even after the click has arrived.
    second->SetEnterTarget(button);
    wxCommandEvent enter(wxEVT_TEXT_ENTER, second->GetId());
    second->GetEventHandler()->ProcessEvent(enter);
    EXPECT_TRUE(PumpUntil([&] { return clicks.size() == 1; }));
    EXPECT_EQ(610, clicks[0]);
    guitest::PumpFor(20);
    EXPECT_TRUE(second->HasFocus());
    // Enter without a target moves the focus.
    second->SetEnterTarget(nullptr);
    second->GetEventHandler()->ProcessEvent(enter);
    EXPECT_TRUE(PumpUntil([&] { return first->HasFocus(); }));
}

TEST_F(TextCtrlTest, ClipboardCanBeDisabled) {
    ASSERT_TRUE(wxTheClipboard->Open());
    // The clipboard must be open for this call and takes ownership of the data object, so the test
    // does not delete it.
    wxTheClipboard->SetData(new wxTextDataObject(wxString(wxT('p'), 30)));
    wxTheClipboard->Close();

    RDSKTextCtrl* open = Make(true, wxPoint(20, 20));
    open->SetFocus();
    open->Paste();
    // Pasting 30 characters is cut to 20 like typing.
    EXPECT_TRUE(PumpUntil([&] { return open->GetValue() == wxString(wxT('p'), 20); }))
        << open->GetValue();

    RDSKSecureTextCtrl* secure =
        new RDSKSecureTextCtrl(m_frame.Get(), 601, "", wxPoint(20, 80), wxSize(326, 30), "");
    EXPECT_TRUE(secure->HasFlag(wxTE_PASSWORD));
    secure->DisableClipboard();
    secure->SetFocus();
    secure->Paste();
    // Values set by the program are still accepted. The text also gives Cut something to remove,
    // so an unchanged "secret" shows that neither the paste nor the cut took effect.
    secure->ChangeValue("secret");
    secure->SelectAll();
    secure->Cut();
    // Gives a late paste or cut time to land before the value is read.
    guitest::PumpFor(20);
    EXPECT_EQ("secret", secure->GetValue());
}

}  // namespace
