#pragma once

#include <wx/frame.h>

// A top-level frame that refuses to be closed by the system: a close request
// is logged ("System CLOSE called!") and refused; the frame stays until its
// owner destroys it.
class RDSKEventProcedureFrame : public wxFrame {
public:
    RDSKEventProcedureFrame(wxWindow* parent, wxWindowID id, const wxString& title,
                            const wxPoint& position, const wxSize& size, long style,
                            const wxString& name);

private:
    void OnClose(wxCloseEvent& event);

    wxDECLARE_EVENT_TABLE();
};
