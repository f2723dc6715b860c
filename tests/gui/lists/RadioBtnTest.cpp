/*
 * Tests a radio group from the side of the page that holds it: the selected index, the pictures on
 * the marks and the events the page receives. The fixture builds the page, MakeGroup puts a group
 * on it, and m_picks collects every layout event that reaches the page. Clicks are sent as events,
 * or made by the real pointer in the last test. The group's answer to a click is queued, so the
 * tests pump events before they check the outcome.
 */
#include <gtest/gtest.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <vector>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKRadioBtnMgr.h"
#include "gui/toolkit/RDSKScrollPanel.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "tests/common/CapturingLogger.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::TestFrame;

namespace {

// Compares the colour bytes, three per pixel; alpha is not looked at. The sizes are compared first
// so that std::equal never reads past the second image. An invalid bitmap matches nothing, not
// even another invalid one.
bool SamePicture(const wxBitmap& a, const wxBitmap& b) {
    if (!a.IsOk() || !b.IsOk()) return false;
    const wxImage x = a.ConvertToImage();
    const wxImage y = b.ConvertToImage();
    return x.GetSize() == y.GetSize() &&
           std::equal(x.GetData(), x.GetData() + x.GetWidth() * x.GetHeight() * 3, y.GetData());
}

class RadioTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        m_page = new wxPanel(m_frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(560, 600));
        m_page->SetBackgroundColour(wxColour(44, 48, 51));
        // The event is caught on the page, the group's parent, so a recorded pick proves that it
        // left the group.
        m_page->Bind(RDSKLayoutEvent, [this](wxCommandEvent& e) {
            m_picks.push_back({e.GetId(), e.GetInt()});
        });
    }
    // There are four captions, so lines may be 0 to 4. The page owns the group as its wx parent;
    // m_group only points to it and must be set before MarksOn is called.
    RDSKRadioBtnMgr* MakeGroup(int lines) {
        m_group = new RDSKRadioBtnMgr(m_page, 210, wxPoint(106, 200), 348);
        const char* const captions[] = {"Yes, I live in the EU", "No", "Ask me later", "Fourth"};
        for (int i = 0; i < lines; ++i) EXPECT_TRUE(m_group->AddRadioBtn(captions[i]));
        return m_group;
    }
    // Hands the event straight to the button, without a pointer. The button's own handler has run
    // when this returns, but whatever it queued still waits for Pump.
    static void Click(wxWindow* button) {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }
    // Which marks show the "on" picture.
    std::vector<bool> MarksOn() const {
        std::vector<bool> on;
        // Compares the picture on each mark, not the toggle's value, so a mark that holds the
        // right value but shows the wrong picture is found.
        for (size_t i = 0; i < m_group->GetLineCount(); ++i)
            on.push_back(SamePicture(RDSKBitmap("bt_radio_on_nor"),
                                     m_group->GetLine(i)->GetMark()->GetBitmapLabel()));
        return on;
    }

    struct Pick {
        int id;
        int index;
    };
    TestFrame m_frame;
    wxPanel* m_page = nullptr;
    RDSKRadioBtnMgr* m_group = nullptr;
    std::vector<Pick> m_picks;
};

TEST_F(RadioTest, EmptyGroupAnswers255AndAMousePressOnlyLogs) {
    ScopedCapturingLogger log;
    MakeGroup(0);
    EXPECT_EQ(255, m_group->GetSelectedIndex());
    EXPECT_EQ(wxSize(348, 0), m_group->GetSize());
    wxMouseEvent press(wxEVT_LEFT_DOWN);
    press.SetEventObject(m_group);
    m_group->GetEventHandler()->ProcessEvent(press);
    guitest::Pump();
    EXPECT_TRUE(log->HasLine("MGR Mouse down", "RadioBtnMgr", LOG_DEBUG, "OnMouseDown"));
    EXPECT_EQ(255, m_group->GetSelectedIndex());
    EXPECT_TRUE(m_picks.empty());
}

TEST_F(RadioTest, ThreeLinesStack38ApartWithTheFirstOn) {
    ScopedCapturingLogger log;
    MakeGroup(3);
    // Each line adds 38 to the height: 3 x 38 = 114.
    EXPECT_EQ(wxRect(106, 200, 348, 114), m_group->GetRect());
    EXPECT_EQ(0, m_group->GetSelectedIndex());
    EXPECT_EQ((std::vector<bool>{true, false, false}), MarksOn());
    // MarksOn only says that this mark lacks the "on" picture; this makes sure it has the "off"
    // one and is not blank.
    EXPECT_TRUE(SamePicture(RDSKBitmap("bt_radio_off_nor"),
                            m_group->GetLine(1)->GetMark()->GetBitmapLabel()));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        RDSKRadioBtn* line = m_group->GetLine(i);
        // Lines start at y 0, 38 and 76 and are 20 high, which leaves 18 between them.
        EXPECT_EQ(wxRect(0, 38 * i, 348, 20), line->GetRect());
        // Line, mark and caption share one id, counted from 212, two above the group's own 210.
        EXPECT_EQ(212 + i, line->GetId());
        EXPECT_EQ(212 + i, line->GetMark()->GetId());
        EXPECT_EQ(212 + i, line->GetCaption()->GetId());
        EXPECT_EQ(wxRect(0, 0, 20, 20), line->GetMark()->GetRect());
        // The caption takes what the mark and an 8 wide gap leave: 348 - 28 = 320.
        EXPECT_EQ(wxRect(28, 0, 320, 20), line->GetCaption()->GetBox());
    }
    EXPECT_EQ("No", m_group->GetLine(1)->GetCaption()->GetLabelText());

    // An empty caption is refused; the group stays as it was.
    EXPECT_FALSE(m_group->AddRadioBtn(""));
    EXPECT_TRUE(log->HasLine("Invalid radio btn", "RadioBtnMgr", LOG_INFO, "AddRadioBtn"));
    EXPECT_EQ(3u, m_group->GetLineCount());
    EXPECT_EQ(114, m_group->GetSize().y);
}

TEST_F(RadioTest, ClickingAMarkSelectsItsLineAndTellsThePage) {
    MakeGroup(3);
    Click(m_group->GetLine(1)->GetMark());
    guitest::Pump();
    EXPECT_EQ(1, m_group->GetSelectedIndex());
    EXPECT_EQ((std::vector<bool>{false, true, false}), MarksOn());
    ASSERT_EQ(1u, m_picks.size());
    EXPECT_EQ(LAYOUT_ID_RADIO_SELECTED, m_picks[0].id);
    EXPECT_EQ(1, m_picks[0].index);
}

// A second click on the selected line's mark switches the mark off; the
// group puts it back on.
TEST_F(RadioTest, ClickingTheSelectedMarkKeepsTheSelection) {
    MakeGroup(3);
    RDSKToggleButton* mark = m_group->GetLine(0)->GetMark();
    Click(mark);
    // This must be checked before Pump, because the queued events switch the mark on again.
    EXPECT_FALSE(mark->GetValue());  // the click itself turned it off
    guitest::Pump();
    EXPECT_TRUE(mark->GetValue());
    EXPECT_EQ(0, m_group->GetSelectedIndex());
    EXPECT_EQ((std::vector<bool>{true, false, false}), MarksOn());
    // The page is told of the click even though the selected index did not change.
    ASSERT_EQ(1u, m_picks.size());
    EXPECT_EQ(0, m_picks[0].index);
}

TEST_F(RadioTest, ReleasingTheMouseOverACaptionSelectsItsLine) {
    ScopedCapturingLogger log;
    MakeGroup(3);
    wxMouseEvent up(wxEVT_LEFT_UP);
    RDSKStaticText* caption = m_group->GetLine(2)->GetCaption();
    up.SetEventObject(caption);
    caption->GetEventHandler()->ProcessEvent(up);
    guitest::Pump();
    EXPECT_TRUE(log->HasLine("Radio btn mouse up", "RadioBtn", LOG_DEBUG, "OnMouseUp"));
    EXPECT_EQ(2, m_group->GetSelectedIndex());
    EXPECT_EQ((std::vector<bool>{false, false, true}), MarksOn());
    ASSERT_EQ(1u, m_picks.size());
    EXPECT_EQ(LAYOUT_ID_RADIO_SELECTED, m_picks[0].id);
    EXPECT_EQ(2, m_picks[0].index);
}

TEST_F(RadioTest, MakeSelectedOutsideTheGroupOnlyLogs) {
    ScopedCapturingLogger log;
    MakeGroup(3);
    m_group->MakeSelected(2);
    // Valid indexes are 0 to 2, so 5 is logged and the earlier selection of 2 stays.
    m_group->MakeSelected(5);
    EXPECT_TRUE(log->HasLine("Mgr Make Selected 5", "RadioBtnMgr", LOG_DEBUG, "MakeSelected"));
    EXPECT_EQ(2, m_group->GetSelectedIndex());
    EXPECT_EQ((std::vector<bool>{false, false, true}), MarksOn());
    EXPECT_TRUE(m_picks.empty());  // the page picks without being told
}

TEST_F(RadioTest, HidingALineMovesNothingAndKeepsTheSelection) {
    MakeGroup(3);
    m_group->MakeSelected(1);
    EXPECT_TRUE(m_group->HideRadioBtn(1));
    EXPECT_FALSE(m_group->GetLine(1)->IsShown());
    // The third line stays at 2 x 38 = 76; the hidden line leaves its gap.
    EXPECT_EQ(76, m_group->GetLine(2)->GetPosition().y);
    EXPECT_EQ(1, m_group->GetSelectedIndex());
    EXPECT_TRUE(m_group->ShowRadioBtn(1));
    EXPECT_TRUE(m_group->GetLine(1)->IsShown());
    // Index 3 is one past the last line, and both calls answer false for it.
    EXPECT_FALSE(m_group->HideRadioBtn(3));
    EXPECT_FALSE(m_group->ShowRadioBtn(3));
}

// The toggle has pictures for the ids 212 to 214 only: a fourth line's mark
// stays empty.
TEST_F(RadioTest, AFourthLineHasNoMarkPicture) {
    ScopedCapturingLogger log;
    MakeGroup(4);
    RDSKRadioBtn* fourth = m_group->GetLine(3);
    EXPECT_EQ(215, fourth->GetId());
    EXPECT_FALSE(fourth->GetMark()->GetBitmapLabel().IsOk());
    EXPECT_TRUE(log->HasLine("Unknown Button ID", "TogBtn", LOG_DEBUG));
    // The line without a picture still counts in the height: 4 x 38 = 152.
    EXPECT_EQ(152, m_group->GetSize().y);
}

// As a user: the real pointer clicks the caption of the third line, then
// the mark of the selected line.
TEST_F(RadioTest, UserClicksCaptionAndSelectedMark) {
    MakeGroup(3);
    guitest::Pump();
    wxUIActionSimulator user;
    // Waits for the first pick to arrive, so m_picks must be empty before each call; otherwise the
    // wait would end at once on an old entry.
    auto clickAt = [&](wxWindow* window, const wxPoint& at) {
        const wxPoint screen = window->ClientToScreen(at);
        user.MouseMove(screen);
        // The pointer move takes effect with a delay, so the click waits until the pointer is
        // really there.
        ASSERT_TRUE(guitest::PumpUntil([&] { return wxGetMousePosition() == screen; }));
        user.MouseClick();
        ASSERT_TRUE(guitest::PumpUntil([&] { return !m_picks.empty(); }));
        // The extra 50 ms give a second, unwanted pick time to show up, so that the size checks
        // below mean exactly one.
        guitest::PumpFor(50);
    };
    clickAt(m_group->GetLine(2)->GetCaption(), wxPoint(5, 5));
    EXPECT_EQ(2, m_group->GetSelectedIndex());
    ASSERT_EQ(1u, m_picks.size());
    EXPECT_EQ(2, m_picks[0].index);
    m_picks.clear();
    clickAt(m_group->GetLine(2)->GetMark(), wxPoint(10, 10));
    EXPECT_EQ(2, m_group->GetSelectedIndex());
    // The click turned the selected mark off, as in the test with sent events; the group must have
    // put it back on here too.
    EXPECT_TRUE(m_group->GetLine(2)->GetMark()->GetValue());
    EXPECT_EQ((std::vector<bool>{false, false, true}), MarksOn());
    ASSERT_EQ(1u, m_picks.size());
    EXPECT_EQ(2, m_picks[0].index);
}

}  // namespace
