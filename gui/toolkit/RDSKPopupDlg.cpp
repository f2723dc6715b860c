/*
 * Builds, lays out, places and times the toast window. Construction runs SetKind before SetText,
 * because the layout in SetText reads whether an icon is shown; a later change of kind likewise
 * reaches the layout only with the next SetText. SetText derives the size and horizontal offset
 * from the measured text, and MoveToPlace adds the offsets to the parent's screen position. Popup
 * shows the window and starts a one-shot timer, whose event hides it again.
 */
#include "gui/toolkit/RDSKPopupDlg.h"

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKFrameHost.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "support/logging/LogMacros.h"

namespace {

const wxColour kToastBackground(19, 21, 23);
constexpr int kDriveColumnWidth = 240;
constexpr int kTextBoxWidth = 500;
constexpr int kTextBoxHeight = 50;
constexpr TextStyleId kToastTextStyle = 27;
constexpr int kIconSize = 20;
constexpr int kIconX = 20;

const char* IconName(PopupKind kind) {
    switch (kind) {
        case 1: return "toast_icon_confirmation";
        case 2: return "toast_icon_error";
        case 3: return "toast_icon_info";
        case 4: return "toast_icon_warning";
        default: return nullptr;
    }
}

wxPoint ScreenPositionOf(const wxWindow* window) {
    return window != nullptr ? window->GetScreenPosition() : wxPoint(0, 0);
}

}  // namespace

// The position given to the base is provisional, without a horizontal offset, because the width is
// unknown until SetText has measured the text. m_yOffset must be set before InitControls, since
// SetText ends by moving the window with it.
RDSKPopupDlg::RDSKPopupDlg(wxWindow* parent, const wxString& text, const int* yOffset,
                           PopupKind kind)
    : RDSKEventProcedureFrame(
          parent, kWindowId, wxEmptyString,
          ScreenPositionOf(parent) + wxPoint(0, yOffset != nullptr ? *yOffset : 0),
          wxSize(0, kMinHeight), wxNO_BORDER | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR,
          "frame"),
      m_text(text),
      m_yOffset(yOffset != nullptr ? *yOffset : 0) {
    InitControls(kind);
}

RDSKPopupDlg::~RDSKPopupDlg() {
    RDSK_LOG("PopupDlg", LOG_VERBOSE, "~RDSKPopupDlg");
    if (m_hideTimer) m_hideTimer->Stop();
}

void RDSKPopupDlg::InitControls(PopupKind kind) {
    SetBackgroundColour(kToastBackground);
    SetKind(kind);
    SetText(m_text);
    m_hideTimer = std::make_unique<wxTimer>(this, kHideTimerId);
}

// A frame 1024 wide and a toast 170 wide give 547, which puts the toast's middle at 632, halfway
// between 240 and 1024.
int RDSKPopupDlg::XOffsetFor(int frameWidth, int toastWidth) {
    // C++ division truncates toward zero, as the layout wants.
    return (frameWidth - toastWidth + kDriveColumnWidth) / 2;
}

void RDSKPopupDlg::SetKind(PopupKind kind) {
    if (m_icon == nullptr) {
        m_icon = new wxStaticBitmap(this, GetId() * 10, wxBitmap(), wxPoint(kIconX, 9),
                                    wxSize(kIconSize, kIconSize), 0, "staticBitmap");
    }
    if (kind == 0) {
        m_icon->SetBitmap(wxBitmap());
        m_iconShown = false;
        return;
    }
    const char* name = IconName(kind);
    if (name == nullptr) return;  // unknown kind: icon and room unchanged
    m_icon->SetBitmap(RDSKBitmap(name));
    // SetText centres the icon as a 20-pixel square, so the size is set again in case the new
    // bitmap changed it.
    m_icon->SetSize(kIconSize, kIconSize);
    m_iconShown = true;
}

void RDSKPopupDlg::SetText(const wxString& text) {
    m_text = text;
    if (m_textControl == nullptr) {
        m_textControl = new RDSKStaticText(
            this, GetId() * 10 + 1, m_text, wxRect(0, 0, kTextBoxWidth, kTextBoxHeight),
            wxALIGN_CENTRE_HORIZONTAL, 1, kToastTextStyle, false, false);
    } else {
        m_textControl->SetText(m_text);
    }
    const wxSize fitted = m_textControl->FitSizeToText();
    const int tw = fitted.x;
    const int th = fitted.y;

    const int height = th > kMinHeight ? th + 6 : kMinHeight;
    int width = 0;
    int textX = 0;
    if (m_iconShown) {
        m_icon->Move(kIconX, (height - kIconSize) / 2);
        // The icon ends at 40, so 10 pixels separate it from the text and 20 remain on the right:
        // a text 100 wide makes the toast 170 wide.
        width = tw + 70;
        textX = 50;
    } else {
        width = tw + 40;
        textX = (width - tw) / 2 - 2;
    }
    m_width = width;
    m_height = height;
    SetSize(width, height);
    m_textControl->Move(textX, (height - th) / 2);

    // The frame's width is read only here, so after a resize the toast is centred anew by the next
    // SetText, not by MoveToPlace.
    const int frameWidth = GetParent() != nullptr ? GetParent()->GetSize().x : 0;
    m_xOffset = XOffsetFor(frameWidth, width);
    MoveToPlace();
}

void RDSKPopupDlg::SetYOffset(const int* yOffset) {
    if (yOffset != nullptr && *yOffset != 0) m_yOffset = *yOffset;
    MoveToPlace();
}

void RDSKPopupDlg::MoveToPlace() {
    const wxPoint frame = ScreenPositionOf(GetParent());
    Move(frame.x + m_xOffset, frame.y + m_yOffset);
}

void RDSKPopupDlg::Popup() {
    // Showing a window already on screen has no effect, so it is hidden first to make a repeated
    // toast appear anew.
    if (IsShown()) Hide();
    Raise();
    ShowWithEffect(wxSHOW_EFFECT_BLEND, kFadeMs);
    m_hideTimer->Stop();
    m_hideTimer->StartOnce(kDisplayMs);
}

void RDSKPopupDlg::OnHideTimer(wxTimerEvent&) {
    HideWithEffect(wxSHOW_EFFECT_BLEND, kFadeMs);
    // The cast gives null for a missing parent or one that is no RDSKFrameHost; the toast then
    // just hides.
    if (auto* host = dynamic_cast<RDSKFrameHost*>(GetParent())) host->RaiseLoadingDialog();
}

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKPopupDlg, RDSKEventProcedureFrame)
    EVT_TIMER(RDSKPopupDlg::kHideTimerId, RDSKPopupDlg::OnHideTimer)
wxEND_EVENT_TABLE()
// clang-format on
