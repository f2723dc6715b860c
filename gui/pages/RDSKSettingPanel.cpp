/*
 * Shows the security settings of the current drive and starts the changes to them. The constructor
 * creates every control once, and UpdateInfo then decides from the drive's state which are visible
 * and how the switches stand. The handlers change nothing on the drive themselves: they ask the
 * frame for an info page whose mode names the operation, and the two that switch a protection off
 * put a confirmation dialog before it. Call UpdateInfo again whenever the drive's state may have
 * changed.
 */
#include "gui/pages/RDSKSettingPanel.h"

#include <wx/intl.h>
#include <wx/weakref.h>

#include <initializer_list>

#include "command/logic/BLCommand.h"
#include "command/logic/DriveSecurityState.h"
#include "command/manager/BLManager.h"
#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKStaticPicture.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "support/logging/LogMacros.h"

namespace {

const char* const kModule = "Setting";
// Right edge of the text buttons.
const int kButtonRightEdge = 454;

}  // namespace

const char* const RDSKSettingPanel::kShieldFingerPrint = "icon_security_shield_fp";
const char* const RDSKSettingPanel::kShieldNoFingerPrintOff = "icon_security_shield_no_fp_secu_off";
const char* const RDSKSettingPanel::kShieldNoFingerPrintOn = "icon_security_shield_no_fp_secu_on";

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKSettingPanel, RDSKPanel)
    EVT_BUTTON(RDSKSettingPanel::kBackId, RDSKSettingPanel::OnBackBtn)
    EVT_BUTTON(RDSKSettingPanel::kSecurityToggleId, RDSKSettingPanel::OnSecurityToggle)
    EVT_BUTTON(RDSKSettingPanel::kNameChangeId, RDSKSettingPanel::OnNameChangeBtn)
    EVT_BUTTON(RDSKSettingPanel::kPasswordChangeId, RDSKSettingPanel::OnPwdChangeBtn)
    EVT_BUTTON(RDSKSettingPanel::kFingerPrintToggleId, RDSKSettingPanel::OnFPUnlockToggle)
    EVT_BUTTON(RDSKSettingPanel::kFingerPrintEditId, RDSKSettingPanel::OnFPEditBtn)
wxEND_EVENT_TABLE()
// clang-format on

RDSKSettingPanel::RDSKSettingPanel(wxWindow* parent, RDSKFrameHost* host)
    : RDSKPanel(parent, host, PAGE_CODE_SETTINGS, wxPoint(240, 0), wxSize(560, 600)) {
    CreateControls();
}

RDSKSettingPanel::~RDSKSettingPanel() { RDSK_LOG(kModule, LOG_VERBOSE, "~RDSKSettingPanel"); }

// The width depends on the translated label and is known only once the button exists, so it is
// created first and moved afterwards. A button 70 pixels wide goes to x 384 and ends at 454, which
// is also where the separators end (106 + 348).
RDSKTextBtn* RDSKSettingPanel::MakeRightAlignedButton(int id, const wxString& label, int y) {
    auto* button = new RDSKTextBtn(this, id, 20, 14, label, 4, 0);
    const wxSize size = button->GetSize();
    button->Move(kButtonRightEdge - size.GetWidth(), y);
    return button;
}

void RDSKSettingPanel::CreateControls() {
    const long centred = wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL;
    m_title = new RDSKStaticText(this, kTitleId, _("SETTINGS"), wxRect(106, 46, 348, 40), centred,
                                 1, 0, false, false);
    m_upperSeparator =
        new RDSKStaticPicture(this, wxID_ANY, "line_02", wxPoint(106, 100), wxSize(348, 2));

    // The Security Mode row is centred as a whole: label, 20 pixels, switch.
    m_securityLabel = new RDSKStaticText(this, kSecurityLabelId, _("Security Mode"),
                                         wxRect(0, 113, 268, 26), 0, 1, 3, false, false);
    const int labelWidth = m_securityLabel->FitSizeToText().GetWidth();
    // Centres label, gap and switch in the 560 pixel page; the 20 pixel gap is already taken off
    // in the 540. A label of 120 gives (540 - 180) / 2 = 180, the switch starts at 320 and ends at
    // 380, leaving 180 on both sides.
    const int labelX = (540 - (60 + labelWidth)) / 2;
    // The label was created at x 0 because its width had to be measured first; now its text box
    // and its window get the same final position.
    m_securityLabel->SetBoxOrigin(wxPoint(labelX, 113));
    m_securityLabel->Move(labelX, 113);
    m_securityToggle =
        new RDSKToggleAnim(this, kSecurityToggleId, _("TOGGLE_SECURITY_ON_OFF"),
                           wxPoint(labelX + labelWidth + 20, 113), wxSize(60, 26), false);

    m_nameLabel = new RDSKStaticText(this, kNameLabelId, _("Name"), wxRect(106, 187, 250, 20), 0,
                                     1, 33, false, false);
    m_nameChange = MakeRightAlignedButton(kNameChangeId, _("CHANGE"), 187);

    m_passwordLabel = new RDSKStaticText(this, kPasswordLabelId, _("Password"),
                                         wxRect(106, 236, 250, 20), 0, 1, 33, false, false);
    // Controls that depend on the drive's state are created hidden, here and below, and UpdateInfo
    // hides the same ones before it chooses. A new control of this kind belongs in both places.
    m_passwordLabel->Hide();
    m_passwordChange = MakeRightAlignedButton(kPasswordChangeId, _("CHANGE"), 236);
    // Takes the width of the name button, so that the two CHANGE buttons line up on both sides.
    m_passwordChange->SetSize(m_nameChange->GetSize().GetWidth(), 20);
    m_passwordChange->Move(kButtonRightEdge - m_nameChange->GetSize().GetWidth(), 236);
    m_passwordChange->Hide();

    m_lowerSeparator =
        new RDSKStaticPicture(this, wxID_ANY, "line_02", wxPoint(106, 288), wxSize(348, 2));
    m_lowerSeparator->Hide();
    m_fingerPrintTitle =
        new RDSKStaticText(this, kFingerPrintLabelId, _("Fingerprint Security Settings"),
                           wxRect(106, 321, 348, 25), 0, 1, 34, false, false);
    m_fingerPrintTitle->Hide();
    m_fingerPrintUnlockLabel =
        new RDSKStaticText(this, kFingerPrintLabelId, _("Fingerprint Unlock"),
                           wxRect(106, 363, 250, 30), 0, 1, 33, false, false);
    m_fingerPrintUnlockLabel->Hide();
    m_fingerPrintToggle = new RDSKToggleAnim(this, kFingerPrintToggleId, _("TOGGLE_FP_UNLOCK"),
                                             wxPoint(394, 363), wxSize(60, 26), false);
    m_fingerPrintToggle->Hide();
    m_fingerPrintsLabel = new RDSKStaticText(this, kFingerPrintsLabelId, _("Fingerprints"),
                                             wxRect(106, 414, 200, 30), 0, 1, 33, false, false);
    m_fingerPrintsLabel->Hide();
    m_fingerPrintEdit = MakeRightAlignedButton(kFingerPrintEditId, _("EDIT"), 414);
    m_fingerPrintEdit->Hide();

    // Reaches from y 272 to 486 and so lies over the fingerprint rows, which begin with the
    // separator at 288. On an unlocked drive with a sensor UpdateInfo therefore leaves it hidden.
    m_shield = new RDSKStaticPicture(this, kShieldId, kShieldFingerPrint, wxPoint(168, 272),
                                     wxSize(224, 214));
    m_shield->Hide();
    m_infoText = new RDSKStaticText(
        this, kInfoTextId,
        _("Data can be kept safe with a password or fingerprint if Security Mode is enabled."),
        wxRect(86, 501, 388, 50), centred, 1, 1, false, false);
    m_infoText->Hide();

    m_back = new RDSKImageButton(this, kBackId, "", wxPoint(10, 10), wxSize(24, 24));
    m_back->SetLabel(_("BACK"));
}

void RDSKSettingPanel::SetShield(const char* name) {
    const RDSKBitmap picture(name);
    // If the picture cannot be loaded the former one stays, but the new name is recorded all the
    // same, so m_shieldName tells what was asked for and not what is displayed.
    if (picture.IsOk()) m_shield->SetBitmap(picture);
    m_shieldName = name;
}

// Starts from everything optional hidden, so each branch only has to show what it needs and
// repeated calls leave nothing over from the previous state.
void RDSKSettingPanel::UpdateInfo() {
    for (wxWindow* window : std::initializer_list<wxWindow*>{
             m_passwordLabel, m_passwordChange, m_lowerSeparator, m_fingerPrintTitle,
             m_fingerPrintUnlockLabel, m_fingerPrintsLabel, m_fingerPrintToggle,
             m_fingerPrintEdit, m_shield, m_infoText})
        window->Hide();

    // The page stays in its reduced form here, and the switches keep the values they had.
    if (m_blManager == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK bl is null, App must be restarted");
        return;
    }
    const int32_t state = m_blManager->GetDevSecurityState(-1);
    // The sensor is asked for only in the two states handled below; in other states the manager is
    // not queried and the result is false.
    const bool sensor =
        (state == kSecurityUnlocked || state == kSecurityOff) && m_blManager->IsFingerPrintSupported(-1);
    if (state == kSecurityUnlocked) {
        m_securityToggle->GetToggle()->SetValue(true);
        m_passwordLabel->ShowText();
        m_passwordChange->Show();
        if (!sensor) {
            SetShield(kShieldNoFingerPrintOn);
            m_shield->Show();
            m_infoText->SetText(_("Security Mode is enabled."));
            m_infoText->Show();
        } else {
            m_lowerSeparator->Show();
            m_fingerPrintTitle->Show();
            m_fingerPrintUnlockLabel->Show();
            m_fingerPrintToggle->Show();
        }
        // With a count of 0 the unlock switch is off, and the fingerprint label and EDIT stay
        // hidden, as there is nothing to edit.
        const bool enrolled = m_blManager->GetCurRDSKFingerPrintCnt(-1) != 0;
        m_fingerPrintToggle->GetToggle()->SetValue(enrolled);
        m_fingerPrintsLabel->Show(enrolled);
        m_fingerPrintEdit->Show(enrolled);
    } else if (state == kSecurityOff) {
        m_securityToggle->GetToggle()->SetValue(false);
        // While security is off a sensor only changes the picture; the fingerprint rows stay
        // hidden.
        SetShield(sensor ? kShieldFingerPrint : kShieldNoFingerPrintOff);
        m_shield->Show();
        m_infoText->SetText(_("Security Mode is disabled."));
        m_infoText->Show();
    } else {
        // In other states the optional rows stay hidden and the security switch is not touched.
        RDSK_LOG(kModule, LOG_CRITICAL, "Wrong RDSK mode " << state);
    }
}

void RDSKSettingPanel::OnBackBtn(wxCommandEvent&) {
    SendEvent2Frame(FRAME_MSG_REFRESH_AND_SWITCH, PAGE_CODE_MAIN);
}

void RDSKSettingPanel::OnSecurityToggle(wxCommandEvent&) {
    // The value is read as the present state, as UpdateInfo set it, and not as the wanted one: off
    // leads to the set-up page, on leads to the question about disabling.
    if (!m_securityToggle->GetToggle()->GetValue()) {
        // MakePageCode joins page and mode into one number: the password set-up has mode 0x40 and
        // page code 0x46.
        RequestPanelSwitch(MakePageCode(PAGE_CODE_INFO, MODE_SECURITY_ON));
        return;
    }
    // Without a manager the shorter text is used, which does not mention fingerprints.
    const bool sensor = m_blManager != nullptr && m_blManager->IsFingerPrintSupported(-1);
    const wxString text =
        sensor ? _("Are you sure to disable Security Mode? Your password and fingerprints will "
                   "be deleted.")
               : _("Are you sure to disable Security Mode? Your password will be deleted.");
    // The dialog belongs to the frame; its actions reach this page only
    // while it exists.
    wxWeakRef<RDSKSettingPanel> self(this);
    ShowMessageDialog(
        0, text, _("CONFIRM"),
        [self] {
            if (self) self->OnDisableSecurityConfirmed();
        },
        _("CANCEL"),
        [self] {
            if (self) self->OnDialogCancelled();
        });
}

// Confirming deletes nothing yet. It opens the validation page, which still asks for the password.
void RDSKSettingPanel::OnDisableSecurityConfirmed() {
    HideMessageDialog();
    RequestPanelSwitch(MakePageCode(PAGE_CODE_INFO, MODE_SECURITY_OFF));
}

// Only the dialog has to go, since nothing was changed before the question.
void RDSKSettingPanel::OnDialogCancelled() { HideMessageDialog(); }

void RDSKSettingPanel::OnNameChangeBtn(wxCommandEvent&) {
    RequestPanelSwitch(MakePageCode(PAGE_CODE_INFO, MODE_CHANGE_NAME));
}

void RDSKSettingPanel::OnPwdChangeBtn(wxCommandEvent&) {
    RequestPanelSwitch(MakePageCode(PAGE_CODE_INFO, MODE_CHANGE_PASSWORD));
}

void RDSKSettingPanel::OnFPUnlockToggle(wxCommandEvent&) {
    // Read like the security switch: off means no fingerprint is enrolled, so the way leads to
    // enrolment by the password page.
    if (!m_fingerPrintToggle->GetToggle()->GetValue()) {
        RequestPanelSwitch(MakePageCode(PAGE_CODE_INFO, MODE_FP_ENROLL));
        return;
    }
    wxWeakRef<RDSKSettingPanel> self(this);
    ShowMessageDialog(
        0,
        _("Are you sure to disable Fingerprint Unlock? All your registered fingerprints will be "
          "deleted."),
        _("CONFIRM"),
        [self] {
            if (self) self->OnDisableFPUnlockConfirmed();
        },
        _("CANCEL"),
        [self] {
            if (self) self->OnDialogCancelled();
        });
}

void RDSKSettingPanel::OnDisableFPUnlockConfirmed() {
    HideMessageDialog();
    // Here too the password is asked for first, and the validation page then returns to the
    // settings.
    RequestPanelSwitch(MakePageCode(PAGE_CODE_INFO, MODE_DELETE_ALL_FP));
}

void RDSKSettingPanel::OnFPEditBtn(wxCommandEvent&) {
    // The list of fingerprints is not opened directly: in this mode the validation page comes
    // first and has PAGE_CODE_FP_MANAGE as its next page.
    RequestPanelSwitch(MakePageCode(PAGE_CODE_INFO, MODE_FP_ENROLL_VALIDATE));
}
