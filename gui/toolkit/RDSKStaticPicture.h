#pragma once

#include <wx/statbmp.h>

#include "gui/toolkit/RDSKBitmap.h"

// A still picture of a page (a separator line, an icon, a step indicator)
// whose file is decoded when the page is first shown instead of when the
// page is made: the window makes all its pages at start-up. Until then the
// control has its size and position but shows nothing. Asking for its
// bitmap or its best size decodes the picture at once; a bitmap set by
// SetBitmap replaces the picture for good.
class RDSKStaticPicture : public wxStaticBitmap {
public:
    RDSKStaticPicture(wxWindow* parent, wxWindowID id, const wxString& name, const wxPoint& pos,
                      const wxSize& size, long style = 0,
                      const wxString& windowName = wxStaticBitmapNameStr);

    // Puts the picture in, decoding it the first time.
    void ShowPicture();
    bool IsPictureShown() const { return m_pictureShown; }

    // Puts the pictures in of every such control inside the window.
    static void ShowPicturesIn(wxWindow* window);

    void SetBitmap(const wxBitmapBundle& bitmap) override;
    wxBitmap GetBitmap() const override;

protected:
    wxSize DoGetBestSize() const override;

private:
    RDSKPicture m_picture;
    wxSize m_requestedSize;
    bool m_pictureShown = false;
};
