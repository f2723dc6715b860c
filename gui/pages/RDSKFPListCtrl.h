#pragma once

#include <cstdint>

#include "gui/toolkit/RDSKExtPanelCtrl.h"

class RDSKFPListPanel;

// One fingerprint row: 44 high collapsed, 86 expanded in edit mode. Its slot
// stays fixed for the row's life; only its place in the list changes.
class RDSKFPListCtrl : public RDSKExtPanelCtrl {
public:
    static constexpr int kCollapsedHeight = 44;
    static constexpr int kExpandedHeight = 86;
    static constexpr int kHeightDelta = 42;
    static constexpr int kIdBase = 803;

    RDSKFPListCtrl(wxWindow* list, int32_t slot, const wxPoint& position, int width,
                   const wxString& name);
    ~RDSKFPListCtrl() override;

    int32_t GetSlot() const { return m_slot; }
    // The title strip's name field value.
    wxString GetFPName() const;
    void SetFPName(const wxString& name);
    RDSKFPListPanel* GetTitleStrip() const;
    RDSKFPListPanel* GetDetailStrip() const;

private:
    int32_t m_slot;
};
