#pragma once

#include <wx/statbmp.h>
#include <wx/timer.h>

#include <memory>

#include "gui/toolkit/RDSKEventProcedureFrame.h"

class RDSKStaticText;

// 0 text only, 1 confirmation, 2 error, 3 info, 4 warning.
using PopupKind = int;

// The toast: a small borderless window over the main window with one short
// text and an optional icon, centred over the page area right of the
// 240-pixel drive column, shown for 1300 ms after each Popup. One toast
// serves every page; it is reused by changing its offset, kind and text.
// When it has hidden itself it asks its parent frame (an RDSKFrameHost) to
// raise the loading overlay again, so that the overlay stays above the pages.
//
// It is a top-level window: retire it with Destroy() (deferred), and keep
// references to it in a wxWeakRef, which is cleared when the parent frame
// takes the toast with it.
class RDSKPopupDlg : public RDSKEventProcedureFrame {
public:
    static constexpr int kWindowId = 110;
    static constexpr int kHideTimerId = 16;
    static constexpr int kMinHeight = 38;
    static constexpr int kDisplayMs = 1300;
    static constexpr int kFadeMs = 300;

    RDSKPopupDlg(wxWindow* parent, const wxString& text, const int* yOffset, PopupKind kind);
    ~RDSKPopupDlg() override;

    // Kinds 0..4 choose the icon (0: none, and no room for it); any other
    // kind keeps the present icon and layout.
    void SetKind(PopupKind kind);
    // Stores the text and lays the toast out again.
    void SetText(const wxString& text);
    // A non-zero offset replaces the vertical offset, 0 keeps it (null is
    // taken as 0); then the toast moves to its place relative to the frame.
    void SetYOffset(const int* yOffset);
    // Shows the toast (again) and lets it hide itself 1300 ms later.
    void Popup();

    // Horizontal offset that centres a toast of width `toastWidth` over the
    // part of a frame of outer width `frameWidth` right of the drive column.
    static int XOffsetFor(int frameWidth, int toastWidth);

    const wxString& GetText() const { return m_text; }
    wxSize GetToastSize() const { return wxSize(m_width, m_height); }
    int GetXOffset() const { return m_xOffset; }
    int GetYOffset() const { return m_yOffset; }
    bool IsIconShown() const { return m_iconShown; }
    const wxStaticBitmap* GetIcon() const { return m_icon; }
    const RDSKStaticText* GetTextControl() const { return m_textControl; }
    const wxTimer& GetHideTimer() const { return *m_hideTimer; }

private:
    void InitControls(PopupKind kind);
    void MoveToPlace();
    void OnHideTimer(wxTimerEvent& event);

    wxStaticBitmap* m_icon = nullptr;              // child window
    bool m_iconShown = true;
    RDSKStaticText* m_textControl = nullptr;       // child window
    wxString m_text;
    int m_width = 0;
    int m_height = 0;
    int m_xOffset = 0;
    int m_yOffset = 0;
    std::unique_ptr<wxTimer> m_hideTimer;

    wxDECLARE_EVENT_TABLE();
};
