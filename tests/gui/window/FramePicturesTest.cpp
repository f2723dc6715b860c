#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/window/RDSKLoginPanel.h"
#include "tests/gui/window/FrameTestSupport.h"

namespace frametest {
namespace {

// The animations of the pages, by their first frame's picture.
const char* const kAnimationFrames[] = {"fp_guide_00000", "fingerprint_progress_00000",
                                        "fingerprint_success_00000", "update_loading_00000",
                                        "Disconnected_00000"};

// Still pictures that only pages other than the first one show.
const char* const kStillPictures[] = {"icon_security_shield_fp", "fingerprint_progress_error",
                                      "step_indicator_2_2", "infor_popup"};

// The frame makes all its pages at start-up; the pictures of a page are
// decoded when it is first shown, each file once in the process.
class FramePicturesTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        ResetPictureCacheForTesting();
    }
    void TearDown() override {
        FrameTest::TearDown();
        ResetPictureCacheForTesting();
    }

    RDSKFrame* MakeOwnFrame() {
        m_frame = new RDSKFrame(nullptr, "Korvane Roaming Disk Software 1.0", wxPoint(0, 0),
                                wxSize(800, 600), frametest::ApplicationPages());
        return m_frame.get();
    }
};

TEST_F(FramePicturesTest, BuildingTheFrameDecodesNoPictureOfAPageNotShown) {
    RDSKFrame* frame = MakeOwnFrame();
    // Every page exists (and takes events) ...
    for (int page :
         {PAGE_CODE_WELCOME, PAGE_CODE_MAIN, PAGE_CODE_UNLOCK, PAGE_CODE_SETTINGS,
          PAGE_CODE_FP_REGIST, PAGE_CODE_FP_MANAGE, PAGE_CODE_UPDATE, PAGE_CODE_NO_DEVICE})
        EXPECT_NE(frame->GetPage(page), nullptr) << page;
    // ... but none has been shown, and none of their animations or page
    // backgrounds is decoded.
    for (const char* picture : kAnimationFrames)
        EXPECT_EQ(PictureDecodesForTesting(picture), 0u) << picture;
    for (const char* picture : kStillPictures)
        EXPECT_EQ(PictureDecodesForTesting(picture), 0u) << picture;
    EXPECT_EQ(PictureDecodesForTesting("bg_03"), 0u);
    EXPECT_EQ(PictureDecodesForTesting("bg_01"), 0u);
    // Files used by several pages (the CLOSE button of each page) are
    // decoded once at most.
    EXPECT_LE(PictureDecodesForTesting("bt_close_nor"), 1u);
}

TEST_F(FramePicturesTest, ShowingPagesDecodesTheirPicturesOnceEach) {
    RDSKFrame* frame = MakeOwnFrame();
    ASSERT_TRUE(guitest::PumpUntil([frame] { return frame->IsShown(); }));
    guitest::PumpUntil([] { return PictureDecodesForTesting("bg_03") > 0; }, 2000);
    // The first page and the column are on the screen with their backgrounds.
    EXPECT_EQ(PictureDecodesForTesting("bg_03"), 1u);
    EXPECT_EQ(PictureDecodesForTesting("bg_01"), 1u);
    // The pictures of the pages not shown are still not decoded.
    for (const char* picture : kAnimationFrames)
        EXPECT_EQ(PictureDecodesForTesting(picture), 0u) << picture;
    EXPECT_EQ(PictureDecodesForTesting("icon_security_shield_fp"), 0u);
    EXPECT_EQ(PictureDecodesForTesting("fingerprint_progress_error"), 0u);

    // The settings page: its background is the same file as the first
    // page's; its shield picture is the drive's, set before the page shows,
    // so the picture it was made with is never decoded.
    BLManager::GetInstance()->SetCurOprRDSKIdx(0);
    FireTimer(frame, 15);  // the first page's switch blocks the next for 250 ms
    Switch(PAGE_CODE_SETTINGS);
    ASSERT_EQ(frame->GetCurrentPanel(), frame->GetPage(PAGE_CODE_SETTINGS));
    guitest::PumpFor(50);
    EXPECT_EQ(PictureDecodesForTesting("bg_03"), 1u);
    EXPECT_EQ(PictureDecodesForTesting("icon_security_shield_fp"), 0u);

    // The enrolment page starts its guide: all 44 frames, once each.
    Switch(PAGE_CODE_FP_REGIST);
    EXPECT_EQ(frame->GetCurrentPanel(), frame->GetPage(PAGE_CODE_FP_REGIST));
    for (int i = 0; i < 44; ++i) {
        const wxString name = wxString::Format("fp_guide_%05d", i);
        ASSERT_EQ(PictureDecodesForTesting(name), 1u) << name;
    }
    // Its still pictures are in, the hidden ones too, ready to be shown.
    EXPECT_EQ(PictureDecodesForTesting("fingerprint_progress_error"), 1u);
    // The unlock page shows the same guide: it shares the decoded frames.
    auto* unlock = dynamic_cast<RDSKLoginPanel*>(frame->GetPage(PAGE_CODE_UNLOCK));
    ASSERT_NE(unlock, nullptr);
    unlock->GetGuide()->Start(30, true);
    EXPECT_EQ(unlock->GetGuide()->GetFrameCount(), 44u);
    for (int i = 0; i < 44; ++i)
        EXPECT_EQ(PictureDecodesForTesting(wxString::Format("fp_guide_%05d", i)), 1u) << i;
}

}  // namespace
}  // namespace frametest
