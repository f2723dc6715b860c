#pragma once

#include <cstdint>

#include "gui/toolkit/RDSKPanel.h"

class RDSKImageButton;
class RDSKPNGAniCtrl;
class RDSKSecureTextField;
class RDSKStaticText;

// The unlock page (page code 4): a locked drive's user name, the password
// field and UNLOCK; with enrolled fingerprints also the guide animation and
// the notice, the password block 140 pixels lower. A successful unlock
// leaves the overlay up and waits for the drive to re-attach.
class RDSKLoginPanel : public RDSKPanel {
public:
    static constexpr int kPageId = 4;
    static constexpr int kTitleId = 401;
    static constexpr int kNoticeId = 402;
    static constexpr int kGuideId = 403;
    static constexpr int kPasswordLabelId = 404;
    static constexpr int kPasswordFieldId = 405;
    static constexpr int kErrorTextId = 406;
    static constexpr int kUnlockButtonId = 407;

    RDSKLoginPanel(wxWindow* parent, RDSKFrameHost* host);
    ~RDSKLoginPanel() override;

    // Prepares the page for the current drive; the frame calls it before
    // it shows the page.
    void InitControlSts();
    void SetNextPanel(int32_t pageCode) { RDSKPanel::SetNextPanel(pageCode); }
    void SendUnlockCmd();
    void UnlockPasswordDone();

    // Leaving the page (hidden by the frame's switch) empties the field.
    bool Show(bool show = true) override;

    RDSKStaticText* GetTitle() const { return m_title; }
    RDSKStaticText* GetNotice() const { return m_notice; }
    RDSKPNGAniCtrl* GetGuide() const { return m_guide; }
    RDSKStaticText* GetPasswordLabel() const { return m_passwordLabel; }
    RDSKImageButton* GetUnlockButton() const { return m_unlockButton; }
    RDSKStaticText* GetErrorText() const { return m_errorText; }
    RDSKSecureTextField* GetPasswordField() const { return m_passwordField; }

private:
    void OnUnlockBtn(wxCommandEvent& event);
    void UnlockPasswordResp(wxCommandEvent& event);
    void OnUnlockByFingerPrint(wxCommandEvent& event);
    void OnPasswordChanged(wxCommandEvent& event);
    // Back to a usable page after a refusal: UNLOCK and the field enabled,
    // the overlay hidden.
    void ReenableAfterFailure();
    void ShowError(const wxString& text);
    void ClearPassword();

    // Child windows, destroyed with the page.
    RDSKStaticText* m_title = nullptr;
    RDSKStaticText* m_notice = nullptr;
    RDSKPNGAniCtrl* m_guide = nullptr;
    RDSKStaticText* m_passwordLabel = nullptr;
    RDSKImageButton* m_unlockButton = nullptr;
    RDSKStaticText* m_errorText = nullptr;
    RDSKSecureTextField* m_passwordField = nullptr;

    wxDECLARE_EVENT_TABLE();
};
