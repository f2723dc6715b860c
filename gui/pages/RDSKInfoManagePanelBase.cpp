/*
 * Builds the shared controls of the password and name pages, decides when SAVE may be clicked, and
 * carries one save from click to answer. Each text change re-evaluates SAVE; a click checks the
 * rules, builds one command for the current mode and hands it to the manager with this page as the
 * event target. The answer comes back later as a response event, which either moves the frame to
 * the next page or shows an error and leaves the user here. Which fields are shown matters
 * throughout: the input checks and most password rules look at field visibility, so a derived page
 * must set its mode and show its controls before the user can type.
 */
#include "gui/pages/RDSKInfoManagePanelBase.h"

#include <wx/intl.h>
#include <wx/textctrl.h>

#include <iomanip>
#include <string>

#include "command/logic/BLCommand.h"
#include "command/manager/BLManager.h"
#include "gui/pages/PageSecrets.h"
#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticPicture.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "support/logging/LogMacros.h"

namespace {

const char* const kModule = "PwdSetting";
// The fixed number a refused command shows after its text.
const int kRefusedCommandNumber = 17;

// A function and not a constant, because _() looks up the translation at the moment it is called.
// Both the constructor path and SetNoticeText use it, so the base text stays the same in both.
wxString NoticeText() {
    return _("NOTICE: Please be aware that you will not be able to unlock your roaming disk or "
             "adjust the security options if you forget your password. In no event shall Korvane "
             "be liable for any data loss resulting from any factory reset services rendered as a "
             "sole measure to reset your password.");
}

// The modes in which a failed save puts the focus back into the current-password field.
bool IsValidationMode(int32_t mode) {
    return mode == MODE_SECURITY_OFF || mode == MODE_FP_ENROLL || mode == MODE_DELETE_ALL_FP ||
           mode == MODE_FP_ENROLL_VALIDATE;
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKInfoManagePanelBase, RDSKPanel)
    EVT_COMMAND(RESULT_ID_SECURITY, RDSKResponseEvent, RDSKInfoManagePanelBase::OnSaveResponseHandler)
    EVT_BUTTON(RDSKInfoManagePanelBase::kCancelId, RDSKInfoManagePanelBase::OnCancelBtn)
    EVT_BUTTON(RDSKInfoManagePanelBase::kSaveId, RDSKInfoManagePanelBase::OnSaveButtonClicked)
    EVT_TEXT(wxID_ANY, RDSKInfoManagePanelBase::OnInputChanged)
wxEND_EVENT_TABLE()
// clang-format on

RDSKInfoManagePanelBase::RDSKInfoManagePanelBase(wxWindow* parent, RDSKFrameHost* host,
                                                 wxWindowID id, const wxPoint& pos,
                                                 const wxSize& size)
    : RDSKPanel(parent, host, id, pos, size) {
    // The derived part of the object does not exist yet at this point, so only the shared controls
    // are created here. Placing and showing them is left to InitControlSts, which is pure virtual
    // and must not be called from this constructor.
    CreateControls();
}

// This body runs before the window base class deletes the child controls, so the field pointers
// can still be used here.
RDSKInfoManagePanelBase::~RDSKInfoManagePanelBase() {
    // The fields wipe themselves too; nothing of a password outlives the page.
    ClearSecureFields();
    RDSK_LOG(kModule, LOG_VERBOSE, "~RDSKInfoManagePanelBase");
}

void RDSKInfoManagePanelBase::CreateControls() {
    m_title = new RDSKStaticText(this, kTitleId, _("SET UP PASSWORD"), wxRect(106, 46, 348, 40),
                                 wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, 0, 0, false,
                                 false);

    m_nameEntry = new RDSKTextCtrl(this, kNameEntryId, "", wxDefaultPosition, wxSize(330, 30),
                                   _("Enter your name"), true, 0);
    m_nameUnderline =
        new RDSKStaticPicture(this, kNameUnderlineId, "line_02", wxDefaultPosition, wxSize(348, 2));
    // The underline has to be attached before HideWithUnderline is called on the entry.
    m_nameEntry->SetUnderline(m_nameUnderline);
    m_nameEntry->HideWithUnderline();
    m_nameUnderline->Hide();

    m_currentPassword = new RDSKSecureTextField(this, kCurrentPasswordId, _("PWD_SETTING_CURR"),
                                                wxDefaultPosition, wxSize(330, 30),
                                                _("Enter your current password"),
                                                SECURE_FIELD_ENTRY);
    m_newPassword = new RDSKSecureTextField(this, kNewPasswordId, _("PWD_SETTING_NEW"),
                                            wxDefaultPosition, wxSize(330, 30),
                                            _("Enter your new password (4-16 characters)"),
                                            SECURE_FIELD_ENTRY);
    m_confirmPassword = new RDSKSecureTextField(this, kConfirmPasswordId, _("PWD_SETTING_CONFIRM"),
                                                wxDefaultPosition, wxSize(330, 30),
                                                _("Confirm your new password"),
                                                SECURE_FIELD_CONFIRM);
    // New and confirm are made partners in both directions, so each field knows the other one.
    m_newPassword->SetPartnerField(m_confirmPassword);
    m_confirmPassword->SetPartnerField(m_newPassword);
    // The focus links form a ring: current, new, confirm, and back to current.
    m_currentPassword->SetNextFocus(m_newPassword);
    m_newPassword->SetNextFocus(m_confirmPassword);
    m_confirmPassword->SetNextFocus(m_currentPassword);
    // Every input starts hidden; a derived page shows the ones its mode needs. A field left hidden
    // is skipped by UpdateSaveButton.
    m_currentPassword->Hide();
    m_newPassword->Hide();
    m_confirmPassword->Hide();

    m_notice = new RDSKStaticText(this, kNoticeId, NoticeText(),
                                  wxRect(wxDefaultPosition, wxSize(348, 150)), 0, 0, 4, true,
                                  false);
    m_notice->Hide();

    m_cancelButton =
        new RDSKImageButton(this, kCancelId, _("CANCEL"), wxPoint(106, 520), wxSize(170, 40));
    m_saveButton =
        new RDSKImageButton(this, kSaveId, _("SAVE"), wxPoint(284, 520), wxSize(170, 40));
    // SAVE starts disabled and is enabled by UpdateSaveButton once the shown fields are filled in.
    m_saveButton->DisableButton();
}

bool RDSKInfoManagePanelBase::Show(bool show) {
    // The fields are cleared before the base class hides the page. Showing clears nothing.
    if (!show) ClearSecureFields();
    return RDSKPanel::Show(show);
}

void RDSKInfoManagePanelBase::ClearSecureFields() {
    for (RDSKSecureTextField* field : {m_currentPassword, m_newPassword, m_confirmPassword}) {
        // The pointers are null until CreateControls has run, so a call before that does nothing.
        if (field != nullptr) field->Clear();
    }
}

void RDSKInfoManagePanelBase::MoveText(RDSKStaticText* text, const wxPoint& origin) {
    text->SetBoxOrigin(origin);
    text->UpdateLayout();
}

void RDSKInfoManagePanelBase::ShowPopup(const wxString& text) {
    ShowPopupMessage(text, kPopupYOffset, 0);
}

// The text is rebuilt from the base notice on each call, so calling this again does not add the
// fingerprint advice twice. Without a manager the plain notice is shown.
void RDSKInfoManagePanelBase::SetNoticeText() {
    wxString text = NoticeText();
    if (m_blManager != nullptr && m_blManager->IsFingerPrintSupported(-1))
        text += " " + _("It is recommended to register fingerprint after setting password.");
    m_notice->SetText(text);
}

// The event table binds this to wxID_ANY, so a text event from any child control leads here.
void RDSKInfoManagePanelBase::OnInputChanged(wxCommandEvent&) { UpdateSaveButton(); }

// Only shown fields count. For example, with the name entry and the current password shown, a name
// of "Anna" and an empty password keep SAVE disabled; the hidden new and confirm fields do not
// matter. IsReadyToSave is asked last, and only when the shared checks have passed.
void RDSKInfoManagePanelBase::UpdateSaveButton() {
    bool ready = true;
    if (m_nameEntry->IsShown() && m_nameEntry->GetValue().empty()) ready = false;
    for (RDSKSecureTextField* field : {m_currentPassword, m_newPassword}) {
        if (field->IsShown() && (field->GetStoredValue().empty() || !field->IsValid()))
            ready = false;
    }
    if (m_confirmPassword->IsShown() &&
        (m_confirmPassword->GetStoredValue().empty() || !m_confirmPassword->IsValid()))
        ready = false;
    if (ready && !IsReadyToSave()) ready = false;
    if (ready)
        m_saveButton->EnableButton();
    else
        m_saveButton->DisableButton();
}

// A derived page may override this to supply the password from elsewhere; the save handler uses
// whatever it returns.
wxString RDSKInfoManagePanelBase::PasswordForCommand() {
    return m_currentPassword->GetStoredValue();
}

// The checks stop at the first refusal, so at most one popup appears. Comparisons are
// case-sensitive: with the name "Anna", a new password "Anna" is refused, while "anna" passes this
// rule.
bool RDSKInfoManagePanelBase::CheckPasswordRules(const wxString& userName,
                                                 const wxString& password,
                                                 const wxString& newPassword) {
    // The name rule judges only what is being chosen on this page: a new
    // password (set-up and change pages), or a new name against the drive's
    // password (name page). A drive may already have a password equal to its
    // name, or an empty name, and must still be able to prove its password.
    const bool choosingPassword = m_newPassword->IsShown();
    if (choosingPassword && !newPassword.empty() && !IsInPasswordCharacterSet(newPassword)) {
        ShowPopup(_("New password is not allowed due to invalid characters"));
        return false;
    }
    if (choosingPassword && userName == newPassword) {
        ShowPopup(_("Username cannot be the same as the password."));
        return false;
    }
    // Without a current-password field there is no old password to compare, so the remaining rules
    // do not apply.
    if (!m_currentPassword->IsShown()) return true;
    if (password == newPassword) {
        ShowPopup(_("New password cannot be the same as the current password"));
        return false;
    }
    // In this mode userName is the name just typed, not the one stored on the drive.
    if (m_infoPageMode == MODE_CHANGE_NAME && password == userName) {
        ShowPopup(_("Username cannot be the same as the password."));
        return false;
    }
    return true;
}

void RDSKInfoManagePanelBase::OnSaveButtonClicked(wxCommandEvent&) {
    if (!CheckSecurityAvailable()) return;
    if (m_blManager == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK bl is null, App must be restarted");
        return;
    }

    // Only the name page takes the typed name. The other modes use the drive's present name, which
    // the rules and the command both need.
    const wxString userName = m_infoPageMode == MODE_CHANGE_NAME
                                  ? m_nameEntry->GetValue()
                                  : wxString::FromUTF8(m_blManager->GetDevName(-1));
    // The secrets stay in these locals for the length of this handler.
    wxString password = PasswordForCommand();
    wxString newPassword = m_newPassword->GetStoredValue();

    // A refusal sends nothing and leaves the buttons as they are, but still reaches the wipes at
    // the end. Keep any new exit from this block going through them.
    if (CheckPasswordRules(userName, password, newPassword)) {
        HidePopup();
        std::string command =
            BuildSecurityCommand(m_infoPageMode, userName, password, newPassword);
        // The command text carries the passwords: only its id and mode are logged.
        RDSK_LOG(kModule, LOG_DEBUG,
                 "Send command " << static_cast<int>(CMD_SECURITY) << ", mode 0x" << std::hex
                                 << m_infoPageMode);
        // Both buttons are locked before sending, so a second click cannot start another save or
        // leave the page while the command is under way.
        m_saveButton->DisableButton();
        m_cancelButton->DisableButton();
        BeginDeviceOperation(1);
        const bool sent = m_blManager->SendCommand(command, GetEventTarget());
        // Wiped straight after the send, before the result is looked at, so that both outcomes are
        // covered.
        WipeSecretText(command);
        if (!sent) {
            ShowPopup(_("Failed to change user information") +
                      wxString::Format(" err(%d)", kRefusedCommandNumber));
            // No answer will follow a refused command, so the lock and the loading display are
            // undone here instead of in the response handler.
            m_saveButton->EnableButton();
            m_cancelButton->EnableButton();
            RequestHideLoading(1);
        }
    }
    WipeSecretText(password);
    WipeSecretText(newPassword);
}

void RDSKInfoManagePanelBase::OnSaveResponseHandler(wxCommandEvent& event) {
    const int32_t result = event.GetInt();
    RDSK_LOG(kModule, LOG_DEBUG,
             "Recv msg " << std::hex << std::setw(4) << result);
    // Only the done and failed kinds are acted on; for any other kind the page keeps waiting with
    // its buttons locked.
    const BLResult decoded = DecodeResult(result);
    if (decoded.kind == RESULT_KIND_DONE) {
        RequestHideLoading(1);
        // A page shown in its wizard form passes that form on to the next page through the switch
        // text. The pointer is null unless a derived page creates the indicator.
        const bool indicator = m_stepIndicator != nullptr && m_stepIndicator->IsShown();
        SendEvent2Frame(FRAME_MSG_REFRESH_AND_SWITCH, m_nextPanel,
                        indicator ? wxString(FRAME_TEXT_INDICATOR_NEEDED) : wxString());
        if (m_infoPageMode == MODE_CHANGE_NAME) {
            ShowPopup(_("Your name has been changed succesfully."));
        } else if (m_infoPageMode == MODE_SECURITY_ON) {
            // Turning security on is announced only when the next page is PAGE_CODE_MAIN; with
            // another target the switch happens without a popup.
            if (m_nextPanel == PAGE_CODE_MAIN) ShowPopup(_("Security Mode is enabled."));
        } else if (m_infoPageMode == MODE_CHANGE_PASSWORD) {
            ShowPopup(_("Your password has been changed successfully."));
        }
    } else if (decoded.kind == RESULT_KIND_FAILED) {
        const int32_t code = decoded.code;
        m_cancelButton->EnableButton();
        RDSK_LOG(kModule, LOG_ERROR, "Error on change user info errcode " << code);
        wxString text;
        // A wrong password gets its own text and shakes the field; all other codes share the
        // general text, and the code itself goes only to the log.
        if (code == OPR_WRONG_PASSWORD) {
            m_currentPassword->Shake();
            text = _("Password is incorrect");
        } else {
            text = _("Failed to change user information");
        }
        ShowPopup(text);
        if (IsValidationMode(m_infoPageMode)) m_currentPassword->SetFocus();
        RequestHideLoading(1);
    }
}

void RDSKInfoManagePanelBase::OnCancelBtn(wxCommandEvent&) {
    RequestPanelSwitch(m_returnPanel, this);
}
