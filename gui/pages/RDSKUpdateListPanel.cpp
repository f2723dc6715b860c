/*
 * Fills either strip of an update row, with the constructor used deciding which. Both constructors
 * end in CreateControls, which branches on m_isTitle: the title strip gets the button, the title,
 * the expand arrow and an optional lock and separator, while the detail strip gets one text per
 * line. Pointers that belong to the other kind of strip stay null, so callers have to check them.
 */
#include "gui/pages/RDSKUpdateListPanel.h"

#include <wx/intl.h>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKStaticPicture.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "support/logging/LogMacros.h"

RDSKUpdateListPanel::RDSKUpdateListPanel(wxWindow* row, const wxSize& size, const wxString& title,
                                         int32_t index, bool blocked, bool noLine)
    : RDSKExtPanel(row, ID_TITLE_BASE + index, wxPoint(0, 0), size, 0),
      m_title(title),
      m_blocked(blocked),
      m_noLine(noLine),
      m_isTitle(true) {
    CreateControls(index, 0);
}

RDSKUpdateListPanel::RDSKUpdateListPanel(wxWindow* row, const wxSize& size,
                                         const std::vector<wxString>& lines, int32_t index,
                                         bool blocked, int32_t extra)
    : RDSKExtPanel(row, ID_DETAIL_BASE + index, wxPoint(0, kDetailY), size, 1),
      m_lines(lines),
      m_blocked(blocked),
      m_noLine(false),
      m_isTitle(false) {
    CreateControls(index, extra);
}

RDSKUpdateListPanel::~RDSKUpdateListPanel() {
    RDSK_LOG("UpdateListPan", LOG_VERBOSE, "");
}

void RDSKUpdateListPanel::CreateControls(int32_t index, int32_t extra) {
    SetRowIndex(index);
    // Child ids derive from the strip's own id: the title strip of row 2 has id 915, so its lock
    // is 9150 and its title 9151. Detail texts of one strip all share a single id.
    const int id = GetId();
    const int width = GetSize().x;
    if (m_isTitle) {
        m_updateButton =
            new RDSKImageButton(this, ID_UPDATE, _("UPDATE"), wxPoint(198, 13), wxSize(120, 26));
        // The lock takes the left edge, so the title starts at 22 and is narrowed to 176. It still
        // ends at 198, where the UPDATE button begins.
        if (m_blocked) {
            m_lockIcon = new RDSKStaticPicture(this, id * 10, "icon_minilock", wxPoint(0, 19),
                                               wxSize(14, 14), 0, "staticBitmap");
            m_titleText = new RDSKStaticText(this, id * 10 + 1, m_title, wxRect(22, 13, 176, 26), 0,
                                             1, 18, false, false);
            m_updateButton->DisableButton();
        } else {
            m_titleText = new RDSKStaticText(this, id * 10 + 1, m_title, wxRect(0, 13, 198, 26), 0,
                                             1, 18, false, false);
        }
        m_toggle = new RDSKToggleButton(this, ID_TOGGLE, "TOGGLE_UPDATE", wxPoint(334, 19),
                                        wxSize(14, 14), true);
        // The inherited pointer gets the same toggle, so code that knows only the base panel can
        // reach it.
        m_toggleButton = m_toggle;
        if (!m_noLine)
            m_separator =
                new RDSKStaticPicture(this, wxID_ANY, "line_02", wxPoint(0, 0), wxSize(348, 2));
        return;
    }
    for (size_t k = 0; k < m_lines.size(); ++k) {
        // Only the last line of a blocked item is the security notice, because the row appended it
        // there. It gets the extra height for its wrapped lines: with extra 16 it is 32 high, the
        // others 16.
        const bool notice = m_blocked && k + 1 == m_lines.size();
        const int height = notice ? extra + kLineHeight : kLineHeight;
        m_detailTexts.push_back(
            new RDSKStaticText(this, id * 10 + 2, m_lines[k],
                               wxRect(0, kLineHeight * static_cast<int>(k), width, height), 0, 1,
                               notice ? 20 : 19, false, false));
    }
}

void RDSKUpdateListPanel::HideSeparator() {
    // The separator is null on a detail strip and on a title strip created as the first row.
    if (m_separator != nullptr) m_separator->Hide();
    m_noLine = true;
}
