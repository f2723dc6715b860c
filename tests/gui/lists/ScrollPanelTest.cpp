#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/panel.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "gui/toolkit/RDSKScrollPanel.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::TestFrame;

namespace {

// One notch of the real wheel where the pointer is (X buttons 4 up and 5
// down), through the X test extension, as wxUIActionSimulator has no wheel.
// The libraries are the ones the toolkit already loads.
bool RealWheelNotch(bool towardsEnd) {
    using OpenDisplay = void* (*)(const char*);
    using DisplayCall = int (*)(void*);
    using FakeButton = int (*)(void*, unsigned, int, unsigned long);
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (x11 == nullptr || xtst == nullptr) return false;
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto flush = reinterpret_cast<DisplayCall>(dlsym(x11, "XFlush"));
    auto close = reinterpret_cast<DisplayCall>(dlsym(x11, "XCloseDisplay"));
    auto fake = reinterpret_cast<FakeButton>(dlsym(xtst, "XTestFakeButtonEvent"));
    if (!open || !flush || !close || !fake) return false;
    void* display = open(nullptr);
    if (display == nullptr) return false;
    const unsigned button = towardsEnd ? 5 : 4;
    fake(display, button, 1, 0);
    fake(display, button, 0, 0);
    flush(display);
    close(display);
    return true;
}

constexpr int kContentWidth = 300;
constexpr int kVisible = 200;
constexpr int kGutter = 20;

class ScrollPanelTest : public guitest::GuiTest {
protected:
    RDSKScrollPanel* Make(int contentHeight) {
        m_content = new wxPanel(m_frame.Get(), wxID_ANY, wxPoint(50, 50),
                                wxSize(kContentWidth, contentHeight));
        m_content->SetBackgroundColour(wxColour(62, 184, 255));
        m_panel = new RDSKScrollPanel(m_frame.Get(), 77, wxPoint(10, 10),
                                      wxSize(kContentWidth, kVisible), kGutter, m_content);
        return m_panel;
    }
    int ContentY() const { return m_content->GetPosition().y; }

    // A mouse event as the toolkit delivers it, from `source`, at (x, y) in
    // the source's coordinates.
    static void Mouse(wxWindow* source, wxEventType type, int x, int y, bool leftDown,
                      int rotation = 0) {
        wxMouseEvent event(type);
        event.SetEventObject(source);
        event.SetPosition(wxPoint(x, y));
        event.m_leftDown = leftDown;
        event.m_wheelRotation = rotation;
        event.m_wheelDelta = 120;
        source->GetEventHandler()->ProcessEvent(event);
    }
    // The wheel turned with the pointer 100 pixels down the viewport: the
    // content, which gets the event, is under it at 100 - its own y.
    void Wheel(int rotation) {
        Mouse(m_content, wxEVT_MOUSEWHEEL, 100, 100 - ContentY(), false, rotation);
    }
    // A left click in the gutter, at the thumb's column.
    void GutterClick(int y) {
        Mouse(m_panel, wxEVT_LEFT_DOWN, kContentWidth + 10, y, true);
        Mouse(m_panel, wxEVT_LEFT_UP, kContentWidth + 10, y, false);
    }

    TestFrame m_frame;
    wxPanel* m_content = nullptr;
    RDSKScrollPanel* m_panel = nullptr;
};

TEST_F(ScrollPanelTest, RangeThumbAndRatioFollowTheContentHeight) {
    const struct {
        int content;
        int range;
        int thumb;
        double ratio;
    } cases[] = {
        {300, 100, 100, 1.0},
        {1000, 800, 30, 170.0 / 800},  // thumb raised to 30: 0.2125
        {230, 30, 170, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        RDSKScrollPanel* panel = Make(c.content);
        EXPECT_EQ(wxSize(kContentWidth + kGutter, kVisible), panel->GetSize());
        EXPECT_EQ(panel, m_content->GetParent());
        EXPECT_EQ(wxPoint(0, 0), m_content->GetPosition());
        EXPECT_EQ(c.range, panel->GetRange());
        EXPECT_EQ(c.thumb, panel->GetThumbHeight());
        EXPECT_DOUBLE_EQ(c.ratio, panel->GetRatio());
        ASSERT_NE(nullptr, panel->GetThumb());
        EXPECT_TRUE(panel->GetThumb()->IsShown());
        EXPECT_EQ(RDSKScrollPanel::kThumbId, panel->GetThumb()->GetId());
        // Centred in the gutter: 300 + (20 - 3) / 2.
        EXPECT_EQ(wxRect(kContentWidth + 8, 0, 3, c.thumb), panel->GetThumb()->GetRect());
        panel->Destroy();
    }
}

TEST_F(ScrollPanelTest, ContentThatFitsHasNoThumbAndIgnoresTheWheel) {
    RDSKScrollPanel* panel = Make(150);
    EXPECT_EQ(nullptr, panel->GetThumb());
    Wheel(-120);
    EXPECT_EQ(0, ContentY());
    GutterClick(150);
    EXPECT_EQ(0, ContentY());
}

TEST_F(ScrollPanelTest, DraggingTheThumbMovesTheContentPixelForPixel) {
    RDSKScrollPanel* panel = Make(300);
    wxStaticBitmap* thumb = panel->GetThumb();
    Mouse(thumb, wxEVT_LEFT_DOWN, 1, 5, true);
    EXPECT_TRUE(panel->HasCapture());
    // While captured, the panel gets the motion in its own coordinates.
    Mouse(panel, wxEVT_MOTION, kContentWidth + 9, 15, true);
    EXPECT_EQ(-10, ContentY());
    EXPECT_DOUBLE_EQ(10, panel->GetThumbPosition());
    EXPECT_EQ(10, thumb->GetPosition().y);
    // Past the end of the track: thumb and content stop at their ends.
    Mouse(panel, wxEVT_MOTION, kContentWidth + 9, 400, true);
    EXPECT_EQ(-100, ContentY());
    EXPECT_DOUBLE_EQ(100, panel->GetThumbPosition());
    Mouse(panel, wxEVT_LEFT_UP, kContentWidth + 9, 400, false);
    EXPECT_FALSE(panel->HasCapture());
    // Motion without the capture does nothing.
    Mouse(panel, wxEVT_MOTION, kContentWidth + 9, 0, true);
    EXPECT_EQ(-100, ContentY());
}

TEST_F(ScrollPanelTest, DraggingARaisedThumbMovesTheContentByTheRatio) {
    RDSKScrollPanel* panel = Make(1000);
    Mouse(panel->GetThumb(), wxEVT_LEFT_DOWN, 1, 10, true);
    Mouse(panel, wxEVT_MOTION, kContentWidth + 9, 27, true);  // 17 pixels of thumb
    EXPECT_DOUBLE_EQ(17, panel->GetThumbPosition());
    EXPECT_EQ(-80, ContentY());  // 17 / 0.2125
    Mouse(panel, wxEVT_LEFT_UP, kContentWidth + 9, 27, false);
}

TEST_F(ScrollPanelTest, WheelNotchesMoveContentTwentyAndThumbByTheRatio) {
    RDSKScrollPanel* panel = Make(1000);
    Wheel(-120);  // towards the end
    EXPECT_EQ(-20, ContentY());
    EXPECT_DOUBLE_EQ(4.25, panel->GetThumbPosition());
    EXPECT_EQ(4, panel->GetThumb()->GetPosition().y);
    Wheel(-3);
    EXPECT_EQ(-40, ContentY());
    EXPECT_DOUBLE_EQ(8.5, panel->GetThumbPosition());
    EXPECT_EQ(8, panel->GetThumb()->GetPosition().y);
    // A slow trackpad movement is ignored.
    for (int rotation : {1, 2, -1, -2, 0}) {
        Wheel(rotation);
        EXPECT_EQ(-40, ContentY()) << rotation;
    }
    Wheel(120);
    Wheel(120);
    Wheel(120);  // past the start: both stop at 0
    EXPECT_EQ(0, ContentY());
    EXPECT_DOUBLE_EQ(0, panel->GetThumbPosition());
}

TEST_F(ScrollPanelTest, GutterClicksStepSixtyPixels) {
    RDSKScrollPanel* panel = Make(1000);
    GutterClick(5);  // above the thumb, at the start already: nothing moves
    EXPECT_EQ(0, ContentY());
    EXPECT_DOUBLE_EQ(0, panel->GetThumbPosition());
    GutterClick(150);  // below the thumb
    EXPECT_EQ(-60, ContentY());
    EXPECT_DOUBLE_EQ(12.75, panel->GetThumbPosition());
    GutterClick(150);
    EXPECT_EQ(-120, ContentY());
    EXPECT_DOUBLE_EQ(25.5, panel->GetThumbPosition());
    GutterClick(5);  // above: one step back
    EXPECT_EQ(-60, ContentY());
    EXPECT_DOUBLE_EQ(12.75, panel->GetThumbPosition());
    // Within 5 pixels of the thumb a drag begins instead.
    Mouse(panel, wxEVT_LEFT_DOWN, kContentWidth + 10, 12 + 30 + 4, true);
    EXPECT_TRUE(panel->HasCapture());
    EXPECT_EQ(-60, ContentY());
    Mouse(panel, wxEVT_LEFT_UP, kContentWidth + 10, 46, false);
    // Left of the gutter: over the content, nothing.
    Mouse(panel, wxEVT_LEFT_DOWN, kContentWidth - 5, 150, true);
    EXPECT_EQ(-60, ContentY());
    EXPECT_FALSE(panel->HasCapture());
}

TEST_F(ScrollPanelTest, ShrinkingContentIsBroughtBackIntoRangeOnItsLayoutEvent) {
    RDSKScrollPanel* panel = Make(1000);
    for (int i = 0; i < 60; ++i) Wheel(-120);
    EXPECT_EQ(-800, ContentY());
    EXPECT_DOUBLE_EQ(170, panel->GetThumbPosition());

    m_content->SetSize(kContentWidth, 350);
    panel->GetEventHandler()->QueueEvent(
        new wxCommandEvent(RDSKLayoutEvent, LAYOUT_ID_HEIGHT_CHANGED));
    EXPECT_EQ(800, panel->GetRange());  // not before the event arrives
    guitest::Pump();
    EXPECT_EQ(150, panel->GetRange());
    EXPECT_EQ(50, panel->GetThumbHeight());
    EXPECT_EQ(-150, ContentY());
    EXPECT_DOUBLE_EQ(150, panel->GetThumbPosition());  // clamped into the new track
    EXPECT_EQ(wxRect(kContentWidth + 8, 150, 3, 50), panel->GetThumb()->GetRect());

    // A layout event with another id is not the panel's.
    m_content->SetSize(kContentWidth, 150);
    panel->GetEventHandler()->QueueEvent(
        new wxCommandEvent(RDSKLayoutEvent, LAYOUT_ID_RADIO_SELECTED));
    guitest::Pump();
    EXPECT_EQ(150, panel->GetRange());
    // Fitting content: back to 0, thumb hidden (kept).
    panel->UpdateScrollRange();
    EXPECT_EQ(0, ContentY());
    ASSERT_NE(nullptr, panel->GetThumb());
    EXPECT_FALSE(panel->GetThumb()->IsShown());
}

// The thumb's natural height can be exactly 30 after a taller content
// raised it: thumb and content must then move pixel for pixel again.
TEST_F(ScrollPanelTest, NaturalThumbOfThirtyAfterARaisedOneMovesOneToOne) {
    RDSKScrollPanel* panel = Make(1000);
    m_content->SetSize(kContentWidth, 370);  // range 170, thumb 200 - 170 = 30
    panel->UpdateScrollRange();
    EXPECT_EQ(30, panel->GetThumbHeight());
    EXPECT_DOUBLE_EQ(1.0, panel->GetRatio());
    Wheel(-120);
    EXPECT_EQ(-20, ContentY());
    EXPECT_DOUBLE_EQ(20, panel->GetThumbPosition());
}

TEST_F(ScrollPanelTest, TheContentGoesWithThePanel) {
    RDSKScrollPanel* panel = Make(1000);
    wxWeakRef<wxWindow> content(m_content);
    delete panel;
    EXPECT_EQ(nullptr, content.get());
    // A content its user destroyed first is not deleted a second time.
    panel = Make(1000);
    m_content->Destroy();
    panel->UpdateScrollRange();
    Mouse(panel, wxEVT_LEFT_DOWN, kContentWidth + 10, 150, true);
    delete panel;
}

// As a user: the real pointer drags the thumb.
TEST_F(ScrollPanelTest, UserDragsTheThumb) {
    RDSKScrollPanel* panel = Make(300);
    guitest::Pump();
    wxUIActionSimulator user;
    const wxPoint start = panel->ClientToScreen(wxPoint(kContentWidth + 9, 20));
    user.MouseMove(start);
    ASSERT_TRUE(guitest::PumpUntil([&] { return wxGetMousePosition() == start; }));
    user.MouseDown();
    guitest::PumpFor(50);
    for (int step = 1; step <= 4; ++step) {
        user.MouseMove(start + wxPoint(0, step * 10));
        guitest::PumpFor(30);
    }
    user.MouseUp();
    ASSERT_TRUE(guitest::PumpUntil([&] { return !panel->HasCapture(); }));
    EXPECT_EQ(-40, ContentY());
    EXPECT_EQ(40, panel->GetThumb()->GetPosition().y);
}

// As a user: one real wheel notch over the content, or over a row of it (the
// row passes the notch on to the content in its own coordinates), moves the
// content once, by 20 pixels.
TEST_F(ScrollPanelTest, UserWheelNotchScrollsOnce) {
    const struct {
        int notchesBefore;  // synthetic notches that scroll the content first
        int rowTop;         // a row of the content under the pointer
    } cases[] = {{1, 0}, {17, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rowTop);
        RDSKScrollPanel* panel = Make(1000);
        new wxPanel(m_content, wxID_ANY, wxPoint(0, c.rowTop), wxSize(kContentWidth, 200));
        for (int i = 0; i < c.notchesBefore; ++i) Wheel(-120);
        const int start = -20 * c.notchesBefore;
        ASSERT_EQ(start, ContentY());
        guitest::Pump();
        wxUIActionSimulator user;
        const wxPoint at = panel->ClientToScreen(wxPoint(100, 100));
        user.MouseMove(at);
        ASSERT_TRUE(guitest::PumpUntil([&] { return wxGetMousePosition() == at; }));
        ASSERT_TRUE(RealWheelNotch(true));
        ASSERT_TRUE(guitest::PumpUntil([&] { return ContentY() != start; }));
        guitest::PumpFor(100);
        EXPECT_EQ(start - 20, ContentY());
        EXPECT_DOUBLE_EQ((c.notchesBefore + 1) * 4.25, panel->GetThumbPosition());
        ASSERT_TRUE(RealWheelNotch(false));
        ASSERT_TRUE(guitest::PumpUntil([&] { return ContentY() != start - 20; }));
        guitest::PumpFor(100);
        EXPECT_EQ(start, ContentY());
        panel->Destroy();
        guitest::Pump();
    }
}

}  // namespace
