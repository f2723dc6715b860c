#pragma once

#include <cstdint>
#include <vector>

#include "gui/toolkit/RDSKExtPanelMgr.h"

class RDSKImageButton;
class RDSKUpdateListCtrl;

// The update list of the update page: one row per update item, found by
// position; a row's index is its item's button index.
class RDSKUpdateListMgr : public RDSKExtPanelMgr {
public:
    // The list is this much wider than the rows.
    static constexpr int kExtraWidth = 30;

    RDSKUpdateListMgr(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size);
    ~RDSKUpdateListMgr() override;

    bool AddItem(const wxString& title, const std::vector<wxString>& lines, int32_t index,
                 bool blocked);
    // Disabled look on every row's UPDATE button but row `index`'s; false
    // (nothing changed) for a row that does not exist.
    bool DisableWithout(uint32_t index);
    // Enables the UPDATE button of every row whose item is not blocked.
    void EnableAll();
    bool RemoveRow(uint32_t index);
    void UpdateTrailingItem(int32_t dy) override;

    RDSKUpdateListCtrl* GetRow(size_t position) const;
    // The UPDATE button of the row at the position, or null.
    RDSKImageButton* GetUpdateButton(size_t position) const;

private:
    wxSize m_rowSize;
};
