#pragma once

#include <wx/bitmap.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <cstdint>
#include <memory>
#include <vector>

// A child window that plays the numbered pictures NAME_00000 ... of an
// animation on a GUI timer: looping, once, or held at a progress percentage.
// Created hidden and stopped; main thread only. The frames' files are found
// (and missing ones reported) when the control is made or LoadFrames runs;
// they are decoded when the animation is first started, painted or asked
// about its frames, so a page that is never shown decodes none of them.
class RDSKPNGAniCtrl : public wxPanel {
public:
    static constexpr int kTimerId = 17;

    RDSKPNGAniCtrl(wxWindow* parent, wxWindowID id, const wxString& name, int frameCount,
                   const wxPoint& position, const wxSize& size, const wxPoint& drawOffset);
    ~RDSKPNGAniCtrl() override;

    // Runs the timer at the interval and shows the control; keeps the
    // current frame and any stop frame.
    void Start(int intervalMs, bool loop);
    // Back to frame 0 without a stop frame; timer stopped, control hidden.
    void Stop();
    // Holds the animation at percent x frames / 100 (it runs one frame past
    // it). Refuses values outside 1..100.
    bool SetProgress(int percent);
    // Stops, hides and replaces the frames by those of another animation.
    void LoadFrames(const wxString& name, int frameCount);

    size_t GetFrameCount() const { return Frames().size(); }
    uint16_t GetCurrentFrame() const { return m_currentFrame; }
    int32_t GetStopFrame() const { return m_stopFrame; }
    bool IsTimerRunning() const { return m_timer->IsRunning(); }
    const wxBitmap& GetFrame(size_t index) const { return Frames().at(index); }
    bool AreFramesDecoded() const { return m_framesDecoded; }

private:
    void FindFrameFiles(const wxString& name, uint16_t frameCount);
    // The decoded frames; decodes them at the first call.
    const std::vector<wxBitmap>& Frames() const;
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    void OnKeyDown(wxKeyEvent& event);

    wxString m_name;
    std::vector<wxString> m_frameFiles;  // the frames' files that exist, in frame order
    mutable std::vector<wxBitmap> m_frames;
    mutable bool m_framesDecoded = false;
    uint16_t m_currentFrame = 0;
    int32_t m_stopFrame = -1;
    std::unique_ptr<wxTimer> m_timer;
    bool m_loop = true;
    wxPoint m_drawOffset;

    wxDECLARE_EVENT_TABLE();
};
