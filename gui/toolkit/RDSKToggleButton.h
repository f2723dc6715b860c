#pragma once

#include <wx/bitmap.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/timer.h>

#include <cstdint>

#include "gui/toolkit/RDSKDrawnButton.h"
#include "gui/toolkit/RDSKImageButton.h"

class RDSKPNGAniCtrl;
class RDSKTextCtrl;

// The window id of a toggle button; it chooses its on and off pictures.
using ToggleImageId = int;

// The two-valued picture button: one picture set for on, one for off. A
// click (not while disabled) flips the value when auto-toggle is set and is
// then queued to the parent. The mouse entering does not change its picture.
class RDSKToggleButton : public RDSKDrawnButton {
public:
    RDSKToggleButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                     const wxSize& size, bool autoToggle);

    bool GetValue() const { return m_value; }
    void SetValue(bool value);
    void SetImage(bool value);
    void DisableToggle();
    void EnableToggle();
    bool IsToggleDisabled() const { return m_disabled; }
    void SetLinkedControls(wxStaticBitmap* underline, RDSKTextCtrl* first, RDSKTextCtrl* second);
    bool GetBitmapObject(wxBitmap& bitmap, bool value, ButtonState state);

private:
    void OnCharHook(wxKeyEvent& event);
    void OnClick(wxCommandEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    void OnKey(wxKeyEvent& event);

    bool m_value = false;
    bool m_disabled = false;
    bool m_autoToggle;
    int16_t m_buttonId;
    wxRect m_rect;
    wxStaticBitmap* m_underline = nullptr;
    RDSKTextCtrl* m_first = nullptr;
    RDSKTextCtrl* m_second = nullptr;
};

// The switch: a panel holding one toggle that, when animated, plays the
// switch animation over it for 750 ms while the toggle is disabled. The
// panel's parent sees every click at once, with the new value set.
class RDSKToggleAnim : public wxPanel {
public:
    static constexpr int kTimerId = 111;

    RDSKToggleAnim(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                   const wxSize& size, bool animated);
    ~RDSKToggleAnim() override;

    bool AcceptsFocusFromKeyboard() const override { return false; }
    RDSKToggleButton* GetToggle() const { return m_toggle; }
    RDSKPNGAniCtrl* GetAnimation() const { return m_animation; }
    bool IsAnimating() const { return m_timer.IsRunning(); }

private:
    void OnToggleClick(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);

    RDSKToggleButton* m_toggle;
    RDSKPNGAniCtrl* m_animation = nullptr;
    wxSize m_size;
    wxTimer m_timer;
    bool m_animated;
};
