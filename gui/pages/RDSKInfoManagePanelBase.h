#pragma once

#include <wx/statbmp.h>

#include <cstdint>

#include "gui/toolkit/RDSKPanel.h"

class RDSKImageButton;
class RDSKSecureTextField;
class RDSKStaticText;
class RDSKTextCtrl;

// The common base of the four information pages (password set-up,
// validation and change, name change): the shared controls, the SAVE and
// CANCEL flow, the password and name rules, the one security command
// (CMD_SECURITY with the page's mode) and the handling of its answer. A
// derived page chooses which controls it shows, where, and where it goes.
//
// Passwords never live in members of the page: SAVE reads them from the
// fields into locals that are wiped once the command has gone, and the
// fields are cleared whenever the page is hidden or destroyed.
class RDSKInfoManagePanelBase : public RDSKPanel {
public:
    static constexpr int kTitleId = 600;
    static constexpr int kNameEntryId = 603;
    static constexpr int kNameUnderlineId = 604;
    static constexpr int kCurrentPasswordId = 605;
    static constexpr int kNewPasswordId = 606;
    static constexpr int kConfirmPasswordId = 607;
    static constexpr int kNoticeId = 608;
    static constexpr int kCancelId = 609;
    static constexpr int kSaveId = 610;
    // Where the pages' failure and success texts pop up.
    static constexpr int kPopupYOffset = 459;

    RDSKInfoManagePanelBase(wxWindow* parent, RDSKFrameHost* host, wxWindowID id,
                            const wxPoint& pos, const wxSize& size);
    ~RDSKInfoManagePanelBase() override;

    // Places and shows the controls for the page's mode.
    virtual void InitControlSts() = 0;
    // Switches to the wizard form (switch text "IndicatorNeeded").
    virtual void ShowStepIndicator() = 0;

    // Hiding the page clears every password field.
    bool Show(bool show = true) override;

    // The NOTICE text, with the fingerprint advice on a drive with a sensor.
    void SetNoticeText();

    int32_t GetInfoPageMode() const { return m_infoPageMode; }

    RDSKStaticText* GetTitle() const { return m_title; }
    RDSKTextCtrl* GetNameEntry() const { return m_nameEntry; }
    wxStaticBitmap* GetNameUnderline() const { return m_nameUnderline; }
    RDSKSecureTextField* GetCurrentPasswordField() const { return m_currentPassword; }
    RDSKSecureTextField* GetNewPasswordField() const { return m_newPassword; }
    RDSKSecureTextField* GetConfirmPasswordField() const { return m_confirmPassword; }
    RDSKStaticText* GetNotice() const { return m_notice; }
    RDSKImageButton* GetCancelButton() const { return m_cancelButton; }
    RDSKImageButton* GetSaveButton() const { return m_saveButton; }
    wxStaticBitmap* GetStepIndicator() const { return m_stepIndicator; }

    // Handlers of the shared event table; derived tables name them too.
    void OnSaveResponseHandler(wxCommandEvent& event);
    void OnCancelBtn(wxCommandEvent& event);
    void OnSaveButtonClicked(wxCommandEvent& event);
    void OnInputChanged(wxCommandEvent& event);

protected:
    // Re-evaluates whether SAVE may be clicked.
    void UpdateSaveButton();
    // A further condition of a derived page for SAVE (always true here).
    virtual bool IsReadyToSave() { return true; }
    // The "Password" of the command: the current-password field's value.
    virtual wxString PasswordForCommand();
    // True = go on; a refusal shows its text and answers false.
    bool CheckPasswordRules(const wxString& userName, const wxString& password,
                            const wxString& newPassword);
    // Moves a text to a new origin of its layout box.
    static void MoveText(RDSKStaticText* text, const wxPoint& origin);
    // Wipes and empties the three password fields.
    void ClearSecureFields();
    void ShowPopup(const wxString& text);

    int32_t m_infoPageMode = 0x40;
    RDSKStaticText* m_title = nullptr;
    RDSKTextCtrl* m_nameEntry = nullptr;
    wxStaticBitmap* m_nameUnderline = nullptr;
    RDSKSecureTextField* m_currentPassword = nullptr;
    RDSKSecureTextField* m_newPassword = nullptr;
    RDSKSecureTextField* m_confirmPassword = nullptr;
    RDSKStaticText* m_notice = nullptr;
    RDSKImageButton* m_cancelButton = nullptr;
    RDSKImageButton* m_saveButton = nullptr;
    wxStaticBitmap* m_stepIndicator = nullptr;

private:
    void CreateControls();

    wxDECLARE_EVENT_TABLE();
};
