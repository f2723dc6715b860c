/*
 * Builds a parentless frame whose client area starts at the given size, also its minimum.
 */
#include "app/shell/PlaceholderFrame.h"

PlaceholderFrame::PlaceholderFrame(const wxString& title, const wxPoint& position,
                                   const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, title, position, size) {
    SetMinClientSize(size);
    SetClientSize(size);
}
