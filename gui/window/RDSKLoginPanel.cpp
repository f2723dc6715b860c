/*
 * Unlocks a locked drive with the password typed on this page. InitControlSts lays the page out
 * for the drive, edits of the field switch UNLOCK on and off, and a click locks the inputs and
 * sends the command. The outcome arrives later as a response event in UnlockPasswordResp, so
 * sending and finishing are separate steps. The relink state links them: it is set just before the
 * command goes out, cleared when the command is refused or fails, and left set after a success
 * while the drive re-attaches.
 */
#include "gui/window/RDSKLoginPanel.h"

#include <wx/intl.h>
#include <wx/textctrl.h>

#include <iomanip>
#include <string>

#include "command/logic/BLResult.h"
#include "command/manager/BLManager.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/window/RDSKEntryPageText.h"
#include "support/logging/LogMacros.h"

namespace {

const char* const kModule = "LoginPANEL";

// The password block without and with the fingerprint guide above it.
const wxPoint kLabelUpper(106, 272), kLabelLower(106, 412);
const wxPoint kFieldUpper(102, 292), kFieldLower(102, 432);
// The error text starts 41 pixels below the top of the field in both layouts (333 - 292 and 473 -
// 432), so the three pairs have to be changed together.
const wxPoint kErrorUpper(106, 333), kErrorLower(106, 473);

const int kPopupOffsetRefused = 420;
const int kPopupOffsetNoLogic = 419;
// Shown as err(17) when the command layer does not take the command; it is a constant of this
// page, not a code from a drive's answer.
const int kRefusedCode = 17;

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKLoginPanel, RDSKPanel)
    EVT_BUTTON(RDSKLoginPanel::kUnlockButtonId, RDSKLoginPanel::OnUnlockBtn)
    EVT_COMMAND(RESULT_ID_UNLOCK, RDSKResponseEvent, RDSKLoginPanel::UnlockPasswordResp)
    EVT_COMMAND(RESULT_ID_FP_TOUCH_UNUSABLE, RDSKResponseEvent, RDSKLoginPanel::OnUnlockByFingerPrint)
    EVT_TEXT(wxID_ANY, RDSKLoginPanel::OnPasswordChanged)
wxEND_EVENT_TABLE()
// clang-format on

RDSKLoginPanel::RDSKLoginPanel(wxWindow* parent, RDSKFrameHost* host)
    : RDSKPanel(parent, host, kPageId, wxPoint(240, 0), wxSize(560, 600)) {
    m_title = new RDSKStaticText(this, kTitleId, wxEmptyString, wxRect(106, 46, 348, 40),
                                 wxALIGN_CENTRE, 0, 0, false, false);
    m_notice = new RDSKStaticText(
        this, kNoticeId, _("Security Mode is enabled. Scan fingerprint or enter password."),
        wxRect(106, 91, 348, 102), wxALIGN_CENTRE, 0, 1, false, false);
    m_notice->Hide();
    m_guide = new RDSKPNGAniCtrl(this, kGuideId, "fp_guide", 44, wxPoint(158, 147),
                                 wxSize(244, 248), wxPoint(0, 0));
    m_guide->Hide();
    m_passwordLabel = new RDSKStaticText(this, kPasswordLabelId, _("Password"),
                                         wxRect(kLabelUpper, wxSize(348, 20)), 0, 1, 2, false, false);
    m_unlockButton = new RDSKImageButton(this, kUnlockButtonId, _("UNLOCK"), wxPoint(195, 520),
                                         wxSize(170, 40));
    // The field starts empty, so UNLOCK starts disabled; OnPasswordChanged enables it once there
    // is a valid password.
    m_unlockButton->DisableButton();
    m_errorText = new RDSKStaticText(this, kErrorTextId, _("Password is incorrect"),
                                     wxRect(kErrorUpper, wxSize(348, 50)), 0, 0, 4, false, false);
    m_errorText->Hide();
    m_passwordField = new RDSKSecureTextField(this, kPasswordFieldId, _("LOGIN_INPUT_PWD"),
                                              kFieldUpper, wxSize(330, 30),
                                              _("Enter your password"), SECURE_FIELD_ENTRY);
}

RDSKLoginPanel::~RDSKLoginPanel() {
    // Covers a page destroyed while it is still shown, when no Show(false) came first. The child
    // windows still exist here, because the base class destroys them after this body has run.
    ClearPassword();
    RDSK_LOG(kModule, LOG_VERBOSE, "~RDSKLoginPanel");
}

void RDSKLoginPanel::ClearPassword() {
    if (m_passwordField != nullptr) m_passwordField->Clear();
}

bool RDSKLoginPanel::Show(bool show) {
    // A password typed on this page never stays behind once it is left.
    if (!show) ClearPassword();
    return RDSKPanel::Show(show);
}

void RDSKLoginPanel::InitControlSts() {
    m_passwordField->SetPartnerField(nullptr);
    m_passwordField->SetEnterTarget(m_unlockButton);
    m_passwordField->Clear();
    // Set directly, so that the button matches the emptied field whether or not Clear raises a
    // text event.
    m_unlockButton->DisableButton();
    m_errorText->Hide();

    BLManager* logic = GetBLManager();
    // Without a manager the title is left empty and the page takes the layout without
    // fingerprints.
    const std::string name = logic != nullptr ? logic->GetDevName(-1) : std::string();
    m_title->SetText(wxString::FromUTF8(name));

    const bool fingerPrints = logic != nullptr && logic->GetCurRDSKFingerPrintCnt(-1) != 0;
    if (fingerPrints) {
        m_notice->ShowText();
        m_guide->Start(30, true);
        m_passwordLabel->SetBoxOrigin(kLabelLower);
        m_passwordLabel->UpdateLayout();
        m_passwordField->Move(kFieldLower);
        // The label is laid out again at once because it is visible. The error text is hidden at
        // this point and gets its text again in ShowError before it is next shown.
        m_errorText->SetBoxOrigin(kErrorLower);
    } else {
        m_notice->Hide();
        if (m_guide->IsShown()) m_guide->Stop();
        m_passwordLabel->SetBoxOrigin(kLabelUpper);
        m_passwordLabel->UpdateLayout();
        m_passwordField->Move(kFieldUpper);
        m_errorText->SetBoxOrigin(kErrorUpper);
    }

    // Runs the field's focus handling directly, before this method returns. Processing the event
    // by hand does not itself move the keyboard focus.
    wxFocusEvent focus(wxEVT_SET_FOCUS, m_passwordField->GetId());
    focus.SetEventObject(m_passwordField);
    m_passwordField->GetEventHandler()->ProcessEvent(focus);
}

// UNLOCK follows the field on every edit: it needs a stored value that is both non-empty and
// valid.
void RDSKLoginPanel::OnPasswordChanged(wxCommandEvent&) {
    if (!m_passwordField->GetStoredValue().empty() && m_passwordField->IsValid())
        m_unlockButton->EnableButton();
    else
        m_unlockButton->DisableButton();
    // The message belongs to the previous attempt, so the first edit after it takes it away.
    if (m_errorText->IsShown()) m_errorText->Hide();
}

// Button and field are locked before the command goes out, so a second click cannot send another
// unlock while the first is pending. ReenableAfterFailure is the way back.
void RDSKLoginPanel::OnUnlockBtn(wxCommandEvent&) {
    m_unlockButton->DisableButton();
    // The stored value has to survive the disabling, since SendUnlockCmd reads it from the field
    // afterwards.
    m_passwordField->DisableInput(false);
    BeginDeviceOperation(1);
    SendUnlockCmd();
}

void RDSKLoginPanel::ReenableAfterFailure() {
    // Enabled without testing the field again, because the password that was just tried is still
    // in it.
    m_unlockButton->EnableButton();
    m_passwordField->EnableInput();
    RequestHideLoading(1);
}

// A return without a popup means only that the command was accepted; whether the password was
// right is known in UnlockPasswordResp.
void RDSKLoginPanel::SendUnlockCmd() {
    m_errorText->Hide();
    BLManager* logic = GetBLManager();
    if (logic == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK BL is null");
        ShowPopupMessage(_("Failed to unlock device") + wxString::Format(" err(%d)", 0),
                         kPopupOffsetNoLogic, 0);
        // The relink state needs no reset on this path, as it is set only further down.
        ReenableAfterFailure();
        return;
    }
    // The command is built from a copy that lives only for this call; the
    // copy and the command text are wiped as soon as the command layer has
    // taken them.
    wxString password = m_passwordField->GetStoredValue();
    std::string text = BuildUnlockCommandText(password);
    WipeWideText(password);
    // Set before sending, so that the state is already in place when the answer or the drive's
    // re-attachment comes.
    SetRelinkState(1);
    const bool accepted = logic->SendCommand(text, GetEventTarget());
    // Wiped before the result is looked at, so the refused path is covered as well.
    WipeNarrowText(text);
    if (!accepted) {
        SetRelinkState(0);
        ShowPopupMessage(_("Failed to unlock device") + wxString::Format(" err(%d)", kRefusedCode),
                         kPopupOffsetRefused, 0);
        ReenableAfterFailure();
    }
}

// Only logs; UnlockPasswordResp clears the field and starts the wait around this call.
void RDSKLoginPanel::UnlockPasswordDone() {
    RDSK_LOG(kModule, LOG_INFO, "Unlock done, waiting for the device reconnection");
}

void RDSKLoginPanel::ShowError(const wxString& text) {
    m_errorText->SetText(text);
    m_errorText->ShowText();
    m_passwordField->Shake();
    m_passwordField->SetFocus();
}

void RDSKLoginPanel::UnlockPasswordResp(wxCommandEvent& event) {
    const int result = event.GetInt();
    RDSK_LOG(kModule, LOG_DEBUG, "Recv msg " << std::hex << result);
    // The event carries one integer that holds both the kind of result and its code; DecodeResult
    // separates them.
    const BLResult decoded = DecodeResult(result);
    switch (decoded.kind) {
        case RESULT_KIND_DONE:
            m_unlockButton->DisableButton();
            // The password has done its work; the field stays disabled.
            m_passwordField->Clear();
            m_passwordField->DisableInput(false);
            UnlockPasswordDone();
            // The drive re-attaches now. Should it never detach (or never come
            // back), the wait ends in a rescan instead of an overlay that
            // stays up for good.
            WaitTimerTrigger(true);
            break;
        case RESULT_KIND_FAILED: {
            const int code = decoded.code;
            // No re-attachment follows a failed unlock, so the pending relink is called off first.
            SetRelinkState(0);
            // The field takes input again before it is given the focus: a
            // disabled field refuses the focus, and the user's next keys
            // would go nowhere. The entered password stays in it.
            ReenableAfterFailure();
            // Under the field the page explains a wrong password and a drive
            // in use (its volumes did not go offline).
            if (code == OPR_WRONG_PASSWORD) {
                ShowError(_("Password is incorrect"));
            } else if (code == OPR_OFFLINE_FAILED || code == OPR_IN_USE || code == OPR_IN_USE_TOO) {
                ShowError(
                    _("The Korvane Roaming Disk is currently in use.\nPlease close all programs "
                      "that use the device and reconnect it."));
            }
            break;
        }
        default:
            SetRelinkState(0);
            RDSK_LOG(kModule, LOG_CRITICAL, "Wrong response " << std::hex << result);
            RequestHideLoading(1);
            break;
    }
}

// A fingerprint result changes nothing on the page: done and failed are passed over, and another
// kind is only logged.
void RDSKLoginPanel::OnUnlockByFingerPrint(wxCommandEvent& event) {
    const int result = event.GetInt();
    const int32_t kind = DecodeResult(result).kind;
    if (kind == RESULT_KIND_DONE || kind == RESULT_KIND_FAILED) return;
    RDSK_LOG(kModule, LOG_ERROR, "Unknown status code " << result);
}
