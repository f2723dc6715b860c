#pragma once

#include "gui/pages/RDSKInfoManagePanelBase.h"

// The password change page (page code 0x86): the current password and the
// new one twice.
class RDSKPwdChangePanel : public RDSKInfoManagePanelBase {
public:
    RDSKPwdChangePanel(wxWindow* parent, RDSKFrameHost* host);
    ~RDSKPwdChangePanel() override;

    void InitControlSts() override;
    void ShowStepIndicator() override {}
};
