/*
 * Collects a drive name and a security choice and turns them into one registration command. DONE
 * checks the name's length, builds the JSON text and hands it to SetDeviceName, which locks the
 * controls and sends it; the answer comes back later as an event to UserRegistrationResp. A
 * failure restores the page through InitControlSts, a plain success goes on to UserRegDone, and a
 * re-attaching drive is left to the frame. The security choice is not part of the command: it only
 * sets the button's text and the page shown afterwards.
 */
#include "gui/window/RDSKWelcomePanel.h"

#include <json/json.h>
#include <wx/intl.h>

#include "command/logic/BLResult.h"
#include "command/manager/BLManager.h"
#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKRadioBtnMgr.h"
#include "gui/toolkit/RDSKScrollPanel.h"
#include "gui/toolkit/RDSKStaticPicture.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/window/RDSKEntryPageText.h"
#include "support/logging/LogMacros.h"

namespace {

const char* const kModule = "WelcomePANEL";
const int kPopupOffset = 459;

// Code 0 is what SetDeviceName passes when the command could not be sent, giving "... err(0)"; a
// failure answered later shows the code decoded from the result.
wxString RegistrationFailure(int code) {
    return _("Failed to register user information") + wxString::Format(" err(%d)", code);
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKWelcomePanel, RDSKPanel)
    EVT_COMMAND(RESULT_ID_USER_REGISTRATION, RDSKResponseEvent, RDSKWelcomePanel::UserRegistrationResp)
    EVT_COMMAND(1, RDSKLayoutEvent, RDSKWelcomePanel::OnRadioBtnChanged)
    EVT_BUTTON(RDSKWelcomePanel::kDoneButtonId, RDSKWelcomePanel::OnDoneBtn)
    EVT_TEXT(wxID_ANY, RDSKWelcomePanel::OnNameChanged)
wxEND_EVENT_TABLE()
// clang-format on

RDSKWelcomePanel::RDSKWelcomePanel(wxWindow* parent, RDSKFrameHost* host)
    : RDSKPanel(parent, host, kPageId, wxPoint(240, 0), wxSize(560, 600)) {
    m_title = new RDSKStaticText(this, kTitleId, _("WELCOME!"), wxRect(106, 46, 348, 40),
                                 wxALIGN_CENTRE, 1, 0, false, false);
    m_description = new RDSKStaticText(
        this, kDescriptionId,
        _("KORVANE Roaming Disk provides strong security\nto protect your data. To activate "
          "Security Mode,\ncomplete the following steps."),
        wxRect(106, 91, 348, 102), wxALIGN_CENTRE, 0, 1, false, false);
    m_nameLabel = new RDSKStaticText(this, kNameLabelId, _("Name"), wxRect(106, 176, 200, 20), 0,
                                     1, 2, false, false);
    m_nameField = new RDSKTextCtrl(this, kNameFieldId, wxEmptyString, wxPoint(106, 196),
                                   wxSize(330, 30), _("Enter your name"), true, 0);
    m_underline = new RDSKStaticPicture(this, kUnderlineId, "line_02", wxPoint(106, 226),
                                        wxSize(348, 2), 0, "staticBitmap");
    m_underline->Show();
    m_nameField->SetUnderline(m_underline);
    m_securityLabel = new RDSKStaticText(this, kSecurityLabelId, _("Security Mode"),
                                         wxRect(106, 253, 200, 20), 0, 1, 2, false, false);
    m_radioGroup = new RDSKRadioBtnMgr(this, kRadioGroupId, wxPoint(106, 291), 348);
    // The buttons must be added in the order of SecurityOption, because the selected index is
    // compared directly with those values: the third one added has index 2, OPTION_FINGERPRINT.
    m_radioGroup->AddRadioBtn(_("Security mode off"));
    m_radioGroup->AddRadioBtn(_("Security with Password"));
    m_radioGroup->AddRadioBtn(_("Security with Password and Fingerprint"));
    m_doneButton = new RDSKImageButton(this, kDoneButtonId, _("DONE"), wxPoint(195, 520),
                                       wxSize(170, 40));
}

RDSKWelcomePanel::~RDSKWelcomePanel() { RDSK_LOG(kModule, LOG_VERBOSE, "~RDSKWelcomePanel"); }

// Also the way back after a failure: it undoes the locking done by SetDeviceName. What the user
// typed is replaced by the name read from the drive, and the choice returns to security off, which
// is why the button's text is reset to DONE as well.
void RDSKWelcomePanel::InitControlSts() {
    m_radioGroup->MakeSelected(OPTION_SECURITY_OFF);
    m_doneButton->SetText(_("DONE"));
    m_doneButton->EnableButton();
    LoadDeviceName();
    BLManager* logic = GetBLManager();
    // Both branches are needed because the page can be prepared again for another drive, and the
    // option may still be shown or hidden from the time before. Without a BLManager the option is
    // hidden.
    if (logic != nullptr && logic->IsFingerPrintSupported(-1))
        m_radioGroup->ShowRadioBtn(OPTION_FINGERPRINT);
    else
        m_radioGroup->HideRadioBtn(OPTION_FINGERPRINT);
    m_nameField->SetEditable(true);
    m_nameField->SetFocus();
}

void RDSKWelcomePanel::LoadDeviceName() {
    BLManager* logic = GetBLManager();
    const std::string name = logic != nullptr ? logic->GetDevName(-1) : std::string();
    m_nameField->ChangeValue(wxString::FromUTF8(name));
    m_nameField->SetInsertionPointEnd();
}

// Only an empty field disables the button here. A name that is too long leaves it enabled, so that
// a press can explain the limit through CheckUserName.
void RDSKWelcomePanel::OnNameChanged(wxCommandEvent&) {
    if (m_nameField->GetValue().empty())
        m_doneButton->DisableButton();
    else
        m_doneButton->EnableButton();
}

void RDSKWelcomePanel::OnRadioBtnChanged(wxCommandEvent&) {
    const int selected = m_radioGroup->GetSelectedIndex();
    if (selected == OPTION_PASSWORD || selected == OPTION_FINGERPRINT) {
        m_doneButton->SetText(_("BEGIN SETUP"));
    } else if (selected == OPTION_SECURITY_OFF) {
        m_doneButton->SetText(_("DONE"));
    } else {
        RDSK_LOG(kModule, LOG_CRITICAL, "Undefined radio btn idx " << selected);
    }
}

// Counts characters, not UTF-8 bytes: 20 characters pass and 21 are refused, while 20 letters of
// two bytes each still pass although they make 40 bytes in the command.
bool RDSKWelcomePanel::CheckUserName() {
    if (m_nameField->GetValue().length() <= kMaxNameLength) return true;
    ShowPopupMessage(_("Username can not be longer than 20 characters."), kPopupOffset, 0);
    return false;
}

void RDSKWelcomePanel::OnDoneBtn(wxCommandEvent&) {
    if (!CheckUserName()) return;
    std::string name;
    // A failed conversion may leave part of the text in the string; clearing it keeps a cut-off
    // name from being sent, and the command then carries an empty one.
    if (!AppendUtf8(m_nameField->GetValue(), name)) name.clear();
    Json::Value root;
    Json::Value& details = root["CommandDetails"];
    details["CommandID"] = 1;
    details["CommandData"]["UserName"] = name;
    // The registration never sets a password: the set-up page does that.
    details["CommandData"]["Password"] = "";
    SetDeviceName(Json::StyledWriter().write(root));
}

// Expects the complete JSON command, since the text is sent unchanged. A true result from
// SendCommand only means that the command is on its way; success or failure is decided in
// UserRegistrationResp.
void RDSKWelcomePanel::SetDeviceName(const std::string& commandText) {
    RDSK_LOG(kModule, LOG_DEBUG, commandText);
    m_nameField->SetEditable(false);
    m_doneButton->DisableButton();
    BeginDeviceOperation(1);
    // Set before the send, so the state is already in place if the drive detaches while the
    // command runs. Each failure path and the plain success set it back to 0.
    SetRelinkState(1);
    BLManager* logic = GetBLManager();
    // The null test comes first, so a missing BLManager takes the same path as a refused send:
    // controls restored, message shown, overlay taken down.
    if (logic == nullptr || !logic->SendCommand(commandText, GetEventTarget())) {
        SetRelinkState(0);
        InitControlSts();
        ShowPopupMessage(RegistrationFailure(0), kPopupOffset, 0);
        RequestHideLoading(1);
    }
}

// The order of the tests matters: failure is recognised by its decoded kind, the re-attach case by
// the whole result value, and only then is a plain success accepted. The re-attach case is the one
// that returns early and keeps relink state 1.
void RDSKWelcomePanel::UserRegistrationResp(wxCommandEvent& event) {
    const int result = event.GetInt();
    RDSK_LOG(kModule, LOG_DEBUG, "Recv msg " << result);
    const BLResult decoded = DecodeResult(result);
    const int code = decoded.code;
    if (decoded.kind == RESULT_KIND_FAILED) {
        SetRelinkState(0);
        RDSK_LOG(kModule, LOG_ERROR, "Error on user registration");
        ShowPopupMessage(RegistrationFailure(code), kPopupOffset, 0);
        InitControlSts();
    } else if (result == kResultRegisteredAndRelinked) {
        // Registered, and the drive re-attaches through its bridge: the
        // overlay stays and the frame's drive events take over. Should the
        // drive never detach, the wait ends in a rescan.
        WaitTimerTrigger(true);
        return;
    } else if (decoded.kind == RESULT_KIND_DONE && code != OPR_REGISTERED_AND_RELINKED) {
        SetRelinkState(0);
        UserRegDone();
    }
    // Any other result, including a stray 0x31xx, takes the overlay down.
    RequestHideLoading(1);
}

// Reads the choice at the time of the answer. Security off leads to the main page; both password
// options lead to the information page for mode 0x40, and the fingerprint option differs only in
// the text sent along, which asks for the indicator.
void RDSKWelcomePanel::UserRegDone() {
    switch (m_radioGroup->GetSelectedIndex()) {
        case OPTION_SECURITY_OFF:
            SendEvent2Frame(FRAME_MSG_REFRESH_AND_SWITCH, PAGE_CODE_MAIN_SECURITY_OFF, wxString());
            break;
        case OPTION_PASSWORD:
            SendEvent2Frame(FRAME_MSG_REFRESH_AND_SWITCH, MakePageCode(PAGE_CODE_INFO, 0x40),
                            wxString());
            break;
        case OPTION_FINGERPRINT:
            SendEvent2Frame(FRAME_MSG_REFRESH_AND_SWITCH, MakePageCode(PAGE_CODE_INFO, 0x40),
                            FRAME_TEXT_INDICATOR_NEEDED);
            break;
        default:
            RDSK_LOG(kModule, LOG_INFO, "Invalid radio btn state");
            break;
    }
}
