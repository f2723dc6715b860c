#pragma once

#include <wx/event.h>
#include <wx/panel.h>

#include <cstdint>

#include "gui/toolkit/RDSKExtPanel.h"

class RDSKToggleButton;

// One row: a title strip and a detail strip, collapsed at construction. The
// derived row sets the heights, the delta and the strips, then sizes itself.
class RDSKExtPanelCtrl : public wxPanel {
public:
    static constexpr int kRollMs = 300;

    // Created `size.x` wide and 0 high.
    RDSKExtPanelCtrl(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size);
    ~RDSKExtPanelCtrl() override;

    // Sets the row index of both strips.
    void SetIndex(int32_t index);
    int32_t GetCurrentHeight() const;
    // The title strip's toggle; null (and logged) without a title strip.
    RDSKToggleButton* GetToggleButton();
    // Expands or collapses the row and reports its new height to the list.
    void Toggle();

    bool IsCollapsed() const { return m_collapsed; }
    RDSKExtPanel* GetTitlePanel() const { return m_titlePanel; }
    RDSKExtPanel* GetDetailPanel() const { return m_detailPanel; }
    int32_t GetHeightDelta() const { return m_heightDelta; }
    // The row's place in the list, as the list last put it there.
    wxPoint GetStoredPosition() const { return m_position; }
    void SetStoredPosition(const wxPoint& position) { m_position = position; }

protected:
    void OnSubPanelToggleEvent(wxCommandEvent& event);
    void OnChildButton(wxCommandEvent& event);

    bool m_collapsed = true;
    RDSKExtPanel* m_titlePanel = nullptr;
    RDSKExtPanel* m_detailPanel = nullptr;
    wxPoint m_position;
    int32_t m_width;
    int32_t m_currentHeight = 0;
    int32_t m_heightDelta = 0;
    int32_t m_collapsedHeight = 0;
    int32_t m_expandedHeight = 0;

private:
    wxDECLARE_EVENT_TABLE();
};
