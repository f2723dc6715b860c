#pragma once

#include <wx/panel.h>
#include <wx/statbmp.h>

#include <functional>
#include <memory>

#include "gui/toolkit/RDSKThread_WX.h"

class RDSKPNGAniCtrl;
class RDSKSecureTextCtrl;
class RDSKTextCtrl;
class RDSKToggleButton;

// 0 entry, 1 confirmation (valid only when it repeats its partner).
enum SecureFieldMode : int { SECURE_FIELD_ENTRY = 0, SECURE_FIELD_CONFIRM = 1 };
// 0 none, 1 valid, 2 invalid.
enum SecureFieldIndicatorState : int {
    INDICATOR_NONE = 0,
    INDICATOR_VALID = 1,
    INDICATOR_INVALID = 2,
};

// The password entry: a masked and a plain text control for the same value
// (one visible), the eye toggle between them, an underline and a validity
// indicator. The stored value is wiped when cleared, hidden and destroyed.
class RDSKSecureTextField : public wxPanel {
public:
    static constexpr int EyeToggleId = 27;
    static constexpr int kMaxLength = 16;

    RDSKSecureTextField(wxWindow* parent, wxWindowID id, const wxString& label,
                        const wxPoint& position, const wxSize& size, const wxString& hint,
                        SecureFieldMode mode);
    ~RDSKSecureTextField() override;

    void Clear();
    void EnableInput();
    void DisableInput(bool freeze);
    void ShowDummyPassword();
    void SetValue(const wxString& text);
    void SetNextFocus(wxWindow* window);
    void SetEnterTarget(wxWindow* window);
    void SetPartnerField(RDSKSecureTextField* partner) { m_partner = partner; }
    void Shake();
    void SetIndicatorState(SecureFieldIndicatorState state);
    void ShowMasked();
    void ShowPlain();

    void SetFocus() override;
    void SetId(wxWindowID id) override;
    bool Show(bool show = true) override;

    const wxString& GetStoredValue() const { return m_value; }
    bool IsValid() const { return m_valid; }
    bool IsShaking() { return m_shake->IsRunning(); }
    bool IsPlainVisible() const { return m_visible == 0; }
    RDSKTextCtrl* GetPlainControl() const { return m_plain; }
    RDSKTextCtrl* GetMaskedControl() const;
    RDSKTextCtrl* GetVisibleControl() const;
    RDSKToggleButton* GetEyeToggle() const { return m_eye; }
    RDSKPNGAniCtrl* GetIndicator() const { return m_indicator; }
    wxStaticBitmap* GetUnderline() const { return m_underline; }
    // The animation the indicator played last ("" before any).
    const wxString& GetIndicatorAnimation() const { return m_indicatorAnimation; }
    int GetShakeMoves() const { return m_shakeMoves; }

private:
    void OnText(wxCommandEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    void OnEyeToggle(wxCommandEvent& event);
    void PlayIndicator();
    bool ShakeStep(const std::shared_ptr<RDSKThreadLifeline>& lifeline);
    void SetUnderlinePicture(const char* name);
    void WipeStoredValue();
    // Runs the window operation on the main thread while the field lives.
    bool PostToField(const std::shared_ptr<RDSKThreadLifeline>& lifeline,
                     std::function<void()> operation);

    SecureFieldMode m_mode;
    RDSKSecureTextField* m_partner = nullptr;
    int m_visible = 1;
    RDSKTextCtrl* m_plain = nullptr;
    RDSKSecureTextCtrl* m_masked = nullptr;
    wxStaticBitmap* m_underline = nullptr;
    RDSKToggleButton* m_eye = nullptr;
    RDSKPNGAniCtrl* m_indicator = nullptr;
    wxWindow* m_nextFocus = nullptr;
    wxString m_value;
    bool m_valid = false;
    SecureFieldIndicatorState m_current = INDICATOR_NONE;
    SecureFieldIndicatorState m_previous = INDICATOR_NONE;
    wxString m_indicatorAnimation;
    bool m_inText = false;
    int m_shakeMoves = 0;
    std::unique_ptr<RDSKThread_WX> m_shake;

    wxDECLARE_EVENT_TABLE();
};
