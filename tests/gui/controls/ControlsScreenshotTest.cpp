/*
 * Puts the toolkit's controls on one page, brings each into its state, lets the gauge and the
 * paints settle, and takes a single picture that all later checks read. Three controls are
 * compared pixel by pixel with their bitmaps; two password fields are checked by counting white
 * pixels and probing one background pixel. The page colour RGB(44, 48, 51) ties these together: it
 * is the page's background, the ground under the expected pictures and the colour expected in the
 * fields, so it must change in all three places at once.
 */
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>

#include <filesystem>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKGauge.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKInfoPanel.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "gui/toolkit/RDSKToolkitEvents.h"
#include "tests/common/FakeSleeper.h"
#include "tests/common/TempDir.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::TestFrame;

namespace {

using ControlsScreenshot = guitest::GuiTest;

// Every control kind in its states, in a real window. The screenshot is kept
// in the build folder (tests/gui/controls/screens/) for a look by eye; the
// normal look of a plain button and of an information toggle are compared
// with their pictures.
TEST_F(ControlsScreenshot, TestWindowShowsEachControlInEachState) {
    // Declared before the frame and so destroyed after it: the sleeper is still there while the
    // controls are torn down.
    FakeSleeper sleeper;
    TestFrame frame(wxSize(800, 600));
    auto* page = new wxPanel(frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(800, 600));
    page->SetBackgroundColour(wxColour(44, 48, 51));

    auto* normal = new RDSKImageButton(page, 609, "NEXT", wxPoint(10, 10), wxSize(170, 40));
    auto* disabled = new RDSKImageButton(page, 610, "UNLOCK", wxPoint(190, 10), wxSize(170, 40));
    disabled->DisableButton();
    auto* badge = new RDSKImageButton(page, 609, "Updates", wxPoint(370, 10), wxSize(234, 40));
    badge->SetBadgeCount(3);
    auto* progress = new RDSKImageButton(page, 927, "UPDATE", wxPoint(10, 60), wxSize(120, 26));
    progress->StartProgress();
    progress->SetProgress(42);
    // No pointer is kept for controls that need no further set-up; the page owns its children and
    // deletes them.
    new RDSKImageButton(page, 111, "", wxPoint(140, 60), wxSize(24, 24));
    new RDSKImageButton(page, 309, "", wxPoint(170, 62), wxSize(18, 18));
    auto* text = new RDSKTextBtn(page, 933, 26, 20, "Check now", 4, 0);
    text->Move(200, 60);

    auto* plainIcon = new RDSKImageButton(page, 111, "", wxPoint(10, 100), wxSize(24, 24));
    auto* infoOff = new RDSKToggleButton(page, 312, "", wxPoint(50, 100), wxSize(26, 37), true);
    auto* infoOn = new RDSKToggleButton(page, 312, "", wxPoint(80, 100), wxSize(26, 37), true);
    // Differs from infoOff only in its value, which is why the two are compared with different
    // pictures below.
    infoOn->SetValue(true);
    auto* radioOn = new RDSKToggleButton(page, 212, "", wxPoint(120, 108), wxSize(20, 20), true);
    radioOn->SetValue(true);
    new RDSKToggleButton(page, 213, "", wxPoint(150, 108), wxSize(20, 20), true);
    auto* sw = new RDSKToggleAnim(page, 504, "", wxPoint(190, 104), wxSize(50, 30), false);
    sw->GetToggle()->SetValue(true);
    new RDSKToggleAnim(page, 931, "", wxPoint(250, 104), wxSize(50, 30), true);

    auto* field = new RDSKSecureTextField(page, 40, "PWD", wxPoint(10, 160), wxSize(330, 30),
                                          "Password", SECURE_FIELD_ENTRY);
    field->GetVisibleControl()->AppendText("abc");
    auto* valid = new RDSKSecureTextField(page, 41, "PWD", wxPoint(10, 210), wxSize(330, 30),
                                          "Password", SECURE_FIELD_ENTRY);
    valid->GetVisibleControl()->AppendText("abcdef");
    auto* dummy = new RDSKSecureTextField(page, 42, "PWD", wxPoint(10, 260), wxSize(330, 30),
                                          "Password", SECURE_FIELD_ENTRY);
    dummy->ShowDummyPassword();

    auto* gauge = new RDSKGauge(page, 60, wxPoint(10, 320));
    // Bound before SetValue starts the fill, so that no refresh request from the gauge goes
    // unanswered.
    page->Bind(RDSKRefreshEvent, [gauge](wxCommandEvent&) { gauge->Refresh(false); });
    gauge->SetValue(60);
    auto* info = new RDSKInfoPanel(page, 70, wxPoint(460, 100), wxSize(190, 70), "", "", "");
    info->SetDeviceInfo("Roaming Disk M20", "S123", "ABCD1234", "0123456789ABCD");

    // A capture during the fill would show a half-coloured bar.
    ASSERT_TRUE(guitest::PumpUntil([gauge] { return !gauge->IsFilling(); }));
    // Gives remaining repaints time to reach the screen before the capture.
    guitest::PumpFor(400);

    TempDir scratch;
    const wxImage screen = guitest::CaptureWindow(frame.Get(), scratch);
    // Stops the test here, since everything below reads pixels from this picture.
    ASSERT_TRUE(screen.IsOk());
    const std::filesystem::path keep = std::filesystem::current_path() / "screens";
    std::filesystem::create_directories(keep);
    screen.SaveFile((keep / "controls.png").string(), wxBITMAP_TYPE_PNG);

    // Golden pictures: the shown control is exactly its normal picture.
    struct Golden {
        wxWindow* control;
        const char* picture;
    } goldens[] = {
        {plainIcon, "bt_close_nor"}, {infoOff, "icon_infor_nor"}, {infoOn, "icon_infor_sel"}};
    for (const Golden& g : goldens) {
        SCOPED_TRACE(g.picture);
        // The expected picture's size decides how much of the screen is cut out. The control's
        // position in the page serves as picture coordinates because the page lies at (0, 0) of
        // the frame.
        const wxImage expected = RDSKBitmap(g.picture).ConvertToImage();
        // Both files are overwritten in each round, so they have to be compared before the next
        // one begins.
        const std::string shown = scratch.Path() + "/shown.png";
        const std::string want = scratch.Path() + "/want.png";
        screen.GetSubImage(wxRect(g.control->GetPosition(), expected.GetSize()))
            .SaveFile(shown, wxBITMAP_TYPE_PNG);
        // Transparent corners show the page background, as on screen.
        wxImage flat(expected.GetSize());
        flat.SetRGB(wxRect(expected.GetSize()), 44, 48, 51);
        wxBitmap composed(flat);
        {
            // The inner block ends the drawing context's life, which releases the bitmap before it
            // is converted and saved.
            wxMemoryDC dc(composed);
            dc.DrawBitmap(RDSKBitmap(g.picture), 0, 0, true);
        }
        composed.ConvertToImage().SaveFile(want, wxBITMAP_TYPE_PNG);
        EXPECT_EQ(0, guitest::CountDifferentPixels(shown, want, 2));
    }
    // The password fields draw on the page colour, their dots in white.
    for (RDSKSecureTextField* secure : {field, valid}) {
        // Worked out from screen positions, because the visible control's own position counts from
        // its parent and not from the frame.
        const wxRect box(
            secure->GetVisibleControl()->GetScreenPosition() - frame->GetScreenPosition(),
            secure->GetVisibleControl()->GetSize());
        // All three channels must exceed 200, which the page colour is far from reaching.
        int white = 0;
        for (int y = box.y; y < box.GetBottom(); ++y)
            for (int x = box.x; x < box.GetRight(); ++x)
                if (screen.GetRed(x, y) > 200 && screen.GetGreen(x, y) > 200 &&
                    screen.GetBlue(x, y) > 200)
                    ++white;
        // A lower bound that shows dots were drawn at all; it does not tell how many.
        EXPECT_GT(white, 20);
        // A point just inside the right edge at half height, beyond the short text, where only
        // background should show. A box at x 10 and 100 wide has its last pixel at 109, so this
        // reads 107.
        const int x = box.GetRight() - 2;
        const int y = box.y + box.height / 2;
        EXPECT_EQ(wxColour(44, 48, 51),
                  wxColour(screen.GetRed(x, y), screen.GetGreen(x, y), screen.GetBlue(x, y)));
    }
    (void)normal;
}

}  // namespace
