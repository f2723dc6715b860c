#include <gtest/gtest.h>
#include <wx/dcmemory.h>

#include <algorithm>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "tests/common/CapturingLogger.h"
#include "tests/gui/harness/GuiTestHelpers.h"

namespace {

RDSKPNGAniCtrl* MakeAnimation(wxWindow* parent, const wxString& name, int frames) {
    return new RDSKPNGAniCtrl(parent, 26, name, frames, wxPoint(10, 10), wxSize(30, 30),
                              wxPoint(0, 0));
}

}  // namespace

namespace {

// Pictures are decoded when first needed, and each file once per process.
class PictureDecodeTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        ResetMissingResourceReportsForTesting();
        ResetPictureCacheForTesting();
    }
    void TearDown() override {
        ResetPictureCacheForTesting();
        guitest::GuiTest::TearDown();
    }
    guitest::TestFrame m_frame;
};

TEST_F(PictureDecodeTest, AnimationDecodesItsFramesWhenFirstStarted) {
    auto* control = new RDSKPNGAniCtrl(m_frame.Get(), 1002, "Disconnected", 39, wxPoint(0, 0),
                                       wxSize(180, 340), wxPoint(0, 0));
    EXPECT_FALSE(control->AreFramesDecoded());
    EXPECT_EQ(PictureDecodesForTesting("Disconnected_00000"), 0u);
    EXPECT_EQ(PictureDecodesForTesting("Disconnected_00038"), 0u);

    control->Start(100000, true);
    EXPECT_TRUE(control->AreFramesDecoded());
    EXPECT_EQ(control->GetFrameCount(), 39u);
    for (int i = 0; i < 39; ++i)
        EXPECT_EQ(PictureDecodesForTesting(wxString::Format("Disconnected_%05d", i)), 1u) << i;

    // LoadFrames finds the new frames and decodes them when next started.
    control->LoadFrames("done", 10);
    EXPECT_EQ(PictureDecodesForTesting("done_00000"), 0u);
    control->Start(100000, false);
    EXPECT_EQ(control->GetFrameCount(), 10u);
    EXPECT_EQ(PictureDecodesForTesting("done_00009"), 1u);
}

// Asking for the number of frames (a progress percentage needs it) decodes
// them too: the answer is the number that decode.
TEST_F(PictureDecodeTest, ProgressDecodesTheFrames) {
    auto* control = new RDSKPNGAniCtrl(m_frame.Get(), 703, "fingerprint_progress", 30,
                                       wxPoint(0, 0), wxSize(30, 30), wxPoint(0, 0));
    EXPECT_FALSE(control->AreFramesDecoded());
    ASSERT_TRUE(control->SetProgress(50));
    EXPECT_TRUE(control->AreFramesDecoded());
    EXPECT_EQ(control->GetStopFrame(), 15);
}

// Two controls, and a plain picture, of the same files: one decode each.
TEST_F(PictureDecodeTest, FileUsedByTwoControlsIsDecodedOnce) {
    auto* first = MakeAnimation(m_frame.Get(), "loading", 45);
    auto* second = MakeAnimation(m_frame.Get(), "loading", 45);
    first->Start(100000, true);
    second->Start(100000, true);
    ASSERT_EQ(first->GetFrameCount(), 45u);
    ASSERT_EQ(second->GetFrameCount(), 45u);
    EXPECT_EQ(PictureDecodesForTesting("loading_00000"), 1u);
    EXPECT_EQ(PictureDecodesForTesting("loading_00044"), 1u);
    const RDSKBitmap plain("loading_00044");
    EXPECT_TRUE(plain.IsOk());
    EXPECT_EQ(PictureDecodesForTesting("loading_00044"), 1u);
    EXPECT_EQ(AllPictureDecodesForTesting(), 45u);

    const RDSKBitmap a("bg_03");
    const RDSKBitmap b("bg_03");
    EXPECT_EQ(PictureDecodesForTesting("bg_03"), 1u);
    EXPECT_TRUE(a.IsSameAs(b));  // one shared picture
}

// A shared picture that one user draws into is copied first: the others,
// and later loads, still see the file's picture.
TEST_F(PictureDecodeTest, DrawingIntoALoadedPictureLeavesTheSharedOneAlone) {
    const RDSKBitmap original("bt_close_nor");
    wxBitmap drawn = RDSKBitmap("bt_close_nor");
    {
        wxMemoryDC dc(drawn);
        dc.SetBackground(*wxRED_BRUSH);
        dc.Clear();
    }
    const wxImage fresh = RDSKBitmap("bt_close_nor").ConvertToImage();
    const wxImage kept = original.ConvertToImage();
    const wxImage red = drawn.ConvertToImage();
    EXPECT_EQ(red.GetRed(12, 12), 255);
    EXPECT_EQ(red.GetGreen(12, 12), 0);
    EXPECT_TRUE(std::equal(kept.GetData(), kept.GetData() + kept.GetWidth() * kept.GetHeight() * 3,
                           fresh.GetData()));
    EXPECT_FALSE(fresh.GetRed(12, 12) == 255 && fresh.GetGreen(12, 12) == 0 &&
                 fresh.GetBlue(12, 12) == 0);
    EXPECT_EQ(PictureDecodesForTesting("bt_close_nor"), 1u);
}

// A missing frame is still reported when the control is made, once.
TEST_F(PictureDecodeTest, MissingAnimationIsReportedWhenMadeNotWhenStarted) {
    ScopedCapturingLogger log;
    auto* control = MakeAnimation(m_frame.Get(), "no_such_animation", 3);
    EXPECT_EQ(log->Lines().size(), 1u);
    EXPECT_EQ(guitest::TakeWarnings().size(), 1u);
    control->Start(100000, true);
    EXPECT_EQ(control->GetFrameCount(), 0u);
    EXPECT_EQ(log->Lines().size(), 1u);
    EXPECT_TRUE(guitest::TakeWarnings().empty());
}

}  // namespace
