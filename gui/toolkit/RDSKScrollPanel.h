#pragma once

#include <wx/event.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/weakref.h>

#include <cstdint>

// The layout event of the window system's own containers, queued to the
// parent's event handler: id 0, the sender's height changed (an expandable
// row or list); id 1, a radio group's selection changed (the integer holds
// the line's index).
wxDECLARE_EVENT(RDSKLayoutEvent, wxCommandEvent);

enum RDSKLayoutId : int {
    LAYOUT_ID_HEIGHT_CHANGED = 0,
    LAYOUT_ID_RADIO_SELECTED = 1,
};

// A fixed viewport onto a taller content window, scrolled vertically with a
// thin thumb picture ("scroll", 3 pixels wide) in a gutter right of the
// content instead of a native scroll bar: drag the thumb, click above or
// below it in the gutter (one step of 60 pixels), or turn the mouse wheel
// over the content (20 pixels a notch). The content is a child window that
// is moved up (negative y). While the thumb has its natural height
// (viewport - range) thumb and content move pixel for pixel; below 30 pixels
// the thumb stays 30 high and thumb movement = content movement x ratio.
// The panel owns the content. Main thread only.
class RDSKScrollPanel : public wxPanel {
public:
    static constexpr int kThumbId = 929;
    static constexpr int kMinThumbHeight = 30;
    static constexpr int kPageStep = 60;
    static constexpr int kWheelStep = 20;

    // `viewport` is (content width, visible height); the panel is as wide
    // as the content plus the gutter.
    RDSKScrollPanel(wxWindow* parent, wxWindowID id, const wxPoint& position,
                    const wxSize& viewport, int32_t gutter, wxWindow* content);
    ~RDSKScrollPanel() override;

    // Takes the content's present height: new range, thumb height and
    // ratio, the content brought back into range, the thumb resized.
    void UpdateScrollRange();
    void UpdateScrollBar();
    // Moves the thumb by delta (content pixels, times the ratio while the
    // thumb is raised to 30, unless `contentUnits`), clamped to the track.
    void MoveThumb(bool contentUnits, double delta);

    wxWindow* GetContent() const { return m_content; }
    // Null until the first range update that finds something to scroll.
    wxStaticBitmap* GetThumb() const { return m_thumb; }
    int32_t GetRange() const { return m_range; }
    int32_t GetThumbHeight() const { return m_thumbHeight; }
    double GetThumbPosition() const { return m_thumbPosition; }
    double GetRatio() const { return m_ratio; }
    int32_t GetThumbX() const { return m_thumbX; }

private:
    void OnLayoutEvent(wxCommandEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    // Moves the content by delta, clamped to -range .. 0, when that changes
    // its y by at least one whole pixel.
    void MoveContent(double delta);
    // The event's mouse position in panel coordinates (events of the thumb
    // carry their own).
    wxPoint PanelPosition(const wxMouseEvent& event) const;
    void BeginDrag();
    void RefreshThumbColumn();

    // Owned; a weak reference, so that a content destroyed by its user is
    // not deleted a second time.
    wxWeakRef<wxWindow> m_content;
    wxStaticBitmap* m_thumb = nullptr;
    int32_t m_width = 0;
    int32_t m_visibleHeight = 0;
    int32_t m_contentHeight = 0;
    int32_t m_range = 0;
    int32_t m_thumbHeight = 0;
    int32_t m_thumbX = 0;
    double m_thumbPosition = 0.0;
    int32_t m_lastMouseY = 0;
    int32_t m_gutter = 0;
    double m_ratio = 1.0;

    wxDECLARE_EVENT_TABLE();
};
