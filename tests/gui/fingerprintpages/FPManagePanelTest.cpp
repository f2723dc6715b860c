#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command/manager/BLManager.h"
#include "gui/pages/RDSKFPListCtrl.h"
#include "gui/pages/RDSKFPListMgr.h"
#include "gui/pages/RDSKFPListPanel.h"
#include "gui/pages/RDSKFPManagePanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "tests/common/CapturingLogger.h"
#include "tests/gui/fingerprintpages/FPScriptedLogic.h"
#include "tests/gui/common/GuiScreenCheck.h"
#include "tests/gui/fingerprintpages/PageHostFrame.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using fptest::FPScriptedLogic;
using fptest::Names;
using pagetest::PageHostFrame;

namespace {

class FPManagePanelTest : public guitest::GuiTest {
protected:
    void Open(const Names& names) {
        RDSKPanel::ResetSharedStateForTesting();
        BLManager::SetLogicFactoryForTesting([this, names] {
            auto logic = std::make_unique<FPScriptedLogic>(names);
            m_logic = logic.get();
            return logic;
        });
        BLManager::GetInstance()->SetCurOprRDSKIdx(0);
        m_frame = new PageHostFrame();
        m_page = new RDSKFPManagePanel(m_frame, m_frame);
        m_page->Show();
        m_page->InitControlSts();
        m_list = m_page->GetList();
        guitest::Pump();
    }
    void Close() {
        if (m_frame != nullptr) m_frame->Destroy();
        guitest::Pump();
        BLManager::ReleaseInstance();
        BLManager::SetLogicFactoryForTesting(nullptr);
        RDSKPanel::ResetSharedStateForTesting();
        m_logic = nullptr;
        m_frame = nullptr;
        m_page = nullptr;
        m_list = nullptr;
    }
    void TearDown() override {
        Close();
        guitest::GuiTest::TearDown();
    }

    // Names of the rows, top to bottom, with their slots.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (size_t i = 0; i < static_cast<size_t>(m_list->GetItemCount()); ++i) {
            RDSKFPListCtrl* row = m_list->GetRow(i);
            rows.push_back(std::to_string(row->GetSlot()) + ":" + row->GetFPName().utf8_string());
        }
        return rows;
    }
    // Rows ordered by their place on screen, to check that the windows moved too.
    std::vector<int> RowYs() {
        std::vector<int> ys;
        for (size_t i = 0; i < static_cast<size_t>(m_list->GetItemCount()); ++i)
            ys.push_back(m_list->GetRow(i)->GetPosition().y);
        return ys;
    }
    RDSKFPListCtrl* RowOfSlot(int slot) {
        const int32_t index = m_list->FindItemIndex(slot);
        return index < 0 ? nullptr : m_list->GetRow(static_cast<size_t>(index));
    }
    // A click of a control as its own handler sees it.
    void Click(wxWindow* control) {
        wxCommandEvent click(wxEVT_BUTTON, control->GetId());
        click.SetEventObject(control);
        control->GetEventHandler()->ProcessEvent(click);
        guitest::Pump();
        guitest::Pump();
    }
    RDSKToggleButton* Pencil(RDSKFPListCtrl* row) {
        return dynamic_cast<RDSKToggleButton*>(
            row->GetTitleStrip()->FindWindow(RDSKFPListPanel::ID_TOGGLE));
    }
    void Answer() {
        m_logic->WaitIdle();
        guitest::PumpFor(30);
    }

    FPScriptedLogic* m_logic = nullptr;
    PageHostFrame* m_frame = nullptr;
    RDSKFPManagePanel* m_page = nullptr;
    RDSKFPListMgr* m_list = nullptr;
};

// Rows are ordered by the code points of their names, whatever their slots;
// the ADD FINGERPRINT button sits centred 11 pixels below the last row while
// fewer than four rows are listed.
TEST_F(FPManagePanelTest, RowsSortedByCodePointWithAddButtonBelow) {
    Open({"apple", "Banana", "Apple", ""});
    EXPECT_EQ(Rows(), (std::vector<std::string>{"2:Apple", "1:Banana", "0:apple"}));
    EXPECT_EQ(RowYs(), (std::vector<int>{0, 44, 88}));
    RDSKTextBtn* add = m_list->GetAddButton();
    EXPECT_TRUE(add->IsShown());
    EXPECT_EQ(add->GetPosition(), wxPoint((312 - add->GetSize().x) / 2, 132 + 11));
    EXPECT_EQ(m_page->GetNextPanel(), PAGE_CODE_SETTINGS);

    // A prefix comes first; four rows hide the button.
    Close();
    Open({"ab", "a", "b", "B"});
    EXPECT_EQ(Rows(), (std::vector<std::string>{"3:B", "1:a", "0:ab", "2:b"}));
    EXPECT_FALSE(m_list->GetAddButton()->IsShown());
}

// Expanding a row moves the rows below it and the ADD button 42 pixels down;
// collapsing moves them back. SAVE starts disabled, and is enabled only for
// a name that is neither empty nor the current one.
TEST_F(FPManagePanelTest, EditModeAndSaveEnabling) {
    Open({"one", "two", "three", ""});
    RDSKFPListCtrl* row = m_list->GetRow(0);  // "one"
    const std::vector<int> ys = RowYs();
    const int addY = m_list->GetAddButton()->GetPosition().y;

    Click(Pencil(row));
    guitest::PumpFor(400);
    EXPECT_EQ(RowYs(), (std::vector<int>{ys[0], ys[1] + 42, ys[2] + 42}));
    EXPECT_EQ(m_list->GetAddButton()->GetPosition().y, addY + 42);
    RDSKFPListPanel* title = row->GetTitleStrip();
    RDSKFPListPanel* detail = row->GetDetailStrip();
    RDSKTextCtrl* edit = title->GetNameCtrl();
    EXPECT_TRUE(edit->IsShown());
    EXPECT_FALSE(title->GetNameLabel()->IsShown());
    EXPECT_FALSE(title->GetDeleteButton()->IsShown());
    EXPECT_TRUE(detail->IsShown());
    EXPECT_EQ(edit->GetValue(), "one");

    struct Typed {
        const char* text;
        bool saveEnabled;
    };
    const Typed typed[] = {
        {"one", false}, {"", false}, {"One", true}, {"on", true}, {"one", false}};
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        edit->SetValue(t.text);
        guitest::Pump();
        EXPECT_EQ(!detail->GetSaveButton()->IsDisabledLook(), t.saveEnabled);
    }

    // CANCEL drops the edit and collapses the row.
    edit->SetValue("changed");
    Click(detail->GetCancelButton());
    guitest::PumpFor(400);
    EXPECT_EQ(RowYs(), ys);
    EXPECT_EQ(m_list->GetAddButton()->GetPosition().y, addY);
    EXPECT_TRUE(title->GetNameLabel()->IsShown());
    EXPECT_FALSE(edit->IsShown());
    EXPECT_TRUE(m_logic->Calls().empty());

    // The next edit starts again from the stored name, with SAVE disabled.
    Click(Pencil(row));
    guitest::PumpFor(400);
    EXPECT_EQ(edit->GetValue(), "one");
    EXPECT_TRUE(detail->GetSaveButton()->IsDisabledLook());
}

// SAVE sends command 11 with the row's slot (not its place) and the new
// name; the answer rebuilds the list in order. A failed rename shows the
// drive's names again and logs the failure.
TEST_F(FPManagePanelTest, RenameCarriesSlotAndNameAndFailureRebuilds) {
    Open({"zed", "", "alpha", ""});
    RDSKFPListCtrl* row = RowOfSlot(0);  // second on screen
    Click(Pencil(row));
    guitest::PumpFor(400);
    row->GetTitleStrip()->GetNameCtrl()->SetValue("Bee");
    Click(row->GetDetailStrip()->GetSaveButton());
    EXPECT_EQ(m_logic->Calls(), std::vector<std::string>{"SetFPInfo(0,Bee)"});
    EXPECT_EQ(m_frame->loading, std::vector<std::string>{"show"});
    Answer();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"0:Bee", "2:alpha"}));
    EXPECT_EQ(m_frame->ValuesOf(FRAME_MSG_HIDE_LOADING), std::vector<int>{1});
    EXPECT_EQ(m_page->GetPendingSlot(), RDSKFPManagePanel::kNoPendingSlot);

    ScopedCapturingLogger log;
    m_logic->setInfoOutcome = 1;
    row = RowOfSlot(2);
    Click(Pencil(row));
    guitest::PumpFor(400);
    row->GetTitleStrip()->GetNameCtrl()->SetValue("Zulu");
    Click(row->GetDetailStrip()->GetSaveButton());
    Answer();
    EXPECT_TRUE(log->Contains("Failed to change finger print name at 2 to Zulu"));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"0:Bee", "2:alpha"}));
    // The rebuilt rows are collapsed.
    EXPECT_FALSE(RowOfSlot(2)->GetTitleStrip()->GetNameCtrl()->IsShown());
    EXPECT_TRUE(m_frame->Switches().empty());
}

// Delete asks first (with a warning for the last fingerprint) and sends the
// row's slot with an empty name; after the last one the page goes back to
// the settings page instead of showing an empty list.
TEST_F(FPManagePanelTest, DeleteAsksThenRebuildsOrLeavesAfterTheLast) {
    Open({"", "one", "", "two"});
    Click(RowOfSlot(3)->GetTitleStrip()->GetDeleteButton());
    ASSERT_TRUE(m_frame->dialog.shown);
    EXPECT_EQ(m_frame->dialog.message, "Do you want to delete this finger print?");
    EXPECT_EQ(m_frame->dialog.rightLabel, "CONFIRM");
    EXPECT_EQ(m_frame->dialog.leftLabel, "CANCEL");

    m_frame->PressDialogLeft();
    EXPECT_FALSE(m_frame->dialog.shown);
    EXPECT_TRUE(m_logic->Calls().empty());

    Click(RowOfSlot(3)->GetTitleStrip()->GetDeleteButton());
    m_frame->PressDialogRight();
    Answer();
    EXPECT_EQ(m_logic->Calls(), std::vector<std::string>{"SetFPInfo(3,)"});
    EXPECT_EQ(Rows(), std::vector<std::string>{"1:one"});
    EXPECT_TRUE(m_list->GetAddButton()->IsShown());
    EXPECT_TRUE(m_frame->Switches().empty());

    Click(RowOfSlot(1)->GetTitleStrip()->GetDeleteButton());
    EXPECT_EQ(m_frame->dialog.message,
              "Do you want to delete the last finger print? Fingerprint Unlock will be disabled.");
    m_frame->PressDialogRight();
    Answer();
    EXPECT_EQ(m_frame->Switches(), std::vector<int>{PAGE_CODE_SETTINGS});
    EXPECT_EQ(m_frame->ValuesOf(FRAME_MSG_HIDE_LOADING), (std::vector<int>{1, 1, 1}));
}

// ADD FINGERPRINT and BACK lead to pages 7 and 5.
TEST_F(FPManagePanelTest, AddAndBackSwitchPages) {
    Open({"one", "", "", ""});
    Click(m_list->GetAddButton());
    Click(m_page->FindWindow(RDSKFPManagePanel::ID_BACK));
    EXPECT_EQ(m_frame->Switches(), (std::vector<int>{PAGE_CODE_FP_REGIST, PAGE_CODE_SETTINGS}));
}

// As a user: the list on screen, then a rename done with the mouse and
// keyboard (pencil, typed name, Enter).
TEST_F(FPManagePanelTest, RenameByMouseAndKeyboard) {
    Open({"Fingerprint 1", "Fingerprint 2", "", ""});
    guitest::PumpFor(100);
    TempDir scratch;
    const wxImage shot = guitest::CaptureWindow(m_page, scratch);
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(shot.GetSize(), wxSize(560, 600));
    // Page colour beside the list; the fingerprint icon of the first row is
    // drawn at the list's origin (124, 184) and is not all page colour.
    EXPECT_EQ(wxColour(shot.GetRed(60, 300), shot.GetGreen(60, 300), shot.GetBlue(60, 300)),
              wxColour(44, 48, 51));
    bool iconDrawn = false;
    for (int y = 184; y < 184 + 26 && !iconDrawn; ++y)
        for (int x = 124; x < 124 + 26 && !iconDrawn; ++x)
            iconDrawn = wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y)) !=
                        wxColour(44, 48, 51);
    EXPECT_TRUE(iconDrawn);

    wxUIActionSimulator user;
    RDSKFPListCtrl* row = RowOfSlot(1);
    user.MouseMove(Pencil(row)->GetScreenPosition() + wxPoint(7, 7));
    guitest::PumpFor(50);
    user.MouseClick();
    RDSKTextCtrl* edit = row->GetTitleStrip()->GetNameCtrl();
    ASSERT_TRUE(guitest::PumpUntil([&] { return edit->IsShown() && edit->HasFocus(); }));
    guitest::PumpFor(400);
    edit->SelectAll();
    user.Text("Thumb");
    ASSERT_TRUE(guitest::PumpUntil([&] { return edit->GetValue() == "Thumb"; }));
    user.Char(WXK_RETURN);
    ASSERT_TRUE(guitest::PumpUntil([&] { return !m_logic->Calls().empty(); }));
    EXPECT_EQ(m_logic->Calls(), std::vector<std::string>{"SetFPInfo(1,Thumb)"});
    Answer();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"0:Fingerprint 1", "1:Thumb"}));
}

// A row opened for renaming with the pencil shows its SAVE and CANCEL
// labels inside the buttons (the buttons are narrower than their pictures),
// and nothing on the page overlaps; CANCEL, clicked where its label is,
// closes the row.
TEST_F(FPManagePanelTest, RenamingRowShowsSaveAndCancelLabels) {
    Open({"Fingerprint 1", "Fingerprint 2", "", ""});
    guitest::PumpFor(100);
    wxUIActionSimulator user;
    RDSKFPListCtrl* row = RowOfSlot(0);
    user.MouseMove(Pencil(row)->GetScreenPosition() + wxPoint(7, 7));
    guitest::PumpFor(50);
    user.MouseClick();
    RDSKFPListPanel* detail = row->GetDetailStrip();
    ASSERT_TRUE(guitest::PumpUntil([&] { return detail->IsShownOnScreen(); }));
    guitest::PumpFor(400);
    // The pointer leaves the page, so that no button shows its hover look.
    user.MouseMove(wxPoint(20, 580));
    guitest::PumpFor(50);

    RDSKTextBtn* save = detail->GetSaveButton();
    RDSKTextBtn* cancel = detail->GetCancelButton();
    ASSERT_TRUE(save->IsShownOnScreen());
    ASSERT_TRUE(cancel->IsShownOnScreen());
    EXPECT_LT(save->GetSize().x, 300);
    TempDir scratch;
    EXPECT_TRUE(guitest::ScreenIsSound(m_frame, scratch));
    const std::filesystem::path keep = std::filesystem::current_path() / "screens";
    std::filesystem::create_directories(keep);
    wxImage(scratch.File("screen-check.png"), wxBITMAP_TYPE_PNG)
        .SaveFile((keep / "fingerprint-rename-row.png").string(), wxBITMAP_TYPE_PNG);

    user.MouseMove(cancel->GetScreenRect().GetPosition() + cancel->GetSize() / 2);
    guitest::PumpFor(50);
    user.MouseClick();
    ASSERT_TRUE(guitest::PumpUntil([&] { return !detail->IsShown(); }));
    EXPECT_TRUE(row->GetTitleStrip()->GetNameLabel()->IsShown());
    EXPECT_TRUE(m_logic->Calls().empty());
}

}  // namespace
