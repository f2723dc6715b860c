#pragma once

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <algorithm>

#include "gui/toolkit/RDSKFrameHost.h"

namespace dialogtest {

// Stands in for the main window: a borderless 800 x 600 frame that counts
// the toast's requests to raise the loading overlay.
class HostFrame : public wxFrame, public RDSKFrameHost {
public:
    explicit HostFrame(const wxPoint& position = wxPoint(100, 50),
                       const wxSize& size = wxSize(800, 600))
        : wxFrame(nullptr, wxID_ANY, "host", position, size,
                  wxBORDER_NONE | wxFRAME_NO_TASKBAR) {
        SetBackgroundColour(wxColour(44, 48, 51));
    }
    void ShowLoading(bool) override {}
    void HideLoading(bool) override {}
    void ShowMessageDialog(int, const wxString&, const wxString&, Action, const wxString&, Action,
                           const wxString&) override {}
    void HideMessageDialog() override {}
    void RaiseLoadingDialog() override { ++raises; }
    int raises = 0;
};

inline bool SamePicture(const wxBitmap& a, const wxBitmap& b) {
    if (!a.IsOk() || !b.IsOk()) return false;
    const wxImage x = a.ConvertToImage();
    const wxImage y = b.ConvertToImage();
    return x.GetSize() == y.GetSize() &&
           std::equal(x.GetData(), x.GetData() + x.GetWidth() * x.GetHeight() * 3, y.GetData());
}

// True when the pixel is within `tolerance` of the colour on each channel.
inline bool Near(const wxImage& image, int x, int y, const wxColour& colour, int tolerance = 6) {
    if (!image.IsOk() || x < 0 || y < 0 || x >= image.GetWidth() || y >= image.GetHeight())
        return false;
    return std::abs(image.GetRed(x, y) - colour.Red()) <= tolerance &&
           std::abs(image.GetGreen(x, y) - colour.Green()) <= tolerance &&
           std::abs(image.GetBlue(x, y) - colour.Blue()) <= tolerance;
}

}  // namespace dialogtest
