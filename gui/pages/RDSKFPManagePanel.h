#pragma once

#include <cstdint>

#include "gui/toolkit/RDSKPanel.h"

class RDSKFPListMgr;
class RDSKImageButton;
class RDSKStaticText;

// Page 8: the fingerprints of the current drive, by name. The user renames
// or deletes one (command 11), adds one (page 7) or goes back to the
// settings page. The list is rebuilt from the command layer after every
// answer.
class RDSKFPManagePanel : public RDSKPanel {
public:
    enum : int {
        ID_TITLE = 800,
        ID_DESCRIPTION = 801,
        ID_LIST = 802,
        ID_DELETE = 809,
        ID_SAVE = 811,
        ID_ADD_FINGERPRINT = 812,
        ID_BACK = 813,
    };
    static constexpr uint8_t kNoPendingSlot = 0xFF;

    RDSKFPManagePanel(wxWindow* parent, RDSKFrameHost* host);
    ~RDSKFPManagePanel() override;

    // Every time page 8 is shown.
    void InitControlSts();
    void RefreshFPList();

    RDSKFPListMgr* GetList() const { return m_list; }
    uint8_t GetPendingSlot() const { return m_pendingSlot; }

private:
    bool SendSetFPInfo(const wxString& name);

    void OnBackBtn(wxCommandEvent& event);
    void OnAddFingerPrintBtn(wxCommandEvent& event);
    void OnDeleteFPBtn(wxCommandEvent& event);
    void OnChangeFingerPrintName(wxCommandEvent& event);
    void ChangeFingerPrintInfoDone(wxCommandEvent& event);
    void OnRightClickedDeleteFPDlg();
    void OnLeftClickedDeleteFPDlg();

    uint8_t m_pendingSlot = 0;
    wxString m_pendingName;

    RDSKStaticText* m_title;
    RDSKStaticText* m_description;
    RDSKFPListMgr* m_list;
    RDSKImageButton* m_back;

    wxDECLARE_EVENT_TABLE();
};
