#pragma once

#include "gui/pages/RDSKInfoManagePanelBase.h"

// The password set-up page (page code 0x46): turns Security Mode on with a
// first password; from the welcome page also as the first step of a wizard
// whose second step is the fingerprint enrolment.
class RDSKPwdRegistPanel : public RDSKInfoManagePanelBase {
public:
    static constexpr int kInfoTextId = 601;
    static constexpr int kStepIndicatorId = 611;

    RDSKPwdRegistPanel(wxWindow* parent, RDSKFrameHost* host);
    ~RDSKPwdRegistPanel() override;

    // Both the return and the next page code become `pageCode` (the frame
    // passes 3 when the page is reached from the welcome page).
    void SetNextPanel(int32_t pageCode);

    void InitControlSts() override;
    void ShowStepIndicator() override;

    void OnCancelBtn(wxCommandEvent& event);
    void OnStopSetupConfirmed();
    void OnStopSetupCancelled();

    RDSKStaticText* GetInfoText() const { return m_infoText; }

private:
    RDSKStaticText* m_infoText = nullptr;

    wxDECLARE_EVENT_TABLE();
};
