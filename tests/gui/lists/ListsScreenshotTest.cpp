#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>

#include <filesystem>
#include <string>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKExtPanelMgr.h"
#include "gui/toolkit/RDSKRadioBtnMgr.h"
#include "gui/toolkit/RDSKScrollPanel.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "tests/common/TempDir.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::TestFrame;

namespace {

const wxColour kPage(44, 48, 51);
const wxColour kThumb(122, 127, 132);
const wxColour kDetail(62, 184, 255);

wxColour PixelAt(const wxImage& image, const wxPoint& at) {
    return wxColour(image.GetRed(at.x, at.y), image.GetGreen(at.x, at.y),
                    image.GetBlue(at.x, at.y));
}

// A list whose rows are grey strips 44 high with a blue detail strip of 42.
class Strip : public RDSKExtPanel {
public:
    Strip(wxWindow* row, wxWindowID id, int32_t offset)
        : RDSKExtPanel(row, id, wxPoint(0, offset * 44), wxSize(300, offset ? 42 : 44), offset) {
        SetBackgroundColour(offset ? kDetail : wxColour(52, 58, 62));
        if (offset == 0)
            m_toggleButton =
                new RDSKToggleButton(this, 928, "", wxPoint(270, 10), wxSize(24, 24), true);
        else
            Hide();
    }
};

class Row : public RDSKExtPanelCtrl {
public:
    Row(wxWindow* list, int32_t y) : RDSKExtPanelCtrl(list, 905, wxPoint(0, y), wxSize(300, 0)) {
        m_collapsedHeight = m_currentHeight = 44;
        m_expandedHeight = 86;
        m_heightDelta = 42;
        m_titlePanel = new Strip(this, GetId(), 0);
        m_detailPanel = new Strip(this, GetId(), 1);
        SetSize(300, 44);
    }
};

class List : public RDSKExtPanelMgr {
public:
    List(wxWindow* parent) : RDSKExtPanelMgr(parent, 900, wxPoint(0, 0), wxSize(300, 100)) {}
    void Add() { m_rows.push_back(new Row(this, GetPositionToAddChild())); }
    void UpdateTrailingItem(int32_t) override {}
};

// A radio group, and an expandable list in a scroll panel with one row
// expanded and scrolled a little, in a real window. The screenshot is kept
// in the build folder (tests/gui/screens/lists.png) for a look by eye.
using ListsScreenshot = guitest::GuiTest;

TEST_F(ListsScreenshot, RadioGroupAndScrolledExpandableList) {
    TestFrame frame(wxSize(800, 600));
    auto* page = new wxPanel(frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(800, 600));
    page->SetBackgroundColour(kPage);

    auto* group = new RDSKRadioBtnMgr(page, 210, wxPoint(20, 20), 348);
    group->AddRadioBtn("Yes");
    group->AddRadioBtn("No");
    group->AddRadioBtn("Ask me later");
    group->MakeSelected(1);

    auto* list = new List(page);
    for (int i = 0; i < 6; ++i) list->Add();
    list->UpdateLayout();
    auto* scroll = new RDSKScrollPanel(page, 901, wxPoint(400, 20), wxSize(300, 200), 20, list);
    wxCommandEvent toggle(wxEVT_BUTTON, 928);
    RDSKToggleButton* secondToggle = list->GetExtPanelCtrl(1)->GetToggleButton();
    toggle.SetEventObject(secondToggle);
    secondToggle->GetEventHandler()->ProcessEvent(toggle);
    ASSERT_TRUE(guitest::PumpUntil([&] { return scroll->GetRange() == 306 - 200; }));
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetEventObject(scroll);
    down.SetPosition(wxPoint(310, 190));  // the gutter, below the thumb: one step
    scroll->GetEventHandler()->ProcessEvent(down);
    ASSERT_EQ(-60, list->GetPosition().y);
    guitest::PumpFor(300);

    TempDir scratch;
    const wxImage screen = guitest::CaptureWindow(frame.Get(), scratch);
    ASSERT_TRUE(screen.IsOk());
    const std::filesystem::path keep = std::filesystem::current_path() / "screens";
    std::filesystem::create_directories(keep);
    screen.SaveFile((keep / "lists.png").string(), wxBITMAP_TYPE_PNG);

    // Golden pictures: each mark is exactly its picture on the page colour.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const char* picture = i == 1 ? "bt_radio_on_nor" : "bt_radio_off_nor";
        const wxBitmap expected = RDSKBitmap(picture);
        const std::string shown = scratch.File("shown.png");
        const std::string want = scratch.File("want.png");
        screen.GetSubImage(wxRect(wxPoint(20, 20 + 38 * i), expected.GetSize()))
            .SaveFile(shown, wxBITMAP_TYPE_PNG);
        wxImage flat(expected.GetSize());
        flat.SetRGB(wxRect(expected.GetSize()), kPage.Red(), kPage.Green(), kPage.Blue());
        wxBitmap composed(flat);
        {
            wxMemoryDC dc(composed);
            dc.DrawBitmap(expected, 0, 0, true);
        }
        composed.ConvertToImage().SaveFile(want, wxBITMAP_TYPE_PNG);
        EXPECT_EQ(0, guitest::CountDifferentPixels(shown, want, 2));
    }
    // The captions are drawn in white.
    int white = 0;
    for (int y = 20; y < 20 + 114; ++y)
        for (int x = 48; x < 368; ++x)
            if (PixelAt(screen, wxPoint(x, y)) == *wxWHITE) ++white;
    EXPECT_GT(white, 20);

    // The thumb: 200 - 106 = 94 high, one step (60 x 1) down, in the middle
    // of the gutter; the gutter around it shows the page.
    const int thumbX = 400 + 300 + 8;
    EXPECT_EQ(kThumb, PixelAt(screen, wxPoint(thumbX + 1, 20 + 60 + 47)));
    EXPECT_EQ(kPage, PixelAt(screen, wxPoint(thumbX + 1, 20 + 50)));
    EXPECT_EQ(kPage, PixelAt(screen, wxPoint(thumbX + 1, 20 + 60 + 94 + 10)));
    EXPECT_EQ(kPage, PixelAt(screen, wxPoint(thumbX - 3, 20 + 100)));
    // The list moved up by 60: the second row's detail strip (list y 88..130)
    // shows at viewport y 28..70; the rows below it start at list y 130.
    EXPECT_EQ(kDetail, PixelAt(screen, wxPoint(450, 20 + 88 - 60 + 20)));
    EXPECT_EQ(wxColour(52, 58, 62), PixelAt(screen, wxPoint(450, 20 + 130 - 60 + 5)));
    // Nothing of the content shows below the viewport.
    EXPECT_EQ(kPage, PixelAt(screen, wxPoint(450, 20 + 200 + 5)));
}

}  // namespace
