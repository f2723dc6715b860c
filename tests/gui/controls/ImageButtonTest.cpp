/*
 * Checks image buttons: the pictures chosen by id and state, dropped clicks and keys, progress,
 * badge, cancel and label-sized text buttons. The fixture puts one panel in a test frame, and
 * tests that need a button make it as a child of that panel. Simulated events go to the button's
 * own handler first, and what it lets through climbs to the panel, whose counters record it. Looks
 * are checked by comparing the button's bitmaps with pictures loaded by name.
 */
#include <gtest/gtest.h>
#include <wx/panel.h>
#include <wx/utils.h>

#include <algorithm>
#include <string>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "tests/common/CapturingLogger.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::TestFrame;

namespace {

// Compares size and then the RGB bytes, three per pixel, so an 18 by 18 picture compares 972
// bytes. Alpha is kept apart in wxImage and does not take part. A bitmap that is not OK equals
// nothing, not even another such bitmap.
bool SamePicture(const wxBitmap& a, const wxBitmap& b) {
    if (!a.IsOk() || !b.IsOk()) return false;
    const wxImage x = a.ConvertToImage();
    const wxImage y = b.ConvertToImage();
    // The size test must come first: std::equal reads as many bytes from y as x holds and would
    // run past a smaller y.
    return x.GetSize() == y.GetSize() &&
           std::equal(x.GetData(), x.GetData() + x.GetWidth() * x.GetHeight() * 3, y.GetData());
}

// Converts the whole bitmap for a single pixel; x and y must lie inside the picture.
wxColour Pixel(const wxBitmap& bitmap, int x, int y) {
    const wxImage image = bitmap.ConvertToImage();
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

class ImageButtonTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        m_page = new wxPanel(m_frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(560, 600));
        // A button event reaches this handler only if the button's own handlers let it climb to
        // the parent, so m_clicks counts the clicks that were not swallowed.
        m_page->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
            ++m_clicks;
            m_lastId = e.GetId();
        });
    }
    void Click(wxWindow* button) {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        // Sent straight to the handler, without native mouse input, so a click that does not
        // arrive was dropped by the button's own event handling.
        button->GetEventHandler()->ProcessEvent(click);
        guitest::Pump();
    }

    TestFrame m_frame;
    // Owned by its parent window, as are the buttons made on it, so the tests delete none of them.
    wxPanel* m_page = nullptr;
    int m_clicks = 0;
    int m_lastId = 0;
};

// With an empty label the pictures are the set's own, state by state.
TEST_F(ImageButtonTest, PicturesFollowTheIdAndState) {
    struct Case {
        int id;
        const char* normal;
        const char* hover;
        const char* pressed;
    };
    // Id 309 expects its normal picture for hover too, and 940 expects one picture in all three
    // states.
    const Case cases[] = {
        {309, "bt_gray_refresh_nor", "bt_gray_refresh_nor", "bt_gray_refresh_press"},
        {812, "bt_add_fp_nor", "bt_add_fp_over", "bt_add_fp_press"},
        {609, "bt_01_default_nor", "bt_01_default_over", "bt_01_default_press"},
        {940, "bt_text_only_base", "bt_text_only_base", "bt_text_only_base"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The size passed is the same for every id, yet the pictures must keep the size of the
        // set's own, since SamePicture compares sizes as well.
        auto* button = new RDSKImageButton(m_page, c.id, "", wxPoint(0, 0), wxSize(18, 18));
        EXPECT_TRUE(SamePicture(RDSKBitmap(c.normal), button->GetBitmapLabel()));
        EXPECT_TRUE(SamePicture(RDSKBitmap(c.hover), button->GetBitmapCurrent()));
        EXPECT_TRUE(SamePicture(RDSKBitmap(c.pressed), button->GetBitmapPressed()));
        // Removes the button before the next case puts one in the same place; the pointer is dead
        // from here on.
        button->Destroy();
    }
}

TEST_F(ImageButtonTest, DisabledLookUsesNormalPictureWhereNoDisabledOneAndSwallowsClicks) {
    auto* close = new RDSKImageButton(m_page, 111, "", wxPoint(10, 10), wxSize(24, 24));
    close->DisableButton();
    EXPECT_TRUE(SamePicture(RDSKBitmap("bt_close_nor"), close->GetBitmapLabel()));
    // The disabled look covers the pressed picture too, so pressing a disabled button shows no
    // change.
    EXPECT_TRUE(SamePicture(RDSKBitmap("bt_close_nor"), close->GetBitmapPressed()));
    auto* refresh = new RDSKImageButton(m_page, 309, "", wxPoint(40, 10), wxSize(18, 18));
    refresh->DisableButton();
    EXPECT_TRUE(SamePicture(RDSKBitmap("bt_gray_refresh_nor"), refresh->GetBitmapPressed()));
    Click(close);
    EXPECT_EQ(0, m_clicks);
    close->EnableButton();
    Click(close);
    EXPECT_EQ(1, m_clicks);
    EXPECT_EQ(111, m_lastId);
}

TEST_F(ImageButtonTest, ClicksAreDroppedInProgressModeAndWhileBusy) {
    auto* button = new RDSKImageButton(m_page, 927, "UPDATE", wxPoint(0, 0), wxSize(120, 26));
    // The busy state is application-wide and counted, so each begin needs its end. No ASSERT may
    // stand between the two calls, as its early return would leave later tests busy.
    wxBeginBusyCursor();
    Click(button);
    wxEndBusyCursor();
    EXPECT_EQ(0, m_clicks);
    ASSERT_TRUE(button->StartProgress());
    Click(button);
    EXPECT_EQ(0, m_clicks);
    button->ResetProgress();
    EXPECT_EQ("UPDATE", button->GetText());
    // The same click that was dropped twice now arrives, so ResetProgress has ended the progress
    // mode as well as kept the label.
    Click(button);
    EXPECT_EQ(1, m_clicks);
}

TEST_F(ImageButtonTest, ReturnAndSpaceAreSwallowed) {
    auto* button = new RDSKImageButton(m_page, 609, "OK", wxPoint(0, 0), wxSize(170, 40));
    int reached = 0;
    // Key hook events climb to parents like command events, so the panel counts the keys the
    // button did not keep.
    m_page->Bind(wxEVT_CHAR_HOOK, [&reached](wxKeyEvent&) { ++reached; });
    for (int key : {13, 32, int('A')}) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        button->GetEventHandler()->ProcessEvent(event);
    }
    // Of the three keys, 13 and 32 stop at the button and only 'A' reaches the panel.
    EXPECT_EQ(1, reached);
    Click(button);
    EXPECT_EQ(1, m_clicks);
}

TEST_F(ImageButtonTest, ProgressOverlayAndPercentLabel) {
    auto* button = new RDSKImageButton(m_page, 927, "UPDATE", wxPoint(0, 0), wxSize(200, 26));
    // Taken before progress starts, to give the pixels that lie outside the overlay something to
    // be compared with.
    const wxBitmap plain = button->GetBitmapLabel();
    ASSERT_TRUE(button->StartProgress());
    EXPECT_FALSE(button->StartProgress());
    // Progress 0 keeps the old label and draws no overlay.
    EXPECT_EQ("UPDATE", button->GetText());
    EXPECT_TRUE(button->SetProgress(1));
    EXPECT_EQ("1%", button->GetText());
    // At 1% of a width of 200 the overlay is 2 pixels wide: columns 0 and 1 are covered, so x = 1
    // shows the overlay and x = 2 still shows the plain picture.
    const wxColour overlay = Pixel(RDSKBitmap("progress_bt_nor"), 1, 13);
    EXPECT_EQ(overlay, Pixel(button->GetBitmapLabel(), 1, 13));
    EXPECT_EQ(Pixel(plain, 2, 13), Pixel(button->GetBitmapLabel(), 2, 13));
    EXPECT_TRUE(button->SetProgress(42));
    EXPECT_EQ("42%", button->GetText());
    // False means nothing was changed: 42 is already set and 101 is above 100, so the progress
    // stays at 42.
    EXPECT_FALSE(button->SetProgress(42));
    EXPECT_FALSE(button->SetProgress(101));
    EXPECT_EQ(42, button->GetProgress());
}

TEST_F(ImageButtonTest, OverlayWidthIsTruncatedPercentOfWidthAtLeastOne) {
    struct Case {
        // 1% of 50 is 0.5, which truncates to 0 and is raised to 1; 42% of 120 is 50.4 and gives
        // 50. Progress 0 is exempt from the minimum and gives 0.
        int progress, width, expected;
    } cases[] = {{1, 200, 2}, {0, 200, 0}, {1, 50, 1}, {42, 120, 50}, {100, 120, 120}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, RDSKImageButton::ProgressOverlayWidth(c.progress, c.width))
            << c.progress << "% of " << c.width;
}

TEST_F(ImageButtonTest, BadgeSitsBesideTheLabel) {
    // A label 100 wide starting at 55 ends at 155, and the badge follows 6 pixels later at 161.
    const RDSKImageButton::BadgeLayout layout = RDSKImageButton::LayoutWithBadge(100);
    EXPECT_EQ(55, layout.labelX);
    EXPECT_EQ(161, layout.badgeX);

    auto* button = new RDSKImageButton(m_page, 609, "Updates", wxPoint(0, 0), wxSize(234, 40));
    button->SetBadgeCount(3);
    EXPECT_EQ(3, button->GetBadgeCount());
    const int badgeX = button->GetBadgeX();
    // 117 is half of the button's width of 234, so the badge must start right of the middle.
    EXPECT_GT(badgeX, 117);
    // Row 29 of the button is matched with row 12 of the badge, which puts the badge's top at y =
    // 17.
    EXPECT_EQ(Pixel(RDSKBitmap("badge_01_nor"), 2, 12), Pixel(button->GetBitmapLabel(), badgeX + 2, 29));
    // A negative count is ignored and the old one kept, while 0 is accepted and changes the
    // picture.
    button->SetBadgeCount(-1);
    EXPECT_EQ(3, button->GetBadgeCount());
    const wxBitmap withBadge = button->GetBitmapLabel();
    button->SetBadgeCount(0);
    EXPECT_FALSE(SamePicture(withBadge, button->GetBitmapLabel()));
}

TEST_F(ImageButtonTest, CancelAndLabels) {
    auto* button = new RDSKImageButton(m_page, 927, "UPDATE", wxPoint(0, 0), wxSize(120, 26));
    // Ending needs a cancel that has begun, and a second begin is refused while the first is open.
    // Ending it leaves the progress at 100.
    EXPECT_FALSE(button->EndCancel());
    EXPECT_TRUE(button->BeginCancel());
    EXPECT_FALSE(button->BeginCancel());
    EXPECT_EQ("CANCEL", button->GetText());
    EXPECT_TRUE(button->EndCancel());
    EXPECT_EQ(100, button->GetProgress());
}

TEST_F(ImageButtonTest, UnknownIdLogsAndStillDrawsItsLabel) {
    // Must exist before the button does, because the unknown id is reported while the button is
    // being constructed.
    ScopedCapturingLogger log;
    auto* button = new RDSKImageButton(m_page, 5, "X", wxPoint(0, 0), wxSize(40, 20));
    EXPECT_TRUE(log->Contains("Unknown Button ID"));
    EXPECT_TRUE(button->GetBitmapLabel().IsOk());
}

TEST_F(ImageButtonTest, TextButtonWidthFollowsLabelAndPicturesAreCut) {
    auto* button = new RDSKTextBtn(m_page, 933, 26, 20, "Check now", 4, 0);
    const int width = button->GetSize().GetWidth();
    // The label's measured width depends on the font, so only bounds are checked here; the
    // pictures must then match the button's width exactly.
    EXPECT_GT(width, 24);
    EXPECT_LT(width, 300);
    EXPECT_EQ(width, button->GetBitmapLabel().GetWidth());
    EXPECT_EQ(width, button->GetBitmapPressed().GetWidth());

    ScopedCapturingLogger log;
    auto* textOnly = new RDSKTextBtn(m_page, 940, 20, 0, "Release notes", 0, 0);
    // Unlike the button above, the text-only one is checked against a fixed picture width of 300.
    EXPECT_EQ(300, textOnly->GetBitmapLabel().GetWidth());
    textOnly->DisableButton();
    EXPECT_TRUE(log->Contains("Bitmap size is already modified to text only button"));
}

}  // namespace
