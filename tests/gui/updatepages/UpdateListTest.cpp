#include <gtest/gtest.h>
#include <wx/panel.h>

#include <string>
#include <vector>

#include "gui/pages/RDSKUpdateListCtrl.h"
#include "gui/pages/RDSKUpdateListMgr.h"
#include "gui/pages/RDSKUpdateListPanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "tests/common/CapturingLogger.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::TestFrame;

namespace {

std::vector<wxString> Lines(int count) {
    std::vector<wxString> lines;
    for (int i = 0; i < count; ++i) lines.push_back(wxString::Format("Line %d", i + 1));
    return lines;
}

class UpdateListTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        m_page = new wxPanel(m_frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(560, 600));
        new wxPanel(m_frame.Get(), wxID_ANY, wxPoint(560, 0), wxSize(1, 1));
        m_list = new RDSKUpdateListMgr(m_page, 904, wxPoint(106, 371), wxSize(348, 185));
    }
    // Expands a row as a click on its arrow does.
    void Toggle(RDSKUpdateListCtrl* row) {
        RDSKToggleButton* arrow = row->GetToggleButton();
        wxCommandEvent click(wxEVT_BUTTON, arrow->GetId());
        click.SetEventObject(arrow);
        arrow->GetEventHandler()->ProcessEvent(click);
        guitest::PumpFor(400);
    }

    TestFrame m_frame{wxSize(800, 600)};
    wxPanel* m_page = nullptr;
    RDSKUpdateListMgr* m_list = nullptr;
};

// Row heights follow the number of detail lines: 50 collapsed, 16 per line
// plus 60 expanded, the detail strip 16 per line plus 16 at y 42. A row
// without lines gets the one-line detail; more than ten lines all fit.
TEST_F(UpdateListTest, RowHeightsFollowTheLines) {
    struct Case {
        int lines;
        int expanded;
        int detail;
    };
    const Case cases[] = {{3, 108, 64}, {1, 76, 32}, {0, 60, 16}, {12, 252, 208}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        ASSERT_TRUE(m_list->AddItem("Drive", Lines(c.lines), index, false));
        RDSKUpdateListCtrl* row = m_list->GetRow(index);
        ++index;
        EXPECT_EQ(row->GetSize().y, 50);
        EXPECT_EQ(row->GetExpandedHeight(), c.expanded);
        EXPECT_EQ(row->GetDetailHeight(), c.detail);
        EXPECT_EQ(row->GetDetailStrip()->GetDetailTexts().size(), static_cast<size_t>(c.lines));
        for (size_t k = 0; k < row->GetDetailStrip()->GetDetailTexts().size(); ++k)
            EXPECT_EQ(row->GetDetailStrip()->GetDetailTexts()[k]->GetBox().y, 16 * int(k));
    }
    RDSKUpdateListCtrl* first = m_list->GetRow(0);
    Toggle(first);
    EXPECT_EQ(first->GetSize().y, 108);
    EXPECT_TRUE(first->GetDetailStrip()->IsShown());
    EXPECT_EQ(first->GetDetailStrip()->GetPosition(), wxPoint(0, 42));
    EXPECT_EQ(first->GetDetailStrip()->GetSize().y, 64);
    // The rows below moved by the difference.
    EXPECT_EQ(m_list->GetRow(1)->GetPosition().y, 108);
}

// A blocked row shows the lock, a disabled UPDATE button and the security
// notice as its last detail line; the notice's wrapped lines add 16 each.
TEST_F(UpdateListTest, BlockedRowShowsLockDisabledButtonAndNotice) {
    ASSERT_TRUE(m_list->AddItem("Blocked", Lines(2), 0, true));
    ASSERT_TRUE(m_list->AddItem("Open", Lines(2), 1, false));
    RDSKUpdateListCtrl* blocked = m_list->GetRow(0);
    RDSKUpdateListPanel* title = blocked->GetTitleStrip();
    ASSERT_NE(title->GetLockIcon(), nullptr);
    EXPECT_EQ(title->GetLockIcon()->GetPosition(), wxPoint(0, 19));
    EXPECT_EQ(title->GetTitleText()->GetBox(), wxRect(22, 13, 176, 26));
    EXPECT_TRUE(title->GetUpdateButton()->IsDisabledLook());
    EXPECT_EQ(m_list->GetRow(1)->GetTitleStrip()->GetLockIcon(), nullptr);
    EXPECT_EQ(m_list->GetRow(1)->GetTitleStrip()->GetTitleText()->GetBox(), wxRect(0, 13, 198, 26));

    const auto& texts = blocked->GetDetailStrip()->GetDetailTexts();
    ASSERT_EQ(texts.size(), 3u);
    wxString notice = texts.back()->GetFullText();
    notice.Replace("\n", " ");
    EXPECT_EQ(notice, "Please turn off Security Mode so the update can proceed");
    const int noticeLines = texts.back()->GetLineCount();
    EXPECT_EQ(blocked->GetExpandedHeight(), 16 * (noticeLines - 1) + 3 * 16 + 60);
    EXPECT_EQ(texts.back()->GetBox().height, 16 * noticeLines);

    // Enabling every row leaves the blocked one's UPDATE disabled.
    ASSERT_TRUE(m_list->DisableWithout(0));
    EXPECT_TRUE(m_list->GetUpdateButton(1)->IsDisabledLook());
    m_list->EnableAll();
    EXPECT_FALSE(m_list->GetUpdateButton(1)->IsDisabledLook());
    EXPECT_TRUE(m_list->GetUpdateButton(0)->IsDisabledLook());
}

// The first row has no separator; when it goes, the new first row hides its
// own. DisableWithout refuses a row that does not exist.
TEST_F(UpdateListTest, SeparatorsRemovalAndDisableWithout) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_list->AddItem("Item", Lines(1), i, false));
    EXPECT_EQ(m_list->GetRow(0)->GetTitleStrip()->GetSeparator(), nullptr);
    ASSERT_NE(m_list->GetRow(1)->GetTitleStrip()->GetSeparator(), nullptr);
    EXPECT_TRUE(m_list->GetRow(1)->GetTitleStrip()->GetSeparator()->IsShown());

    {
        ScopedCapturingLogger log;
        EXPECT_FALSE(m_list->DisableWithout(3));
        EXPECT_TRUE(log->Contains("wrong vector idx access error"));
        for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(m_list->GetUpdateButton(i)->IsDisabledLook());
    }
    ASSERT_TRUE(m_list->DisableWithout(1));
    EXPECT_TRUE(m_list->GetUpdateButton(0)->IsDisabledLook());
    EXPECT_FALSE(m_list->GetUpdateButton(1)->IsDisabledLook());
    EXPECT_TRUE(m_list->GetUpdateButton(2)->IsDisabledLook());

    RDSKUpdateListCtrl* second = m_list->GetRow(1);
    EXPECT_TRUE(m_list->RemoveRow(0));
    ASSERT_EQ(m_list->GetItemCount(), 2u);
    EXPECT_EQ(m_list->GetRow(0), second);
    EXPECT_EQ(second->GetPosition().y, 0);
    EXPECT_FALSE(second->GetTitleStrip()->GetSeparator()->IsShown());
    EXPECT_TRUE(m_list->GetRow(1)->GetTitleStrip()->GetSeparator()->IsShown());
}

// A click on a row's UPDATE button reaches the page with the row index.
TEST_F(UpdateListTest, UpdateClickCarriesTheRowIndex) {
    std::vector<int> clicks;
    m_page->Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
        if (event.GetId() == 927) clicks.push_back(event.GetInt());
    });
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(m_list->AddItem("Item", Lines(1), i, false));
    RDSKImageButton* button = m_list->GetUpdateButton(1);
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(guitest::PumpUntil([&] { return !clicks.empty(); }));
    EXPECT_EQ(clicks, std::vector<int>{1});
}

}  // namespace
