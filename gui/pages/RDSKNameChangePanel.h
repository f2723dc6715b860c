#pragma once

#include "gui/pages/RDSKInfoManagePanelBase.h"

// The name change page (page code 0x16): edits the user name stored on the
// drive; with Security Mode on the drive's password goes with the new name.
//
// While the name equals the drive's name the password field shows the
// placeholder of a set password. That placeholder is never a password: the
// page notes whether the user typed one, sends "Password" empty unless so,
// and keeps SAVE disabled while the name is the drive's own.
class RDSKNameChangePanel : public RDSKInfoManagePanelBase {
public:
    static constexpr int kLabelId = 602;

    RDSKNameChangePanel(wxWindow* parent, RDSKFrameHost* host);
    ~RDSKNameChangePanel() override;

    void InitControlSts() override;
    void ShowStepIndicator() override {}

    void OnNameChanged(wxCommandEvent& event);

    RDSKStaticText* GetNameLabel() const { return m_nameLabel; }
    RDSKStaticText* GetPasswordLabel() const { return m_passwordLabel; }

protected:
    bool IsReadyToSave() override;
    wxString PasswordForCommand() override;

private:
    wxString DriveName() const;
    bool CameFromPasswordField(const wxCommandEvent& event) const;

    RDSKStaticText* m_nameLabel = nullptr;
    RDSKStaticText* m_passwordLabel = nullptr;
    // The password field holds what the user typed (not the placeholder,
    // not emptied since).
    bool m_passwordTyped = false;

    wxDECLARE_EVENT_TABLE();
};
