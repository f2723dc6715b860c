/*
 * Asks for the current password before a protected operation. The mode given to the constructor
 * stays in m_infoPageMode, and InitControlSts derives from it the page that follows; the save and
 * cancel handling is that of the page base.
 */
#include "gui/pages/RDSKPwdValidatePanel.h"

#include <wx/intl.h>

#include "command/logic/BLCommand.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "support/logging/LogMacros.h"

namespace {
const char* const kModule = "PwdValidate";
}

RDSKPwdValidatePanel::RDSKPwdValidatePanel(wxWindow* parent, RDSKFrameHost* host,
                                           int32_t mode)
    : RDSKInfoManagePanelBase(parent, host, PAGE_CODE_INFO, wxPoint(240, 0), wxSize(560, 600)) {
    m_infoPageMode = mode;
    m_passwordLabel = new RDSKStaticText(this, kPasswordLabelId, _("Password"),
                                         wxRect(106, 262, 250, 20), 0, 1, 2, false, false);
    m_passwordLabel->Hide();
}

RDSKPwdValidatePanel::~RDSKPwdValidatePanel() {
    RDSK_LOG(kModule, LOG_VERBOSE, "~RDSKPwdValidatePanel");
}

void RDSKPwdValidatePanel::InitControlSts() {
    m_returnPanel = PAGE_CODE_SETTINGS;
    // Switching security off and deleting all fingerprints end on the settings page, while the two
    // enrolment modes go on to a fingerprint page.
    switch (m_infoPageMode) {
        case MODE_SECURITY_OFF:
        case MODE_DELETE_ALL_FP: m_nextPanel = PAGE_CODE_SETTINGS; break;
        case MODE_FP_ENROLL: m_nextPanel = PAGE_CODE_FP_REGIST; break;
        case MODE_FP_ENROLL_VALIDATE: m_nextPanel = PAGE_CODE_FP_MANAGE; break;
        // An unknown mode is only logged: m_nextPanel keeps its former value and the form is still
        // shown.
        default: RDSK_LOG(kModule, LOG_CRITICAL, "Wrong validate mode"); break;
    }
    m_title->SetText(_("CONFIRM"));
    m_saveButton->SetText(_("CONFIRM"));
    m_passwordLabel->ShowText();
    m_currentPassword->SetEnterTarget(m_saveButton);
    m_currentPassword->Move(102, 282);
    m_currentPassword->Clear();
    m_currentPassword->Show();
    m_currentPassword->SetFocus();
}
