#include "gui/toolkit/RDSKStaticPicture.h"

#include "gui/toolkit/RDSKPanel.h"

namespace {

// True when the picture is to be put in at once: outside a page (dialogs,
// stand-alone controls), or on a page whose pictures are already in.
bool OnShownPage(wxWindow* window) {
    for (wxWindow* w = window; w != nullptr && !w->IsTopLevel(); w = w->GetParent())
        if (auto* page = dynamic_cast<RDSKPanel*>(w)) return page->ArePicturesShown();
    return true;
}

}  // namespace

RDSKStaticPicture::RDSKStaticPicture(wxWindow* parent, wxWindowID id, const wxString& name,
                                     const wxPoint& pos, const wxSize& size, long style,
                                     const wxString& windowName)
    : wxStaticBitmap(parent, id, wxNullBitmap, pos, size, style, windowName),
      m_picture(name),
      m_requestedSize(size) {
    if (OnShownPage(parent)) ShowPicture();
}

void RDSKStaticPicture::ShowPicture() {
    if (m_pictureShown) return;
    const wxBitmap& bitmap = m_picture.Get();
    m_pictureShown = true;
    if (!bitmap.IsOk()) return;
    // Setting the bitmap sizes the control to the picture; it keeps the
    // size it was made with, as a control made with the picture does.
    const wxPoint position = GetPosition();
    wxStaticBitmap::SetBitmap(bitmap);
    wxSize size = m_requestedSize;
    if (size.x == wxDefaultCoord) size.x = bitmap.GetWidth();
    if (size.y == wxDefaultCoord) size.y = bitmap.GetHeight();
    SetSize(position.x, position.y, size.x, size.y);
}

void RDSKStaticPicture::ShowPicturesIn(wxWindow* window) {
    if (window == nullptr) return;
    for (wxWindow* child : window->GetChildren()) {
        if (auto* picture = dynamic_cast<RDSKStaticPicture*>(child))
            picture->ShowPicture();
        else if (!child->IsTopLevel())
            ShowPicturesIn(child);
    }
}

void RDSKStaticPicture::SetBitmap(const wxBitmapBundle& bitmap) {
    m_pictureShown = true;
    wxStaticBitmap::SetBitmap(bitmap);
}

wxBitmap RDSKStaticPicture::GetBitmap() const {
    const_cast<RDSKStaticPicture*>(this)->ShowPicture();
    return wxStaticBitmap::GetBitmap();
}

wxSize RDSKStaticPicture::DoGetBestSize() const {
    if (!m_pictureShown) {
        const wxBitmap& bitmap = m_picture.Get();
        if (bitmap.IsOk()) return bitmap.GetSize();
    }
    return wxStaticBitmap::DoGetBestSize();
}
