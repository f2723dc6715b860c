#pragma once

#include <wx/stattext.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "gui/toolkit/RDSKPresAPI.h"

class RDSKThread_WX;
class RDSKThreadLifeline;

// The label of every page and dialog. It fits itself into a layout box: it
// applies a text style, wraps its text to the box width (keeping the text's
// own line breaks), makes the font one point smaller at a time while the
// wrapped text does not fit, and places itself in the box by a vertical
// alignment (0 top, 1 centre, 2 bottom). Options: a paired text that takes
// turns with it, hint mode (the grey placeholder of a text field), and a
// colour pulse run by a GUI worker. Never reached with Tab.
class RDSKStaticText : public wxStaticText {
public:
    RDSKStaticText(wxWindow* parent, wxWindowID id, const wxString& label, const wxRect& box,
                   long style, int32_t verticalAlignment, TextStyleId textStyle, bool pulseEnabled,
                   bool hintMode);
    ~RDSKStaticText() override;

    bool AcceptsFocusFromKeyboard() const override { return false; }

    void SetText(const wxString& text);
    void UpdateLayout();
    void ApplyStyle();
    // Hides the paired text, if any, and shows this label.
    void ShowText();
    void SetPairedText(RDSKStaticText* paired) { m_paired = paired; }
    // Hint mode: the window a click on the hint gives the focus to (the
    // parent unless set).
    void SetHintOwner(wxWindow* owner) { m_hintOwner = owner; }
    void SetBoxOrigin(const wxPoint& origin);
    // Resizes the label to the text's extent plus 10 x (5 per line).
    wxSize FitSizeToText();
    // Wraps at the text's own breaks and at spaces to the width, measured
    // with the window's font; answers the number of lines.
    static uint16_t WrapText(wxWindow* window, const wxString& text, int width, wxString& out);

    void SetPulseColorSet(int32_t set);
    void StartPulse();
    void StopPulse();
    void UpdatePosition() {}

    const wxString& GetFullText() const { return m_fullText; }
    uint8_t GetLineCount() const { return m_lineCount; }
    const wxRect& GetBox() const { return m_box; }
    bool IsPulsing() const;

    // Entry `index` (0..20) of pulse colour set `set` (1 red, otherwise grey).
    static wxColour PulseColour(int32_t set, int index);
    static constexpr int kPulseSteps = 42;
    static constexpr uint32_t kPulseStepMs = 33;

private:
    // What the pulse worker shares with the label; it outlives the label
    // while a worker that would not stop still runs.
    struct PulseShared {
        std::atomic<bool> stop{false};
        std::atomic<int32_t> colourSet{0};
        // Set before the first run, read by the worker.
        std::shared_ptr<RDSKThreadLifeline> lifeline;
    };

    bool PulseLoop(const std::shared_ptr<PulseShared>& shared);
    void OnEraseBackground(wxEraseEvent& event);
    void OnCaptionLeftUp(wxMouseEvent& event);
    void OnHintEnter(wxMouseEvent& event);
    void OnHintLeftDown(wxMouseEvent& event);
    wxSize MeasureText(const wxString& text);

    wxString m_fullText;
    wxRect m_box;
    RDSKStaticText* m_paired = nullptr;
    wxWindow* m_hintOwner = nullptr;
    int32_t m_verticalAlignment;
    TextStyleId m_textStyle;
    uint8_t m_lineCount = 0;
    bool m_pulseEnabled;
    bool m_hintMode;
    std::unique_ptr<RDSKThread_WX> m_pulseWorker;
    std::shared_ptr<PulseShared> m_pulse;

    wxDECLARE_EVENT_TABLE();
};
