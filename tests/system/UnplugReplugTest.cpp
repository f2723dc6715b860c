// A drive pulled out while its page is shown: the simulator removes it (its
// control socket, as a user runs `rdsk_simulator --send unplug`), the agent
// sees the removal on the simulator's event feed and tells the application,
// and the window drops the drive and shows another drive's page, or the
// no-device page once no drive is left. Plugged back, the drive is listed
// again and its page can be opened.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/system/SensorFarmTest.h"

namespace systemtest {
namespace {

using UnplugReplugTest = SensorFarmTest;

TEST_F(UnplugReplugTest, ADrivePulledOutWhileItsPageIsShownLeavesTheWindowAndComesBack) {
    ASSERT_NO_FATAL_FAILURE(StartWithSensorFarm());
    const std::vector<std::string> all = RowNames();
    ASSERT_EQ(all.size(), 3u);
    ASSERT_NO_FATAL_FAILURE(OpenDrive(kPlainDrive));
    wxImage shot = Screenshot("plain-shown");
    ASSERT_TRUE(shot.IsOk());

    // Out: the simulator no longer has it, the window drops its row and
    // leaves its page for another drive's page.
    ASSERT_TRUE(Send(std::string("unplug ") + kPlainDrive.simulatorName));
    EXPECT_FALSE(SimulatorList()[kPlainDrive.simulatorName].plugged);
    std::vector<std::string> without = all;
    without.erase(std::find(without.begin(), without.end(), kPlainDrive.rowName));
    ASSERT_TRUE(WaitForRows(without)) << "the drive list still shows the unplugged drive";
    ASSERT_TRUE(WaitForPage(PAGE_CODE_MAIN));
    EXPECT_NE(Column()->GetCurrentSerial(), kPlainDrive.serial);
    EXPECT_EQ(RowNamed(kPlainDrive.rowName), nullptr);
    shot = Screenshot("plain-unplugged");
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(PixelAt(shot, 240 + 20, 300), kPageBackground);
    // Where the third row was, the column is as empty as below the rows.
    EXPECT_EQ(PixelAt(shot, 20, 122 + 2 * 60 + 30), PixelAt(shot, 20, 480));

    // Back in: listed again (in its old place) and its page opens.
    ASSERT_TRUE(Send(std::string("plug ") + kPlainDrive.simulatorName));
    EXPECT_TRUE(SimulatorList()[kPlainDrive.simulatorName].plugged);
    ASSERT_TRUE(WaitForRows(all)) << "the drive was not listed again";
    Screenshot("plain-plugged-again");
    ASSERT_NO_FATAL_FAILURE(OpenDrive(kPlainDrive));
    Screenshot("plain-shown-again");
}

TEST_F(UnplugReplugTest, TheLastDrivePulledOutLeavesTheNoDevicePage) {
    ASSERT_NO_FATAL_FAILURE(StartWithSensorFarm());
    ASSERT_NO_FATAL_FAILURE(OpenDrive(kOpenDrive));
    for (const SensorFarmDrive* drive : {&kSensorDrive, &kPlainDrive})
        ASSERT_TRUE(Send(std::string("unplug ") + drive->simulatorName));
    ASSERT_TRUE(WaitForRows({kOpenDrive.rowName}));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_MAIN));
    EXPECT_EQ(Column()->GetCurrentSerial(), kOpenDrive.serial) << "the page of the drive left changed";

    ASSERT_TRUE(Send(std::string("unplug ") + kOpenDrive.simulatorName));
    ASSERT_TRUE(WaitForRows({})) << "a row is left without drives";
    ASSERT_TRUE(WaitForPage(PAGE_CODE_NO_DEVICE)) << "no no-device page without drives: " << WindowState();
    wxImage shot = Screenshot("no-drive");
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(PixelAt(shot, 20, 122 + 30), PixelAt(shot, 20, 480)) << "a row is drawn";

    ASSERT_TRUE(Send(std::string("plug ") + kOpenDrive.simulatorName));
    ASSERT_TRUE(WaitForRows({kOpenDrive.rowName}));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_MAIN)) << "the drive plugged in is not shown: " << WindowState();
    EXPECT_EQ(Column()->GetCurrentSerial(), kOpenDrive.serial);
    shot = Screenshot("open-plugged-again");
    ASSERT_TRUE(shot.IsOk());
}

}  // namespace
}  // namespace systemtest
