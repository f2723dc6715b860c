/*
 * Keeps the fingerprint rows in name order and the add button below them. Callers name a row by
 * its slot, which is looked up in m_rows each time because sorting and removal change a row's
 * place. Whoever adds rows sorts them afterwards.
 */
#include "gui/pages/RDSKFPListMgr.h"

#include <wx/intl.h>

#include <utility>

#include "gui/pages/RDSKFPListCtrl.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "support/logging/LogMacros.h"

namespace {
const char* const kModule = "FPListMgr";

// Code-point order; a text that is a prefix of the other comes first.
bool NameGreater(const wxString& a, const wxString& b) {
    // Plain code points, not the locale, decide: "b" (98) is greater than "C" (67), so lower-case
    // names come after capitals.
    auto ai = a.begin();
    auto bi = b.begin();
    for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
        const wxUniChar ca = *ai;
        const wxUniChar cb = *bi;
        if (ca != cb) return ca.GetValue() > cb.GetValue();
    }
    // Reached when no character differed: "Abc" against "Ab" gives true, "Ab" against "Abc" and
    // equal texts give false.
    return ai != a.end() && bi == b.end();
}
}  // namespace

RDSKFPListMgr::RDSKFPListMgr(wxWindow* parent, wxWindowID id, const wxPoint& position,
                             const wxSize& size)
    : RDSKExtPanelMgr(parent, id, position, size), m_width(size.x) {
    m_addButton = new RDSKTextBtn(this, kAddButtonId, 26, 26, _("ADD FINGERPRINT"), 8, 0);
}

RDSKFPListMgr::~RDSKFPListMgr() {
    RDSK_LOG(kModule, LOG_VERBOSE, "");
}

RDSKFPListCtrl* RDSKFPListMgr::GetRow(size_t position) const {
    return position < m_rows.size() ? static_cast<RDSKFPListCtrl*>(m_rows[position]) : nullptr;
}

// Appends at the end whatever the name is. The button is updated after the push because its
// visibility depends on the new row count.
bool RDSKFPListMgr::AddItem(int32_t slot, const wxString& name) {
    const int32_t y = GetPositionToAddChild();
    m_rows.push_back(new RDSKFPListCtrl(this, slot, wxPoint(0, y), m_width, name));
    UpdateTrailingItem(0);
    return true;
}

void RDSKFPListMgr::UpdateTrailingItem(int32_t dy) {
    if (m_addButton == nullptr) return;
    // A nonzero dy shifts the button from where it stands; zero places it anew, 11 below the spot
    // for the next row.
    const int32_t y =
        dy != 0 ? m_addButton->GetPosition().y + dy : GetPositionToAddChild() + kAddButtonGap;
    m_addButton->Move((m_width - m_addButton->GetSize().x) / 2, y);
    // With a maximum of 4 the button shows at 3 rows and hides at 4.
    m_addButton->Show(m_rows.size() != maxRowCount);
}

void RDSKFPListMgr::SortItemsByName() {
    auto& rows = m_rows;
    // Writing i + 1 < size() keeps an empty list out of the loop, where size() - 1 would wrap
    // around. "C", "A", "B" becomes "A", "C", "B" in the first pass and "A", "B", "C" in the
    // second.
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        for (size_t j = i + 1; j < rows.size(); ++j) {
            auto* first = static_cast<RDSKFPListCtrl*>(rows[i]);
            auto* second = static_cast<RDSKFPListCtrl*>(rows[j]);
            if (!NameGreater(first->GetFPName(), second->GetFPName())) continue;
            std::swap(rows[i], rows[j]);
            // The two rows also trade their window and stored positions, so the order on screen
            // follows the order in m_rows.
            const wxPoint firstAt = first->GetStoredPosition();
            const wxPoint secondAt = second->GetStoredPosition();
            first->Move(secondAt);
            first->SetStoredPosition(secondAt);
            second->Move(firstAt);
            second->SetStoredPosition(firstAt);
            Refresh(true);
        }
    }
}

int32_t RDSKFPListMgr::FindItemIndex(int32_t slot) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (static_cast<RDSKFPListCtrl*>(m_rows[i])->GetSlot() == slot)
            return static_cast<int32_t>(i);
    return -1;
}

void RDSKFPListMgr::ChangeFPName(int32_t slot, const wxString& name) {
    const int32_t index = FindItemIndex(slot);
    if (index < 0) {
        RDSK_LOG(kModule, LOG_ERROR, "Cannot find vector idx");
        return;
    }
    GetRow(static_cast<size_t>(index))->SetFPName(name);
    // The new name may belong elsewhere in the list.
    SortItemsByName();
}

void RDSKFPListMgr::RemoveItem(int32_t slot) {
    const int32_t index = FindItemIndex(slot);
    if (index < 0) {
        RDSK_LOG(kModule, LOG_ERROR, "Cannot find vector idx");
        return;
    }
    // The base removes by position, not by slot. Without the qualifier this method would call
    // itself and take the position for a slot.
    RDSKExtPanelMgr::RemoveItem(index);
}
