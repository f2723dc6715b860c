/*
 * Prepares the form for changing a drive's password. InitControlSts lays out three password fields
 * and the notice; the class has no event table of its own, so input, saving and cancelling stay
 * with the page base.
 */
#include "gui/pages/RDSKPwdChangePanel.h"

#include <wx/intl.h>

#include "command/logic/BLCommand.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "support/logging/LogMacros.h"

RDSKPwdChangePanel::RDSKPwdChangePanel(wxWindow* parent, RDSKFrameHost* host)
    : RDSKInfoManagePanelBase(parent, host, PAGE_CODE_INFO, wxPoint(240, 0), wxSize(560, 600)) {
    m_infoPageMode = MODE_CHANGE_PASSWORD;
    // Both codes are the settings page, so leaving by either road ends there.
    m_returnPanel = PAGE_CODE_SETTINGS;
    m_nextPanel = PAGE_CODE_SETTINGS;
}

RDSKPwdChangePanel::~RDSKPwdChangePanel() {
    RDSK_LOG("PwdSetting", LOG_VERBOSE, "~RDSKPwdChangePanel");
}

void RDSKPwdChangePanel::InitControlSts() {
    m_title->SetText(_("CHANGE PASSWORD"));
    m_saveButton->SetText(_("SAVE"));
    m_confirmPassword->SetEnterTarget(m_saveButton);
    m_currentPassword->Move(102, 193);
    m_newPassword->Move(102, 238);
    m_confirmPassword->Move(102, 283);
    // Clearing on every call keeps passwords from an earlier visit out of the form.
    for (RDSKSecureTextField* field : {m_currentPassword, m_newPassword, m_confirmPassword}) {
        field->Clear();
        field->Show();
    }
    SetNoticeText();
    MoveText(m_notice, wxPoint(106, 339));
    m_notice->Show();
    m_currentPassword->SetFocus();
}
