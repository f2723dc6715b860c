/*
 * Keeps a button's mouse state in a few flags and turns it into one of three pictures at paint
 * time. Mouse handlers only change flags and request a repaint; ShownBitmap then picks the
 * picture, first making any pending ones. A click is sent on release, and only if the press also
 * began here.
 */
#include "gui/toolkit/RDSKDrawnButton.h"

#include <wx/dcbuffer.h>

RDSKDrawnButton::RDSKDrawnButton(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                 const wxSize& size)
    : wxControl(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, "button") {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &RDSKDrawnButton::OnPaint, this);
    Bind(wxEVT_ENTER_WINDOW, &RDSKDrawnButton::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &RDSKDrawnButton::OnLeave, this);
    Bind(wxEVT_LEFT_DOWN, &RDSKDrawnButton::OnLeftDown, this);
    // The second press of a fast pair arrives as a double click, not as a left-down; without this
    // binding its release would send no click.
    Bind(wxEVT_LEFT_DCLICK, &RDSKDrawnButton::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &RDSKDrawnButton::OnLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &RDSKDrawnButton::OnCaptureLost, this);
}

void RDSKDrawnButton::SetBitmapLabel(const wxBitmap& bitmap) {
    m_normal = bitmap;
    if (!m_makingPictures) Refresh(false);
}
void RDSKDrawnButton::SetBitmapCurrent(const wxBitmap& bitmap) {
    m_current = bitmap;
    if (!m_makingPictures) Refresh(false);
}
void RDSKDrawnButton::SetBitmapPressed(const wxBitmap& bitmap) {
    m_pressed = bitmap;
    if (!m_makingPictures) Refresh(false);
}

void RDSKDrawnButton::SetPicturesPending() {
    m_picturesPending = true;
    Refresh(false);
}

void RDSKDrawnButton::MakePendingPictures() const {
    if (!m_picturesPending) return;
    // Cleared before MakePictures runs, so a getter called from inside it returns at once instead
    // of recursing.
    m_picturesPending = false;
    // Making the pictures once is part of reading them: the button's look
    // is the same whenever they are made.
    auto* self = const_cast<RDSKDrawnButton*>(this);
    self->m_makingPictures = true;
    self->MakePictures();
    self->m_makingPictures = false;
}

const wxBitmap& RDSKDrawnButton::ShownBitmap() const {
    MakePendingPictures();
    // A missing pressed picture falls through to the current one, then to the normal one, which
    // may itself be invalid.
    if (IsPressedDown() && m_pressed.IsOk()) return m_pressed;
    if (m_hover && m_hoverOnEnter && m_current.IsOk()) return m_current;
    return m_normal;
}

wxSize RDSKDrawnButton::DoGetBestSize() const {
    MakePendingPictures();
    return m_normal.IsOk() ? m_normal.GetSize() : wxSize(16, 16);
}

wxPoint RDSKDrawnButton::PictureOrigin(const wxBitmap&) const {
    return wxPoint(0, 0);
}

void RDSKDrawnButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    const wxBitmap& shown = ShownBitmap();
    if (shown.IsOk()) dc.DrawBitmap(shown, PictureOrigin(shown), true);
}

void RDSKDrawnButton::OnEnter(wxMouseEvent&) {
    m_hover = true;
    Refresh(false);
}

void RDSKDrawnButton::OnLeave(wxMouseEvent&) {
    m_hover = false;
    Refresh(false);
}

void RDSKDrawnButton::OnLeftDown(wxMouseEvent&) {
    m_down = true;
    m_hover = true;
    // Capture brings the release here even when the pointer has left the button.
    if (!HasCapture()) CaptureMouse();
    Refresh(false);
}

void RDSKDrawnButton::OnLeftUp(wxMouseEvent& event) {
    if (HasCapture()) ReleaseMouse();
    // The right and bottom edges are exclusive: on a 40x20 button, a release at x = 39 counts and
    // x = 40 does not.
    const bool inside = wxRect(GetClientSize()).Contains(event.GetPosition());
    const bool wasDown = m_down;
    m_down = false;
    m_hover = inside;
    Refresh(false);
    if (wasDown && inside) {
        wxCommandEvent click(wxEVT_BUTTON, GetId());
        click.SetEventObject(this);
        ProcessWindowEvent(click);
    }
}

void RDSKDrawnButton::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // Dropping the press means a later release sends no click.
    m_down = false;
    Refresh(false);
}
