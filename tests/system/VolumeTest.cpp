// The main page of a drive from which no volume is mounted: the simulator
// has no volume to measure, and the page says so with the failure text and
// the recheck button, never with figures or a full bar.
#include <gtest/gtest.h>

#include "gui/toolkit/RDSKGauge.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/window/RDSKMainPanel.h"
#include "tests/system/SystemHarness.h"

namespace systemtest {
namespace {

using VolumeTest = SystemTest;

// The colour of the bar's used part.
const wxColour kBarFill(62, 184, 255);

std::string NoVolumeFarm() {
    const std::string file = __FILE__;
    return file.substr(0, file.rfind('/')) + "/farms/no-volume.json";
}

// Pixels of the area near the colour (within 16 in every channel), or, with
// `unlike`, pixels that are not.
int Near(const wxImage& image, const wxRect& area, const wxColour& colour, bool unlike = false) {
    int count = 0;
    for (int y = area.GetTop(); y <= area.GetBottom(); ++y)
        for (int x = area.GetLeft(); x <= area.GetRight(); ++x) {
            const bool near = std::abs(image.GetRed(x, y) - colour.Red()) <= 16 &&
                              std::abs(image.GetGreen(x, y) - colour.Green()) <= 16 &&
                              std::abs(image.GetBlue(x, y) - colour.Blue()) <= 16;
            if (near != unlike) ++count;
        }
    return count;
}

TEST_F(VolumeTest, ADriveWithoutMountedVolumeShowsTheFailureAndTheRecheckButton) {
    ASSERT_NO_FATAL_FAILURE(StartSimulator(NoVolumeFarm()));
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(StartApplication());
    ASSERT_TRUE(WaitForDriveList(1));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_MAIN));
    auto* page = PageAs<RDSKMainPanel>(PAGE_CODE_MAIN);
    ASSERT_NE(page, nullptr);
    const wxString failure = "Failed to check free space or failed to locate a volume";

    // Twice: as the page opens, and after the user asks again with the recheck button.
    for (const char* step : {"opened", "rechecked"}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(WaitFor([page] {
            return !page->IsVolumeCheckRunning() &&
                   (page->GetFailureText()->IsShown() || page->GetFreeText()->IsShown());
        })) << "the volume check did not end";
        EXPECT_EQ(TextOf(page->GetTotalText()), "Total 1000GB");
        EXPECT_TRUE(page->GetFailureText()->IsShownOnScreen()) << "no failure text";
        EXPECT_EQ(Flat(TextOf(page->GetFailureText())), failure);
        EXPECT_TRUE(page->GetRecheckButton()->IsShownOnScreen()) << "no recheck button";
        EXPECT_FALSE(page->GetFreeText()->IsShown())
            << "figures shown: " << TextOf(page->GetFreeText()).utf8_string();
        EXPECT_FALSE(page->GetUsedText()->IsShown())
            << "figures shown: " << TextOf(page->GetUsedText()).utf8_string();
        EXPECT_EQ(page->GetGauge()->GetValue(), 0);

        const wxImage shot = Screenshot(step);
        ASSERT_TRUE(shot.IsOk());
        // The bar is drawn empty (its track only, no fill), and the failure
        // text and the recheck icon are drawn.
        EXPECT_EQ(page->GetGauge()->GetColouredWidth(), 0);
        EXPECT_EQ(Near(shot, InFrame(page->GetGauge()), kBarFill), 0) << "the bar is filled";
        EXPECT_GT(Near(shot, InFrame(page->GetFailureText()), kPageBackground, true), 50)
            << "failure text not drawn";
        EXPECT_GT(Near(shot, InFrame(page->GetRecheckButton()), kPageBackground, true), 20)
            << "recheck icon not drawn";

        if (std::string(step) == "opened") {
            ASSERT_NO_FATAL_FAILURE(Click(page->GetRecheckButton()));
        }
    }
}

}  // namespace
}  // namespace systemtest
