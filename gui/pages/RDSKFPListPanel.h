#pragma once

#include <wx/statbmp.h>

#include <cstdint>

#include "gui/toolkit/RDSKExtPanel.h"

class RDSKImageButton;
class RDSKStaticText;
class RDSKTextBtn;
class RDSKTextCtrl;
class RDSKToggleButton;

// One strip of a fingerprint row. The title strip shows the fingerprint's
// icon, name, pencil and delete icon, and in edit mode the name field; the
// detail strip rolls open below it with SAVE and CANCEL. Both carry the
// row's slot as their row index.
class RDSKFPListPanel : public RDSKExtPanel {
public:
    enum : int {
        ID_TITLE_BASE = 913,
        ID_DETAIL_BASE = 920,
        ID_TOGGLE = 808,
        ID_DELETE = 809,
        ID_CANCEL = 810,
        ID_SAVE = 811,
    };
    static constexpr int kTitleHeight = 44;
    static constexpr int kDetailY = 28;
    static constexpr int kDetailHeight = 58;

    // Title strip.
    RDSKFPListPanel(wxWindow* row, int32_t idOffset, int width, int32_t slot, const wxString& name);
    // Detail strip.
    RDSKFPListPanel(wxWindow* row, int32_t idOffset, int width, int32_t slot);
    ~RDSKFPListPanel() override;

    // New name: field, label and stored name; the row leaves edit mode.
    void SetFPName(const wxString& name);
    // The name field's value (title strip); empty on a detail strip.
    wxString GetFPName() const;
    const wxString& GetStoredName() const { return m_name; }

    bool ShowWithEffect(wxShowEffect effect, unsigned timeout = 0) override;

    RDSKTextCtrl* GetNameCtrl() const { return m_nameEdit; }
    RDSKStaticText* GetNameLabel() const { return m_nameLabel; }
    RDSKImageButton* GetDeleteButton() const { return m_delete; }
    RDSKTextBtn* GetSaveButton() const;
    RDSKTextBtn* GetCancelButton() const;
    void EnableSaveButton();
    void DisableSaveButton();

private:
    // The other strip of the row.
    RDSKFPListPanel* Sibling() const;
    // Leaves edit mode: a click of the pencil without a source.
    void SendToggleEvent();

    void OnToggleBtn(wxCommandEvent& event);
    void OnCancelBtn(wxCommandEvent& event);
    void OnDeleteBtn(wxCommandEvent& event);
    void OnSaveBtn(wxCommandEvent& event);
    void OnNameText(wxCommandEvent& event);

    int32_t m_slot;
    wxString m_name;
    // Title strip.
    wxStaticBitmap* m_icon = nullptr;
    RDSKTextCtrl* m_nameEdit = nullptr;
    wxStaticBitmap* m_underline = nullptr;
    RDSKStaticText* m_nameLabel = nullptr;
    RDSKToggleButton* m_pencil = nullptr;
    wxStaticBitmap* m_bar = nullptr;
    RDSKImageButton* m_delete = nullptr;
    // Detail strip.
    RDSKTextBtn* m_save = nullptr;
    RDSKTextBtn* m_cancel = nullptr;

    wxDECLARE_EVENT_TABLE();
};
