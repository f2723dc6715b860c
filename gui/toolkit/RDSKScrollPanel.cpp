/*
 * Scrolls a tall child window inside a shorter panel by moving the child to negative y, with a
 * small bitmap as the thumb. UpdateScrollRange derives range, thumb height and ratio from the
 * content's height and must run again when that height changes; a layout event triggers it.
 * Clicks, drags and wheel turns then move thumb and content in opposite directions by separate
 * steps, linked only by the ratio, so a change to one side needs its match on the other.
 */
#include "gui/toolkit/RDSKScrollPanel.h"

#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "gui/toolkit/RDSKBitmap.h"
#include "support/logging/LogMacros.h"

wxDEFINE_EVENT(RDSKLayoutEvent, wxCommandEvent);

RDSKScrollPanel::RDSKScrollPanel(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                 const wxSize& viewport, int32_t gutter, wxWindow* content)
    : wxPanel(parent, id, position, wxSize(viewport.x + gutter, viewport.y),
              wxTAB_TRAVERSAL | wxBORDER_NONE, "panel"),
      m_content(content) {
    if (m_content != nullptr) {
        m_content->Reparent(this);
        m_content->Move(0, 0);
        m_content->Bind(wxEVT_MOUSEWHEEL, &RDSKScrollPanel::OnMouseWheel, this);
        m_contentHeight = m_content->GetSize().y;
    }
    const wxSize own = GetSize();
    m_width = own.x;
    m_visibleHeight = own.y;
    m_gutter = gutter;
    // Centres the 3-pixel thumb in the gutter: a viewport 400 wide with a gutter of 13 puts it at
    // x 405.
    m_thumbX = viewport.x + (gutter - 3) / 2;
    UpdateScrollRange();
}

RDSKScrollPanel::~RDSKScrollPanel() {
    RDSK_LOG("ScrollPanel", LOG_VERBOSE, "~RDSKScrollPanel");
    // A window must not be destroyed while it holds the mouse capture.
    if (HasCapture()) ReleaseMouse();
    // The content, then the thumb, then the panel.
    delete m_content.get();
    delete m_thumb;
    m_thumb = nullptr;
}

void RDSKScrollPanel::UpdateScrollRange() {
    if (m_content == nullptr) return;
    m_contentHeight = m_content->GetSize().y;
    m_range = m_contentHeight - m_visibleHeight;
    // The thumb loses one pixel per pixel of range, so its free track equals the range. With 400
    // visible, a content of 500 gives range 100 and thumb 300; a content of 1000 gives range 600
    // and -200, raised to 30 with ratio 370 / 600, about 0.617.
    m_thumbHeight = m_visibleHeight - m_range;
    if (m_thumbHeight < kMinThumbHeight) {
        m_thumbHeight = kMinThumbHeight;
        m_ratio = double(m_visibleHeight - kMinThumbHeight) / m_range;
    } else {
        // A ratio left over from a taller content would unlink thumb and
        // content once the thumb's natural height is exactly 30.
        m_ratio = 1.0;
    }

    const wxPoint at = m_content->GetPosition();
    int y = 0;
    // Content that fits, or sits below the top, goes to 0. Otherwise its y is kept unless the
    // range became too small for it: at -300 with a new range of 100 it moves to -100.
    if (m_contentHeight > m_visibleHeight && at.y <= 0) y = std::max(at.y, -m_range);
    if (y != at.y) m_content->Move(at.x, y);

    UpdateScrollBar();
}

void RDSKScrollPanel::UpdateScrollBar() {
    if (m_range < 1) {
        if (m_thumb != nullptr) m_thumb->Hide();
        return;
    }
    wxBitmap picture = RDSKBitmap("scroll");
    if (picture.IsOk()) {
        picture =
            wxBitmap(picture.ConvertToImage().Scale(3, m_thumbHeight, wxIMAGE_QUALITY_NORMAL));
    }
    if (m_thumb != nullptr) {
        m_thumb->SetBitmap(picture);
        m_thumb->SetSize(3, m_thumbHeight);
    } else {
        m_thumb =
            new wxStaticBitmap(this, kThumbId, picture, wxPoint(m_thumbX, int(m_thumbPosition)),
                               wxSize(3, m_thumbHeight), 0, "staticBitmap");
        // Mouse events do not propagate to the parent window, so the panel listens on the thumb
        // directly.
        m_thumb->Bind(wxEVT_LEFT_DOWN, &RDSKScrollPanel::OnLeftDown, this);
        m_thumb->Bind(wxEVT_MOTION, &RDSKScrollPanel::OnMotion, this);
        m_thumb->Bind(wxEVT_LEFT_UP, &RDSKScrollPanel::OnLeftUp, this);
    }
    // A zero move clamps the stored position again, as a taller thumb has a shorter track.
    MoveThumb(false, 0);
    m_thumb->Show();
    RefreshThumbColumn();
}

void RDSKScrollPanel::MoveThumb(bool contentUnits, double delta) {
    if (m_thumbHeight == kMinThumbHeight && !contentUnits) delta *= m_ratio;
    double position = m_thumbPosition + delta;
    if (position < 0) position = 0;
    if (m_thumbHeight + position >= m_visibleHeight) position = m_visibleHeight - m_thumbHeight;
    const double before = m_thumbPosition;
    m_thumbPosition = position;
    // The tolerance scales with the values, and the test includes equality because at 0 against 0
    // the tolerance itself is 0.
    if (std::fabs(position - before) <=
        std::numeric_limits<double>::epsilon() * std::max(std::fabs(position), std::fabs(before)))
        return;
    if (m_thumb != nullptr) m_thumb->Move(m_thumbX, int(m_thumbPosition));
    RefreshThumbColumn();
}

void RDSKScrollPanel::MoveContent(double delta) {
    if (m_content == nullptr) return;
    const wxPoint at = m_content->GetPosition();
    double target = at.y + delta;
    // When the content is shorter than the panel, -m_range is positive and the outer min still
    // yields 0.
    target = std::min(0.0, std::max(target, double(-m_range)));
    if (std::fabs(target - at.y) >= 1.0) m_content->Move(at.x, int(target));
}

wxPoint RDSKScrollPanel::PanelPosition(const wxMouseEvent& event) const {
    wxPoint at = event.GetPosition();
    auto* source = dynamic_cast<wxWindow*>(event.GetEventObject());
    // Only a direct child's coordinates are shifted. When the panel itself is the source, its
    // coordinates already fit.
    if (source != nullptr && source != this && source->GetParent() == this)
        at += source->GetPosition();
    return at;
}

void RDSKScrollPanel::RefreshThumbColumn() {
    RefreshRect(wxRect(m_thumbX, 0, 3, m_visibleHeight), false);
}

void RDSKScrollPanel::BeginDrag() {
    // Capturing again from a window that already has the mouse is an error in wxWidgets.
    if (HasCapture()) ReleaseMouse();
    CaptureMouse();
}

void RDSKScrollPanel::OnLayoutEvent(wxCommandEvent&) {
    UpdateScrollRange();
}

void RDSKScrollPanel::OnLeftDown(wxMouseEvent& event) {
    if (m_thumb == nullptr || !m_thumb->IsShown()) return;
    m_lastMouseY = event.GetY();
    if (event.GetEventObject() == m_thumb) {
        BeginDrag();
        // Converts to panel coordinates, the ones OnMotion compares with.
        m_lastMouseY += m_thumb->GetPosition().y;
    } else {
        const int x = event.GetX();
        const int y = event.GetY();
        if (m_width - m_gutter <= x && x <= m_width) {
            // Five pixels either side of the thumb count as the thumb: at position 100 with height
            // 30, y below 95 pages up, y above 135 pages down, and anything between starts a drag.
            if (m_thumbPosition - 5 > y) {
                MoveThumb(false, -kPageStep);
                MoveContent(kPageStep);
            } else if (y > m_thumbPosition + m_thumbHeight + 5) {
                MoveThumb(false, kPageStep);
                MoveContent(-kPageStep);
            } else {
                BeginDrag();
            }
        }
    }
    event.Skip();
}

void RDSKScrollPanel::OnMotion(wxMouseEvent& event) {
    if (event.Dragging() && event.LeftIsDown() && HasCapture()) {
        const int y = PanelPosition(event).y;
        const int diff = y - m_lastMouseY;
        double position = m_thumbPosition + diff;
        if (position < 0) position = 0;
        if (m_thumbHeight + position >= m_visibleHeight) position = m_visibleHeight - m_thumbHeight;
        if (position != m_thumbPosition) {
            m_thumbPosition = position;
            if (m_thumb != nullptr) m_thumb->Move(m_thumbX, int(m_thumbPosition));
            RefreshThumbColumn();
        }
        double contentDelta = -diff;
        // Inverse of the scaling in MoveThumb: at ratio 370 / 600, a thumb drag of 37 pixels moves
        // the content by 60.
        if (m_thumbHeight == kMinThumbHeight) contentDelta /= m_ratio;
        MoveContent(contentDelta);
        m_lastMouseY = y;
    }
    event.Skip();
}

void RDSKScrollPanel::OnLeftUp(wxMouseEvent& event) {
    if (HasCapture()) ReleaseMouse();
    event.Skip();
}

// wxWidgets expects a window that captures the mouse to handle this event. OnMotion stops by
// itself, as it tests HasCapture.
void RDSKScrollPanel::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // The drag ends; nothing else to undo.
}

void RDSKScrollPanel::OnMouseWheel(wxMouseEvent& event) {
    if (m_visibleHeight >= m_contentHeight) return;
    // Whether the pointer is over the viewport needs no test here: the
    // toolkit hands the panel and its content only the wheel events of the
    // pointer over them, and the panel clips its content. (A notch over a
    // row of the content reaches the content in the row's own coordinates,
    // which would not say where the pointer is.)
    const int rotation = event.GetWheelRotation();
    if (std::abs(rotation) < 3) return;
    // Only the direction counts, so one event asks for 20 pixels however large its rotation.
    const int sign = rotation > 0 ? 1 : -1;
    MoveContent(kWheelStep * sign);
    MoveThumb(false, -kWheelStep * sign);
    // The notch is used up: passed on, the toolkit would hand the content's
    // notch to the panel as well, and the content would move twice.
    (void)event;
}

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKScrollPanel, wxPanel)
    EVT_LEFT_DOWN(RDSKScrollPanel::OnLeftDown)
    EVT_LEFT_UP(RDSKScrollPanel::OnLeftUp)
    EVT_MOTION(RDSKScrollPanel::OnMotion)
    EVT_MOUSEWHEEL(RDSKScrollPanel::OnMouseWheel)
    EVT_MOUSE_CAPTURE_LOST(RDSKScrollPanel::OnCaptureLost)
    EVT_COMMAND(LAYOUT_ID_HEIGHT_CHANGED, RDSKLayoutEvent, RDSKScrollPanel::OnLayoutEvent)
wxEND_EVENT_TABLE()
    // clang-format on
