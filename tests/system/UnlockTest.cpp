// Unlock of a locked drive as a user does it: a wrong password is refused
// (the error is shown and the drive stays locked, in the window and on the
// emulated drive), the right one unlocks it, and after the relink (the drive
// leaves and comes back through its bridge) it is listed unlocked with its
// main page.
#include <gtest/gtest.h>

#include <cstring>

#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/window/RDSKLoginPanel.h"
#include "gui/window/RDSKMainPanel.h"
#include "tests/system/SystemHarness.h"

namespace systemtest {
namespace {

const char* const kWrong = "wrong-password";
const char* const kRight = "simulated-m20";
const char* const kSerial = "RD2026SIM0002";

using UnlockTest = SystemTest;

TEST_F(UnlockTest, AWrongPasswordIsRefusedTheRightOneUnlocksAndTheDriveComesBackUnlocked) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    ASSERT_TRUE(WaitForDriveList(5));
    RDSKDeviceButton* row = RowOfSerial(kSerial);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->GetState(), kLocked);
    const wxString name = row->GetDeviceName();
    ASSERT_TRUE(SimulatorList()["m20-hash"].locked);

    ASSERT_NO_FATAL_FAILURE(Click(row));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_UNLOCK));
    auto* page = PageAs<RDSKLoginPanel>(PAGE_CODE_UNLOCK);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(TextOf(page->GetTitle()), name);
    EXPECT_FALSE(page->GetErrorText()->IsShown());
    Screenshot("unlock-page");

    // The wrong password.
    RDSKTextCtrl* field = page->GetPasswordField()->GetVisibleControl();
    ASSERT_NO_FATAL_FAILURE(ClickAndType(field, kWrong));
    ASSERT_TRUE(WaitFor([page] { return !page->GetUnlockButton()->IsDisabledLook(); }))
        << "UNLOCK stays disabled with a password typed";
    ASSERT_NO_FATAL_FAILURE(Click(page->GetUnlockButton()));
    ASSERT_TRUE(WaitFor([&] {
        return page->GetErrorText()->IsShown() && !Frame()->IsLoadingShown() &&
               !page->GetUnlockButton()->IsDisabledLook();
    })) << "no error after a wrong password";
    EXPECT_EQ(Flat(TextOf(page->GetErrorText())), "Password is incorrect");
    EXPECT_EQ(Frame()->GetCurrentPanel(), page);
    EXPECT_EQ(RowOfSerial(kSerial)->GetState(), kLocked);
    EXPECT_TRUE(SimulatorList()["m20-hash"].locked) << "the wrong password unlocked the drive";
    Screenshot("wrong-password");

    // The right one: the user clears the field and types it.
    ASSERT_NO_FATAL_FAILURE(Click(field));
    PressKey(WXK_END);
    for (size_t i = 0; i < std::strlen(kWrong); ++i) m_user.Char(WXK_BACK);
    Settle();
    Type(kRight);
    ASSERT_NO_FATAL_FAILURE(Click(page->GetUnlockButton()));

    // The drive unlocks, leaves, comes back unlocked, and its main page shows.
    ASSERT_TRUE(WaitFor([&] {
        RDSKDeviceButton* back = RowOfSerial(kSerial);
        return Rows().size() == 5u && back != nullptr && back->GetState() == kUnlocked &&
               back->IsHighlighted();
    })) << "the drive did not come back unlocked";
    ASSERT_TRUE(WaitForPage(PAGE_CODE_MAIN));
    auto* main = PageAs<RDSKMainPanel>(PAGE_CODE_MAIN);
    EXPECT_EQ(TextOf(main->GetTitle()), name);
    EXPECT_TRUE(main->GetSecurityOnText()->IsShown());
    const std::map<std::string, SimDrive> served = SimulatorList();
    EXPECT_TRUE(served.at("m20-hash").plugged);
    EXPECT_FALSE(served.at("m20-hash").locked);
    const wxImage shot = Screenshot("unlocked");
    ASSERT_TRUE(shot.IsOk());
    // Its row's icon is the open lock now.
    const wxRect place = InFrame(RowOfSerial(kSerial));
    EXPECT_GT(PictureMatch(shot, ResourcePicture("icon_unlock"), place.x + 38, place.y + 18), 0.9);
    EXPECT_LT(PictureMatch(shot, ResourcePicture("icon_lock"), place.x + 38, place.y + 18), 0.6);
    // The relink went through the simulator: the drive left and came back.
    const std::string events = m_simulator->Log();
    EXPECT_NE(events.find("drive m20-hash detaches and re-attaches"), std::string::npos);
    // No password in the application's log or the simulator's.
    for (const char* secret : {kWrong, kRight}) {
        EXPECT_EQ(ApplicationLog().find(secret), std::string::npos) << secret;
        EXPECT_EQ(events.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
}  // namespace systemtest
