/*
 * Runs the form that gives a drive its first password, either alone or as the first step of a
 * wizard. InitControlSts builds the plain form, and ShowStepIndicator, called after it, turns that
 * into the wizard form with other page codes and another button label. Cancelling asks for
 * confirmation first and then leaves by m_returnPanel, while m_nextPanel names the page that
 * follows a finished set-up.
 */
#include "gui/pages/RDSKPwdRegistPanel.h"

#include <wx/intl.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <initializer_list>

#include "command/logic/BLCommand.h"
#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticPicture.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "support/logging/LogMacros.h"

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKPwdRegistPanel, RDSKInfoManagePanelBase)
    EVT_COMMAND(RESULT_ID_SECURITY, RDSKResponseEvent, RDSKInfoManagePanelBase::OnSaveResponseHandler)
    EVT_BUTTON(RDSKInfoManagePanelBase::kCancelId, RDSKPwdRegistPanel::OnCancelBtn)
    EVT_BUTTON(RDSKInfoManagePanelBase::kSaveId, RDSKInfoManagePanelBase::OnSaveButtonClicked)
    EVT_TEXT(wxID_ANY, RDSKInfoManagePanelBase::OnInputChanged)
wxEND_EVENT_TABLE()
// clang-format on

RDSKPwdRegistPanel::RDSKPwdRegistPanel(wxWindow* parent, RDSKFrameHost* host)
    : RDSKInfoManagePanelBase(parent, host, PAGE_CODE_INFO, wxPoint(240, 0), wxSize(560, 600)) {
    m_infoPageMode = MODE_SECURITY_ON;
    m_returnPanel = PAGE_CODE_SETTINGS;
    m_nextPanel = PAGE_CODE_SETTINGS;
    m_infoText = new RDSKStaticText(
        this, kInfoTextId, _("Please enter your password to unlock and manage your roaming disk."),
        wxRect(106, 91, 348, 102), wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, 0, 1,
        false, false);
    m_stepIndicator = new RDSKStaticPicture(this, kStepIndicatorId, "step_indicator_1_2",
                                            wxPoint(250, 42), wxSize(60, 36));
    // Stays hidden in the plain form; only ShowStepIndicator brings it up.
    m_stepIndicator->Hide();
}

RDSKPwdRegistPanel::~RDSKPwdRegistPanel() {
    RDSK_LOG("PwdRegist", LOG_VERBOSE, "~RDSKPwdRegistPanel");
}

void RDSKPwdRegistPanel::SetNextPanel(int32_t pageCode) {
    m_returnPanel = pageCode;
    m_nextPanel = pageCode;
}

void RDSKPwdRegistPanel::InitControlSts() {
    // Before the wizard form both codes are one: a caller that reached the
    // page base's SetNextPanel (next code only) still gets the welcome road.
    m_returnPanel = m_nextPanel;
    m_title->SetText(_("SET UP PASSWORD"));
    m_saveButton->SetText(_("DONE"));
    m_infoText->Show();
    m_newPassword->Move(102, 195);
    m_confirmPassword->Move(102, 240);
    m_newPassword->Clear();
    m_confirmPassword->Clear();
    m_newPassword->Show();
    m_confirmPassword->Show();
    m_confirmPassword->SetNextFocus(m_newPassword);
    m_confirmPassword->SetEnterTarget(m_saveButton);
    SetNoticeText();
    MoveText(m_notice, wxPoint(106, 296));
    m_notice->Show();
    m_newPassword->SetFocus();
}

// Splits the two codes that InitControlSts made equal: stopping leads to the main page, going on
// leads to the enrolment.
void RDSKPwdRegistPanel::ShowStepIndicator() {
    m_returnPanel = PAGE_CODE_MAIN;
    m_nextPanel = PAGE_CODE_FP_REGIST;
    m_saveButton->SetText(_("NEXT"));
    m_stepIndicator->Show();
    // The indicator covers y 42 to 78, so the texts and fields move down for it. The list leaves
    // out the buttons, which keep their place. Only shown controls are moved, so they must be
    // shown before this.
    for (wxWindow* child : std::initializer_list<wxWindow*>{m_title, m_infoText, m_newPassword,
                                                            m_confirmPassword, m_notice})
        ShiftDownIfShown(child);
}

void RDSKPwdRegistPanel::OnCancelBtn(wxCommandEvent&) {
    // The dialog belongs to the frame and may outlive this page.
    wxWeakRef<RDSKPwdRegistPanel> self(this);
    ShowMessageDialog(
        0,
        _("Do you want to stop setting up a password? Please note that Security Mode is not "
          "currently enabled."),
        _("CONFIRM"),
        [self] {
            // The weak reference turns null when the page is destroyed, and a late click then does
            // nothing.
            if (self) self->OnStopSetupConfirmed();
        },
        _("CANCEL"),
        [self] {
            if (self) self->OnStopSetupCancelled();
        });
}

void RDSKPwdRegistPanel::OnStopSetupConfirmed() {
    HideMessageDialog();
    RequestPanelSwitch(m_returnPanel, this);
    // Tests the next code, not the return code. Coming from the welcome page without the wizard
    // both are PAGE_CODE_MAIN and the popup appears; in the wizard the next code is
    // PAGE_CODE_FP_REGIST and it does not. The member is read after the switch request, so that
    // request must not delete the page at once.
    if (m_nextPanel == PAGE_CODE_MAIN)
        ShowPopup(_("Security Mode is disabled. Click SETTINGS to enable."));
}

void RDSKPwdRegistPanel::OnStopSetupCancelled() { HideMessageDialog(); }
