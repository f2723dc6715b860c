#pragma once

#include <wx/panel.h>

#include <memory>

#include "gui/toolkit/RDSKBitmap.h"

// Base of the full-window overlays (the loading overlay and the message
// dialog): a child panel over the whole 800 x 600 client area of the frame
// that paints nothing but one background picture, so that what lies below
// shows through wherever the picture is transparent or absent, and that
// swallows clicks. Derived classes list the handlers in their event tables.
// Main thread only.
class RDSKFullScreenDlg : public wxPanel {
public:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;

    explicit RDSKFullScreenDlg(wxWindow* parent);
    ~RDSKFullScreenDlg() override;

    // Raised above the sibling windows, then shown.
    void ShowDialog();
    void HideDialog();
    // Retires the overlay: hidden at once, deleted on a later pass of the
    // event loop, so that a handler of the overlay that is still running
    // (a button's callback) never finds itself deleted. Safe to call twice.
    void DestroyLater();

    const RDSKBitmap* GetBackgroundImage() const { return m_background.get(); }
    const wxPoint& GetBackgroundPosition() const { return m_backgroundPosition; }

protected:
    void OnEraseBackground(wxEraseEvent& event);
    void OnMouseDown(wxMouseEvent& event);
    void DrawBackground(wxDC& dc);

    std::unique_ptr<RDSKBitmap> m_background;
    wxPoint m_backgroundPosition = wxDefaultPosition;
};
