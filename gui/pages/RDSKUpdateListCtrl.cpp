/*
 * Builds one expandable row of the update list from two strips, a title strip that stays visible
 * and a detail strip that starts hidden. Create runs once from the constructor: it works out the
 * row's heights from the text lines and then makes both strips. The heights go into fields that
 * the expanding base class shares, so they have to be set before the row is opened. HideTitleLine
 * is called later, when rows above this one have gone.
 */
#include "gui/pages/RDSKUpdateListCtrl.h"

#include <wx/intl.h>

#include "gui/pages/RDSKUpdateListPanel.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "support/logging/LogMacros.h"

namespace {
const int kLine = RDSKUpdateListPanel::kLineHeight;
}  // namespace

RDSKUpdateListCtrl::RDSKUpdateListCtrl(wxWindow* list, wxWindowID id, const wxPoint& position,
                                       int width, const wxString& title,
                                       const std::vector<wxString>& lines, int32_t index,
                                       bool blocked)
    : RDSKExtPanelCtrl(list, id, position, wxSize(width, kCollapsedHeight)),
      m_width(width),
      m_title(title),
      m_lines(lines),
      m_blocked(blocked) {
    Create(index);
}

RDSKUpdateListCtrl::~RDSKUpdateListCtrl() {
    RDSK_LOG("UpdateListPan", LOG_VERBOSE, "");
}

void RDSKUpdateListCtrl::Create(int32_t index) {
    int32_t extra = 0;
    if (m_blocked) {
        // The notice joins m_lines as the last entry, and the detail strip relies on that position
        // to pick it out.
        const wxString notice = _("Please turn off Security Mode so the update can proceed");
        m_lines.push_back(notice);
        // The notice may wrap at the row width; each further line adds 16.
        auto* probe = new RDSKStaticText(this, wxID_ANY, notice, wxRect(0, 0, m_width, kLine), 0, 1,
                                         20, false, false);
        // Only the wrapped part counts here, since the notice's first line already has an offset.
        // A notice that wraps to two lines gives 16 * 2 - 16 = 16. The probe exists only to
        // measure and is destroyed at once.
        extra = kLine * probe->GetLineCount() - kLine;
        probe->Destroy();
    }
    m_lineOffsets.clear();
    for (size_t k = 0; k < m_lines.size(); ++k)
        m_lineOffsets.push_back(kLine + kLine * static_cast<int32_t>(k));
    // Without lines the detail is one line high, as for an offset of 0.
    const int32_t last = m_lineOffsets.empty() ? 0 : m_lineOffsets.back();
    // Three lines that need no extra end at 16, 32 and 48, so the row opens to 48 + 60 = 108, the
    // detail strip is 64 high and the delta is 58.
    m_expandedHeight = extra + last + 60;
    m_detailHeight = extra + last + kLine;
    m_collapsedHeight = kCollapsedHeight;
    m_currentHeight = kCollapsedHeight;
    m_heightDelta = m_expandedHeight - kCollapsedHeight;
    SetSize(m_width, kCollapsedHeight);

    // A row at the very top has nothing above it to be separated from.
    m_noLine = GetPosition().y == 0;
    auto* title = new RDSKUpdateListPanel(this, wxSize(m_width, kCollapsedHeight), m_title, index,
                                          m_blocked, m_noLine);
    auto* detail = new RDSKUpdateListPanel(this, wxSize(m_width, m_detailHeight), m_lines, index,
                                           m_blocked, extra);
    detail->Hide();
    m_titlePanel = title;
    m_detailPanel = detail;
}

void RDSKUpdateListCtrl::HideTitleLine() {
    if (m_noLine) return;
    m_noLine = true;
    if (RDSKUpdateListPanel* title = GetTitleStrip()) title->HideSeparator();
}

RDSKUpdateListPanel* RDSKUpdateListCtrl::GetTitleStrip() const {
    return static_cast<RDSKUpdateListPanel*>(GetTitlePanel());
}

RDSKUpdateListPanel* RDSKUpdateListCtrl::GetDetailStrip() const {
    return static_cast<RDSKUpdateListPanel*>(GetDetailPanel());
}
