/*
 * Checks how a static label lays out its text, takes its style, alternates with a partner and
 * pulses its colour. The labels are real children of a frame, and the expected positions and
 * widths are measured with the same fonts that the layout uses. Layout results can be read right
 * after construction. The pulse runs on a worker whose repaint requests arrive as events at the
 * parent, so those tests pump the event loop before they look at the outcome.
 */
#include <gtest/gtest.h>
#include <wx/dcclient.h>

#include <vector>

#include "gui/toolkit/RDSKPresAPI.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKToolkitEvents.h"
#include "tests/common/FakeSleeper.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::TestFrame;

namespace {

class StaticTextTest : public guitest::GuiTest {
protected:
    // The tests here change the language without rebuilding the fonts, so resetting the language
    // is enough to restore the shared state.
    void TearDown() override {
        GlobalPresAPI.language = RDSK_LANG_UNDETERMINED;
        GuiTest::TearDown();
    }
    // The frame owns the label, so tests need not delete it. The default style gives 14 points
    // before any shrinking.
    RDSKStaticText* Make(const wxString& text, const wxRect& box, int alignment = 0,
                         TextStyleId style = 6, wxWindowID id = wxID_ANY) {
        return new RDSKStaticText(m_frame.Get(), id, text, box, 0, alignment, style, false, false);
    }
    // Measures with the window's current font, so call it after the layout has settled on a size.
    // Line breaks in the text count towards the height.
    static wxSize Extent(wxWindow* window, const wxString& text) {
        wxClientDC dc(window);
        dc.SetFont(window->GetFont());
        wxCoord w = 0, h = 0;
        dc.GetMultiLineTextExtent(text, &w, &h);
        return wxSize(w, h);
    }
    // Width of the text at a size of the font of slot 4.
    int WidthAt(const wxString& text, int points) {
        // Works on a copy, so the shared slot keeps its size.
        wxFont font = *GlobalPresAPI.fonts[4];
        RDSKPresAPI::SetNominalPointSize(font, points);
        wxClientDC dc(m_frame.Get());
        dc.SetFont(font);
        return dc.GetTextExtent(text).x;
    }

    TestFrame m_frame;
};

TEST_F(StaticTextTest, OneLineTextIsPlacedByItsAlignment) {
    const wxRect box(20, 100, 300, 60);
    // The last field is a case number, not a distance in pixels. Alignment 7 stands for values
    // outside 0 to 2, which place the text at the top like 0.
    const struct {
        int alignment;
        int32_t language;
        int expectedOffset;  // from the box top, given the text height h: see below
    } cases[] = {{0, 1, 0}, {1, 1, 1}, {2, 1, 2}, {7, 1, 0}, {1, RDSK_LANG_JAPANESE, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "alignment " << c.alignment);
        GlobalPresAPI.language = c.language;
        RDSKStaticText* label = Make("Security Mode", box, c.alignment);
        EXPECT_EQ(1, label->GetLineCount());
        EXPECT_EQ("Security Mode", label->GetLabelText());
        const int h = Extent(label, "Security Mode").y;
        int y = box.y;
        // With a text 20 pixels high in this box (top 100, height 60), case 1 gives 100 + 20 - 3 =
        // 117, case 2 gives 140 and case 3 gives 120. Japanese centring leaves out the 3 pixels.
        if (c.expectedOffset == 1) y = box.y + (box.height - h) / 2 - 3;
        if (c.expectedOffset == 2) y = box.y + box.height - h;
        if (c.expectedOffset == 3) y = box.y + (box.height - h) / 2;
        EXPECT_EQ(wxPoint(box.x, y), label->GetPosition());
        label->Destroy();
    }
}

TEST_F(StaticTextTest, WrapsAtSpacesAndKeepsTheTextsOwnBreaks) {
    // The box is just wide enough for "and a second line" at 14 points, so the next word starts a
    // new line. Wrapping is tried before shrinking: the font keeps its size although the text is
    // too wide at first.
    RDSKStaticText* label = Make("First line\nand a second line that is wrapped here",
                                 wxRect(0, 0, WidthAt("and a second line", 14) + 2, 200));
    EXPECT_EQ(14, RDSKPresAPI::NominalPointSize(label->GetFont()));
    EXPECT_EQ("First line\nand a second line\nthat is wrapped\nhere", label->GetFullText());
    EXPECT_EQ(4, label->GetLineCount());
    // The inserted breaks stay in the stored text, so a new layout keeps them.
    label->UpdateLayout();
    EXPECT_EQ("First line\nand a second line\nthat is wrapped\nhere", label->GetFullText());
}

TEST_F(StaticTextTest, ShrinksOnePointAtATimeUntilTheTextFits) {
    const wxString word = "UNBREAKABLEWORD";  // no space: never wrapped, only shrunk
    // The box is exactly the width at 7 points, so every size from 14 down to 8 is too wide and 7
    // is the first that fits.
    RDSKStaticText* label = Make(word, wxRect(0, 0, WidthAt(word, 7), 100));
    EXPECT_EQ(7, RDSKPresAPI::NominalPointSize(label->GetFont()));
    EXPECT_EQ(word, label->GetLabelText());
    EXPECT_LE(label->GetSize().x, WidthAt(word, 7) + 1);
}

TEST_F(StaticTextTest, TextThatNeverFitsEndsAtFourPointsUnwrapped) {
    // No size fits 3 pixels, so the shrinking ends at its lower limit. The text then stays on one
    // line although it has a space where it could break.
    RDSKStaticText* label = Make("two words", wxRect(0, 0, 3, 100));
    EXPECT_EQ(4, RDSKPresAPI::NominalPointSize(label->GetFont()));
    EXPECT_EQ("two words", label->GetLabelText());
    EXPECT_EQ("two words", label->GetFullText());
}

// The notice text of the message dialog (id 35) scrolls instead: it is
// wrapped, never made smaller.
TEST_F(StaticTextTest, NoticeTextNeverShrinks) {
    // The height of 5 pixels is far too small for two lines, yet the font stays at 14 points: for
    // this id only the width matters, and it decides where the text breaks.
    RDSKStaticText* label = Make("two words", wxRect(0, 0, WidthAt("words", 14) + 1, 5), 0, 31, 35);
    EXPECT_EQ(14, RDSKPresAPI::NominalPointSize(label->GetFont()));
    EXPECT_EQ("two\nwords", label->GetFullText());
    EXPECT_EQ(2, label->GetLineCount());
}

TEST_F(StaticTextTest, CentredTextTallerThanItsBoxOverflowsTheTop) {
    const wxRect box(0, 50, 400, 10);
    RDSKStaticText* label = Make("Title", box, 1, 35, 35);
    const int h = Extent(label, "Title").y;
    ASSERT_GT(h, box.height);
    // Not the usual centring formula: the text's bottom sits one pixel above the box's bottom.
    // With a text height of 24 that is 50 + 10 - 24 - 1 = 35, or 15 pixels above the box.
    EXPECT_EQ(box.y + box.height - h - 1, label->GetPosition().y);
}

TEST_F(StaticTextTest, FitSizeToTextAddsTenAndFivePerLine) {
    RDSKStaticText* label = Make("one\ntwo", wxRect(10, 10, 300, 100));
    const wxSize extent = Extent(label, "one\ntwo");
    // Two lines add 2 * 5 = 10 to the height, and the width grows by 10 whatever the line count.
    // The new size is both returned and applied, and the position stays.
    EXPECT_EQ(wxSize(extent.x + 10, extent.y + 10), label->FitSizeToText());
    EXPECT_EQ(wxSize(extent.x + 10, extent.y + 10), label->GetSize());
    EXPECT_EQ(wxPoint(10, 10), label->GetPosition());
}

TEST_F(StaticTextTest, StylesSetColoursAndTheKoreanErrorSlot) {
    RDSKStaticText* error = Make("error", wxRect(0, 0, 300, 40), 0, 4);
    EXPECT_EQ(wxColour(255, 102, 102), error->GetForegroundColour());
    EXPECT_EQ(12, RDSKPresAPI::NominalPointSize(error->GetFont()));
    RDSKStaticText* popup = Make("popup", wxRect(0, 0, 300, 40), 0, 27);
    EXPECT_EQ(wxColour(19, 21, 23), popup->GetBackgroundColour());
    EXPECT_EQ(wxColour(255, 255, 255), popup->GetForegroundColour());
    // The fonts are not rebuilt here, so the larger size comes from the label picking another slot
    // while it is built under Korean.
    GlobalPresAPI.language = RDSK_LANG_KOREAN;
    RDSKStaticText* korean = Make("error", wxRect(0, 0, 300, 40), 0, 4);
    EXPECT_EQ(13, RDSKPresAPI::NominalPointSize(korean->GetFont()));
}

TEST_F(StaticTextTest, PairedTextsTakeTurns) {
    RDSKStaticText* on = Make("on", wxRect(0, 0, 100, 20));
    RDSKStaticText* off = Make("off", wxRect(0, 0, 100, 20));
    off->ShowText();  // no pair yet: only shows itself
    EXPECT_TRUE(on->IsShown());
    EXPECT_TRUE(off->IsShown());
    // The link goes one way, so both directions must be set for either text to hide the other.
    on->SetPairedText(off);
    off->SetPairedText(on);
    on->ShowText();
    EXPECT_TRUE(on->IsShown());
    EXPECT_FALSE(off->IsShown());
    off->ShowText();
    EXPECT_FALSE(on->IsShown());
}

// The pulse runs the colour table down and back up, one refresh request with
// id 46 to the parent per step, until it is stopped.
TEST_F(StaticTextTest, PulseRunsItsColoursBothWaysAndAsksForRepaints) {
    FakeSleeper sleeper;
    auto* label = new RDSKStaticText(m_frame.Get(), 700, "Touch the sensor", wxRect(0, 0, 300, 30),
                                     0, 0, 7, true, false);
    std::vector<wxColour> seen;
    std::vector<int> ids;
    m_frame->Bind(RDSKRefreshEvent, [&](wxCommandEvent& event) {
        ids.push_back(event.GetId());
        seen.push_back(label->GetForegroundColour());
    });
    // The worker stops itself after a cycle and a half of steps.
    sleeper.OnSleep([&sleeper, label](uint32_t) {
        // 63 steps are one full cycle of 42 (21 colours down, 21 back) and the 21 of the next way
        // down.
        if (sleeper.Sleeps().size() == 63) label->StopPulse();
    });
    label->SetPulseColorSet(1);
    label->StartPulse();
    // Both conditions are needed: the worker may end while its last requests still wait in the
    // event queue.
    ASSERT_TRUE(guitest::PumpUntil([&] { return !label->IsPulsing() && seen.size() == 63; }));
    for (uint32_t sleep : sleeper.Sleeps()) EXPECT_EQ(33u, sleep);
    for (int id : ids) EXPECT_EQ(46, id);
    for (int i = 0; i < 63; ++i) {
        // Steps 0 to 20 use their own index; step 21 maps to 41 - 21 = 20 and step 41 to 0. Both
        // end colours therefore show for two steps in a row, as the fixed colours below confirm.
        const int step = i % 42;
        EXPECT_EQ(RDSKStaticText::PulseColour(1, step < 21 ? step : 41 - step), seen[i]) << i;
    }
    EXPECT_EQ(wxColour(255, 102, 102), seen.front());
    EXPECT_EQ(wxColour(128, 70, 71), seen[20]);
    EXPECT_EQ(wxColour(128, 70, 71), seen[21]);
    EXPECT_EQ(wxColour(255, 102, 102), seen[41]);
}

// A label destroyed while its pulse runs stops the worker first.
TEST_F(StaticTextTest, LabelDestroyedWhilePulsing) {
    auto* label = new RDSKStaticText(m_frame.Get(), 700, "Touch the sensor", wxRect(0, 0, 300, 30),
                                     0, 0, 7, true, false);
    int refreshes = 0;
    m_frame->Bind(RDSKRefreshEvent, [&](wxCommandEvent&) { ++refreshes; });
    label->StartPulse();
    ASSERT_TRUE(guitest::PumpUntil([&] { return refreshes > 2; }));
    // Deleted directly, so the destructor runs here and now, while the worker is active.
    delete label;
    // Requests queued before the delete may still arrive. This first wait lets them through, so
    // that the count taken next is a steady baseline.
    guitest::PumpFor(100);
    const int after = refreshes;
    guitest::PumpFor(100);
    EXPECT_EQ(after, refreshes);
}

TEST_F(StaticTextTest, CaptionClickReachesTheRadioButton) {
    wxWindow* radio = new wxWindow(m_frame.Get(), 212, wxPoint(0, 0), wxSize(348, 20));
    // Caption and parent share the id 212. Mouse events do not travel up to the parent by
    // themselves in wxWidgets, so the caption has to pass the click on, and exactly once.
    auto* caption =
        new RDSKStaticText(radio, 212, "Yes", wxRect(28, 0, 320, 20), 0, 1, 32, false, false);
    int clicks = 0;
    radio->Bind(wxEVT_LEFT_UP, [&](wxMouseEvent&) { ++clicks; });
    wxMouseEvent up(wxEVT_LEFT_UP);
    caption->GetEventHandler()->ProcessEvent(up);
    guitest::Pump();
    EXPECT_EQ(1, clicks);
    EXPECT_FALSE(caption->AcceptsFocusFromKeyboard());
}

}  // namespace
