/*
 * Steps an animation control through its frames and checks the current index, the timer, the
 * visibility and the reports of missing files. Most tests start it with a very long interval and
 * send the ticks by hand, which makes each step exact; the progress test runs the real timer
 * through the event loop instead. Start shows the control, while Stop and LoadFrames hide it and
 * return it to frame 0.
 */
#include <gtest/gtest.h>
#include <wx/timer.h>

#include <filesystem>
#include <string>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKGuiLocations.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/gui/harness/GuiTestHelpers.h"

namespace fs = std::filesystem;
using guitest::TestFrame;

namespace {

class AnimationTest : public guitest::GuiTest {
protected:
    void SetUp() override { ResetMissingResourceReportsForTesting(); }

    // One tick of the control's timer, through its real handler.
    static void Tick(RDSKPNGAniCtrl* control) {
        // This timer is never started. It only lends its id to the event so that the control's
        // handler accepts it. ProcessEvent runs the handler before returning, so the new index can
        // be checked at once.
        wxTimer timer(control, RDSKPNGAniCtrl::kTimerId);
        wxTimerEvent event(timer);
        control->GetEventHandler()->ProcessEvent(event);
    }

    // Compares colour bytes, three to a pixel, and leaves transparency out. The size test comes
    // first because std::equal reads as many bytes from the second image as the first one has.
    static bool SamePicture(const wxBitmap& a, const wxBitmap& b) {
        const wxImage x = a.ConvertToImage();
        const wxImage y = b.ConvertToImage();
        return x.GetSize() == y.GetSize() &&
               std::equal(x.GetData(), x.GetData() + x.GetWidth() * x.GetHeight() * 3, y.GetData());
    }

    TestFrame m_frame;
};

// The parent window owns the control and deletes it, so the tests never do.
RDSKPNGAniCtrl* MakeAnimation(wxWindow* parent, const wxString& name, int frames) {
    return new RDSKPNGAniCtrl(parent, 26, name, frames, wxPoint(10, 10), wxSize(30, 30),
                              wxPoint(0, 0));
}

// A bundle holding the loading animation without frame 17.
TEST_F(AnimationTest, MissingFrameIsLeftOutAndReportedOnce) {
    TempDir bundle;
    const fs::path img = fs::path(bundle.Path()) / "Contents/Resources/img";
    fs::create_directories(img);
    for (int i = 0; i < 45; ++i) {
        if (i == 17) continue;
        const std::string name = wxString::Format("loading_%05d.png", i).utf8_string();
        fs::copy_file(fs::path(guitest::ResourceFolder()) / "img" / name, img / name);
    }
    SetGuiLocations({[&bundle] { return bundle.WidePath(); }, nullptr});
    ScopedCapturingLogger log;
    RDSKPNGAniCtrl* control = MakeAnimation(m_frame.Get(), "loading", 45);
    // Reset before the frames are counted. The usual bundle has all 45 frames, so the 44 below
    // also shows that the control settled on its files when it was made.
    SetGuiLocations({});

    ASSERT_EQ(44u, control->GetFrameCount());
    // Later frames close the gap: index 17 holds picture 18, and the last index is 43.
    EXPECT_TRUE(SamePicture(RDSKBitmap("loading_00018"), control->GetFrame(17)));
    const auto lines = log->Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(5u, lines[0].level);
    EXPECT_EQ("Resource file error: loading_00017.png", lines[0].text);
    const auto warnings = guitest::TakeWarnings();
    ASSERT_EQ(1u, warnings.size());
    EXPECT_TRUE(warnings[0].EndsWith("\n\nloading_00017.png"));

    // Loading the same animation again does not warn again.
    control->LoadFrames("loading", 45);
    EXPECT_EQ(1u, log->Lines().size());
}

// An animation whose every frame is missing warns once, not once per frame.
TEST_F(AnimationTest, AnimationWithoutFramesWarnsOnce) {
    ScopedCapturingLogger log;
    RDSKPNGAniCtrl* control = MakeAnimation(m_frame.Get(), "no_such_animation", 20);
    EXPECT_EQ(0u, control->GetFrameCount());
    EXPECT_EQ(1u, log->Lines().size());
    EXPECT_EQ(1u, guitest::TakeWarnings().size());
    // With no frames there is no last index to wrap at, so the tick has to leave the index at 0.
    control->Start(1, true);
    Tick(control);  // nothing to show, nothing breaks
    EXPECT_EQ(0, control->GetCurrentFrame());
}

TEST_F(AnimationTest, LoopingAnimationWrapsAndOnceStopsOnLastFrame) {
    RDSKPNGAniCtrl* control = MakeAnimation(m_frame.Get(), "done", 10);
    ASSERT_EQ(10u, control->GetFrameCount());
    EXPECT_FALSE(control->IsShown());  // created hidden

    control->Start(100000, true);
    EXPECT_TRUE(control->IsShown());
    // Nine ticks go from index 0 to 9, the last of ten frames; the tenth tick wraps to 0.
    for (int i = 0; i < 9; ++i) Tick(control);
    EXPECT_EQ(9, control->GetCurrentFrame());
    Tick(control);
    EXPECT_EQ(0, control->GetCurrentFrame());

    control->Stop();
    control->Start(100000, false);
    // Without looping, the ninth tick reaches index 9 with the timer still running. Only the
    // tenth, finding no further frame, stops it, so the last frame gets its full interval.
    for (int i = 0; i < 9; ++i) Tick(control);
    EXPECT_TRUE(control->IsTimerRunning());
    Tick(control);
    EXPECT_EQ(9, control->GetCurrentFrame());
    EXPECT_FALSE(control->IsTimerRunning());
    EXPECT_TRUE(control->IsShown());  // the last frame stays on screen
}

// With 30 frames, 50 % holds the animation at index 16 on a running timer.
TEST_F(AnimationTest, ProgressHoldsOneFramePastTheStopFrame) {
    RDSKPNGAniCtrl* control = MakeAnimation(m_frame.Get(), "fingerprint_progress", 30);
    ASSERT_EQ(30u, control->GetFrameCount());
    // Values outside the range are refused and leave the stop frame at -1, which means none is
    // set.
    EXPECT_FALSE(control->SetProgress(0));
    EXPECT_FALSE(control->SetProgress(101));
    EXPECT_EQ(-1, control->GetStopFrame());

    ASSERT_TRUE(control->SetProgress(50));
    // 50 % of 30 frames is 15.
    EXPECT_EQ(15, control->GetStopFrame());
    control->Start(1, false);
    EXPECT_TRUE(guitest::PumpUntil([&] { return control->GetCurrentFrame() == 16; }));
    // At an interval of 1 this leaves time for many more ticks, so an unchanged index shows that
    // the animation is held, not just passing 16.
    guitest::PumpFor(30);
    EXPECT_EQ(16, control->GetCurrentFrame());
    EXPECT_TRUE(control->IsTimerRunning());

    // Start while held keeps the stop frame; 100 % lets it finish.
    control->Start(1, false);
    EXPECT_EQ(15, control->GetStopFrame());
    ASSERT_TRUE(control->SetProgress(100));
    // The start above was not a looping one, so once the hold is lifted the timer ends by itself
    // on index 29.
    EXPECT_TRUE(guitest::PumpUntil([&] { return !control->IsTimerRunning(); }));
    EXPECT_EQ(29, control->GetCurrentFrame());
}

TEST_F(AnimationTest, StartAfterStopBeginsAtFrameZero) {
    RDSKPNGAniCtrl* control = MakeAnimation(m_frame.Get(), "update_loading", 20);
    control->Start(100000, true);
    for (int i = 0; i < 5; ++i) Tick(control);
    // Sets a stop frame so that the -1 after Stop shows it was cleared.
    control->SetProgress(10);
    control->Stop();
    EXPECT_FALSE(control->IsShown());
    EXPECT_FALSE(control->IsTimerRunning());
    EXPECT_EQ(0, control->GetCurrentFrame());
    EXPECT_EQ(-1, control->GetStopFrame());
    control->Start(100000, true);
    Tick(control);
    // One tick after the restart gives 1; continuing from the earlier position would have given 6.
    EXPECT_EQ(1, control->GetCurrentFrame());
}

// LoadFrames swaps the pictures: stopped, hidden, at frame 0.
TEST_F(AnimationTest, LoadFramesReplacesTheAnimation) {
    RDSKPNGAniCtrl* control = MakeAnimation(m_frame.Get(), "error", 10);
    control->Start(100000, false);
    // Moves off frame 0, so that the 0 expected after LoadFrames is a real reset.
    Tick(control);
    control->LoadFrames("done", 10);
    EXPECT_FALSE(control->IsShown());
    EXPECT_FALSE(control->IsTimerRunning());
    EXPECT_EQ(0, control->GetCurrentFrame());
    EXPECT_TRUE(SamePicture(RDSKBitmap("done_00000"), control->GetFrame(0)));
    // A count of zero is accepted and leaves the control empty.
    control->LoadFrames("done", 0);
    EXPECT_EQ(0u, control->GetFrameCount());
}

}  // namespace
