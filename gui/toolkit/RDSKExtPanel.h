#pragma once

#include <wx/event.h>
#include <wx/panel.h>

#include <cstdint>

class RDSKToggleButton;

// The expandable list: rows (RDSKExtPanelCtrl) stacked top to bottom in a
// list (RDSKExtPanelMgr), each made of a title strip and a detail strip
// (RDSKExtPanel) that rolls open below the title while the title's toggle is
// on. The fingerprint and update lists derive their own classes from these
// three and add the contents. Button clicks travel up strip -> row -> list ->
// page with the row index in the event's integer (id 36 for the toggle);
// height changes travel as RDSKLayoutEvent id 0 to the list and from the
// list to its parent, normally a scroll panel. Main thread only.

// Window id of a toggle click once a strip has stamped it.
constexpr int kExtPanelToggleEventId = 36;

// One strip of a row. Its window id is the given id plus the id offset
// (0 for a title strip, 1 for a detail strip).
class RDSKExtPanel : public wxPanel {
public:
    RDSKExtPanel(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                 int32_t idOffset);

    RDSKToggleButton* GetToggleButton() const { return m_toggleButton; }
    int32_t GetRowIndex() const { return m_rowIndex; }
    void SetRowIndex(int32_t index) { m_rowIndex = index; }
    int32_t GetIdOffset() const { return m_idOffset; }

    // Stamps the row index into the event's integer, gives a click of the
    // strip's toggle the id 36, and queues the event to the row. Every button
    // click of the strip's children comes here.
    void ForwardChildEvent(wxCommandEvent& event);

protected:
    int32_t m_idOffset;
    wxSize m_size;
    int32_t m_rowIndex = -1;
    // Set by a derived title strip; not owned (a child window of the strip).
    RDSKToggleButton* m_toggleButton = nullptr;

private:
    wxDECLARE_EVENT_TABLE();
};
