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
    // Reading a picture makes the pictures first when they are pending.
    const wxBitmap& GetBitmapLabel() const {
        MakePendingPictures();
        return m_normal;
    }
    const wxBitmap& GetBitmapCurrent() const {
        MakePendingPictures();
        return m_current;
    }
    const wxBitmap& GetBitmapPressed() const {
        MakePendingPictures();
        return m_pressed;
    }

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

    // A subclass whose pictures cost to make (decoded, then drawn into)
    // marks them pending instead of making them: MakePictures() makes them
    // when they are first needed (painted, measured for layout or read).
    // Most buttons are made with pages that are shown much later or never.
    void SetPicturesPending();
    bool ArePicturesPending() const { return m_picturesPending; }
    void MakePendingPictures() const;
    virtual void MakePictures() {}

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
    mutable bool m_picturesPending = false;
    // While the pending pictures are made (possibly in a paint handler),
    // setting them asks for no further repaint.
    bool m_makingPictures = false;
};
