#pragma once

#include <cstdint>

#include "gui/toolkit/RDSKExtPanelMgr.h"

class RDSKFPListCtrl;
class RDSKTextBtn;

// The fingerprint list of the management page: one row per fingerprint,
// ordered by name, and the ADD FINGERPRINT button under the last row while
// the list has fewer rows than its maximum. Rows hand delete (809) and
// rename (811) requests with their slot up to the page.
class RDSKFPListMgr : public RDSKExtPanelMgr {
public:
    static constexpr int kAddButtonId = 812;
    static constexpr int kAddButtonGap = 11;

    RDSKFPListMgr(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size);
    ~RDSKFPListMgr() override;

    bool AddItem(int32_t slot, const wxString& name);
    void UpdateTrailingItem(int32_t dy) override;
    // Rows in ascending code-point order of their names; equal names keep
    // their order.
    void SortItemsByName();

    // Position of the slot's row, or -1.
    int32_t FindItemIndex(int32_t slot) const;
    void ChangeFPName(int32_t slot, const wxString& name);
    void RemoveItem(int32_t slot);

    RDSKFPListCtrl* GetRow(size_t position) const;
    RDSKTextBtn* GetAddButton() const { return m_addButton; }

    // Set by the owner; the ADD button hides when the list holds this many.
    uint8_t maxRowCount = 0;

private:
    int32_t m_width;
    RDSKTextBtn* m_addButton = nullptr;
};
