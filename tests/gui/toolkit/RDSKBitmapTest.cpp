/*
 * Loads pictures by name, without the .png ending, and checks their sizes, a background colour and
 * how a bad file is reported. A failed load leaves an invalid bitmap, one log line and one
 * warning. Which names were already reported is remembered across tests, so the tests that provoke
 * a failure clear that record first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKGuiLocations.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::GuiTest;

namespace {

// Every picture loads at the size its control shows it.
TEST_F(GuiTest, GeneratedPicturesLoadAtTheirSizes) {
    const struct {
        const char* name;
        int width;
        int height;
    } pictures[] = {
        {"bg_01", 240, 600},
        {"bg_03", 560, 600},
        {"bt_01_highlight_nor", 170, 40},
        {"bt_01_default_dis", 170, 40},
        {"bt_close_nor", 24, 24},
        {"bt_back_dis", 24, 24},
        {"msg_dlg_right_btn_press", 110, 32},
        {"progress_bt_bg_dis", 120, 26},
        {"bt_radio_on_dis", 20, 20},
        {"switch_off_to_on_base", 60, 26},
        {"icon_infor_sel", 26, 37},
        {"line_04", 348, 2},
        {"loading_bg_1", 38, 38},
        {"loading_00044", 30, 30},
        {"fp_guide_00043", 244, 248},
        {"Disconnected_00038", 180, 340},
        {"icon_security_shield_fp", 224, 214},
        {"progress_bar_bg", 440, 4},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        RDSKBitmap bitmap(picture.name);
        // Ends the test at the first picture that does not load, so later entries are then not
        // checked. A wrong size only records a failure and the loop goes on.
        ASSERT_TRUE(bitmap.IsOk());
        EXPECT_EQ(picture.width, bitmap.GetWidth());
        EXPECT_EQ(picture.height, bitmap.GetHeight());
    }
}

TEST_F(GuiTest, PageBackgroundHasThePageColour) {
    RDSKBitmap bitmap("bg_03");
    ASSERT_TRUE(bitmap.IsOk());
    const wxImage image = bitmap.ConvertToImage();
    // The sample is the middle of the 560 by 600 picture, away from any border.
    EXPECT_EQ(44, image.GetRed(280, 300));
    EXPECT_EQ(48, image.GetGreen(280, 300));
    EXPECT_EQ(51, image.GetBlue(280, 300));
}

// A missing picture: one CRITICAL line naming the file and one warning that
// names it too; a second load of the same name neither logs nor warns again.
TEST_F(GuiTest, MissingPictureIsReportedOncePerName) {
    // A name reported earlier in the process would stay silent and the counts of one below would
    // fail.
    ResetMissingResourceReportsForTesting();
    ScopedCapturingLogger log;
    RDSKBitmap first("no_such_picture");
    RDSKBitmap second("no_such_picture");
    EXPECT_FALSE(first.IsOk());
    EXPECT_FALSE(second.IsOk());

    const auto lines = log->Lines();
    // Guards the index: lines[0] must not be read from an empty list.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(5u, lines[0].level);
    EXPECT_EQ("RDSKBitmap", lines[0].module);
    EXPECT_EQ("RDSKBitmap", lines[0].function);
    EXPECT_EQ("Resource file error: no_such_picture.png", lines[0].text);

    const std::vector<wxString> warnings = guitest::TakeWarnings();
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ(
        "The following file is missing or corrupt. Please reinstall Korvane Roaming Disk "
        "Software.\n\nno_such_picture.png",
        warnings[0]);
}

// A damaged file is reported like a missing one.
TEST_F(GuiTest, CorruptPictureIsReported) {
    ResetMissingResourceReportsForTesting();
    TempDir bundle;
    TempDir home;
    // Creates the nested folders in one step, before the file is written. The quotes keep a path
    // with spaces in one piece.
    std::system(("mkdir -p '" + bundle.Path() + "/Contents/Resources/img'").c_str());
    // The file exists under the right name, so the lookup succeeds and it is the decoding that
    // fails.
    bundle.Write("Contents/Resources/img/broken.png", "not a picture");
    SetGuiLocations({[&bundle] { return bundle.WidePath(); }, nullptr});
    ScopedCapturingLogger log;
    RDSKBitmap bitmap("broken");
    // The function set above holds a reference to the local bundle, so it has to be removed before
    // that goes out of scope.
    SetGuiLocations({});
    EXPECT_FALSE(bitmap.IsOk());
    EXPECT_TRUE(log->Contains("Resource file error: broken.png"));
    EXPECT_EQ(1u, guitest::TakeWarnings().size());
}

}  // namespace
