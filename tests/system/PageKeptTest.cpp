// What the window shows while other drives come and go: a new drive list
// does not take the user's page away. A password half typed on the unlock
// page stays (and typing goes on in the field) when another drive is pulled
// out and plugged back; the update page keeps a failed update's message on
// screen when the drive list changes after it, until the user leaves it.
#include <gtest/gtest.h>

#include "command/manager/BLManager.h"
#include "gui/pages/RDSKUpdateListMgr.h"
#include "gui/pages/RDSKUpdatePanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/window/RDSKLoginPanel.h"
#include "tests/system/SensorFarmTest.h"
#include "tests/system/UpdateServerProcess.h"

namespace systemtest {
namespace {

// Pixels of the area within `tolerance` of the colour in every channel.
int CountNear(const wxImage& image, const wxRect& area, const wxColour& colour, int tolerance = 24) {
    int count = 0;
    const wxRect inside = area.Intersect(wxRect(0, 0, image.GetWidth(), image.GetHeight()));
    for (int y = inside.GetTop(); y <= inside.GetBottom(); ++y)
        for (int x = inside.GetLeft(); x <= inside.GetRight(); ++x)
            if (std::abs(image.GetRed(x, y) - colour.Red()) <= tolerance &&
                std::abs(image.GetGreen(x, y) - colour.Green()) <= tolerance &&
                std::abs(image.GetBlue(x, y) - colour.Blue()) <= tolerance)
                ++count;
    return count;
}

// The red of "Failed to update".
const wxColour kFailureRed(255, 102, 102);

class PageKeptTest : public SensorFarmTest {
protected:
    // The window has handled the drive list: no scan, retry or switch pending.
    bool WaitUntilSettled() {
        return WaitFor([this] {
            return !Frame()->IsLoadingShown() && !Frame()->IsPageTimerRunning() &&
                   !Frame()->IsMonitorTimerRunning();
        });
    }
};

TEST_F(PageKeptTest, APasswordBeingTypedStaysWhenAnotherDriveIsUnpluggedAndPluggedBack) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    ASSERT_TRUE(WaitForDriveList(5));
    const std::string lockedSerial = "RD2026SIM0002";  // m20-hash
    RDSKDeviceButton* row = RowOfSerial(lockedSerial);
    ASSERT_NE(row, nullptr);
    ASSERT_NO_FATAL_FAILURE(ClickWhenReady(row));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_UNLOCK));
    auto* page = PageAs<RDSKLoginPanel>(PAGE_CODE_UNLOCK);
    ASSERT_NE(page, nullptr);
    RDSKSecureTextField* field = page->GetPasswordField();
    ASSERT_NO_FATAL_FAILURE(ClickAndType(field->GetVisibleControl(), "half-typ"));
    ASSERT_EQ(field->GetStoredValue(), "half-typ");

    // Another drive goes and comes back while the user types.
    const size_t rows = Rows().size();
    ASSERT_TRUE(Send("unplug m10-off"));
    ASSERT_TRUE(WaitFor([&] { return Rows().size() == rows - 1 && !Frame()->IsLoadingShown(); }))
        << WindowState();
    ASSERT_TRUE(Send("plug m10-off"));
    ASSERT_TRUE(WaitFor([&] { return Rows().size() == rows; })) << WindowState();
    ASSERT_TRUE(WaitUntilSettled()) << WindowState();

    // The same page, with what was typed, and the keys still go there.
    EXPECT_EQ(Frame()->GetCurrentPanel(), page) << WindowState();
    EXPECT_EQ(Column()->GetCurrentSerial(), lockedSerial);
    ASSERT_NE(RowOfSerial(lockedSerial), nullptr);
    EXPECT_TRUE(RowOfSerial(lockedSerial)->IsHighlighted());
    EXPECT_EQ(field->GetStoredValue(), "half-typ") << "the typed password was wiped";
    Type("ed");
    EXPECT_EQ(field->GetStoredValue(), "half-typed") << "typing no longer reaches the field";
    // The field shows one mask character for each character typed.
    EXPECT_EQ(field->GetVisibleControl()->GetValue().length(), std::string("half-typed").size());
    Screenshot("typing-kept");
    EXPECT_EQ(ApplicationLog().find("half-typ"), std::string::npos);
}

// The update page with a firmware update that fails because its drive is
// gone, and a drive list that changes after the failure.
class FailedUpdateKeptTest : public PageKeptTest {
protected:
    void SetUp() override {
        const std::string unavailable = UpdateServerProcess::EnterPrivateNetwork();
        if (!unavailable.empty()) GTEST_SKIP() << "no local update server here: " << unavailable;
        m_harnessSetUp = true;
        ASSERT_NO_FATAL_FAILURE(SensorFarmTest::SetUp());
        ASSERT_TRUE(UpdateServerProcess::InstallCaFiles(DataFolder()));
        ASSERT_TRUE(m_server.Start()) << "the local update server did not start";
    }
    void TearDown() override {
        if (m_harnessSetUp) SensorFarmTest::TearDown();
        m_server.Stop();
    }

    // The server offers a firmware package for the drive.
    void Offer(const SensorFarmDrive& drive) {
        BLManager* logic = BLManager::GetInstance();
        RDSKDevInfo info;
        bool found = false;
        for (uint16_t index = 0; index < logic->GetDevCount() && !found; ++index)
            found = logic->GetDevInfo(info, index) && info.serialNumber == drive.serial;
        ASSERT_TRUE(found) << drive.rowName;
        ASSERT_GE(info.extraVersionBytes.size(), 2u);
        FirmwareOffer offer;
        offer.model = info.productName;
        offer.serial = info.serialNumber;
        offer.firmware = info.firmwareRevision;
        offer.newFirmware = "RDFW0101";
        offer.driveCode.assign(info.extraVersionBytes.begin(), info.extraVersionBytes.begin() + 2);
        offer.image.assign(64 * 1024, 0x5A);
        std::string error;
        ASSERT_TRUE(m_server.Offer(offer, &error)) << error;
    }

    UpdateServerProcess m_server;
    bool m_harnessSetUp = false;
};

TEST_F(FailedUpdateKeptTest, AFailedUpdateStaysOnScreenWhenTheDriveListChangesUntilTheUserLeaves) {
    ASSERT_NO_FATAL_FAILURE(StartWithSensorFarm());
    ASSERT_NO_FATAL_FAILURE(Offer(kPlainDrive));
    ASSERT_NO_FATAL_FAILURE(ClickWhenReady(Column()->GetUpdateButton()));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_UPDATE)) << WindowState();
    auto* page = PageAs<RDSKUpdatePanel>(PAGE_CODE_UPDATE);
    ASSERT_NE(page, nullptr);
    wxWindow* refresh = page->FindWindow(RDSKUpdatePanel::ID_REFRESH);
    ASSERT_TRUE(WaitFor([&] { return refresh->IsShownOnScreen(); })) << "no REFRESH button";
    ASSERT_NO_FATAL_FAILURE(ClickWhenReady(refresh));
    RDSKUpdateListMgr* list = page->GetList();
    ASSERT_TRUE(WaitFor([&] { return list->IsShownOnScreen() && list->GetItemCount() == 1; }))
        << "no offer listed";

    // The drive is pulled out unnoticed (the agent is not running), so the
    // update that the user starts fails when it reaches the drive.
    m_agent->Stop();
    ASSERT_TRUE(Send(std::string("unplug ") + kPlainDrive.simulatorName));
    RDSKImageButton* update = list->GetUpdateButton(0);
    ASSERT_NE(update, nullptr);
    ASSERT_NO_FATAL_FAILURE(ClickWhenReady(update));
    wxWindow* progress = page->FindWindow(RDSKUpdatePanel::ID_PROGRESS);
    ASSERT_TRUE(WaitFor(
        [&] {
            return progress->IsShown() && Flat(TextOf(progress)) == "Failed to update" &&
                   !RDSKPanel::IsDeviceOperationInProgress();
        },
        300000))
        << "the update did not fail: \"" << TextOf(progress).utf8_string() << "\"";

    // The drive list changes: the agent is back, and another drive leaves.
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_TRUE(Send(std::string("unplug ") + kOpenDrive.simulatorName));
    ASSERT_TRUE(WaitForRows({kSensorDrive.rowName})) << WindowState();
    // Settled means no busy scan is waiting for its retry either.
    ASSERT_TRUE(WaitUntilSettled()) << WindowState();

    EXPECT_EQ(Frame()->GetCurrentPanel(), page) << "the window left the update page: " << WindowState();
    EXPECT_TRUE(progress->IsShownOnScreen());
    EXPECT_EQ(Flat(TextOf(progress)), "Failed to update");
    const wxImage shot = Screenshot("failure-kept");
    ASSERT_TRUE(shot.IsOk());
    EXPECT_GT(CountNear(shot, InFrame(progress), kFailureRed), 40) << "the failure text is not drawn";

    // The user leaves: BACK shows the page of the drive that is left.
    wxWindow* back = page->FindWindow(RDSKUpdatePanel::ID_BACK);
    ASSERT_NE(back, nullptr);
    ASSERT_NO_FATAL_FAILURE(ClickWhenReady(back));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_MAIN)) << WindowState();
    EXPECT_EQ(Column()->GetCurrentSerial(), kSensorDrive.serial);
    EXPECT_TRUE(RowNamed(kSensorDrive.rowName)->IsHighlighted());
    Screenshot("back-to-drive");
}

}  // namespace
}  // namespace systemtest
