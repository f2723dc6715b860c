/*
 * Builds one fingerprint row from a title strip and a detail strip and hands both to the base
 * class as its title and detail panels. The row keeps no name of its own: GetFPName and SetFPName
 * go through to the title strip.
 */
#include "gui/pages/RDSKFPListCtrl.h"

#include "gui/pages/RDSKFPListPanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "support/logging/LogMacros.h"

RDSKFPListCtrl::RDSKFPListCtrl(wxWindow* list, int32_t slot, const wxPoint& position, int width,
                               const wxString& name)
    : RDSKExtPanelCtrl(list, kIdBase + slot, position, wxSize(width, kCollapsedHeight)),
      m_slot(slot) {
    // The four heights must agree: 44 collapsed plus a delta of 42 gives 86 expanded.
    m_currentHeight = kCollapsedHeight;
    m_heightDelta = kHeightDelta;
    m_collapsedHeight = kCollapsedHeight;
    m_expandedHeight = kExpandedHeight;
    auto* title = new RDSKFPListPanel(this, 0, width, slot, name);
    auto* detail = new RDSKFPListPanel(this, 1, width, slot);
    m_titlePanel = title;
    m_detailPanel = detail;
    SetSize(width, kCollapsedHeight);
    // Enter in the name field acts as SAVE.
    if (title->GetNameCtrl() != nullptr)
        title->GetNameCtrl()->SetEnterTarget(detail->GetSaveButton());
}

RDSKFPListCtrl::~RDSKFPListCtrl() {
    RDSK_LOG("FPListPan", LOG_VERBOSE, "");
}

RDSKFPListPanel* RDSKFPListCtrl::GetTitleStrip() const {
    // The cast holds because the constructor stores an RDSKFPListPanel as the title panel; the
    // detail panel below follows the same rule.
    return static_cast<RDSKFPListPanel*>(GetTitlePanel());
}

RDSKFPListPanel* RDSKFPListCtrl::GetDetailStrip() const {
    return static_cast<RDSKFPListPanel*>(GetDetailPanel());
}

wxString RDSKFPListCtrl::GetFPName() const {
    RDSKFPListPanel* title = GetTitleStrip();
    return title != nullptr ? title->GetFPName() : wxString();
}

void RDSKFPListCtrl::SetFPName(const wxString& name) {
    if (RDSKFPListPanel* title = GetTitleStrip()) title->SetFPName(name);
}
