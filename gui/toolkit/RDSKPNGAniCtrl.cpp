/*
 * Finds an animation's picture files up front, decodes them on first need and steps through them
 * on a timer. The lookup fills a file list; the first start, paint or frame query turns it into
 * bitmaps, leaving out what is missing or damaged. A timer tick advances the current frame and
 * asks for a repaint, and painting draws whichever frame is current, so the two handlers meet only
 * in that index.
 */
#include "gui/toolkit/RDSKPNGAniCtrl.h"

#include <wx/dcclient.h>
#include <wx/filename.h>

#include "gui/toolkit/RDSKBitmap.h"

RDSKPNGAniCtrl::RDSKPNGAniCtrl(wxWindow* parent, wxWindowID id, const wxString& name,
                               int frameCount, const wxPoint& position, const wxSize& size,
                               const wxPoint& drawOffset)
    : wxPanel(parent, id, position, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_drawOffset(drawOffset) {
    Hide();
    SetBackgroundColour(wxColour(0, 0, 0, 0));
    m_timer = std::make_unique<wxTimer>(this, kTimerId);
    FindFrameFiles(name, static_cast<uint16_t>(frameCount));
}

RDSKPNGAniCtrl::~RDSKPNGAniCtrl() {
    Hide();
    m_timer->Stop();
}

void RDSKPNGAniCtrl::FindFrameFiles(const wxString& name, uint16_t frameCount) {
    // Frames that are missing are left out; the animation is reported once,
    // naming its first missing frame, however many are missing.
    m_name = name;
    m_frameFiles.clear();
    m_frames.clear();
    m_framesDecoded = false;
    wxString firstMissing;
    unsigned missing = 0;
    for (unsigned i = 0; i < frameCount; ++i) {
        const wxString frameName = wxString::Format("%s_%05d", name, i);
        const wxString file = RDSKBitmap::FindFile(frameName);
        if (!file.empty()) {
            m_frameFiles.push_back(file);
        } else {
            if (missing == 0) firstMissing = frameName + ".png";
            ++missing;
        }
    }
    if (missing == 1) ReportMissingResource(name, firstMissing);
    if (missing > 1)
        ReportMissingResource(name, wxString::Format("%s (%u of %u frames of \"%s\")", firstMissing,
                                                     missing, unsigned(frameCount), name));
}

const std::vector<wxBitmap>& RDSKPNGAniCtrl::Frames() const {
    if (m_framesDecoded) return m_frames;
    // Set before the loop, so damaged files are tried and reported once per set, not at every
    // paint; FindFrameFiles clears it for a new set.
    m_framesDecoded = true;
    // A frame whose file does not decode is left out like a missing one.
    wxString firstDamaged;
    for (const wxString& file : m_frameFiles) {
        wxBitmap frame = RDSKBitmap::DecodeFile(file);
        if (frame.IsOk())
            m_frames.push_back(frame);
        else if (firstDamaged.empty())
            firstDamaged = wxFileName(file).GetFullName();
    }
    if (!firstDamaged.empty()) ReportMissingResource(m_name, firstDamaged);
    return m_frames;
}

void RDSKPNGAniCtrl::Start(int intervalMs, bool loop) {
    Frames();
    m_loop = loop;
    m_timer->Start(intervalMs, wxTIMER_CONTINUOUS);
    Show();
}

void RDSKPNGAniCtrl::Stop() {
    m_currentFrame = 0;
    m_stopFrame = -1;
    m_timer->Stop();
    Hide();
}

bool RDSKPNGAniCtrl::SetProgress(int percent) {
    if (percent < 1 || percent > 100) return false;
    // Integer division rounds down: 50 percent of 45 decoded frames gives 2250 / 100 = 22. OnTimer
    // then still steps from 22 to 23 and holds there.
    m_stopFrame = static_cast<int32_t>(percent * static_cast<int>(Frames().size()) / 100);
    return true;
}

void RDSKPNGAniCtrl::LoadFrames(const wxString& name, int frameCount) {
    m_currentFrame = 0;
    // A stop frame computed from the old set's size means nothing for the new one.
    m_stopFrame = -1;
    m_timer->Stop();
    Hide();
    FindFrameFiles(name, static_cast<uint16_t>(frameCount));
}

void RDSKPNGAniCtrl::OnPaint(wxPaintEvent& event) {
    wxPaintDC dc(this);
    const std::vector<wxBitmap>& frames = Frames();
    if (m_currentFrame < frames.size()) {
        dc.DrawBitmap(frames[m_currentFrame], m_drawOffset, true);
    } else {
        event.Skip();
    }
}

// Left empty so that no background fill comes between two frames.
void RDSKPNGAniCtrl::OnEraseBackground(wxEraseEvent&) {}

void RDSKPNGAniCtrl::OnTimer(wxTimerEvent&) {
    // The timer keeps running while the frame is held, so a later, higher percentage moves the
    // animation on; a lower one does not take it back.
    if (m_stopFrame != -1 && m_stopFrame < static_cast<int32_t>(m_currentFrame)) return;
    const std::vector<wxBitmap>& frames = Frames();
    ++m_currentFrame;
    if (m_currentFrame < frames.size()) {
        Refresh(false);
    } else if (m_loop) {
        m_currentFrame = 0;
        Refresh(false);
    } else {
        // A single run ends resting on the last frame, still shown; without frames the index stays
        // 0 and OnPaint draws nothing.
        m_currentFrame = frames.empty() ? 0 : static_cast<uint16_t>(frames.size() - 1);
        m_timer->Stop();
    }
}

void RDSKPNGAniCtrl::OnSetFocus(wxFocusEvent& event) {
    // The parent gets a queued copy, handled after this handler returns; the queue owns the clone.
    event.SetId(2);
    if (GetParent() != nullptr) GetParent()->GetEventHandler()->QueueEvent(event.Clone());
}

void RDSKPNGAniCtrl::OnKeyUp(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_TAB && GetParent() != nullptr)
        GetParent()->GetEventHandler()->QueueEvent(event.Clone());
}

// Not skipped, so wxWidgets makes no character event of the press.
void RDSKPNGAniCtrl::OnKeyDown(wxKeyEvent&) {}

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKPNGAniCtrl, wxPanel)
    EVT_PAINT(RDSKPNGAniCtrl::OnPaint)
    EVT_ERASE_BACKGROUND(RDSKPNGAniCtrl::OnEraseBackground)
    EVT_TIMER(RDSKPNGAniCtrl::kTimerId, RDSKPNGAniCtrl::OnTimer)
    EVT_SET_FOCUS(RDSKPNGAniCtrl::OnSetFocus)
    EVT_KEY_UP(RDSKPNGAniCtrl::OnKeyUp)
    EVT_KEY_DOWN(RDSKPNGAniCtrl::OnKeyDown)
wxEND_EVENT_TABLE()
// clang-format on
