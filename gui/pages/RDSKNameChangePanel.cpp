/*
 * Runs the form that renames a drive, on top of the save and cancel handling of the page base.
 * InitControlSts chooses between a layout with a password row and one without it, from the drive's
 * security state. After that, text events pass through OnNameChanged, which brings the password
 * field and m_passwordTyped into line with the name before the base reacts. IsReadyToSave and
 * PasswordForCommand answer from that same state, so the placeholder is not handed out as a
 * password.
 */
#include "gui/pages/RDSKNameChangePanel.h"

#include <wx/intl.h>
#include <wx/textctrl.h>

#include "command/logic/BLCommand.h"
#include "command/logic/DriveSecurityState.h"
#include "command/manager/BLManager.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "support/logging/LogMacros.h"

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKNameChangePanel, RDSKInfoManagePanelBase)
    EVT_COMMAND(RESULT_ID_SECURITY, RDSKResponseEvent, RDSKInfoManagePanelBase::OnSaveResponseHandler)
    EVT_BUTTON(RDSKInfoManagePanelBase::kCancelId, RDSKInfoManagePanelBase::OnCancelBtn)
    EVT_BUTTON(RDSKInfoManagePanelBase::kSaveId, RDSKInfoManagePanelBase::OnSaveButtonClicked)
    EVT_TEXT(wxID_ANY, RDSKNameChangePanel::OnNameChanged)
wxEND_EVENT_TABLE()
// clang-format on

RDSKNameChangePanel::RDSKNameChangePanel(wxWindow* parent, RDSKFrameHost* host)
    : RDSKInfoManagePanelBase(parent, host, PAGE_CODE_INFO, wxPoint(240, 0), wxSize(560, 600)) {
    m_infoPageMode = MODE_CHANGE_NAME;
    m_returnPanel = PAGE_CODE_SETTINGS;
    m_nextPanel = PAGE_CODE_SETTINGS;
    m_nameLabel = new RDSKStaticText(this, kLabelId, _("Name"), wxRect(106, 296, 250, 20), 0, 1, 2,
                                     false, false);
    m_passwordLabel = new RDSKStaticText(this, kLabelId, _("Password"), wxRect(106, 218, 250, 20),
                                         0, 1, 2, false, false);
    m_passwordLabel->Hide();
}

RDSKNameChangePanel::~RDSKNameChangePanel() {
    RDSK_LOG("NameChange", LOG_VERBOSE, "~RDSKNameChangePanel");
}

wxString RDSKNameChangePanel::DriveName() const {
    // Without a manager the name is empty, so an empty entry then counts as unchanged.
    return m_blManager != nullptr ? wxString::FromUTF8(m_blManager->GetDevName(-1)) : wxString();
}

void RDSKNameChangePanel::InitControlSts() {
    m_title->SetText(_("CHANGE NAME"));
    m_saveButton->SetText(_("SAVE"));
    const int32_t state = m_blManager != nullptr ? m_blManager->GetDevSecurityState(-1) : 7;
    if (state == kSecurityUnlocked) {
        m_passwordLabel->ShowText();
        m_currentPassword->Move(102, 238);
        m_currentPassword->Clear();
        m_currentPassword->Show();
        m_currentPassword->ShowDummyPassword();
        MoveText(m_nameLabel, wxPoint(106, 296));
        m_nameEntry->Move(106, 320);
        m_nameUnderline->Move(106, 346);
        // The two fields name each other as next, so the focus goes round between them.
        m_currentPassword->SetNextFocus(m_nameEntry);
        m_nameEntry->SetNextFocus(m_currentPassword);
    } else {
        m_passwordLabel->Hide();
        m_currentPassword->Hide();
        // With no password row the name row sits 34 pixels higher: label 296 to 262, entry 320 to
        // 286, underline 346 to 312. Change the three together.
        MoveText(m_nameLabel, wxPoint(106, 262));
        m_nameEntry->Move(106, 286);
        m_nameUnderline->Move(106, 312);
    }
    // Forgets typing from an earlier visit, since the field was just reset or hidden.
    m_passwordTyped = false;
    m_nameEntry->SetEnterTarget(m_saveButton);
    // ChangeValue raises no text event, so this does not run OnNameChanged.
    m_nameEntry->ChangeValue(DriveName());
    m_nameEntry->SetEditable(true);
    m_nameEntry->SetInsertionPointEnd();
    m_nameLabel->Show();
    m_nameEntry->ShowWithUnderline();
    m_nameUnderline->Show();
    m_nameEntry->SetFocus();
}

bool RDSKNameChangePanel::CameFromPasswordField(const wxCommandEvent& event) const {
    const wxWindow* source = wxDynamicCast(event.GetEventObject(), wxWindow);
    // The event may come from the field itself or from a control directly inside it.
    return source != nullptr &&
           (source == m_currentPassword || source->GetParent() == m_currentPassword);
}

void RDSKNameChangePanel::OnNameChanged(wxCommandEvent& event) {
    if (event.GetEventObject() == m_nameEntry || event.GetId() == kNameEntryId) {
        if (m_nameEntry->GetValue() == DriveName())
            m_currentPassword->ShowDummyPassword();
        else
            m_currentPassword->Clear();
        // Both branches above discard what was typed. A password entered before another edit of
        // the name must therefore be typed again.
        m_passwordTyped = false;
    } else if (CameFromPasswordField(event)) {
        // Only input the user could type counts; the placeholder sits in a
        // disabled field.
        m_passwordTyped =
            m_currentPassword->IsEnabled() && !m_currentPassword->GetStoredValue().empty();
    }
    // Runs last so that the base sees the updated field.
    OnInputChanged(event);
}

bool RDSKNameChangePanel::IsReadyToSave() {
    // Saving the drive's own name would only send the placeholder.
    return m_nameEntry->GetValue() != DriveName();
}

wxString RDSKNameChangePanel::PasswordForCommand() {
    // A hidden field means the layout without a password, so nothing is sent.
    if (!m_currentPassword->IsShown() || !m_passwordTyped) return wxString();
    return m_currentPassword->GetStoredValue();
}
