#include <gtest/gtest.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include <vector>

#include "gui/toolkit/RDSKExtPanelMgr.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKScrollPanel.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "tests/common/CapturingLogger.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::TestFrame;

namespace {

constexpr int kWidth = 300;
constexpr int kCollapsed = 44;
constexpr int kExpanded = 86;
constexpr int kDelta = 42;
constexpr int kRowButtonId = 809;

// A list like the fingerprint list: rows 44 high that grow by 42, a title
// strip with an expand toggle and a button, a detail strip with a button,
// and a trailing window below the last row.
class Strip : public RDSKExtPanel {
public:
    Strip(wxWindow* row, wxWindowID id, int32_t offset, int32_t index)
        : RDSKExtPanel(row, id, wxPoint(0, offset == 0 ? 0 : kCollapsed),
                       wxSize(kWidth, offset == 0 ? kCollapsed : kDelta), offset) {
        m_rowIndex = index;
        if (offset == 0) {
            m_toggleButton =
                new RDSKToggleButton(this, 928, "", wxPoint(kWidth - 30, 10), wxSize(24, 24), true);
        } else {
            Hide();
        }
        button =
            new RDSKImageButton(this, kRowButtonId + offset, "", wxPoint(10, 10), wxSize(24, 24));
    }
    RDSKImageButton* button;
};

class Row : public RDSKExtPanelCtrl {
public:
    Row(wxWindow* list, int32_t index, int32_t y, bool withTitle = true)
        : RDSKExtPanelCtrl(list, 803 + index, wxPoint(0, y), wxSize(kWidth, 0)) {
        m_collapsedHeight = kCollapsed;
        m_expandedHeight = kExpanded;
        m_currentHeight = kCollapsed;
        m_heightDelta = kDelta;
        if (withTitle) m_titlePanel = new Strip(this, GetId(), 0, index);
        m_detailPanel = new Strip(this, GetId(), 1, index);
        SetSize(kWidth, kCollapsed);
    }
    Strip* Title() const { return static_cast<Strip*>(m_titlePanel); }
    Strip* Detail() const { return static_cast<Strip*>(m_detailPanel); }
};

class List : public RDSKExtPanelMgr {
public:
    List(wxWindow* parent, const wxSize& size) : RDSKExtPanelMgr(parent, 800, wxPoint(0, 0), size) {
        trailing = new wxPanel(this, wxID_ANY, wxPoint(60, 11), wxSize(170, 26));
    }
    Row* Add(bool withTitle = true) {
        const int32_t y = GetPositionToAddChild();
        auto* row = new Row(this, GetItemCount(), y, withTitle);
        m_rows.push_back(row);
        trailing->Move(60, y + kCollapsed + 11);
        return row;
    }
    void UpdateTrailingItem(int32_t dy) override {
        trailingMoves.push_back(dy);
        trailing->Move(trailing->GetPosition() + wxPoint(0, dy));
    }
    Row* At(int i) { return static_cast<Row*>(GetExtPanelCtrl(i)); }

    wxPanel* trailing;
    std::vector<int32_t> trailingMoves;
};

class ExtPanelTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        m_page = new wxPanel(m_frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(560, 600));
        m_page->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
            m_clicks.push_back({e.GetId(), e.GetInt()});
        });
        m_page->Bind(RDSKLayoutEvent,
                     [this](wxCommandEvent& e) { m_layouts.push_back(e.GetId()); });
    }
    List* MakeList(int rows, int height = 100) {
        m_list = new List(m_page, wxSize(kWidth, height));
        for (int i = 0; i < rows; ++i) m_list->Add();
        return m_list;
    }
    static void Click(wxWindow* button) {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }
    int RowY(int i) { return m_list->At(i)->GetPosition().y; }

    struct Click_ {
        int id;
        int index;
    };
    TestFrame m_frame;
    wxPanel* m_page = nullptr;
    List* m_list = nullptr;
    std::vector<Click_> m_clicks;
    std::vector<int> m_layouts;
};

// Expanding the second of three rows: the third row and the trailing window
// move down by 42 first, then the row grows; the list grows when the row's
// layout event reaches it, and tells the page.
TEST_F(ExtPanelTest, ExpandingAMiddleRowMovesTheRowsBelowBeforeTheListGrows) {
    MakeList(3);
    ASSERT_EQ(3, m_list->GetItemCount());
    EXPECT_EQ(88, RowY(2));
    EXPECT_EQ(88 + 44 + 11, m_list->trailing->GetPosition().y);
    m_list->UpdateLayout();
    guitest::Pump();
    EXPECT_EQ(wxSize(kWidth, 132), m_list->GetSize());
    m_layouts.clear();

    Row* row = m_list->At(1);
    RDSKToggleButton* toggle = row->GetToggleButton();
    Click(toggle);  // the toggle flips and queues its click to the title strip
    EXPECT_TRUE(toggle->GetValue());
    row->Title()
        ->GetEventHandler()
        ->ProcessPendingEvents();                    // strip: index stamped, id 36, on to the row
    row->GetEventHandler()->ProcessPendingEvents();  // row: the rows below move, then it expands
    EXPECT_EQ(130, RowY(2));
    EXPECT_EQ(130 + 44 + 11, m_list->trailing->GetPosition().y);
    EXPECT_EQ(130, m_list->At(2)->GetStoredPosition().y);
    EXPECT_EQ(std::vector<int32_t>{kDelta}, m_list->trailingMoves);
    EXPECT_EQ(wxSize(kWidth, kExpanded), row->GetSize());
    EXPECT_EQ(kExpanded, row->GetCurrentHeight());
    EXPECT_FALSE(row->IsCollapsed());
    EXPECT_TRUE(row->Detail()->IsShown());
    EXPECT_FALSE(toggle->IsToggleDisabled());
    EXPECT_EQ(132, m_list->GetSize().y);  // not yet
    EXPECT_TRUE(m_layouts.empty());

    guitest::Pump();
    EXPECT_EQ(174, m_list->GetSize().y);
    EXPECT_EQ(174, m_list->GetTotalHeight());
    EXPECT_EQ(std::vector<int>{LAYOUT_ID_HEIGHT_CHANGED}, m_layouts);
    // The page learned which row's toggle it was.
    ASSERT_EQ(1u, m_clicks.size());
    EXPECT_EQ(kExtPanelToggleEventId, m_clicks[0].id);
    EXPECT_EQ(1, m_clicks[0].index);

    // Collapsing moves them back, after the row has shrunk.
    Click(toggle);
    guitest::Pump();
    EXPECT_TRUE(row->IsCollapsed());
    EXPECT_FALSE(row->Detail()->IsShown());
    EXPECT_EQ(kCollapsed, row->GetSize().y);
    EXPECT_EQ(88, RowY(2));
    EXPECT_EQ(88 + 44 + 11, m_list->trailing->GetPosition().y);
    EXPECT_EQ((std::vector<int32_t>{kDelta, -kDelta}), m_list->trailingMoves);
    EXPECT_EQ(132, m_list->GetSize().y);
    EXPECT_EQ(2u, m_clicks.size());
}

// Two clicks queued before the first is handled: by the time the row sees
// them the toggle is off again, so the row and toggle disagree on both, and
// both are dropped.
TEST_F(ExtPanelTest, AToggleThatDisagreesWithItsRowIsIgnored) {
    MakeList(3);
    Row* row = m_list->At(1);
    RDSKToggleButton* toggle = row->GetToggleButton();
    Click(toggle);
    Click(toggle);
    guitest::Pump();
    EXPECT_FALSE(toggle->GetValue());
    EXPECT_TRUE(row->IsCollapsed());
    EXPECT_EQ(kCollapsed, row->GetSize().y);
    EXPECT_EQ(88, RowY(2));
    EXPECT_TRUE(m_list->trailingMoves.empty());
    EXPECT_TRUE(m_clicks.empty());
    EXPECT_FALSE(toggle->IsToggleDisabled());
    // The next click works as usual.
    Click(toggle);
    guitest::Pump();
    EXPECT_FALSE(row->IsCollapsed());
    EXPECT_EQ(130, RowY(2));
}

TEST_F(ExtPanelTest, OtherButtonsReachThePageWithTheRowIndexAndTheirOwnId) {
    MakeList(3);
    Click(m_list->At(2)->Title()->button);
    Click(m_list->At(0)->Detail()->button);
    guitest::Pump();
    ASSERT_EQ(2u, m_clicks.size());
    EXPECT_EQ(kRowButtonId, m_clicks[0].id);
    EXPECT_EQ(2, m_clicks[0].index);
    EXPECT_EQ(kRowButtonId + 1, m_clicks[1].id);
    EXPECT_EQ(0, m_clicks[1].index);
    // Renumbered rows stamp their new index.
    m_list->At(2)->SetIndex(7);
    Click(m_list->At(2)->Detail()->button);
    guitest::Pump();
    ASSERT_EQ(3u, m_clicks.size());
    EXPECT_EQ(7, m_clicks[2].index);
    EXPECT_TRUE(m_list->trailingMoves.empty());
}

TEST_F(ExtPanelTest, StripsTakeTheirIdOffsetAndRowsStartCollapsed) {
    MakeList(1);
    Row* row = m_list->At(0);
    EXPECT_EQ(803, row->GetId());
    EXPECT_EQ(803, row->Title()->GetId());
    EXPECT_EQ(804, row->Detail()->GetId());
    EXPECT_EQ(0, row->Title()->GetRowIndex());
    EXPECT_TRUE(row->IsCollapsed());
    EXPECT_EQ(kCollapsed, row->GetCurrentHeight());
    EXPECT_FALSE(row->Detail()->IsShown());
}

// Removing a row: the rows below restack from its place by their present
// heights; the trailing item is told 0; the list is laid out again.
TEST_F(ExtPanelTest, RemoveItemRestacksTheRowsBelow) {
    const struct {
        int removed;
        bool expandSecond;
        std::vector<int> ys;  // of the remaining rows
    } cases[] = {
        {0, false, {0, 44}},
        {0, true, {0, 86}},  // the expanded row keeps its height
        {1, false, {0, 44}},
        {2, false, {0, 44}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.removed << " " << c.expandSecond);
        MakeList(3);
        if (c.expandSecond) {
            Click(m_list->At(1)->GetToggleButton());
            guitest::Pump();
        }
        m_list->trailingMoves.clear();
        wxWeakRef<wxWindow> removed(m_list->At(c.removed));
        EXPECT_TRUE(m_list->RemoveItem(c.removed));
        EXPECT_EQ(nullptr, removed.get());
        ASSERT_EQ(2, m_list->GetItemCount());
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(c.ys[i], RowY(i));
            EXPECT_EQ(c.ys[i], m_list->At(i)->GetStoredPosition().y);
        }
        EXPECT_EQ(std::vector<int32_t>{0}, m_list->trailingMoves);
        const int total = c.ys[1] + m_list->At(1)->GetCurrentHeight();
        EXPECT_EQ(total, m_list->GetTotalHeight());
        EXPECT_EQ(std::max(total, 100), m_list->GetSize().y);
        m_list->Destroy();
        guitest::Pump();
    }
}

TEST_F(ExtPanelTest, IndexesOutsideTheListAreRefusedAndLogged) {
    ScopedCapturingLogger log;
    MakeList(3);
    for (int index : {3, -1}) {
        SCOPED_TRACE(index);
        log->Clear();
        EXPECT_FALSE(m_list->RemoveItem(index));
        EXPECT_EQ(nullptr, m_list->GetExtPanelCtrl(index));
        const auto lines = log->Lines();
        ASSERT_EQ(2u, lines.size());
        for (const auto& line : lines) {
            EXPECT_EQ("wrong vector idx access error", line.text);
            EXPECT_EQ("ExtPanMgr", line.module);
            EXPECT_EQ(unsigned(LOG_ERROR), line.level);
        }
        EXPECT_EQ("RemoveItem", lines[0].function);
        EXPECT_EQ("GetExtPanelCtrl", lines[1].function);
        EXPECT_EQ(3, m_list->GetItemCount());
        EXPECT_EQ(88, RowY(2));
    }
    EXPECT_TRUE(m_list->trailingMoves.empty());
}

TEST_F(ExtPanelTest, ListHeightIsTheSumOfItsRowsButNeverBelowItsOwn) {
    MakeList(0, 120);
    EXPECT_EQ(0, m_list->GetPositionToAddChild());
    m_list->Add();
    m_list->Add();
    EXPECT_EQ(88, m_list->GetPositionToAddChild());
    m_list->UpdateLayout();
    EXPECT_EQ(88, m_list->GetTotalHeight());
    EXPECT_EQ(wxSize(kWidth, 120), m_list->GetSize());
    m_list->Add();
    m_list->UpdateLayout();
    EXPECT_EQ(wxSize(kWidth, 132), m_list->GetSize());
    // Removing every row leaves the layout alone.
    EXPECT_TRUE(m_list->RemoveAllItems());
    EXPECT_EQ(0, m_list->GetItemCount());
    EXPECT_EQ(wxSize(kWidth, 132), m_list->GetSize());
    EXPECT_EQ(0, m_list->GetPositionToAddChild());
}

TEST_F(ExtPanelTest, RowWithoutTitleStripLogsAndIgnoresToggles) {
    ScopedCapturingLogger log;
    MakeList(0);
    Row* row = m_list->Add(false);
    EXPECT_EQ(nullptr, row->GetToggleButton());
    EXPECT_TRUE(log->HasLine("Title panel is null", "ExtPan", LOG_ERROR, "GetToggleButton"));
    row->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, kExtPanelToggleEventId));
    guitest::Pump();
    EXPECT_TRUE(log->HasLine("toggle btn is null", "ExtPan", LOG_ERROR, "OnSubPanelToggleEvent"));
    EXPECT_TRUE(row->IsCollapsed());
    EXPECT_TRUE(m_clicks.empty());
}

TEST_F(ExtPanelTest, DestroyingTheListDeletesItsRowsAndLogs) {
    ScopedCapturingLogger log;
    MakeList(2);
    wxWeakRef<wxWindow> row(m_list->At(1));
    wxWeakRef<wxWindow> strip(m_list->At(1)->Detail());
    delete m_list;
    EXPECT_EQ(nullptr, row.get());
    EXPECT_EQ(nullptr, strip.get());
    EXPECT_TRUE(log->HasLine("", "ExtPanMgr", LOG_VERBOSE, "~RDSKExtPanelMgr"));
    EXPECT_TRUE(log->HasLine("", "ExtPan", LOG_VERBOSE, "~RDSKExtPanelCtrl"));
}

// The whole road in a scroll panel: a row expands, the list grows and the
// scroll panel takes the new range once the layout events have arrived.
TEST_F(ExtPanelTest, ExpandingARowInAScrollPanelGrowsTheScrollRange) {
    m_list = new List(m_page, wxSize(kWidth, 100));
    for (int i = 0; i < 4; ++i) m_list->Add();
    m_list->UpdateLayout();
    auto* scroll = new RDSKScrollPanel(m_page, 900, wxPoint(0, 0), wxSize(kWidth, 150), 20, m_list);
    guitest::Pump();
    EXPECT_EQ(176 - 150, scroll->GetRange());
    Click(m_list->At(3)->GetToggleButton());
    guitest::Pump();
    EXPECT_EQ(218, m_list->GetSize().y);
    EXPECT_EQ(218 - 150, scroll->GetRange());
    EXPECT_EQ(150 - 68, scroll->GetThumbHeight());
    // The page still hears of the toggle, through the scroll panel.
    ASSERT_EQ(1u, m_clicks.size());
    EXPECT_EQ(3, m_clicks[0].index);
}

}  // namespace
