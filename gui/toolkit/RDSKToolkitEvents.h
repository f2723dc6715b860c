#pragma once

#include <wx/event.h>

// A GUI worker asks the parent page of its control for a repaint: id 45 from
// the gauge, id 46 from a pulsing static text. The page repaints on the main
// thread.
wxDECLARE_EVENT(RDSKRefreshEvent, wxCommandEvent);

enum RDSKRefreshId : int {
    REFRESH_ID_GAUGE = 45,
    REFRESH_ID_PULSE = 46,
};
