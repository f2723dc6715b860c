/*
 * Runs the page for the state without a drive inside the fixture's frame and checks its refresh
 * button, its animation and its drawn pixels. Each test creates and shows the page, then calls
 * SettleOn, because the animation stays hidden until the settled-switch event has been handled.
 * Scan requests come back as messages taken from m_frame, and leaving the page is played by
 * IsReadyToTransit.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/window/RDSKNoDevicePanel.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/gui/drivepages/DrivePagesFixture.h"

namespace drivepages {
namespace {

using NoDevicePanelTest = DrivePagesTest;

// The whole list is compared with what the frame received, so a duplicate request fails a test
// just as a missing one does.
std::vector<HostFrame::Message> ScanRequest() {
    return {{FRAME_MSG_SCAN_DEVICES, 0}};
}

// What the frame's page timer does once a switch to this page has settled.
void SettleOn(RDSKNoDevicePanel* page) {
    wxCommandEvent settled(RDSKScanEvent, SCAN_EVENT_SWITCH_SETTLED);
    // The event is copied into the page's queue and handled only when the loop runs, hence the
    // Pump before any caller checks the page.
    page->GetEventHandler()->AddPendingEvent(settled);
    guitest::Pump();
}

TEST_F(NoDevicePanelTest, RefreshAsksForOneScanUntilTheNextSettledSwitch) {
    ScopedCapturingLogger log;
    auto* page = new RDSKNoDevicePanel(m_frame, m_frame);
    page->Show();
    SettleOn(page);
    EXPECT_FALSE(page->GetRefreshButton()->IsDisabledLook());

    Click(page->GetRefreshButton());
    EXPECT_EQ(ScanRequest(),
              m_frame->TakeMessages());
    EXPECT_TRUE(log->HasLine("Send msg to Frame:28/0", "NODEVICE", LOG_DEBUG));
    EXPECT_TRUE(page->GetRefreshButton()->IsDisabledLook());

    // A second press while the scan runs asks for nothing.
    Click(page->GetRefreshButton());
    EXPECT_TRUE(m_frame->TakeMessages().empty());

    // No scan result is delivered here: the settled event alone arms the button again, and without
    // it the next press would be swallowed like the second one.
    SettleOn(page);
    EXPECT_FALSE(page->GetRefreshButton()->IsDisabledLook());
    Click(page->GetRefreshButton());
    EXPECT_EQ(ScanRequest(),
              m_frame->TakeMessages());
}

TEST_F(NoDevicePanelTest, AnimationRunsOnceSettledAndStopsOnLeave) {
    auto* page = new RDSKNoDevicePanel(m_frame, m_frame);
    page->Show();
    RDSKPNGAniCtrl* animation = page->GetAnimation();
    EXPECT_EQ(39u, animation->GetFrameCount());
    EXPECT_FALSE(animation->IsShown());
    SettleOn(page);
    EXPECT_TRUE(animation->IsShown());
    EXPECT_TRUE(animation->IsTimerRunning());
    // Waiting until the animation is past frame 2 gives the later check for frame 0 its meaning:
    // leaving must rewind it.
    ASSERT_TRUE(guitest::PumpUntil([animation] { return animation->GetCurrentFrame() > 2; }));

    // This is more than a query: the call also stops the timer, hides the animation and rewinds
    // it.
    EXPECT_TRUE(page->IsReadyToTransit());
    EXPECT_FALSE(animation->IsTimerRunning());
    EXPECT_FALSE(animation->IsShown());
    EXPECT_EQ(0, animation->GetCurrentFrame());
    // A timer still running would have 100 ms to move the frame on from 0.
    guitest::PumpFor(100);
    EXPECT_EQ(0, animation->GetCurrentFrame());
}

TEST_F(NoDevicePanelTest, ScreenshotShowsTitleAnimationAndRefresh) {
    auto* page = new RDSKNoDevicePanel(m_frame, m_frame);
    page->Show();
    SettleOn(page);
    EXPECT_EQ(wxRect(240, 0, 560, 600), page->GetRect());
    EXPECT_EQ("DISCONNECTED", page->GetTitle()->GetFullText());
    EXPECT_EQ("No Korvane Roaming Disk is connected.", page->GetMessage()->GetFullText());
    EXPECT_EQ(wxRect(190, 141, 180, 340), page->GetAnimation()->GetRect());
    EXPECT_EQ(wxRect(195, 520, 170, 40), page->GetRefreshButton()->GetRect());
    guitest::PumpFor(100);

    TempDir scratch;
    const wxImage shot = guitest::CaptureWindow(page, scratch);
    ASSERT_TRUE(shot.IsOk());
    const std::filesystem::path keep = std::filesystem::current_path() / "screens";
    std::filesystem::create_directories(keep);
    shot.SaveFile((keep / "no-device-page.png").string(), wxBITMAP_TYPE_PNG);
    // The pixel reads below reach x 453 and y 560, so the size has to hold first.
    ASSERT_EQ(wxSize(560, 600), shot.GetSize());
    auto rgb = [&shot](int x, int y) {
        return wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y));
    };
    // REFRESH is the accent button; the page background around it.
    EXPECT_EQ(wxColour(62, 184, 255), rgb(195 + 10, 520 + 5));
    EXPECT_EQ(wxColour(44, 48, 51), rgb(20, 560));
    // The title's letters are drawn in the middle of its box: some pixel of
    // the box's middle row differs from the background.
    int lettered = 0;
    for (int x = 106; x < 106 + 348; ++x)
        if (rgb(x, 66) != wxColour(44, 48, 51)) ++lettered;
    // More than 20 of the 348 columns must differ, which a blank title fails, while the exact
    // letter shapes do not matter.
    EXPECT_GT(lettered, 20);
}

}  // namespace
}  // namespace drivepages
