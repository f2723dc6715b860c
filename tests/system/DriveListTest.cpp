// The drive list as a user sees it: every drive of the farm with its
// security state in the column (lock icons checked against the resource
// pictures), the page each state leads to, and the main page's details of
// the selected drive.
#include <gtest/gtest.h>

#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKInfoPanel.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "gui/window/RDSKLeftPanel.h"
#include "gui/window/RDSKLoginPanel.h"
#include "gui/window/RDSKMainPanel.h"
#include "gui/window/RDSKWelcomePanel.h"
#include "tests/system/SystemHarness.h"

namespace systemtest {
namespace {

struct FarmDrive {
    const char* name;  // in the simulator
    int state;         // in the column
    const char* lockIcon;
    int32_t page;      // where a click on its row leads
    const char* model;
    const char* serial;
    const char* firmware;
    const char* total;  // the main page's capacity text
};

// The farm of these tests, in the order the simulator attaches the drives.
const FarmDrive kFarm[] = {
    {"m10-v10", kUnlocked, "icon_unlock", PAGE_CODE_MAIN, "Korvane Roaming Disk M10",
     "RD2026SIM0001", "RDFW0100", "Total 500GB"},
    {"m20-hash", kLocked, "icon_lock", PAGE_CODE_UNLOCK, "Korvane Roaming Disk M20",
     "RD2026SIM0002", "RDFW0200", nullptr},
    {"m30-rsa", kFactory, nullptr, PAGE_CODE_WELCOME, "Korvane Roaming Disk M30", "RD2026SIM0003",
     "RDFW0300", nullptr},
    {"m40-tcg", kUnlocked, "icon_unlock", PAGE_CODE_MAIN, "Korvane Roaming Disk M40",
     "RD2026SIM0004", "RDFW0400", "Total 1000GB"},
    {"m10-off", kSecurityOff, nullptr, PAGE_CODE_MAIN, "Korvane Roaming Disk M10",
     "RD2026SIM0005", "RDFW0100", "Total 500GB"},
};

using DriveListTest = SystemTest;

TEST_F(DriveListTest, EveryDriveIsListedWithItsStateAndTheSelectedOnesDetailsAreShown) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    const size_t count = sizeof kFarm / sizeof kFarm[0];
    ASSERT_TRUE(WaitForDriveList(count));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_MAIN));

    // The simulator serves them all, the one locked drive locked.
    const std::map<std::string, SimDrive> served = SimulatorList();
    ASSERT_EQ(served.size(), count);
    for (const FarmDrive& drive : kFarm) {
        ASSERT_EQ(served.count(drive.name), 1u) << drive.name;
        EXPECT_TRUE(served.at(drive.name).plugged) << drive.name;
        EXPECT_EQ(served.at(drive.name).locked, drive.state == kLocked) << drive.name;
    }

    // One row per drive, in the farm's order, with its state and icon.
    const std::vector<RDSKDeviceButton*> rows = Rows();
    ASSERT_EQ(rows.size(), count);
    const wxImage shot = Screenshot("list");
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(PixelAt(shot, 260, 300), kPageBackground);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(kFarm[i].name);
        EXPECT_EQ(rows[i]->GetState(), kFarm[i].state);
        EXPECT_FALSE(rows[i]->GetDeviceName().empty());
        const wxRect row = InFrame(rows[i]);
        // The icon of its state is drawn at (38, 18) of the row; a drive
        // without security has none there (neither picture matches).
        for (const char* icon : {"icon_lock", "icon_unlock"}) {
            const wxImage picture = ResourcePicture(icon);
            ASSERT_TRUE(picture.IsOk()) << icon;
            const double match = PictureMatch(shot, picture, row.x + 38, row.y + 18);
            if (kFarm[i].lockIcon != nullptr && std::string(icon) == kFarm[i].lockIcon)
                EXPECT_GT(match, 0.9) << icon;
            else
                EXPECT_LT(match, 0.6) << icon;
        }
    }
    // The first drive is selected and its main page shown.
    EXPECT_TRUE(rows[0]->IsHighlighted());

    // Each row leads to the page of its drive's state, and a drive's main
    // page shows that drive's details.
    for (size_t i : {3u, 1u, 2u, 4u, 0u}) {
        const FarmDrive& drive = kFarm[i];
        SCOPED_TRACE(drive.name);
        ASSERT_NO_FATAL_FAILURE(Click(Rows()[i]));
        ASSERT_TRUE(WaitForPage(drive.page)) << "a click on the row did not show its page";
        EXPECT_TRUE(Rows()[i]->IsHighlighted());
        if (drive.page == PAGE_CODE_UNLOCK) {
            auto* page = PageAs<RDSKLoginPanel>(PAGE_CODE_UNLOCK);
            EXPECT_EQ(TextOf(page->GetTitle()), Rows()[i]->GetDeviceName());
            EXPECT_TRUE(page->GetPasswordField()->IsShown());
            Screenshot(std::string(drive.name) + "-unlock-page");
            continue;
        }
        if (drive.page == PAGE_CODE_WELCOME) {
            auto* page = PageAs<RDSKWelcomePanel>(PAGE_CODE_WELCOME);
            EXPECT_TRUE(page->GetNameField()->IsShown());
            Screenshot(std::string(drive.name) + "-welcome-page");
            continue;
        }
        auto* page = PageAs<RDSKMainPanel>(PAGE_CODE_MAIN);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(TextOf(page->GetTitle()), Rows()[i]->GetDeviceName());
        EXPECT_EQ(TextOf(page->GetTotalText()), drive.total);
        // The security line of its state.
        const bool on = drive.state == kUnlocked;
        EXPECT_EQ(page->GetSecurityOnText()->IsShown(), on);
        EXPECT_EQ(page->GetSecurityOffText()->IsShown(), !on);
        // The used and free space of its volume come in.
        EXPECT_TRUE(WaitFor([page] {
            return !page->IsVolumeCheckRunning() && page->GetUsedText()->IsShown();
        })) << "no used space shown";
        // The information pane: model, serial number, firmware.
        ASSERT_NO_FATAL_FAILURE(Click(page->GetInfoToggle()));
        ASSERT_TRUE(WaitFor([page] { return page->GetInfoPane()->IsShownOnScreen(); }))
            << "the information pane did not open";
        EXPECT_EQ(page->GetInfoPane()->GetText1(), drive.model);
        EXPECT_EQ(page->GetInfoPane()->GetText2(), wxString("S/N : ") + drive.serial);
        EXPECT_TRUE(page->GetInfoPane()->GetText3().StartsWith(wxString("FW : ") + drive.firmware))
            << page->GetInfoPane()->GetText3().utf8_string();
        Screenshot(std::string(drive.name) + "-main-page");
        ASSERT_NO_FATAL_FAILURE(Click(page->GetInfoToggle()));
        EXPECT_TRUE(WaitFor([page] { return !page->GetInfoPane()->IsShown(); }));
    }
}

}  // namespace
}  // namespace systemtest
