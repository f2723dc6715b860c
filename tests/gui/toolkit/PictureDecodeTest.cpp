#include <gtest/gtest.h>
#include <wx/dcmemory.h>

#include <algorithm>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKPanel.h"
#include "gui/toolkit/RDSKStaticPicture.h"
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

namespace {

// A still picture on a page that was never shown shows nothing and decodes
// nothing; showing the page puts it in, at the size it was made with.
TEST_F(PictureDecodeTest, StillPictureOfAPageIsPutInWhenThePageIsShown) {
    auto* page = new RDSKPanel(m_frame.Get(), nullptr, 2, wxPoint(0, 0), wxSize(560, 600));
    page->Hide();
    auto* shield = new RDSKStaticPicture(page, 1, "icon_security_shield_fp", wxPoint(168, 272),
                                         wxSize(224, 214));
    auto* line = new RDSKStaticPicture(page, 2, "line_04", wxPoint(10, 10), wxSize(100, 2));
    guitest::Pump();
    EXPECT_FALSE(shield->IsPictureShown());
    EXPECT_EQ(PictureDecodesForTesting("icon_security_shield_fp"), 0u);
    EXPECT_EQ(shield->GetSize(), wxSize(224, 214));

    page->Show();
    EXPECT_TRUE(shield->IsPictureShown());
    EXPECT_TRUE(line->IsPictureShown());
    EXPECT_EQ(PictureDecodesForTesting("icon_security_shield_fp"), 1u);
    EXPECT_EQ(shield->GetSize(), wxSize(224, 214));
    EXPECT_EQ(shield->GetPosition(), wxPoint(168, 272));
    EXPECT_EQ(line->GetSize(), wxSize(100, 2));  // the size it was made with, not the picture's
    EXPECT_EQ(shield->GetBitmap().GetSize(), wxSize(224, 214));

    // Added to the shown page: put in at once.
    auto* later = new RDSKStaticPicture(page, 3, "icon_minilock", wxPoint(0, 0), wxSize(14, 14));
    EXPECT_TRUE(later->IsPictureShown());
    EXPECT_TRUE(later->GetBitmap().IsOk());
}

// Asking for the bitmap decodes it; a bitmap set in its place stays.
TEST_F(PictureDecodeTest, StillPictureAskedOrReplacedBeforeItsPageIsShown) {
    auto* page = new RDSKPanel(m_frame.Get(), nullptr, 2, wxPoint(0, 0), wxSize(560, 600));
    page->Hide();
    auto* asked =
        new RDSKStaticPicture(page, 1, "step_indicator_2_2", wxPoint(250, 42), wxSize(60, 36));
    EXPECT_TRUE(asked->GetBitmap().IsOk());
    EXPECT_EQ(PictureDecodesForTesting("step_indicator_2_2"), 1u);

    auto* replaced =
        new RDSKStaticPicture(page, 2, "icon_security_shield_fp", wxPoint(0, 0), wxSize(224, 214));
    const RDSKBitmap other("icon_minilock");
    replaced->SetBitmap(other);
    page->Show();
    EXPECT_TRUE(replaced->GetBitmap().IsSameAs(other));
    EXPECT_EQ(PictureDecodesForTesting("icon_security_shield_fp"), 0u);
}

// Outside a page (a dialog, a control of its own) the picture is put in at
// once, as before.
TEST_F(PictureDecodeTest, StillPictureOutsideAPageIsPutInAtOnce) {
    auto* picture =
        new RDSKStaticPicture(m_frame.Get(), 1, "infor_popup", wxPoint(0, 0), wxDefaultSize);
    EXPECT_TRUE(picture->IsPictureShown());
    EXPECT_EQ(picture->GetSize(), RDSKBitmap("infor_popup").GetSize());
}

}  // namespace
