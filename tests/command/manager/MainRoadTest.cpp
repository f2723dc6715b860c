// A page's command through the whole layer onto emulated drives: the
// command manager, the worker, the business logic, the device manager and
// the drive objects, back as one event at the page.
#include <gtest/gtest.h>

#include <thread>

#include "command/manager/BLManager.h"
#include "device/drive/CDeviceMgmt.h"
#include "emulator/DriveFarm.h"
#include "platform/diskarb/DiskArbitration.h"
#include "tests/command/CommandTestSupport.h"
#include "tests/command/WxTestEnvironment.h"
#include "tests/common/BoundedWait.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;

class MainRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
        m_farm.AddVendorSata("Korvane Roaming Disk M20", Flavour::V11Rsa);
        BLManager::SetLogicFactoryForTesting([this] {
            return std::make_unique<CRDSKBL>(std::make_unique<CDeviceMgmt>(&m_farm.osal));
        });
        m_manager = BLManager::GetInstance();
    }
    void TearDown() override {
        BLManager::ReleaseInstance();
        BLManager::SetLogicFactoryForTesting(nullptr);
    }

    // Sends the command and waits for the page's one result.
    RecordingPage::Received Send(const std::string& command) {
        const size_t before = m_page.Drain().size();
        if (!m_manager->SendCommand(command, m_destination)) {
            ADD_FAILURE() << "refused: " << command;
            return {-1, -1, false, 0, 0};
        }
        if (!PollUntil([&] { return m_page.Drain().size() > before; })) {
            ADD_FAILURE() << "no result for " << command;
            return {-1, -1, false, 0, 0};
        }
        return m_page.Drain().back();
    }

    DriveFarm m_farm;
    BLManager* m_manager = nullptr;
    RecordingPage m_page;
    RDSKEventTarget m_destination = RDSKEventDestination::Make(&m_page);
};

TEST_F(MainRoadTest, ARefreshFindsTheDrivesAndTheQueriesReadThem) {
    EXPECT_EQ(m_manager->GetDevCount(), 0);
    const RecordingPage::Received result = Send(R"({"CommandDetails":{"CommandID":0}})");
    EXPECT_EQ(result.id, 5);
    EXPECT_EQ(result.value, 0);
    EXPECT_EQ(m_manager->GetDevCount(), 2);
    EXPECT_EQ(m_manager->GetCurOprRDSKIdx(), 0);
    RDSKDevInfo info;
    ASSERT_TRUE(m_manager->GetDevInfo(info, 1));
    EXPECT_EQ(info.productName, "Korvane Roaming Disk M20");
    EXPECT_EQ(info.serialNumber, m_farm.At(1).drive->Config().serial);
    EXPECT_NE(m_manager->GetDevSecurityState(0), 7);
    EXPECT_EQ(m_manager->GetDevSecurityState(2), 7);

    // The volume space of the current drive (disk4) comes from its volumes.
    DiskArbitration& volumes = DiskArbitration::Instance();
    volumes.Clear();
    volumes.AddDisk("disk4", "usb-1");
    volumes.AddDisk("disk4s1", "usb-1");
    volumes.Mount(DAMountedVolume{"/Volumes/M30", "disk4s1", false, 5, 50, true, false});
    uint64_t freeBytes = 0, totalBytes = 0;
    EXPECT_TRUE(m_manager->GetVolumeSpace(freeBytes, totalBytes));
    EXPECT_EQ(totalBytes, 50u);
    volumes.Clear();
}

}  // namespace
