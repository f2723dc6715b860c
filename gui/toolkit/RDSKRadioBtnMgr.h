#pragma once

#include <wx/event.h>
#include <wx/panel.h>

#include <cstdint>
#include <vector>

#include "gui/toolkit/RDSKRadioBtn.h"

// A group of radio lines stacked 38 pixels apart (20-pixel lines, 18 between
// them), exactly one of them on. A line the user picks becomes the
// selection, and the group passes the pick on to its parent
// (RDSKLayoutEvent id 1, the line's index in the integer); the page reads
// the choice with GetSelectedIndex. Main thread only.
class RDSKRadioBtnMgr : public wxPanel {
public:
    static constexpr int kLineWidth = 348;
    static constexpr int kLineHeight = 20;
    static constexpr int kLineGap = 18;
    static constexpr uint8_t kNoSelection = 255;

    // Created `width` wide and 0 high; it grows with every line.
    RDSKRadioBtnMgr(wxWindow* parent, wxWindowID id, const wxPoint& position, int32_t width);
    ~RDSKRadioBtnMgr() override;

    // Appends a line with the caption; false (and logged) for an empty one.
    bool AddRadioBtn(const wxString& label);
    // Turns the line at the index on and every other off; an index outside
    // the group changes nothing.
    void MakeSelected(uint8_t index);
    // 255 for an empty group.
    uint8_t GetSelectedIndex() const;
    bool ShowRadioBtn(uint32_t index);
    bool HideRadioBtn(uint32_t index);

    size_t GetLineCount() const { return m_lines.size(); }
    RDSKRadioBtn* GetLine(size_t index) const {
        return index < m_lines.size() ? m_lines[index] : nullptr;
    }

private:
    void OnLinePicked(wxCommandEvent& event);
    void OnMouseDown(wxMouseEvent& event);

    // Child windows of the group, in the order added.
    std::vector<RDSKRadioBtn*> m_lines;
    int32_t m_height = 0;
    uint8_t m_selected = 0;

    wxDECLARE_EVENT_TABLE();
};
