#include <gtest/gtest.h>

#include "gui/toolkit/RDSKBitmap.h"
#include "tests/gui/window/FrameTestSupport.h"

namespace frametest {
namespace {

// The pictures of the image buttons, which the buttons draw their labels
// into (every look of each set).
const char* const kButtonPictures[] = {
    "bt_01_highlight_nor", "bt_01_highlight_over", "bt_01_highlight_press", "bt_01_highlight_dis",
    "bt_01_default_nor",   "bt_01_default_over",   "bt_01_default_press",   "bt_01_default_dis",
    "bt_back_nor",         "bt_back_over",         "bt_back_press",         "bt_back_dis",
    "msg_dlg_left_btn_nor", "msg_dlg_right_btn_nor", "progress_bt_bg_nor",  "progress_bt_bg_dis",
    "bt_text_only_base",   "bt_add_fp_nor",        "bt_add_fp_over",        "bt_add_fp_press",
    "icon_edit_nor",       "icon_edit_over",       "icon_del_nor",          "bt_refresh_nor",
    "bt_gray_refresh_nor", "bt_close_nor",         "bt_close_over",         "bt_close_press",
};

// Pictures of buttons that only pages other than the first one show.
const char* const kHiddenPageButtons[] = {"bt_back_nor", "bt_add_fp_nor", "icon_del_nor",
                                          "progress_bt_bg_nor", "bt_01_highlight_dis"};

// The frame makes every page with its buttons at start-up; a button's
// pictures are made when it is first painted, so the buttons of the pages
// not shown decode nothing.
class FrameButtonPicturesTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        ResetPictureCacheForTesting();
    }
    void TearDown() override {
        FrameTest::TearDown();
        ResetPictureCacheForTesting();
    }
};

TEST_F(FrameButtonPicturesTest, BuildingTheFrameDrawsNoButtonPicture) {
    m_frame = new RDSKFrame(nullptr, "Korvane Roaming Disk Software 1.0", wxPoint(0, 0),
                            wxSize(800, 600), frametest::ApplicationPages());
    for (const char* picture : kButtonPictures)
        EXPECT_EQ(PictureDecodesForTesting(picture), 0u) << picture;

    // The window shows itself with the first drive list: the buttons on the
    // screen are made then, each file once; those of other pages are not.
    ASSERT_TRUE(guitest::PumpUntil([this] { return m_frame->IsShown(); }));
    ASSERT_TRUE(guitest::PumpUntil(
        [] { return PictureDecodesForTesting("bt_close_nor") > 0; }, 2000));
    guitest::PumpFor(50);
    for (const char* picture : kButtonPictures)
        EXPECT_LE(PictureDecodesForTesting(picture), 1u) << picture;
    for (const char* picture : kHiddenPageButtons)
        EXPECT_EQ(PictureDecodesForTesting(picture), 0u) << picture;
}

}  // namespace
}  // namespace frametest
