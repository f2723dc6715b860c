#include <gtest/gtest.h>
#include <wx/panel.h>
#include <wx/statbmp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKPresAPI.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "tests/common/TempDir.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::TestFrame;

namespace {

wxColour PixelAt(const wxImage& image, int x, int y) {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// The toolkit's look in a real window: every static text style in its box,
// one picture of each kind, an animation frame and a text field with its
// hint, on the page background. The screenshot is kept in the build folder
// (tests/gui/screens/) for a look by eye.
using ToolkitScreenshot = guitest::GuiTest;

TEST_F(ToolkitScreenshot, TestWindowShowsEveryTextStyleAndPictureKind) {
    TestFrame frame(wxSize(800, 600));
    auto* page = new wxPanel(frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(800, 600));
    page->SetBackgroundColour(wxColour(44, 48, 51));

    // Static text styles, in boxes of 190 x 26 (the title style in its 40-pixel box).
    int column = 0;
    int row = 0;
    for (TextStyleId style = 0; style <= 47; ++style) {
        if (!RDSKPresAPI::StaticTextStyleFor(style, 1).known) continue;
        const int height = style == 0 ? 40 : 26;
        new RDSKStaticText(page, wxID_ANY, wxString::Format("Style %d Ag", style),
                           wxRect(10 + column * 195, 10 + row * 30, 190, height), 0, 1, style,
                           false, false);
        if (++column == 4) column = 0, ++row;
    }
    const int picturesTop = 10 + (row + 1) * 30 + 10;

    struct Picture {
        const char* name;
        int x;
        int y;
    };
    const Picture pictures[] = {
        {"bt_01_highlight_nor", 10, picturesTop},
        {"bt_01_default_nor", 190, picturesTop},
        {"msg_dlg_right_btn_nor", 370, picturesTop},
        {"msg_dlg_left_btn_dis", 490, picturesTop},
        {"progress_bt_bg_nor", 610, picturesTop},
        {"bt_back_nor", 740, picturesTop},
        {"bt_close_nor", 770, picturesTop},
        {"switch_off_to_on_base", 10, picturesTop + 50},
        {"switch_on_to_off_base", 80, picturesTop + 50},
        {"bt_radio_on_nor", 150, picturesTop + 53},
        {"bt_radio_off_nor", 180, picturesTop + 53},
        {"icon_infor_nor", 210, picturesTop + 45},
        {"icon_eye_off_nor", 250, picturesTop + 54},
        {"toast_icon_confirmation", 280, picturesTop + 53},
        {"toast_icon_error", 310, picturesTop + 53},
        {"toast_icon_warning", 340, picturesTop + 53},
        {"icon_lock", 370, picturesTop + 53},
        {"badge_01_nor", 400, picturesTop + 51},
        {"line_02", 440, picturesTop + 62},
        {"icon_security_enabled", 10, picturesTop + 100},
        {"fingerprint_progress_00020", 130, picturesTop + 100},
        {"step_indicator_1_2", 270, picturesTop + 100},
        {"bt_refresh_nor", 340, picturesTop + 100},
    };
    for (const Picture& picture : pictures)
        new wxStaticBitmap(page, wxID_ANY, RDSKBitmap(picture.name), wxPoint(picture.x, picture.y));

    auto* animation = new RDSKPNGAniCtrl(page, 26, "loading", 45, wxPoint(700, picturesTop + 100),
                                         wxSize(30, 30), wxPoint(0, 0));
    animation->Start(100000, true);
    auto* field = new RDSKTextCtrl(page, 600, "", wxPoint(440, picturesTop + 140), wxSize(326, 30),
                                   "Enter a name", true, 0);
    new wxStaticBitmap(page, wxID_ANY, RDSKBitmap("line_02"), wxPoint(440, picturesTop + 170));
    (void)field;

    TempDir scratch;
    const wxImage screen = guitest::CaptureWindow(frame.Get(), scratch);
    ASSERT_TRUE(screen.IsOk());
    const std::filesystem::path keep = std::filesystem::current_path() / "screens";
    std::filesystem::create_directories(keep);
    screen.SaveFile((keep / "toolkit.png").string(), wxBITMAP_TYPE_PNG);

    EXPECT_EQ(wxSize(800, 600), screen.GetSize());
    EXPECT_EQ(wxColour(44, 48, 51), PixelAt(screen, 790, 590));                // page background
    EXPECT_EQ(wxColour(62, 184, 255), PixelAt(screen, 95, picturesTop + 20));  // accent button
    EXPECT_EQ(wxColour(85, 94, 102), PixelAt(screen, 275, picturesTop + 20));  // grey button
    // The text field has no box of its own: the page shows through it.
    EXPECT_EQ(wxColour(44, 48, 51), PixelAt(screen, 700, picturesTop + 155));

    // The pictures reach the screen unchanged: the button's area against its file.
    const std::string shown = scratch.File("button.png");
    screen.GetSubImage(wxRect(10, picturesTop, 170, 40)).SaveFile(shown, wxBITMAP_TYPE_PNG);
    EXPECT_EQ(0, guitest::CountDifferentPixels(
                     shown, guitest::ResourceFolder() + "/img/bt_01_highlight_nor.png", 2));

    // Text is drawn: the title row holds white pixels, the error style red ones.
    int white = 0;
    int red = 0;
    for (int y = 10; y < 50; ++y)
        for (int x = 10; x < 200; ++x)
            if (PixelAt(screen, x, y) == wxColour(255, 255, 255)) ++white;
    for (int y = 40; y < 66; ++y)
        for (int x = 10; x < 200 * 4; ++x)
            if (PixelAt(screen, x, y) == wxColour(255, 102, 102)) ++red;
    EXPECT_GT(white, 20);
    EXPECT_GT(red, 5);
}

// A field shown in a window that is already on screen is drawn on the page
// colour at once, with its text (or a password's dots) in white: the
// toolkit's theme neither frames it nor fades it in from its own colours.
TEST_F(ToolkitScreenshot, TextFieldsDrawOnThePageColourWithWhiteText) {
    TestFrame frame(wxSize(400, 200));
    auto* page = new wxPanel(frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(400, 200));
    page->SetBackgroundColour(wxColour(44, 48, 51));
    guitest::Pump();

    struct Case {
        const char* what;
        bool allowAnyKey;
        long style;
    } cases[] = {{"plain", true, 0}, {"password", false, wxTE_PASSWORD}};
    std::vector<RDSKTextCtrl*> fields;
    int y = 10;
    for (const Case& c : cases) {
        fields.push_back(new RDSKTextCtrl(page, 600, "abcdef", wxPoint(10, y), wxSize(326, 30), "",
                                          c.allowAnyKey, c.style));
        y += 60;
    }
    fields.back()->SetFocus();

    TempDir scratch;
    const wxImage screen = guitest::CaptureWindow(frame.Get(), scratch);
    ASSERT_TRUE(screen.IsOk());
    for (size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const wxRect box = fields[i]->GetRect();
        int white = 0;
        int page = 0;
        for (int py = box.y; py < box.GetBottom(); ++py) {
            for (int px = box.x; px < box.GetRight(); ++px) {
                const wxColour colour = PixelAt(screen, px, py);
                if (colour == wxColour(44, 48, 51)) ++page;
                if (colour.Red() > 200 && colour.Green() > 200 && colour.Blue() > 200) ++white;
            }
        }
        EXPECT_GT(white, 30);
        EXPECT_GT(page, box.width * box.height * 8 / 10);
        // The field's far end, where no text is: the page colour, no frame.
        EXPECT_EQ(wxColour(44, 48, 51),
                  PixelAt(screen, box.GetRight() - 2, box.y + box.height / 2));
        EXPECT_EQ(wxColour(44, 48, 51), PixelAt(screen, box.GetRight(), box.y));
    }
}

}  // namespace
