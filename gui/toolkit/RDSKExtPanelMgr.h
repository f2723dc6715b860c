#pragma once

#include <wx/event.h>
#include <wx/panel.h>
#include <wx/vector.h>

#include <cstdint>
#include <mutex>

#include "gui/toolkit/RDSKExtPanelCtrl.h"

// The list: rows top to bottom, the list as high as its rows (never lower
// than its construction height). Abstract: each list says what happens
// below its last row when the rows below a toggled row move.
class RDSKExtPanelMgr : public wxPanel {
public:
    RDSKExtPanelMgr(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size);
    ~RDSKExtPanelMgr() override;

    // Moves whatever follows the last row (a trailing button) by dy.
    virtual void UpdateTrailingItem(int32_t dy) = 0;

    // The row at the index; null (and logged) outside the list.
    RDSKExtPanelCtrl* GetExtPanelCtrl(int32_t index);
    int32_t GetItemCount() const { return static_cast<int32_t>(m_rows.size()); }
    // The y at which a new row goes: the bottom of the last row, 0 without rows.
    int32_t GetPositionToAddChild();
    // Deletes the row, moves the rows below up into its place and lays the
    // list out again; false (and logged) for an index outside the list.
    bool RemoveItem(int32_t index);
    // Deletes every row; the layout is left as it was.
    bool RemoveAllItems();
    // Sizes the list to its rows and tells the parent (RDSKLayoutEvent id 0).
    void UpdateLayout();
    int32_t GetTotalHeight() const { return m_totalHeight; }

protected:
    void OnRowToggle(wxCommandEvent& event);
    void OnChildButton(wxCommandEvent& event);
    void OnLayoutEvent(wxCommandEvent& event);
    // Moves the rows after the toggled one by its delta, down when `on`.
    void MoveRowsBelow(RDSKExtPanelCtrl* toggled, bool on, int eventId);

    wxSize m_size;
    std::mutex m_rowsMutex;
    int32_t m_totalHeight = 0;
    int32_t m_minHeight;
    // Owned; derived lists append their rows here.
    wxVector<RDSKExtPanelCtrl*> m_rows;

private:
    wxDECLARE_EVENT_TABLE();
};
