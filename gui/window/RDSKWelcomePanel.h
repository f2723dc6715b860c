#pragma once

#include <wx/statbmp.h>

#include <string>

#include "gui/toolkit/RDSKPanel.h"

class RDSKImageButton;
class RDSKRadioBtnMgr;
class RDSKStaticText;
class RDSKTextCtrl;

// The first-use page (page code 2) of a drive in factory state: a name for
// the drive and one of three security modes; DONE (or BEGIN SETUP) sends the
// first user registration with that name and an empty password, then hands
// over to the main page or to the password set-up page.
class RDSKWelcomePanel : public RDSKPanel {
public:
    static constexpr int kPageId = 2;
    static constexpr int kTitleId = 201;
    static constexpr int kDescriptionId = 202;
    static constexpr int kNameLabelId = 203;
    static constexpr int kNameFieldId = 204;
    static constexpr int kUnderlineId = 205;
    static constexpr int kSecurityLabelId = 206;
    static constexpr int kDoneButtonId = 210;
    static constexpr int kRadioGroupId = 211;
    static constexpr size_t kMaxNameLength = 20;

    // The options of the security-mode group, in order.
    enum SecurityOption { OPTION_SECURITY_OFF = 0, OPTION_PASSWORD = 1, OPTION_FINGERPRINT = 2 };

    RDSKWelcomePanel(wxWindow* parent, RDSKFrameHost* host);
    ~RDSKWelcomePanel() override;

    // Resets the page for the current drive; the frame calls it before it
    // shows the page, and the page after a failed registration.
    void InitControlSts();
    void SetDeviceName(const std::string& commandText);
    void UserRegDone();
    bool CheckUserName();
    void LoadDeviceName();

    RDSKStaticText* GetTitle() const { return m_title; }
    RDSKTextCtrl* GetNameField() const { return m_nameField; }
    RDSKImageButton* GetDoneButton() const { return m_doneButton; }
    RDSKRadioBtnMgr* GetRadioGroup() const { return m_radioGroup; }

private:
    void UserRegistrationResp(wxCommandEvent& event);
    void OnRadioBtnChanged(wxCommandEvent& event);
    void OnDoneBtn(wxCommandEvent& event);
    void OnNameChanged(wxCommandEvent& event);

    // Child windows, destroyed with the page.
    RDSKStaticText* m_title = nullptr;
    RDSKStaticText* m_description = nullptr;
    RDSKStaticText* m_nameLabel = nullptr;
    RDSKStaticText* m_securityLabel = nullptr;
    RDSKTextCtrl* m_nameField = nullptr;
    RDSKImageButton* m_doneButton = nullptr;
    wxStaticBitmap* m_underline = nullptr;
    RDSKRadioBtnMgr* m_radioGroup = nullptr;

    wxDECLARE_EVENT_TABLE();
};
