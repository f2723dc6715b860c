#include "gui/toolkit/RDSKTextCtrl.h"

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKNativeStyle.h"
#include "gui/toolkit/RDSKPresAPI.h"
#include "gui/toolkit/RDSKStaticText.h"

namespace {

// The grey hint text style and the field's own fonts.
constexpr TextStyleId kHintStyle = 8;
constexpr int kFilteredFontSlot = 0;
constexpr int kFreeFontSlot = 4;
constexpr int kTimerDelayMs = 1;

// The colour the window shows: that of the nearest window (itself or an
// ancestor) that was given one; a panel left uncoloured shows its parent's.
// Without any, the toolkit's page colour.
wxColour PageColourBehind(wxWindow* window) {
    for (; window != nullptr; window = window->GetParent()) {
        if (window->UseBgCol()) return window->GetBackgroundColour();
    }
    return wxColour(44, 48, 51);
}

}  // namespace

RDSKTextCtrl::RDSKTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value,
                           const wxPoint& position, const wxSize& size, const wxString& hint,
                           bool allowAnyKey, long style)
    : wxTextCtrl(parent, id, value, wxPoint(position.x, position.y + 5), wxSize(size.x, size.y - 5),
                 style | wxBORDER_NONE | wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB, wxDefaultValidator,
                 "text"),
      m_hint(hint),
      m_allowAnyKey(allowAnyKey) {
    if (!allowAnyKey) {
        Bind(wxEVT_CHAR_HOOK, &RDSKTextCtrl::OnKeyFilter, this);
        m_font = GlobalPresAPI.fonts[kFilteredFontSlot];
    } else {
        m_font = GlobalPresAPI.fonts[kFreeFontSlot];
    }
    // A native text field cannot hold child windows here, so the hint is a
    // sibling laid over the field's box; it follows the field's showing and
    // hiding, and a click on it gives the field the focus.
    const wxRect own = GetRect();
    m_hintLabel = new RDSKStaticText(parent, id, hint, own, 0, 0, kHintStyle, false, true);
    m_hintLabel->SetHintOwner(this);
    if (m_font != nullptr) SetFont(*m_font);
    SetForegroundColour(wxColour(255, 255, 255));
    m_focusTimer = std::make_unique<wxTimer>(this, kFocusTimerId);
    m_cutTimer = std::make_unique<wxTimer>(this, kCutTimerId);
    // Transparent, so that the page shows through. The native field paints
    // its theme's box for a transparent colour, so it takes the colour of
    // the page behind it instead, which looks the same; the theme's frame,
    // focus ring and colour fade are taken away so that only these colours
    // show.
    RDSKFlattenNativeEntry(this);
    SetBackgroundColour(PageColourBehind(parent));
    SetMaxLength(1020);
    ShowHint(value.empty());
}

RDSKTextCtrl::~RDSKTextCtrl() {
    if (m_hintLabel != nullptr) m_hintLabel->Destroy();  // unless the page went first
    m_cutTimer.reset();
    m_focusTimer.reset();
}

bool RDSKTextCtrl::Show(bool show) {
    const bool changed = wxTextCtrl::Show(show);
    ShowHint(show && GetValue().empty());
    return changed;
}

void RDSKTextCtrl::ShowHint(bool show) {
    if (m_hintLabel == nullptr) return;
    if (show && IsShown())
        m_hintLabel->ShowText();
    else
        m_hintLabel->Hide();
}

void RDSKTextCtrl::ChangeValue(const wxString& value) {
    ShowHint(value.empty());
    wxTextCtrl::ChangeValue(value);
}

void RDSKTextCtrl::SetMaxLength(unsigned long length) {
    if (length > 1000) m_cutLength = length - 1000;
    wxTextCtrl::SetMaxLength(length);
}

void RDSKTextCtrl::SetUnderline(wxStaticBitmap* underline) {
    if (underline != nullptr) m_underline = underline;
}

void RDSKTextCtrl::ShowWithUnderline() {
    if (m_underline != nullptr) m_underline->Show();
    Show();
}

void RDSKTextCtrl::HideWithUnderline() {
    if (m_underline != nullptr) m_underline->Hide();
    Hide();
}

void RDSKTextCtrl::UpdateHint(const wxString& text) {
    ShowHint(text.empty());
}

void RDSKTextCtrl::HideHintWhenEmpty() {
    if (GetValue().empty()) ShowHint(false);
}

void RDSKTextCtrl::DisableClipboard() {
    auto swallow = [](wxClipboardTextEvent&) {};
    Bind(wxEVT_TEXT_COPY, swallow);
    Bind(wxEVT_TEXT_CUT, swallow);
    Bind(wxEVT_TEXT_PASTE, swallow);
}

bool RDSKTextCtrl::KeyPassesFilter(int keyCode, wxChar unicodeKey) {
    // Characters outside ASCII (from an input method) carry no key code.
    if (unicodeKey != WXK_NONE && keyCode == WXK_NONE) return false;
    if (keyCode >= 33 && keyCode <= 126) return true;  // printable ASCII, no space
    switch (keyCode) {
        case WXK_BACK:
        case WXK_TAB:
        case WXK_RETURN:
        case WXK_DELETE:
        case WXK_CAPITAL:
        case WXK_END:
        case WXK_HOME:
        case WXK_LEFT:
        case WXK_RIGHT:
        case WXK_NUMLOCK:
        case WXK_NUMPAD_ENTER:
            return true;
        default:
            break;
    }
    // Keypad digits and operators, and the further keypad keys, by number.
    if (keyCode >= 324 && keyCode <= 339) return true;
    if (keyCode >= 375 && keyCode <= 394) return true;
    return false;
}

void RDSKTextCtrl::OnKeyFilter(wxKeyEvent& event) {
    // Letting a key through is skipping the event; a swallowed key has no effect.
    if (m_allowAnyKey || KeyPassesFilter(event.GetKeyCode(), event.GetUnicodeKey())) event.Skip();
}

void RDSKTextCtrl::OnChar(wxKeyEvent& event) {
    if (!m_allowAnyKey && !KeyPassesFilter(event.GetKeyCode(), event.GetUnicodeKey())) return;
    if (event.GetKeyCode() != WXK_TAB) {
        event.Skip();
        return;
    }
    // Tab never inserts a character and never moves the focus by the
    // system's rules; without Shift it goes to the next-focus window.
    if (event.ShiftDown()) return;
    if (m_nextFocus != nullptr && m_nextFocus->IsShown()) m_focusTimer->StartOnce(kTimerDelayMs);
}

void RDSKTextCtrl::AfterChange() {
    if (GetValue().length() > m_cutLength) m_cutTimer->StartOnce(kTimerDelayMs);
    if (m_inputLimit != -1) EnforceInputLimit();
    ShowHint(GetValue().empty());
}

void RDSKTextCtrl::OnTextChanged(wxCommandEvent& event) {
    AfterChange();
    if (GetParent() != nullptr) GetParent()->GetEventHandler()->ProcessEvent(event);
}

void RDSKTextCtrl::EnforceInputLimit() {
    wxString value = GetValue();
    auto bytes = [](const wxString& text) {
        const wxScopedCharBuffer utf8 = text.utf8_str();
        return utf8.data() == nullptr ? size_t(0) : utf8.length();
    };
    if (bytes(value) <= static_cast<size_t>(m_inputLimit)) return;
    while (!value.empty() && bytes(value) > static_cast<size_t>(m_inputLimit)) value.RemoveLast();
    ChangeValue(value);
    SetInsertionPointEnd();
}

void RDSKTextCtrl::SetUnderlinePicture(const char* name) {
    if (m_underline == nullptr) return;
    const RDSKBitmap picture(name);
    if (picture.IsOk()) m_underline->SetBitmap(picture);
}

void RDSKTextCtrl::OnFocusGained(wxFocusEvent& event) {
    SetInsertionPointEnd();
    ShowHint(false);
    SetUnderlinePicture("line_04");
    event.Skip();
}

void RDSKTextCtrl::OnFocusLost(wxFocusEvent& event) {
    if (m_focusTimer->IsRunning()) m_focusTimer->Stop();
    AfterChange();
    SetUnderlinePicture("line_02");
    event.Skip();
}

void RDSKTextCtrl::OnEnter(wxCommandEvent& event) {
    if (m_enterTarget != nullptr) {
        auto* click = new wxCommandEvent(wxEVT_BUTTON, m_enterTarget->GetId());
        click->SetEventObject(m_enterTarget);
        m_enterTarget->GetEventHandler()->QueueEvent(click);
        return;
    }
    if (m_nextFocus != nullptr && m_nextFocus->IsShown()) {
        m_focusTimer->StartOnce(kTimerDelayMs);
        return;
    }
    event.Skip();
}

void RDSKTextCtrl::OnLeftUp(wxMouseEvent& event) {
    if (!m_allowAnyKey) {
        wxFocusEvent focus(wxEVT_SET_FOCUS, 0);
        focus.SetEventObject(this);
        GetEventHandler()->ProcessEvent(focus);
    }
    event.Skip();
}

void RDSKTextCtrl::OnFocusTimer(wxTimerEvent& event) {
    if (m_nextFocus != nullptr) m_nextFocus->SetFocus();
    event.Skip();
}

void RDSKTextCtrl::OnCutTimer(wxTimerEvent&) {
    ChangeValue(GetValue().Left(m_cutLength));
    SetInsertionPointEnd();
}

void RDSKTextCtrl::OnEraseBackground(wxEraseEvent&) {}

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKTextCtrl, wxTextCtrl)
    EVT_ERASE_BACKGROUND(RDSKTextCtrl::OnEraseBackground)
    EVT_CHAR(RDSKTextCtrl::OnChar)
    EVT_TEXT(wxID_ANY, RDSKTextCtrl::OnTextChanged)
    EVT_SET_FOCUS(RDSKTextCtrl::OnFocusGained)
    EVT_KILL_FOCUS(RDSKTextCtrl::OnFocusLost)
    EVT_TEXT_ENTER(wxID_ANY, RDSKTextCtrl::OnEnter)
    EVT_LEFT_UP(RDSKTextCtrl::OnLeftUp)
    EVT_TIMER(RDSKTextCtrl::kFocusTimerId, RDSKTextCtrl::OnFocusTimer)
    EVT_TIMER(RDSKTextCtrl::kCutTimerId, RDSKTextCtrl::OnCutTimer)
wxEND_EVENT_TABLE()
    // clang-format on
