/*
 * Keeps the rows of the update list in m_rows and reaches each row's UPDATE button through its
 * title strip. AddItem appends a row below the existing ones, and DisableWithout and EnableAll
 * switch the buttons around a running update. Rows are looked up by their position in m_rows, so
 * removing one shifts the positions of those after it. The caller then has to give the remaining
 * rows new indexes.
 */
#include "gui/pages/RDSKUpdateListMgr.h"

#include "gui/pages/RDSKUpdateListCtrl.h"
#include "gui/pages/RDSKUpdateListPanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "support/logging/LogMacros.h"

namespace {
const char* const kModule = "UpdateListMgr";
}  // namespace

RDSKUpdateListMgr::RDSKUpdateListMgr(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                     const wxSize& size)
    : RDSKExtPanelMgr(parent, id, position, wxSize(size.x + kExtraWidth, size.y)),
      m_rowSize(size) {}

RDSKUpdateListMgr::~RDSKUpdateListMgr() {
    RDSK_LOG(kModule, LOG_VERBOSE, "");
}

bool RDSKUpdateListMgr::AddItem(const wxString& title, const std::vector<wxString>& lines,
                                int32_t index, bool blocked) {
    // Read before the new row joins m_rows, so that it is the place after the rows already there.
    const int32_t y = GetPositionToAddChild();
    m_rows.push_back(new RDSKUpdateListCtrl(this, RDSKUpdateListCtrl::kRowIdBase + index,
                                            wxPoint(0, y), m_rowSize.x, title, lines, index,
                                            blocked));
    UpdateLayout();
    SetFocus();
    return true;
}

RDSKUpdateListCtrl* RDSKUpdateListMgr::GetRow(size_t position) const {
    // The cast holds because AddItem puts only RDSKUpdateListCtrl objects into m_rows. A position
    // past the end gives null.
    return position < m_rows.size() ? static_cast<RDSKUpdateListCtrl*>(m_rows[position]) : nullptr;
}

RDSKImageButton* RDSKUpdateListMgr::GetUpdateButton(size_t position) const {
    RDSKUpdateListCtrl* row = GetRow(position);
    if (row == nullptr || row->GetTitleStrip() == nullptr) return nullptr;
    return row->GetTitleStrip()->GetUpdateButton();
}

bool RDSKUpdateListMgr::DisableWithout(uint32_t index) {
    if (index >= m_rows.size()) {
        RDSK_LOG(kModule, LOG_ERROR, "wrong vector idx access error");
        return false;
    }
    // With three rows and index 1, the buttons of rows 0 and 2 are disabled and row 1 stays
    // usable, which lets it serve as the cancel button.
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (i == index) continue;
        if (RDSKImageButton* button = GetUpdateButton(i)) button->DisableButton();
    }
    return true;
}

void RDSKUpdateListMgr::EnableAll() {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // A blocked item cannot be applied while security is on: its button
        // keeps the disabled look it was created with.
        if (GetRow(i)->IsBlocked()) continue;
        if (RDSKImageButton* button = GetUpdateButton(i)) button->EnableButton();
    }
}

bool RDSKUpdateListMgr::RemoveRow(uint32_t index) {
    // Whichever row is now first must lose its separator; HideTitleLine does nothing if it was
    // first before. The result is true even when RemoveItem refuses the index.
    if (RemoveItem(static_cast<int32_t>(index)) && !m_rows.empty()) GetRow(0)->HideTitleLine();
    return true;
}

// Overridden with an empty body, so this list does nothing when asked to shift a trailing item.
void RDSKUpdateListMgr::UpdateTrailingItem(int32_t) {}
