#include "gui/toolkit/RDSKStaticText.h"

#include <wx/dcclient.h>
#include <wx/textwrapper.h>

#include <algorithm>

#include "gui/toolkit/RDSKThread_WX.h"
#include "gui/toolkit/RDSKToolkitEvents.h"
#include "support/clock/Sleeper.h"

namespace {

const unsigned char kGreyPulse[21][3] = {
    {255, 255, 255}, {247, 247, 247}, {238, 239, 239}, {229, 230, 230}, {221, 222, 222},
    {213, 214, 214}, {205, 205, 206}, {196, 197, 198}, {187, 188, 189}, {179, 180, 181},
    {171, 172, 173}, {162, 164, 165}, {154, 156, 157}, {145, 147, 149}, {137, 139, 141},
    {128, 131, 133}, {120, 123, 125}, {112, 115, 117}, {103, 106, 108}, {94, 98, 100},
    {86, 89, 92},
};
const unsigned char kRedPulse[21][3] = {
    {255, 102, 102}, {253, 101, 101}, {248, 100, 100}, {244, 99, 99}, {238, 98, 98}, {232, 96, 96},
    {225, 94, 95},   {217, 92, 93},   {209, 90, 91},   {200, 88, 89}, {192, 86, 87}, {183, 84, 85},
    {175, 81, 83},   {166, 79, 81},   {158, 77, 79},   {152, 76, 77}, {145, 74, 75}, {139, 72, 74},
    {135, 71, 73},   {131, 70, 72},   {128, 70, 71},
};

// Collects the lines of wxTextWrapper: a line feed between lines, and the
// number of lines.
class HardBreakWrapper : public wxTextWrapper {
public:
    HardBreakWrapper(wxWindow* window, const wxString& text, int width) {
        Wrap(window, text, width);
    }
    const wxString& Text() const { return m_text; }
    uint16_t LineCount() const { return m_lineCount; }

protected:
    void OnOutputLine(const wxString& line) override { m_text += line; }
    void OnNewLine() override {
        m_text += '\n';
        ++m_lineCount;
    }

private:
    wxString m_text;
    uint16_t m_lineCount = 1;
};

// Pixels by which a line's measure as a whole may fall short of the widest
// character edge the wrapper measures (each is rounded on its own).
constexpr int kWrapMeasureSlack = 2;

}  // namespace

RDSKStaticText::RDSKStaticText(wxWindow* parent, wxWindowID id, const wxString& label,
                               const wxRect& box, long style, int32_t verticalAlignment,
                               TextStyleId textStyle, bool pulseEnabled, bool hintMode)
    // The label's size is set by UpdateLayout, after every change of text or
    // font: the toolkit's own fitting at each change would only be replaced.
    : wxStaticText(parent, id, label, box.GetPosition(), box.GetSize(),
                   style | wxST_NO_AUTORESIZE, "staticText"),
      m_fullText(label),
      m_box(box),
      m_verticalAlignment(verticalAlignment),
      m_textStyle(textStyle),
      m_pulseEnabled(pulseEnabled),
      m_hintMode(hintMode),
      m_pulse(std::make_shared<PulseShared>()) {
    // The label is plain text: "&" is shown, not taken as a mnemonic.
    SetLabelText(label);
    if (id >= 212 && id <= 214) Bind(wxEVT_LEFT_UP, &RDSKStaticText::OnCaptionLeftUp, this);
    if (m_hintMode) {
        Bind(wxEVT_ENTER_WINDOW, &RDSKStaticText::OnHintEnter, this);
        Bind(wxEVT_LEFT_DOWN, &RDSKStaticText::OnHintLeftDown, this);
    } else if (pulseEnabled) {
        std::shared_ptr<PulseShared> shared = m_pulse;
        m_pulseWorker =
            std::make_unique<RDSKThread_WX>([this, shared] { return PulseLoop(shared); }, nullptr);
        m_pulseWorker->SetParam(1, 0, false);
        m_pulse->lifeline = m_pulseWorker->Lifeline();
    }
    UpdateLayout();
}

RDSKStaticText::~RDSKStaticText() {
    // The worker is stopped and awaited (or cut off from this label) before
    // the members go.
    m_pulse->stop.store(true);
    m_pulseWorker.reset();
}

void RDSKStaticText::SetText(const wxString& text) {
    m_fullText = text;
    SetLabelText(text);
    UpdateLayout();
}

void RDSKStaticText::ApplyStyle() {
    const RDSKPresAPI::StaticTextStyle style =
        RDSKPresAPI::StaticTextStyleFor(m_textStyle, GlobalPresAPI.language);
    if (!style.known) return;
    if (style.hasBackground) SetBackgroundColour(style.background);
    if (style.hasForeground) SetForegroundColour(style.foreground);
    if (style.slot >= 0 && GlobalPresAPI.fonts[style.slot] != nullptr)
        SetFont(*GlobalPresAPI.fonts[style.slot]);
}

wxSize RDSKStaticText::MeasureText(const wxString& text) {
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    wxCoord width = 0;
    wxCoord height = 0;
    dc.GetMultiLineTextExtent(text, &width, &height);
    return wxSize(width, height);
}

void RDSKStaticText::UpdateLayout() {
    ApplyStyle();
    wxFont font = GetFont();
    int size = RDSKPresAPI::NominalPointSize(font);
    wxSize extent;
    bool fitted = false;
    for (;;) {
        wxString wrapped;
        m_lineCount = static_cast<uint8_t>(WrapText(this, m_fullText, m_box.width, wrapped));
        extent = MeasureText(wrapped);
        if (GetId() == 35 || (extent.x <= m_box.width && extent.y <= m_box.height)) {
            m_fullText = wrapped;
            SetLabelText(wrapped);
            fitted = true;
            break;
        }
        // Sizes go down to 5; a text that does not fit even then ends at 4
        // points with the label as it was.
        const bool again = size > 5;
        --size;
        RDSKPresAPI::SetNominalPointSize(font, size);
        SetFont(font);
        if (!again) break;
    }

    // The control takes the size of its label in the final font (the
    // native label reports its new size only later).
    // (The label is the text just measured when it fitted.)
    SetSize(fitted ? extent : MeasureText(GetLabelText()));

    int y = m_box.y;
    if (m_verticalAlignment == 1) {
        y = m_box.y + (m_box.height - extent.y) / 2;
        if (GlobalPresAPI.language != RDSK_LANG_JAPANESE) y -= 3;
    } else if (m_verticalAlignment == 2) {
        y = m_box.y + m_box.height - extent.y;
    }
    if (y + extent.y > m_box.y + m_box.height) y = m_box.y + m_box.height - extent.y - 1;
    // The control is as wide as its text: a right-aligned or centred text
    // keeps its place in the box by moving the control.
    int x = m_box.x;
    if (HasFlag(wxALIGN_RIGHT)) {
        x = m_box.x + m_box.width - GetSize().x;
    } else if (HasFlag(wxALIGN_CENTER_HORIZONTAL)) {
        x = m_box.x + (m_box.width - GetSize().x) / 2;
    }
    Move(x, y);
    // The size a layout asks for follows the final label and font.
    InvalidateBestSize();
    Refresh(true);
}

uint16_t RDSKStaticText::WrapText(wxWindow* window, const wxString& text, int width,
                                  wxString& out) {
    // Most labels fit their box as they are: a line that is narrower than
    // the width by more than the rounding of the wrapper's measure (which
    // places every character) cannot be broken, so one measure of each line
    // answers for them.
    if (width >= 0) {
        const wxClientDC dc(window);
        const wxArrayString lines = wxSplit(text, '\n', '\0');
        bool fit = true;
        for (const wxString& line : lines) {
            if (!line.empty() && dc.GetTextExtent(line).GetWidth() + kWrapMeasureSlack >= width) {
                fit = false;
                break;
            }
        }
        if (fit) {
            out = text;
            return static_cast<uint16_t>(std::max<size_t>(1, lines.size()));
        }
    }
    HardBreakWrapper wrapper(window, text, width);
    out = wrapper.Text();
    return wrapper.LineCount();
}

void RDSKStaticText::ShowText() {
    if (m_paired != nullptr) m_paired->Hide();
    Show();
}

void RDSKStaticText::SetBoxOrigin(const wxPoint& origin) {
    m_box.x = origin.x;
    m_box.y = origin.y;
}

wxSize RDSKStaticText::FitSizeToText() {
    const wxSize extent = MeasureText(m_fullText);
    const wxSize size(extent.x + 10, extent.y + 5 * m_lineCount);
    SetSize(size);
    return size;
}

wxColour RDSKStaticText::PulseColour(int32_t set, int index) {
    const unsigned char* rgb = set == 1 ? kRedPulse[index] : kGreyPulse[index];
    return wxColour(rgb[0], rgb[1], rgb[2], 255);
}

void RDSKStaticText::SetPulseColorSet(int32_t set) {
    m_pulse->colourSet.store(set);
}

void RDSKStaticText::StartPulse() {
    if (!m_pulseEnabled) return;
    m_pulse->stop.store(false);
    if (m_pulseWorker != nullptr && !m_pulseWorker->IsRunning()) m_pulseWorker->Run();
}

void RDSKStaticText::StopPulse() {
    m_pulse->stop.store(true);
}

bool RDSKStaticText::IsPulsing() const {
    return m_pulseWorker != nullptr && m_pulseWorker->IsRunning();
}

// On the worker: each step hands its colour to the main thread and asks the
// parent for a repaint, while the label is still there. A call still queued
// when the label goes finds the label gone and does nothing.
bool RDSKStaticText::PulseLoop(const std::shared_ptr<PulseShared>& shared) {
    RDSKThreadLifeline& lifeline = *shared->lifeline;
    for (;;) {
        for (int i = 0; i < kPulseSteps; ++i) {
            if (shared->stop.load()) return true;
            // Only plain numbers cross to the main thread: wxWidgets' colour
            // objects share their data without atomic counts.
            const int32_t set = shared->colourSet.load();
            const int entry = i < 21 ? i : 41 - i;
            const bool alive = lifeline.IfOwnerAlive([this, set, entry, &shared] {
                wxWindow* parent = GetParent();
                if (parent == nullptr) return;
                // The colour goes through the parent's queue, ahead of the
                // repaint request, and is applied only while the label lives.
                std::shared_ptr<RDSKThreadLifeline> keep = shared->lifeline;
                parent->CallAfter([keep, this, set, entry] {
                    keep->IfOwnerAlive(
                        [this, set, entry] { SetForegroundColour(PulseColour(set, entry)); });
                });
                parent->GetEventHandler()->QueueEvent(
                    new wxCommandEvent(RDSKRefreshEvent, REFRESH_ID_PULSE));
            });
            if (!alive) return true;
            SleepMs(kPulseStepMs);
        }
    }
}

void RDSKStaticText::OnEraseBackground(wxEraseEvent&) {}

void RDSKStaticText::OnCaptionLeftUp(wxMouseEvent& event) {
    if (GetParent() != nullptr) GetParent()->GetEventHandler()->QueueEvent(event.Clone());
}

void RDSKStaticText::OnHintEnter(wxMouseEvent& event) {
    SetCursor(wxCursor(wxCURSOR_IBEAM));
    event.Skip();
}

void RDSKStaticText::OnHintLeftDown(wxMouseEvent& event) {
    Hide();
    wxWindow* owner = m_hintOwner != nullptr ? m_hintOwner : GetParent();
    if (owner != nullptr) owner->SetFocus();
    event.Skip();
}

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKStaticText, wxStaticText)
    EVT_ERASE_BACKGROUND(RDSKStaticText::OnEraseBackground)
wxEND_EVENT_TABLE()
    // clang-format on
