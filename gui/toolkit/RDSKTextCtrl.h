#pragma once

#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <cstdint>
#include <memory>

#include "gui/toolkit/RDSKStaticText.h"

// The single-line input field: borderless, with a grey hint inside it while
// it is empty, an underline picture that follows the focus, optional key
// filtering (the password characters), a cut of the value to a length just
// after each change, an optional limit in UTF-8 bytes, and Tab and Enter
// that move the focus or click a chosen button. Every text change is passed
// on to the parent page. Main thread only.
class RDSKTextCtrl : public wxTextCtrl {
public:
    static constexpr int kFocusTimerId = 21;
    static constexpr int kCutTimerId = 22;

    RDSKTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& position,
                 const wxSize& size, const wxString& hint, bool allowAnyKey, long style);
    ~RDSKTextCtrl() override;

    // Shows or hides the hint for the new value, then sets it without a text event.
    void ChangeValue(const wxString& value) override;
    // Above 1000 also sets the cut length to length - 1000.
    void SetMaxLength(unsigned long length) override;
    // Showing or hiding the field takes its hint along.
    bool Show(bool show = true) override;

    void SetNextFocus(wxWindow* window) { m_nextFocus = window; }
    void SetEnterTarget(wxWindow* window) { m_enterTarget = window; }
    void SetUnderline(wxStaticBitmap* underline);
    // Maximum length of the value in UTF-8 bytes; -1: none.
    void SetInputLimit(int32_t bytes) { m_inputLimit = bytes; }
    void ShowWithUnderline();
    void HideWithUnderline();
    void UpdateHint(const wxString& text);
    void HideHintWhenEmpty();
    // Copy, cut and paste have no effect from now on.
    void DisableClipboard();

    // Whether the key filter lets a key through (wxWidgets key code and the
    // Unicode character it carries).
    static bool KeyPassesFilter(int keyCode, wxChar unicodeKey);

    uint64_t GetCutLength() const { return m_cutLength; }
    RDSKStaticText* GetHintLabel() const { return m_hintLabel.get(); }

private:
    void OnKeyFilter(wxKeyEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnTextChanged(wxCommandEvent& event);
    void OnFocusGained(wxFocusEvent& event);
    void OnFocusLost(wxFocusEvent& event);
    void OnEnter(wxCommandEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnFocusTimer(wxTimerEvent& event);
    void OnCutTimer(wxTimerEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void AfterChange();
    // Shows the hint (only while the field is shown) or hides it.
    void ShowHint(bool show);
    void EnforceInputLimit();
    void SetUnderlinePicture(const char* name);

    std::unique_ptr<wxTimer> m_focusTimer;
    std::unique_ptr<wxTimer> m_cutTimer;
    wxFont* m_font = nullptr;
    wxString m_hint;
    bool m_allowAnyKey;
    wxWindow* m_nextFocus = nullptr;
    wxWindow* m_enterTarget = nullptr;
    wxWeakRef<RDSKStaticText> m_hintLabel;
    wxStaticBitmap* m_underline = nullptr;
    uint64_t m_cutLength = 20;
    int32_t m_inputLimit = -1;

    wxDECLARE_EVENT_TABLE();
};
