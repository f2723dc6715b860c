/*
 * Checks the two-state toggle button and the switch that wraps one with an optional animation.
 * Clicks are sent to the toggle's own handler, and the page counts those that are passed on and
 * notes the toggle's value at that moment. Pictures are compared with ones loaded by name to show
 * which state is drawn. Several tests pump events after a click before they look at the result.
 */
#include <gtest/gtest.h>
#include <wx/panel.h>

#include <algorithm>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::TestFrame;

namespace {

// False if either bitmap is not OK or the sizes differ; otherwise the RGB bytes must all match.
// Alpha is not compared.
bool SamePicture(const wxBitmap& a, const wxBitmap& b) {
    if (!a.IsOk() || !b.IsOk()) return false;
    const wxImage x = a.ConvertToImage();
    const wxImage y = b.ConvertToImage();
    // The size check guards std::equal, which takes its length from x alone.
    return x.GetSize() == y.GetSize() &&
           std::equal(x.GetData(), x.GetData() + x.GetWidth() * x.GetHeight() * 3, y.GetData());
}

class ToggleTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        m_page = new wxPanel(m_frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(560, 600));
        m_page->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
            ++m_clicks;
            // The cast gives null for a sender of another type, and the value seen is then false.
            // Reading the value here, inside the event, shows whether the toggle flipped before
            // the page was told.
            auto* toggle = dynamic_cast<RDSKToggleButton*>(e.GetEventObject());
            m_valueSeen = toggle && toggle->GetValue();
        });
    }
    // Does not pump events itself; the tests do so where they need it.
    static void Click(wxWindow* button) {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }

    TestFrame m_frame;
    wxPanel* m_page = nullptr;
    int m_clicks = 0;
    bool m_valueSeen = false;
};

TEST_F(ToggleTest, InformationIconPicturesOnAndOff) {
    auto* toggle = new RDSKToggleButton(m_page, 312, "TOGGLE_INFO", wxPoint(0, 0),
                                        wxSize(26, 37), true);
    EXPECT_FALSE(toggle->GetValue());
    EXPECT_TRUE(SamePicture(RDSKBitmap("icon_infor_nor"), toggle->GetBitmapLabel()));
    EXPECT_TRUE(SamePicture(RDSKBitmap("icon_infor_over"), toggle->GetBitmapCurrent()));
    EXPECT_TRUE(SamePicture(RDSKBitmap("icon_infor_press"), toggle->GetBitmapPressed()));
    toggle->SetValue(true);
    // Taking these addresses compiles only while the getters return references; a getter returning
    // by value would break the loop. When on, one picture serves all three states.
    for (const wxBitmap* shown :
         {&toggle->GetBitmapLabel(), &toggle->GetBitmapCurrent(), &toggle->GetBitmapPressed()})
        EXPECT_TRUE(SamePicture(RDSKBitmap("icon_infor_sel"), *shown));
}

TEST_F(ToggleTest, AutoToggleFlipsAndPassesOnDisabledSwallows) {
    auto* toggle = new RDSKToggleButton(m_page, 212, "", wxPoint(0, 0), wxSize(20, 20), true);
    Click(toggle);
    guitest::Pump();
    EXPECT_TRUE(toggle->GetValue());
    EXPECT_EQ(1, m_clicks);
    EXPECT_TRUE(SamePicture(RDSKBitmap("bt_radio_on_nor"), toggle->GetBitmapLabel()));
    // Disabling keeps the value, so the picture is the disabled one of the on state, and the next
    // click neither flips the toggle nor reaches the page.
    toggle->DisableToggle();
    EXPECT_TRUE(SamePicture(RDSKBitmap("bt_radio_on_dis"), toggle->GetBitmapLabel()));
    Click(toggle);
    guitest::Pump();
    EXPECT_TRUE(toggle->GetValue());
    EXPECT_EQ(1, m_clicks);
}

TEST_F(ToggleTest, MouseEntryKeepsThePicture) {
    auto* toggle = new RDSKToggleButton(m_page, 312, "", wxPoint(0, 0), wxSize(26, 37), true);
    wxMouseEvent enter(wxEVT_ENTER_WINDOW);
    toggle->GetEventHandler()->ProcessEvent(enter);
    // The toggle does have a separate hover picture, but entering with the mouse must leave the
    // normal one on show.
    EXPECT_TRUE(SamePicture(RDSKBitmap("icon_infor_nor"), toggle->ShownBitmap()));
    auto* button = new RDSKToggleButton(m_page, 27, "", wxPoint(40, 0), wxSize(26, 26), true);
    (void)button;
}

TEST_F(ToggleTest, KeysNeverPressAToggle) {
    auto* toggle = new RDSKToggleButton(m_page, 27, "", wxPoint(0, 0), wxSize(26, 26), true);
    int focusEvents = 0;
    // Focus events do not climb to parents by themselves, so one seen here with id 27 was passed
    // to the page by the toggle.
    m_page->Bind(wxEVT_SET_FOCUS, [&focusEvents](wxFocusEvent& e) {
        if (e.GetId() == 27) ++focusEvents;
    });
    int hooked = 0;
    m_page->Bind(wxEVT_CHAR_HOOK, [&hooked](wxKeyEvent&) { ++hooked; });
    for (int key : {13, 32, 370, int('A')}) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        toggle->GetEventHandler()->ProcessEvent(event);
    }
    // The toggle keeps 13, 32 and 370 to itself; only 'A' gets through to the page.
    EXPECT_EQ(1, hooked);
    wxKeyEvent down(wxEVT_KEY_DOWN);
    down.m_keyCode = 'A';
    toggle->GetEventHandler()->ProcessEvent(down);
    EXPECT_EQ(1, focusEvents);
    EXPECT_FALSE(toggle->GetValue());
}

TEST_F(ToggleTest, SecuritySwitchIsNotAnimatedAndKeepsItsValue) {
    auto* sw = new RDSKToggleAnim(m_page, 504, "", wxPoint(0, 0), wxSize(50, 30), false);
    Click(sw->GetToggle());
    guitest::Pump();
    // The click reaches the page but the value stays off, so here it is left to others to change
    // it with SetValue.
    EXPECT_FALSE(sw->GetToggle()->GetValue());
    EXPECT_EQ(1, m_clicks);
    EXPECT_EQ(nullptr, sw->GetAnimation());
    EXPECT_TRUE(SamePicture(RDSKBitmap("switch_off_to_on_base"), sw->GetToggle()->GetBitmapLabel()));
}

TEST_F(ToggleTest, AnimatedSwitchFlipsPlaysAndReenablesAfter750ms) {
    auto* sw = new RDSKToggleAnim(m_page, 931, "", wxPoint(0, 0), wxSize(50, 30), true);
    Click(sw->GetToggle());
    guitest::Pump();
    EXPECT_EQ(1, m_clicks);
    // True means the flip came first: the page already reads the new value while handling the
    // click.
    EXPECT_TRUE(m_valueSeen);
    EXPECT_TRUE(sw->GetToggle()->GetValue());
    EXPECT_TRUE(sw->GetToggle()->IsToggleDisabled());
    ASSERT_NE(nullptr, sw->GetAnimation());
    // The animation's id is derived from the switch's, ten times 931.
    EXPECT_EQ(931 * 10, sw->GetAnimation()->GetId());
    EXPECT_TRUE(sw->IsAnimating());
    // A second click during the animation is ignored.
    Click(sw->GetToggle());
    guitest::Pump();
    EXPECT_EQ(1, m_clicks);
    EXPECT_TRUE(sw->GetToggle()->GetValue());
    // The 3000 is only the longest wait, well above the 750 ms in the test's name; the exact time
    // is not checked.
    ASSERT_TRUE(guitest::PumpUntil([sw] { return !sw->GetToggle()->IsToggleDisabled(); }, 3000));
    EXPECT_FALSE(sw->GetAnimation()->IsShown());
    // The resting picture is named after the move that comes next, so a switch that is on shows
    // the on-to-off base.
    EXPECT_TRUE(SamePicture(RDSKBitmap("switch_on_to_off_base"), sw->GetToggle()->GetBitmapLabel()));
    // Once enabled again the switch takes clicks as before: the value goes back to off and the
    // page counts its second click.
    Click(sw->GetToggle());
    guitest::Pump();
    EXPECT_FALSE(sw->GetToggle()->GetValue());
    EXPECT_EQ(2, m_clicks);
}

}  // namespace
