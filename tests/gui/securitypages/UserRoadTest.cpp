// Each page worked as a user works it: the pointer and the keyboard through
// the X server, and a screenshot of the page checked by size and pixels.
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "gui/pages/RDSKNameChangePanel.h"
#include "gui/pages/RDSKPwdChangePanel.h"
#include "gui/pages/RDSKPwdRegistPanel.h"
#include "gui/pages/RDSKPwdValidatePanel.h"
#include "gui/pages/RDSKSettingPanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "tests/common/TempDir.h"
#include "tests/gui/securitypages/SecurityPageRig.h"

namespace securitytest {
namespace {

// Every comparison against these is exact, so a channel that is off by one counts as a different
// colour.
const wxColour kBackground(44, 48, 51);
const wxColour kGrey(85, 94, 102);
const wxColour kAccent(62, 184, 255);
const wxColour kAccentDisabled(49, 82, 102);

// The point must lie inside the image, since nothing here checks it.
wxColour At(const wxImage& image, int x, int y) {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// GetBottom and GetRight name the last row and column inside the rectangle, hence the <= in both
// loops. wxRect(102, 312, 348, 2) covers rows 312 and 313 and columns 102 to 449, 696 pixels in
// all. Nothing clips the area, so it has to fit within the image.
int CountColour(const wxImage& image, const wxRect& area, const wxColour& colour) {
    int count = 0;
    for (int y = area.GetTop(); y <= area.GetBottom(); ++y)
        for (int x = area.GetLeft(); x <= area.GetRight(); ++x)
            if (At(image, x, y) == colour) ++count;
    return count;
}

class UserRoadTest : public SecurityPageTest {
protected:
    // Works in screen coordinates because the simulator moves the real pointer. It aims 8 pixels
    // in from the left edge at half height, and pumps events between the move and the press so
    // that the page has handled the move before the click arrives.
    void ClickAt(wxWindow* control) {
        const wxRect rect = control->GetScreenRect();
        m_user.MouseMove(rect.GetLeft() + 8, rect.GetTop() + rect.GetHeight() / 2);
        guitest::PumpFor(50);
        m_user.MouseClick();
        guitest::PumpFor(100);
    }
    // The keys go to whichever window has the focus, so a ClickAt on the wanted field has to come
    // first.
    void TypeKeys(const char* text) {
        m_user.Text(text);
        guitest::PumpFor(100);
    }
    // Moves the pointer off the page so that no button shows its hover look.
    void PointerAway() {
        // These are screen coordinates. A page 560 wide stays clear of x 790 as long as its left
        // edge is at 230 or less.
        m_user.MouseMove(790, 590);
        guitest::PumpFor(50);
    }
    // The pixel positions used by the tests only make sense at 560 by 600. A wrong size is
    // recorded as a failure, but the image is still returned. Calling this moves the pointer
    // without clicking.
    wxImage Screenshot(wxWindow* page) {
        PointerAway();
        wxImage image = guitest::CaptureWindow(page, m_scratch);
        EXPECT_EQ(wxSize(560, 600), image.GetSize());
        return image;
    }
    // SAVE's fill at its left edge (the label sits in the middle).
    static wxColour SaveFill(const wxImage& image) { return At(image, 284 + 8, 540); }

    wxUIActionSimulator m_user;
    TempDir m_scratch;
};

TEST_F(UserRoadTest, SettingsPageNameChangeByMouse) {
    Start({Drive(3, false, 0)});
    auto* page = new RDSKSettingPanel(m_frame, m_frame);
    page->UpdateInfo();
    guitest::PumpFor(100);
    const wxImage image = Screenshot(page);
    // Stops here on a failed capture, because the pixel reads below need a valid image.
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(kBackground, At(image, 5, 300));
    EXPECT_EQ(kGrey, At(image, 206, 100));  // upper separator
    EXPECT_EQ(kBackground, At(image, 206, 288));  // no lower separator without a sensor
    // The "Security Mode is enabled." shield is drawn in the accent colour.
    EXPECT_GT(CountColour(image, wxRect(168, 272, 224, 214), kAccent), 200);

    ClickAt(page->GetNameChangeButton());
    // The whole list is compared, so an extra message fails as well as a missing one.
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_SWITCH_PANEL, 0x16, ""}}), TakeMessages());
}

TEST_F(UserRoadTest, SetUpPageByKeyboardAndMouse) {
    Start({Drive(2, false, 0)});
    auto* page = new RDSKPwdRegistPanel(m_frame, m_frame);
    page->InitControlSts();
    guitest::PumpFor(100);
    // Both fields are still empty, so SAVE must have its disabled fill.
    EXPECT_EQ(kAccentDisabled, SaveFill(Screenshot(page)));

    ClickAt(page->GetNewPasswordField()->GetVisibleControl());
    TypeKeys("Secret1");
    ClickAt(page->GetConfirmPasswordField()->GetVisibleControl());
    TypeKeys("Secret1");
    // The button's look follows the typing through events, so it is awaited. Going on without it
    // could click a SAVE that is still disabled.
    ASSERT_TRUE(guitest::PumpUntil([&] { return !page->GetSaveButton()->IsDisabledLook(); }));
    const wxImage image = Screenshot(page);
    EXPECT_EQ(kAccent, SaveFill(image));
    EXPECT_EQ(kBackground, At(image, 5, 300));

    ClickAt(page->GetSaveButton());
    WaitForAnswer();
    // The password appears once although it was typed twice: the confirmation is not passed on. A
    // repeated call would make the list differ.
    const std::vector<std::string> expected{"SecurityOn(0,Secret1)"};
    EXPECT_TRUE(Calls() == expected);
}

TEST_F(UserRoadTest, ValidationPageEnterConfirms) {
    Start({Drive(3, true, 0)});
    auto* page = new RDSKPwdValidatePanel(m_frame, m_frame, 0x30);
    page->InitControlSts();
    guitest::PumpFor(100);
    ClickAt(page->GetCurrentPasswordField()->GetVisibleControl());
    TypeKeys("Secret1");
    ASSERT_TRUE(guitest::PumpUntil([&] { return !page->GetSaveButton()->IsDisabledLook(); }));
    const wxImage image = Screenshot(page);
    EXPECT_EQ(kAccent, SaveFill(image));
    // The underline of the focused field is drawn in the accent colour.
    EXPECT_GT(CountColour(image, wxRect(102, 282 + 30, 348, 2), kAccent), 300);

    // Makes sure the field has the focus, so that Return reaches it. SAVE is not clicked in this
    // test, so the call below can only come from the key.
    ClickAt(page->GetCurrentPasswordField()->GetVisibleControl());
    m_user.Char(WXK_RETURN);
    WaitForAnswer();
    const std::vector<std::string> expected{"ReadyToEnroll(0,Secret1)"};
    EXPECT_TRUE(Calls() == expected);
    // Order counts here: the loading display is hidden before the page is switched.
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_HIDE_LOADING, 1, ""},
                                         {FRAME_MSG_REFRESH_AND_SWITCH, 7, ""}}),
              TakeMessages());
}

TEST_F(UserRoadTest, ChangePageByKeyboardAndMouse) {
    Start({Drive(3, false, 0)});
    auto* page = new RDSKPwdChangePanel(m_frame, m_frame);
    page->InitControlSts();
    guitest::PumpFor(100);
    ClickAt(page->GetCurrentPasswordField()->GetVisibleControl());
    // The old and new passwords differ, so swapping them in the call would show up in the expected
    // text.
    TypeKeys("Old1pass");
    ClickAt(page->GetNewPasswordField()->GetVisibleControl());
    TypeKeys("New2pass");
    ClickAt(page->GetConfirmPasswordField()->GetVisibleControl());
    TypeKeys("New2pass");
    ASSERT_TRUE(guitest::PumpUntil([&] { return !page->GetSaveButton()->IsDisabledLook(); }));
    EXPECT_EQ(kAccent, SaveFill(Screenshot(page)));
    ClickAt(page->GetSaveButton());
    WaitForAnswer();
    const std::vector<std::string> expected{"ChangePassword(0,Old1pass,New2pass)"};
    EXPECT_TRUE(Calls() == expected);
}

TEST_F(UserRoadTest, NamePageByKeyboardAndMouse) {
    Start({Drive(3, false, 0, "owner")});
    auto* page = new RDSKNameChangePanel(m_frame, m_frame);
    page->InitControlSts();
    guitest::PumpFor(100);
    // The disabled placeholder field has a dimmed underline.
    const wxImage before = Screenshot(page);
    // This is the point (206, 268), on the field's underline. The dimmed shade itself is not
    // fixed, only that it is neither the plain grey nor the background.
    const wxColour underline = At(before, 102 + 4 + 100, 238 + 30);
    EXPECT_NE(kGrey, underline);
    EXPECT_NE(kBackground, underline);

    ClickAt(page->GetNameEntry());
    // The click lands near the start of the text, so End moves the caret behind "owner". Without
    // it the "2" could end up inside the name.
    m_user.Char(WXK_END);
    TypeKeys("2");
    ASSERT_TRUE(guitest::PumpUntil([&] { return page->GetNameEntry()->GetValue() == "owner2"; }));
    ClickAt(page->GetCurrentPasswordField()->GetVisibleControl());
    TypeKeys("Secret1");
    ASSERT_TRUE(guitest::PumpUntil([&] { return !page->GetSaveButton()->IsDisabledLook(); }));
    EXPECT_EQ(kAccent, SaveFill(Screenshot(page)));
    ClickAt(page->GetSaveButton());
    WaitForAnswer();
    // The name comes before the password, and it is the edited "owner2", not the "owner" the drive
    // started with.
    const std::vector<std::string> expected{"ChangeName(0,owner2,Secret1)"};
    EXPECT_TRUE(Calls() == expected);
}

}  // namespace
}  // namespace securitytest
