#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

// A push button drawn entirely from its pictures: normal, current (the
// mouse is over it) and pressed. The toolkit's theme draws no frame and no
// label around it. A left click released over the button sends wxEVT_BUTTON
// with the button's id to the button itself; the subclasses decide where it
// goes from there. Main thread only.
class RDSKDrawnButton : public wxControl {
public:
    RDSKDrawnButton(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

    bool AcceptsFocusFromKeyboard() const override { return false; }

    void SetBitmapLabel(const wxBitmap& bitmap);
    void SetBitmapCurrent(const wxBitmap& bitmap);
    void SetBitmapPressed(const wxBitmap& bitmap);
    const wxBitmap& GetBitmapLabel() const { return m_normal; }
    const wxBitmap& GetBitmapCurrent() const { return m_current; }
    const wxBitmap& GetBitmapPressed() const { return m_pressed; }

    // The picture the button shows now.
    const wxBitmap& ShownBitmap() const;
    bool IsHovered() const { return m_hover; }
    bool IsPressedDown() const { return m_down && m_hover; }

protected:
    // Where the top-left corner of a picture goes in the control; a picture
    // larger than the control shows only what falls inside it.
    virtual wxPoint PictureOrigin(const wxBitmap& shown) const;
    // Whether entering the button switches it to its current picture.
    void SetHoverOnEnter(bool hover) { m_hoverOnEnter = hover; }
    wxSize DoGetBestSize() const override;

private:
    void OnPaint(wxPaintEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);

    wxBitmap m_normal;
    wxBitmap m_current;
    wxBitmap m_pressed;
    bool m_hover = false;
    bool m_down = false;
    bool m_hoverOnEnter = true;
};
