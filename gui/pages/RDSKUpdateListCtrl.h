#pragma once

#include <cstdint>
#include <vector>

#include "gui/toolkit/RDSKExtPanelCtrl.h"

class RDSKUpdateListPanel;

// One update row: 50 high collapsed; expanded it shows one 16-pixel line per
// text line of the item (a blocked item adds the security notice, which may
// wrap).
class RDSKUpdateListCtrl : public RDSKExtPanelCtrl {
public:
    static constexpr int kCollapsedHeight = 50;
    static constexpr int kRowIdBase = 905;

    RDSKUpdateListCtrl(wxWindow* list, wxWindowID id, const wxPoint& position, int width,
                       const wxString& title, const std::vector<wxString>& lines, int32_t index,
                       bool blocked);
    ~RDSKUpdateListCtrl() override;

    // Hides the separator above the row (it became the first row).
    void HideTitleLine();

    RDSKUpdateListPanel* GetTitleStrip() const;
    RDSKUpdateListPanel* GetDetailStrip() const;
    int32_t GetDetailHeight() const { return m_detailHeight; }
    int32_t GetExpandedHeight() const { return m_expandedHeight; }
    const std::vector<wxString>& GetLines() const { return m_lines; }
    bool IsBlocked() const { return m_blocked; }

private:
    void Create(int32_t index);

    int m_width;
    wxString m_title;
    std::vector<wxString> m_lines;
    // Where each detail line ends: 16 + 16 x k for line k.
    std::vector<int32_t> m_lineOffsets;
    bool m_blocked;
    int32_t m_detailHeight = 0;
    bool m_noLine = false;
};
