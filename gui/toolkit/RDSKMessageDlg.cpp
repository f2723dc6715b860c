#include "gui/toolkit/RDSKMessageDlg.h"

#include <wx/app.h>
#include <wx/textentry.h>
#include <wx/window.h>

#include "gui/toolkit/LoadNoticeText.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKScrollPanel.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "support/logging/LogMacros.h"

namespace {

const wxSize kButtonSize(110, 32);
constexpr int kNoticeWidth = 462;
constexpr int kNoticeHeight = 378;
constexpr int kScrollGutter = 20;

}  // namespace

RDSKMessageDlg::RDSKMessageDlg(wxWindow* parent, MessageDlgKind kind, const wxString& message,
                               const wxString& rightLabel, Callback rightCallback,
                               const wxString& leftLabel, Callback leftCallback,
                               const wxString& noticeName)
    : RDSKFullScreenDlg(parent),
      m_kind(kind),
      m_message(message),
      m_leftLabel(leftLabel),
      m_rightLabel(rightLabel),
      m_noticeName(noticeName),
      m_leftCallback(std::move(leftCallback)),
      m_rightCallback(std::move(rightCallback)),
      m_parentShown(parent != nullptr && parent->IsShown()) {
    LoadBackground();
    CreateControls();
    // The overlay is a child panel, not a native modal window, so nothing
    // stops the keys of the window from reaching the page behind it; the
    // dialog screens them at the window itself, where every key arrives.
    m_topLevel = wxGetTopLevelParent(this);
    if (m_topLevel != nullptr && m_topLevel != this)
        m_topLevel->Bind(wxEVT_CHAR_HOOK, &RDSKMessageDlg::OnWindowKey, this);
    else
        m_topLevel = nullptr;
    TakeKeyboard();
}

RDSKMessageDlg::~RDSKMessageDlg() {
    if (m_topLevel != nullptr)
        m_topLevel->Unbind(wxEVT_CHAR_HOOK, &RDSKMessageDlg::OnWindowKey, this);
    RDSK_LOG("MessageDlg", LOG_VERBOSE, "~RDSKMessageDlg");
}

bool RDSKMessageDlg::Holds(const wxWindow* window) const {
    for (; window != nullptr; window = window->GetParent())
        if (window == this) return true;
    return false;
}

void RDSKMessageDlg::TakeKeyboard() {
    if (!IsShown()) return;
    wxWindow* focus = wxWindow::FindFocus();
    if (focus != nullptr && !Holds(focus)) {
        m_returnFocus = focus;
        if (auto* entry = dynamic_cast<wxTextEntry*>(focus))
            m_returnInsertion = entry->GetInsertionPoint();
    }
    SetFocus();
}

bool RDSKMessageDlg::Show(bool show) {
    if (show) {
        const bool changed = RDSKFullScreenDlg::Show(true);
        TakeKeyboard();
        return changed;
    }
    // Only a dialog that still has the keyboard gives it back: a focus the
    // user or a page moved meanwhile stays where it is.
    wxWindow* focus = wxWindow::FindFocus();
    const bool hadKeyboard = focus == nullptr || focus == m_topLevel || Holds(focus);
    const bool changed = RDSKFullScreenDlg::Show(false);
    wxWindow* back = m_returnFocus.get();
    m_returnFocus = nullptr;
    if (hadKeyboard && back != nullptr && back->IsShownOnScreen() && back->IsEnabled()) {
        back->SetFocus();
        // The native entry selects its whole text when it takes the focus;
        // the user goes on typing where the caret was instead.
        if (auto* entry = dynamic_cast<wxTextEntry*>(back))
            entry->SetInsertionPoint(m_returnInsertion);
    }
    return changed;
}

void RDSKMessageDlg::OnWindowKey(wxKeyEvent& event) {
    if (!IsShown() || (wxTheApp != nullptr && wxTheApp->IsScheduledForDestruction(this))) {
        event.Skip();
        return;
    }
    auto* origin = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (!Holds(origin)) {
        // A key for a window behind the dialog is dropped, and the focus
        // comes back into the dialog.
        SetFocus();
        return;
    }
    // Tab would lead the focus out of the dialog to the page behind.
    if (event.GetKeyCode() == WXK_TAB) return;
    event.Skip();
}

wxSize RDSKMessageDlg::GetDialogSize() const {
    if (m_background && m_background->IsOk()) return m_background->GetSize();
    return wxSize(0, 0);
}

void RDSKMessageDlg::LoadBackground() {
    const char* name = "msg_dlg_default_bg_solid";
    if (m_kind != 0) name = m_parentShown ? "msg_dlg_big_bg" : "msg_dlg_big_bg_solid";
    m_background = std::make_unique<RDSKBitmap>(name);
    const wxSize size = GetDialogSize();
    if (!m_parentShown) {
        // The frame will take the dialog's size; a picture that did not load
        // leaves the overlay's size as it is.
        if (size != wxSize(0, 0)) SetSize(size);
        m_backgroundPosition = wxPoint(0, 0);
    } else {
        m_backgroundPosition = wxPoint((kWidth - size.x) / 2, (kHeight - size.y) / 2);
    }
}

void RDSKMessageDlg::CreateControls() {
    const int x0 = m_backgroundPosition.x;
    const int y0 = m_backgroundPosition.y;
    const bool compact = m_kind == 0;

    if (!compact) {
        // The notice is never shrunk to fit: it scrolls in a viewport of
        // 462 x 378 with a 20-pixel column for the thumb at its right.
        m_noticeText = new RDSKStaticText(this, kNoticeTextId, LoadNoticeText(m_noticeName),
                                          wxRect(0, 0, kNoticeWidth, kNoticeHeight), 0, 0, 31,
                                          false, false);
        m_scrollPanel = new RDSKScrollPanel(this, kScrollPanelId, wxPoint(x0 + 38, y0 + 78),
                                            wxSize(kNoticeWidth, kNoticeHeight), kScrollGutter,
                                            m_noticeText);
        m_scrollPanel->SetBackgroundColour(wxColour(52, 58, 62));
    }

    const wxRect messageBox = compact ? wxRect(x0 + 24, y0 + 22, 342, 50)
                                      : wxRect(x0 + 38, y0 + 43, 462, 35);
    m_messageText = new RDSKStaticText(this, kMessageId, m_message, messageBox, 0, 0,
                                       compact ? 28 : 29, false, false);

    const wxPoint left = compact ? wxPoint(x0 + 139, y0 + 112) : wxPoint(x0 + 273, y0 + 484);
    const wxPoint right = compact ? wxPoint(x0 + 256, y0 + 112) : wxPoint(x0 + 390, y0 + 484);
    m_leftButton = new RDSKImageButton(this, kLeftButtonId, m_leftLabel, left, kButtonSize);
    m_rightButton = new RDSKImageButton(this, kRightButtonId, m_rightLabel, right, kButtonSize);
    if (m_kind == 1) m_leftButton->Hide();
}

void RDSKMessageDlg::Call(const Callback& callback) {
    // A click still queued when the dialog was hidden or retired (the second
    // half of a double click, after the first one's callback hid it) is not
    // acted on: each answer is given once.
    if (!IsShown() || (wxTheApp != nullptr && wxTheApp->IsScheduledForDestruction(this))) return;
    if (!callback) return;
    // The callback may retire this dialog; it runs from a copy and nothing
    // of the dialog is touched afterwards.
    const Callback call = callback;
    call();
}

void RDSKMessageDlg::OnLeftButton(wxCommandEvent&) {
    Call(m_leftCallback);
}

void RDSKMessageDlg::OnRightButton(wxCommandEvent&) {
    Call(m_rightCallback);
}

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKMessageDlg, RDSKFullScreenDlg)
    EVT_LEFT_DOWN(RDSKMessageDlg::OnMouseDown)
    EVT_RIGHT_DOWN(RDSKMessageDlg::OnMouseDown)
    EVT_ERASE_BACKGROUND(RDSKMessageDlg::OnEraseBackground)
    EVT_BUTTON(RDSKMessageDlg::kLeftButtonId, RDSKMessageDlg::OnLeftButton)
    EVT_BUTTON(RDSKMessageDlg::kRightButtonId, RDSKMessageDlg::OnRightButton)
wxEND_EVENT_TABLE()
// clang-format on
