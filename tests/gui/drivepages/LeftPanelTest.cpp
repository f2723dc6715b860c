#include <gtest/gtest.h>

#include <filesystem>

#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKListCtrl.h"
#include "gui/window/RDSKLeftPanel.h"
#include "tests/common/TempDir.h"
#include "tests/gui/drivepages/DrivePagesFixture.h"

namespace drivepages {
namespace {

using Messages = std::vector<HostFrame::Message>;

// One frame message with the integer 0.
Messages Only(int frameMessageId) {
    return {{frameMessageId, 0}};
}

// The column in a window, playing the frame's side: a page switch that the
// column asks for is completed with SetDevCurPanel, as the frame does once
// the leaving page agreed.
class LeftPanelTest : public DrivePagesTest {
protected:
    void SetUp() override {
        DrivePagesTest::SetUp();
        m_column = new RDSKLeftPanel(m_frame, m_frame);
    }

    // Rebuilds the list from the drives now connected and completes the
    // page switch it asks for; answers the messages.
    Messages Refresh() {
        m_column->RefreshDeviceList();
        return CompleteSwitches();
    }

    // Completes every page switch the column asked for.
    Messages CompleteSwitches() {
        Messages messages = m_frame->TakeMessages();
        for (const HostFrame::Message& message : messages)
            if (message.id == FRAME_MSG_SWITCH_PANEL) m_column->SetDevCurPanel(message.value);
        return messages;
    }

    RDSKDeviceButton* Row(int position) { return m_column->GetListCtrl()->GetDeviceButton(position); }

    // The row whose key is the drive index, looked for in every place.
    RDSKDeviceButton* RowOf(int driveIndex) {
        for (int position = 0; position < 6; ++position) {
            RDSKDeviceButton* row = Row(position);
            if (row != nullptr && row->GetKey() == driveIndex) return row;
        }
        return nullptr;
    }

    // A click on the row of the drive, then the frame's side of the switch.
    Messages ClickDrive(int driveIndex) {
        RDSKDeviceButton* row = RowOf(driveIndex);
        EXPECT_NE(nullptr, row) << "no row for drive " << driveIndex;
        if (row == nullptr) return {};
        Click(row);
        return CompleteSwitches();
    }

    // Key of the one highlighted row; -1 when none is.
    int HighlightedKey() {
        int key = -1;
        for (int position = 0; position < 6; ++position) {
            RDSKDeviceButton* row = Row(position);
            if (row != nullptr && row->IsHighlighted()) {
                EXPECT_EQ(-1, key) << "two rows highlighted";
                key = row->GetKey();
            }
        }
        return key;
    }

    RDSKLeftPanel* m_column = nullptr;
};

TEST_F(LeftPanelTest, NoDriveAsksForTheNoDevicePageAndShowsTheColumn) {
    m_devices->Connect({});
    EXPECT_FALSE(m_column->IsShown());
    EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_NO_DEVICE)}, Refresh());
    EXPECT_TRUE(m_column->IsShown());
    EXPECT_EQ(nullptr, Row(0));
    EXPECT_EQ(-1, m_manager->GetCurOprRDSKIdx());
    EXPECT_EQ(-1, HighlightedKey());
}

TEST_F(LeftPanelTest, SevenDrivesGiveSixRows) {
    std::vector<DriveSpec> drives;
    for (int i = 0; i < 7; ++i)
        drives.push_back(Drive("Drive " + std::to_string(i), "SN-" + std::to_string(i), 2));
    m_devices->Connect(drives);
    EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_MAIN)}, Refresh());
    for (int position = 0; position < 6; ++position) {
        ASSERT_NE(nullptr, Row(position));
        EXPECT_EQ(position, Row(position)->GetKey());
    }
    EXPECT_EQ(6u, m_column->GetListCtrl()->GetRowCount());
    EXPECT_EQ(0, m_manager->GetCurOprRDSKIdx());
    EXPECT_EQ(0, HighlightedKey());
}

// A drive that cannot be read gets no row, so the rows after it sit one
// place higher than their drive index: every lookup goes by the drive index.
TEST_F(LeftPanelTest, RowsAreFoundByDriveIndexWhenADriveCannotBeRead) {
    m_devices->Connect({Drive("Open", "SN-A", 2), Drive("Broken", "SN-B", 2),
                        Drive("Locked", "SN-C", 4)},
                       {1});
    EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_MAIN)}, Refresh());
    ASSERT_NE(nullptr, Row(1));
    EXPECT_EQ(2, Row(1)->GetKey());
    EXPECT_EQ(nullptr, Row(2));

    EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_UNLOCK)}, ClickDrive(2));
    EXPECT_EQ(2, m_manager->GetCurOprRDSKIdx());
    EXPECT_EQ(2, HighlightedKey());
    EXPECT_EQ(PAGE_CODE_UNLOCK, RowOf(2)->GetPageCode());
    EXPECT_EQ("SN-C", m_column->GetCurrentSerial());
    EXPECT_EQ(PAGE_CODE_UNLOCK, m_column->GetCurDevPanel());

    // After a rebuild the locked drive is chosen again, with its own page.
    EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_UNLOCK)}, Refresh());
    EXPECT_EQ(2, m_manager->GetCurOprRDSKIdx());
    EXPECT_EQ(2, HighlightedKey());
}

TEST_F(LeftPanelTest, CurrentDriveIsChosenAgainBySerialAfterItsIndexChanged) {
    m_devices->Connect({Drive("Alpha", "SN-A", 2), Drive("Bravo", "SN-B", 4)});
    Refresh();
    EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_UNLOCK)}, ClickDrive(1));
    EXPECT_EQ("SN-B", m_column->GetCurrentSerial());

    // A new drive arrives in front of the others.
    m_devices->Connect(
        {Drive("Charlie", "SN-C", 1), Drive("Alpha", "SN-A", 2), Drive("Bravo", "SN-B", 4)});
    EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_UNLOCK)}, Refresh());
    EXPECT_EQ(2, m_column->GetTargetIndex());
    EXPECT_EQ(2, m_manager->GetCurOprRDSKIdx());
    EXPECT_EQ(2, HighlightedKey());

    // When it is gone, the first drive is chosen.
    m_devices->Connect({Drive("Charlie", "SN-C", 1), Drive("Alpha", "SN-A", 2)});
    EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_WELCOME)}, Refresh());
    EXPECT_EQ(0, m_manager->GetCurOprRDSKIdx());
    EXPECT_EQ("SN-C", m_column->GetCurrentSerial());
}

TEST_F(LeftPanelTest, LeavingADriveRemembersTheSettingsPageForItsSubPages) {
    struct Case {
        int leftPage;
        int remembered;
    } cases[] = {{MakePageCode(PAGE_CODE_INFO, 0x20), PAGE_CODE_SETTINGS},
                 {PAGE_CODE_FP_REGIST, PAGE_CODE_SETTINGS},
                 {PAGE_CODE_FP_MANAGE, PAGE_CODE_SETTINGS},
                 {PAGE_CODE_SETTINGS, PAGE_CODE_SETTINGS},
                 {PAGE_CODE_MAIN_SECURITY_OFF, PAGE_CODE_MAIN}};
    m_devices->Connect({Drive("Alpha", "SN-A", 2), Drive("Bravo", "SN-B", 3)});
    Refresh();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leftPage);
        // Drive 0 shows the page; the user picks drive 1, then drive 0 again.
        ASSERT_EQ(0, m_manager->GetCurOprRDSKIdx());
        m_column->SetDevCurPanel(c.leftPage);
        EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_MAIN)}, ClickDrive(1));
        EXPECT_EQ(c.remembered, RowOf(0)->GetPageCode());
        EXPECT_EQ(Messages{SwitchTo(c.remembered)}, ClickDrive(0));
    }
}

TEST_F(LeftPanelTest, ClickingTheCurrentDriveSwitchesOnlyFromTheUpdatePage) {
    m_devices->Connect({Drive("Alpha", "SN-A", 3), Drive("Bravo", "SN-B", 2)});
    Refresh();
    EXPECT_TRUE(ClickDrive(0).empty());

    Click(m_column->GetUpdateButton());
    EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_UPDATE)}, CompleteSwitches());
    EXPECT_EQ(-1, HighlightedKey());
    EXPECT_EQ(0, m_manager->GetCurOprRDSKIdx());
    // UPDATE on the update page does nothing.
    Click(m_column->GetUpdateButton());
    EXPECT_TRUE(CompleteSwitches().empty());

    EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_MAIN)}, ClickDrive(0));
    EXPECT_EQ(0, HighlightedKey());
}

TEST_F(LeftPanelTest, UpdateButtonLeadsToTheUpdatePageFromOtherUpdatePages) {
    m_devices->Connect({Drive("Alpha", "SN-A", 2)});
    Refresh();
    m_column->SetDevCurPanel(PAGE_CODE_UPDATE_12);
    Click(m_column->GetUpdateButton());
    EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_UPDATE)}, m_frame->TakeMessages());
    m_column->SetUpdateCount(3);
    EXPECT_EQ(3, m_column->GetUpdateButton()->GetBadgeCount());
}

// A drive whose data is invalid (state 6) remembers the update page; picking
// it leads there without making it current.
TEST_F(LeftPanelTest, DriveThatNeedsAnUpdateLeadsToTheUpdatePage) {
    m_devices->Connect({Drive("Alpha", "SN-A", 2), Drive("Stale", "SN-S", 6)});
    Refresh();
    EXPECT_EQ(PAGE_CODE_UPDATE, RowOf(1)->GetPageCode());
    EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_UPDATE)}, ClickDrive(1));
    EXPECT_EQ(0, m_manager->GetCurOprRDSKIdx());
    EXPECT_EQ(-1, HighlightedKey());

    // The update and no-device pages of a current drive in state 6 bring
    // the firmware-failure notice.
    m_devices->Connect({Drive("Stale", "SN-S", 6)});
    m_manager->SetCurOprRDSKIdx(0);
    for (int page : {int(PAGE_CODE_UPDATE), int(PAGE_CODE_NO_DEVICE), 0x1F}) {
        SCOPED_TRACE(page);
        m_column->SetDevCurPanel(page);
        EXPECT_EQ(Only(FRAME_MSG_FW_FAILURE_NOTICE), m_frame->TakeMessages());
        EXPECT_EQ(0, m_manager->GetCurOprRDSKIdx());
    }
}

TEST_F(LeftPanelTest, UnsupportedVersionWarnsAndStillBecomesCurrent) {
    DriveSpec odd = Drive("Odd", "SN-O", 2);
    odd.versionSupported = false;
    m_devices->Connect({Drive("Alpha", "SN-A", 2), odd});
    Refresh();
    EXPECT_EQ(Messages{SwitchTo(PAGE_CODE_MAIN)}, ClickDrive(1));
    EXPECT_EQ(Only(FRAME_MSG_UNKNOWN_VERSION_WARNING), m_frame->TakeMessages());
    EXPECT_EQ(1, m_manager->GetCurOprRDSKIdx());
}

TEST_F(LeftPanelTest, WhileADriveRelinksEnablingLeavesTheListDisabled) {
    m_devices->Connect({Drive("Alpha", "SN-A", 4)});
    Refresh();
    m_column->EnableDeviceList(false);
    EXPECT_FALSE(m_column->GetListCtrl()->IsEnabled());
    EXPECT_TRUE(m_column->GetUpdateButton()->IsDisabledLook());

    RDSKPanel::SetRelinkState(1);
    m_column->BeginDeviceOperation(1);
    m_column->EnableDeviceList(true);
    EXPECT_FALSE(m_column->GetListCtrl()->IsEnabled());
    EXPECT_TRUE(m_column->GetUpdateButton()->IsDisabledLook());
    EXPECT_TRUE(RDSKPanel::IsDeviceOperationInProgress());
    // A click on a disabled row picks nothing.
    EXPECT_TRUE(ClickDrive(0).empty());

    RDSKPanel::SetRelinkState(0);
    m_column->EnableDeviceList(true);
    EXPECT_TRUE(m_column->GetListCtrl()->IsEnabled());
    EXPECT_FALSE(m_column->GetUpdateButton()->IsDisabledLook());
    EXPECT_FALSE(RDSKPanel::IsDeviceOperationInProgress());
}

TEST_F(LeftPanelTest, RenamedCurrentDriveIsShownInItsRow) {
    m_devices->Connect({Drive("Alpha", "SN-A", 2)});
    Refresh();
    m_devices->Connect({Drive("Renamed", "SN-A", 3)});
    m_column->UpdateInfoCurDevice();
    EXPECT_EQ(3, Row(0)->GetState());
    EXPECT_EQ(PAGE_CODE_MAIN, Row(0)->GetPageCode());
    EXPECT_EQ(PAGE_CODE_MAIN, m_column->GetCurDevPanel());
}

// The column as the user sees it: checked by size and by the pixels of the
// background, the highlighted row and the UPDATE button.
TEST_F(LeftPanelTest, ScreenshotShowsRowsWithTheCurrentDriveHighlighted) {
    m_devices->Connect({Drive("Alpha", "SN-A", 2), Drive("Bravo", "SN-B", 4)});
    Refresh();
    ClickDrive(1);
    MoveMouseAway();
    guitest::PumpFor(100);

    TempDir scratch;
    const wxImage shot = guitest::CaptureWindow(m_column, scratch);
    ASSERT_TRUE(shot.IsOk());
    const std::filesystem::path keep = std::filesystem::current_path() / "screens";
    std::filesystem::create_directories(keep);
    shot.SaveFile((keep / "drive-list.png").string(), wxBITMAP_TYPE_PNG);
    ASSERT_EQ(wxSize(240, 600), shot.GetSize());
    auto rgb = [&shot](int x, int y) {
        return wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y));
    };
    // The dark head of the column's background.
    EXPECT_EQ(wxColour(31, 34, 36), rgb(120, 60));
    // Rows at y 120 + 2 and 120 + 62: the second is highlighted (accent
    // stripe at its left edge), the first is not.
    EXPECT_EQ(wxColour(62, 184, 255), rgb(1, 120 + 62 + 30));
    EXPECT_NE(wxColour(62, 184, 255), rgb(1, 120 + 2 + 30));
    // The UPDATE button's top line at y 542.
    EXPECT_EQ(wxColour(85, 94, 102), rgb(120, 542));
}

}  // namespace
}  // namespace drivepages
