#pragma once

#include "gui/pages/RDSKInfoManagePanelBase.h"

// The password validation page (page codes 0x26, 0x36, 0x66, 0xC6): asks for
// the drive's current password and runs the operation of its mode with it
// (Security Mode off, ready for enrolment, delete all fingerprints, open the
// fingerprint list).
class RDSKPwdValidatePanel : public RDSKInfoManagePanelBase {
public:
    static constexpr int kPasswordLabelId = 602;

    RDSKPwdValidatePanel(wxWindow* parent, RDSKFrameHost* host, int32_t mode);
    ~RDSKPwdValidatePanel() override;

    void InitControlSts() override;
    void ShowStepIndicator() override {}

    RDSKStaticText* GetPasswordLabel() const { return m_passwordLabel; }

private:
    RDSKStaticText* m_passwordLabel = nullptr;
};
