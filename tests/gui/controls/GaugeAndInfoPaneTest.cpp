/*
 * Tests the gauge's fill and the text lines of the information panel. The gauge fills through a
 * worker that asks its parent for refreshes, so GaugeTest counts those events on the page and
 * waits for both the worker's end and the full count before looking at pixels. The stop test uses
 * real waits to catch a fill under way, while the wait table is tested as a plain function without
 * a window.
 */
#include <gtest/gtest.h>
#include <wx/panel.h>

#include "gui/toolkit/RDSKGauge.h"
#include "gui/toolkit/RDSKInfoPanel.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKToolkitEvents.h"
#include "tests/common/FakeSleeper.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::TestFrame;

namespace {

// Members are destroyed in reverse order, so the frame and its gauge go before the sleeper that
// the fill uses.
class GaugeTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        m_page = new wxPanel(m_frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(560, 600));
        // Other controls may send the same event, so only the gauge's id is counted.
        m_page->Bind(RDSKRefreshEvent, [this](wxCommandEvent& e) {
            if (e.GetId() == REFRESH_ID_GAUGE) ++m_refreshes;
        });
    }
    FakeSleeper m_sleeper;  // the fill steps without real waits
    TestFrame m_frame;
    wxPanel* m_page = nullptr;
    int m_refreshes = 0;
};

// The bar is 440 columns wide and the share is rounded down: value 1 gives 4.4, so 4 columns, and
// value 25 gives 110.
TEST_F(GaugeTest, FillColoursValueShareOfColumnsKeepingAlpha) {
    struct Case {
        int value, columns;
    } cases[] = {{1, 4}, {25, 110}, {100, 440}};
    auto* gauge = new RDSKGauge(m_page, 60, wxPoint(60, 300));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Reset before SetValue, because each fill starts again from the first column: value 25
        // after value 1 brings 110 refreshes, not 106.
        m_refreshes = 0;
        gauge->SetValue(c.value);
        EXPECT_EQ(c.columns, gauge->GetFillWidth());
        // The worker can end while its last refresh events are still queued, so both conditions
        // are needed.
        ASSERT_TRUE(guitest::PumpUntil([&] { return !gauge->IsFilling() && m_refreshes == c.columns; }));
        EXPECT_EQ(c.columns, gauge->GetColouredWidth());
        // Called before the image is read, so the pixels do not depend on a paint having run.
        gauge->ColourPendingColumns();
        const wxImage before = RDSKBitmap("progress_bar_bg").ConvertToImage();
        const wxImage bar = gauge->GetBarImage()->ConvertToImage();
        for (int y = 0; y < 4; ++y) {
            EXPECT_EQ(62, bar.GetRed(c.columns - 1, y));
            EXPECT_EQ(184, bar.GetGreen(c.columns - 1, y));
            EXPECT_EQ(255, bar.GetBlue(c.columns - 1, y));
            if (before.HasAlpha()) {
                ASSERT_TRUE(bar.HasAlpha());
                EXPECT_EQ(before.GetAlpha(c.columns - 1, y), bar.GetAlpha(c.columns - 1, y));
            }
            // The first column past the fill must be untouched; a full bar has no column 440 to
            // read.
            if (c.columns < 440) {
                EXPECT_EQ(before.GetRed(c.columns, y), bar.GetRed(c.columns, y));
            }
        }
    }
}

// With the real sleeper: stopping waits for the worker.
using GaugeStopTest = guitest::GuiTest;

TEST_F(GaugeStopTest, ZeroShowsEmptyBarWithoutWorkerAndStopHides) {
    TestFrame frame;
    auto* gauge = new RDSKGauge(frame.Get(), 60, wxPoint(60, 300));
    gauge->SetValue(0);
    EXPECT_TRUE(gauge->IsShown());
    EXPECT_FALSE(gauge->IsFilling());
    EXPECT_EQ(0, gauge->GetColouredWidth());
    gauge->SetValue(50);
    gauge->Stop();
    EXPECT_FALSE(gauge->IsShown());
    EXPECT_FALSE(gauge->IsFilling());
    gauge->SetValue(10);
    EXPECT_TRUE(gauge->IsShown());
    // Value 10 stands for 44 columns. The worker may still be running, so only the upper limit is
    // certain.
    EXPECT_LE(gauge->GetColouredWidth(), 44);
    // Destroying the gauge during a fill ends its worker first.
    gauge->SetValue(100);
    gauge->Destroy();
    // Handles what is still queued once the gauge is gone.
    guitest::Pump();
}

TEST(GaugeSpeed, WaitsFollowTheTable) {
    // Value 1 (4 columns) waits 0, 1, 3 and 136 ms.
    uint8_t row = 0;
    // StepWaitMs keeps its place in the table through row, so the calls must go in column order,
    // and row goes back to 0 for each new fill.
    int waits[4];
    for (int k = 0; k < 4; ++k) waits[k] = RDSKGauge::StepWaitMs(k, 4, &row);
    EXPECT_EQ(0, waits[0]);
    EXPECT_EQ(1, waits[1]);
    EXPECT_EQ(3, waits[2]);
    EXPECT_EQ(136, waits[3]);
    // A full bar: 8 ms for the first 8 columns, 136 ms for the last five.
    row = 0;
    int total = 0;
    for (int k = 0; k < 440; ++k) {
        const int wait = RDSKGauge::StepWaitMs(k, 440, &row);
        if (k < 8) {
            EXPECT_EQ(8, wait) << k;
        }
        if (k >= 435) {
            EXPECT_EQ(136, wait) << k;
        }
        total += wait;
    }
    // The checked ends add up to 8 * 8 + 5 * 136 = 744 ms, which leaves between 957 and 1355 ms
    // for the 427 columns in the middle.
    EXPECT_GT(total, 1700);
    EXPECT_LT(total, 2100);
}

using InfoPaneTest = guitest::GuiTest;

// The part after the underscore is characters 9 to 12 of the bridge text, as far as they exist:
// "0123456789" gives "89" and "01234567" gives nothing. An empty text gives "00" instead. One pane
// serves all cases, so each call must replace the lines of the one before.
TEST_F(InfoPaneTest, LinesFormatSerialAndFirmware) {
    TestFrame frame;
    auto* pane = new RDSKInfoPanel(frame.Get(), 70, wxPoint(10, 10), wxSize(190, 70), "", "", "");
    struct Case {
        const char* bridge;
        const char* line3;
    } cases[] = {{"0123456789ABCD", "FW : ABCD1234_89AB"},
                 {"", "FW : ABCD1234_00"},
                 {"0123456789", "FW : ABCD1234_89"},
                 {"01234567", "FW : ABCD1234_"}};
    for (const Case& c : cases) {
        pane->SetDeviceInfo("Roaming Disk M20", "S123", "ABCD1234", c.bridge);
        EXPECT_EQ("Roaming Disk M20", pane->GetText1());
        EXPECT_EQ("S/N : S123", pane->GetText2());
        EXPECT_EQ(c.line3, pane->GetText3());
        EXPECT_EQ(c.line3, pane->GetLine(3)->GetLabel());
        // Right-aligned in the box (18, 43) 154 wide.
        EXPECT_EQ(18 + 154, pane->GetLine(3)->GetRect().GetRight() + 1);
    }
    // Ids of the lines derive from the pane's actual id, which is not the 70 passed to the
    // constructor.
    EXPECT_EQ(pane->GetId() * 10 + 2, pane->GetLine(2)->GetId());
    EXPECT_NE(70, pane->GetId());
}

}  // namespace
