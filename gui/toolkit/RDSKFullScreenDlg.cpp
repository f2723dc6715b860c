#include "gui/toolkit/RDSKFullScreenDlg.h"

#include <wx/app.h>
#include <wx/dcclient.h>

RDSKFullScreenDlg::RDSKFullScreenDlg(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxPoint(0, 0), wxSize(kWidth, kHeight),
              wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {}

RDSKFullScreenDlg::~RDSKFullScreenDlg() = default;

void RDSKFullScreenDlg::ShowDialog() {
    Raise();
    Show();
}

void RDSKFullScreenDlg::HideDialog() {
    Hide();
}

void RDSKFullScreenDlg::DestroyLater() {
    Hide();
    // A child window's Destroy() deletes it at once; the pending-delete list
    // of the application deletes it when the event loop is next idle. A
    // parent destroyed meanwhile deletes it with its children and takes it
    // off that list (see the destructor of wxWindowBase).
    if (wxTheApp != nullptr) {
        if (!wxTheApp->IsScheduledForDestruction(this)) wxTheApp->ScheduleForDestruction(this);
    } else {
        Destroy();
    }
}

void RDSKFullScreenDlg::DrawBackground(wxDC& dc) {
    if (!m_background || !m_background->IsOk()) return;
    dc.DrawBitmap(*m_background, m_backgroundPosition, false);
}

void RDSKFullScreenDlg::OnEraseBackground(wxEraseEvent& event) {
    // Neither a fill nor event.Skip(): the overlay shows only its picture.
    if (wxDC* dc = event.GetDC()) {
        DrawBackground(*dc);
    } else {
        wxClientDC client(this);
        DrawBackground(client);
    }
}

void RDSKFullScreenDlg::OnMouseDown(wxMouseEvent&) {
    // Clicks on the overlay go nowhere.
}
