#pragma once

#include <wx/frame.h>

// The main window until the real one is built: a frame of the given title,
// position and size that closes when asked.
class PlaceholderFrame : public wxFrame {
public:
    PlaceholderFrame(const wxString& title, const wxPoint& position, const wxSize& size);
};
