#pragma once

#include <wx/statbmp.h>

#include "gui/toolkit/RDSKPanel.h"

class RDSKImageButton;
class RDSKStaticText;
class RDSKTextBtn;
class RDSKToggleAnim;

// The SETTINGS page (page code 5): Security Mode of the current drive, the
// name and password rows, and on drives with a sensor Fingerprint Unlock and
// the fingerprint list. It sends no drive command itself: every action
// switches to an information page (the mode in the page code's high nibble)
// or asks for a confirmation first.
class RDSKSettingPanel : public RDSKPanel {
public:
    static constexpr int kTitleId = 501;
    static constexpr int kBackId = 502;
    static constexpr int kSecurityLabelId = 503;
    static constexpr int kSecurityToggleId = 504;
    static constexpr int kNameLabelId = 505;
    static constexpr int kNameChangeId = 506;
    static constexpr int kPasswordLabelId = 507;
    static constexpr int kPasswordChangeId = 508;
    static constexpr int kFingerPrintLabelId = 509;
    static constexpr int kFingerPrintToggleId = 511;
    static constexpr int kFingerPrintsLabelId = 512;
    static constexpr int kFingerPrintEditId = 513;
    static constexpr int kShieldId = 514;
    static constexpr int kInfoTextId = 515;

    // The shield pictures.
    static const char* const kShieldFingerPrint;
    static const char* const kShieldNoFingerPrintOff;
    static const char* const kShieldNoFingerPrintOn;

    RDSKSettingPanel(wxWindow* parent, RDSKFrameHost* host);
    ~RDSKSettingPanel() override;

    // Refreshes the state-dependent rows from the current drive; the frame
    // calls it before it shows the page.
    void UpdateInfo();

    void OnBackBtn(wxCommandEvent& event);
    void OnSecurityToggle(wxCommandEvent& event);
    void OnNameChangeBtn(wxCommandEvent& event);
    void OnPwdChangeBtn(wxCommandEvent& event);
    void OnFPUnlockToggle(wxCommandEvent& event);
    void OnFPEditBtn(wxCommandEvent& event);
    void OnDisableSecurityConfirmed();
    void OnDisableFPUnlockConfirmed();
    void OnDialogCancelled();

    RDSKStaticText* GetSecurityLabel() const { return m_securityLabel; }
    RDSKToggleAnim* GetSecurityToggle() const { return m_securityToggle; }
    RDSKStaticText* GetPasswordLabel() const { return m_passwordLabel; }
    RDSKTextBtn* GetNameChangeButton() const { return m_nameChange; }
    RDSKTextBtn* GetPasswordChangeButton() const { return m_passwordChange; }
    wxStaticBitmap* GetLowerSeparator() const { return m_lowerSeparator; }
    RDSKStaticText* GetFingerPrintTitle() const { return m_fingerPrintTitle; }
    RDSKStaticText* GetFingerPrintUnlockLabel() const { return m_fingerPrintUnlockLabel; }
    RDSKToggleAnim* GetFingerPrintToggle() const { return m_fingerPrintToggle; }
    RDSKStaticText* GetFingerPrintsLabel() const { return m_fingerPrintsLabel; }
    RDSKTextBtn* GetFingerPrintEditButton() const { return m_fingerPrintEdit; }
    wxStaticBitmap* GetShield() const { return m_shield; }
    // The name of the shield picture shown last ("" before any).
    const wxString& GetShieldName() const { return m_shieldName; }
    RDSKStaticText* GetInfoText() const { return m_infoText; }
    RDSKImageButton* GetBackButton() const { return m_back; }

private:
    void CreateControls();
    void SetShield(const char* name);
    // A button whose right edge sits at x 454.
    RDSKTextBtn* MakeRightAlignedButton(int id, const wxString& label, int y);

    RDSKStaticText* m_title = nullptr;
    wxStaticBitmap* m_upperSeparator = nullptr;
    RDSKStaticText* m_securityLabel = nullptr;
    RDSKToggleAnim* m_securityToggle = nullptr;
    RDSKStaticText* m_nameLabel = nullptr;
    RDSKTextBtn* m_nameChange = nullptr;
    RDSKStaticText* m_passwordLabel = nullptr;
    RDSKTextBtn* m_passwordChange = nullptr;
    wxStaticBitmap* m_lowerSeparator = nullptr;
    RDSKStaticText* m_fingerPrintTitle = nullptr;
    RDSKStaticText* m_fingerPrintUnlockLabel = nullptr;
    RDSKToggleAnim* m_fingerPrintToggle = nullptr;
    RDSKStaticText* m_fingerPrintsLabel = nullptr;
    RDSKTextBtn* m_fingerPrintEdit = nullptr;
    wxStaticBitmap* m_shield = nullptr;
    wxString m_shieldName;
    RDSKStaticText* m_infoText = nullptr;
    RDSKImageButton* m_back = nullptr;

    wxDECLARE_EVENT_TABLE();
};
