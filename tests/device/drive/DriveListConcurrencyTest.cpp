// Cached queries on reader threads while the command worker re-enumerates
// and refreshes the drives. Run under ThreadSanitizer by the test command
// (tests/tsan-programs.txt) and under AddressSanitizer in the main build.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/device/drive/DriveTestSupport.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;

// What the main thread reads of every listed drive, through references
// that keep their objects alive past a re-enumeration.
size_t ReadEveryDrive(CDeviceMgmt& manager) {
    size_t seen = 0;
    const uint16_t count = manager.GetDeviceCount();
    for (uint16_t i = 0; i < count; ++i) {
        std::shared_ptr<CRDSKev> drive = manager.GetDeviceShared(i);
        if (!drive) continue;  // the list shrank meanwhile
        seen += drive->GetUserName().size() + drive->GetProductName().size() +
                drive->GetExtraVersionBytes().size() + drive->GetSAreaVersion().size() +
                drive->GetFingerPrintName(0).size() + drive->GetSecurityState() +
                drive->GetFingerPrintCount() + (drive->IsRelinkRequired() ? 1 : 0) +
                static_cast<size_t>(drive->GetCapacity() % 7);
    }
    return seen;
}

TEST(DriveListConcurrency, CachedQueriesDuringReEnumerationOnAnotherThread) {
    ScopedCapturingLogger log;
    DriveFarm farm;
    farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash).vendor->SetUserName("one");
    farm.AddVendorSata("Korvane Roaming Disk M10", Flavour::V10, 0);
    farm.AddVendorSata("Korvane Roaming Disk M35", Flavour::V11Rsa);
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 3);

    std::atomic<bool> done{false};
    std::atomic<size_t> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&]() {
            while (!done.load()) {
                ReadEveryDrive(manager);
                reads.fetch_add(1);
            }
        });

    // The command worker: re-enumerate, refresh every drive, rename one.
    for (int round = 0; round < 15; ++round) {
        EXPECT_EQ(manager.EnumRDSK(6), 3);
        for (uint16_t i = 0; i < 3; ++i) {
            CRDSKev* drive = manager.GetDevice(i);
            EXPECT_TRUE(drive->RDSK_UpdateCurrentStatus());
            drive->SetUserName("round " + std::to_string(round));
        }
    }
    // Keep going until the readers have run alongside.
    while (reads.load() < 20) {
        manager.EnumRDSK(6);
        std::this_thread::yield();
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(manager.GetDeviceCount(), 3);
}

TEST(DriveListConcurrency, HeldDriveSurvivesAReEnumerationThatDropsIt) {
    DriveFarm farm;
    FarmDrive& m30 = farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    std::shared_ptr<CRDSKev> held = manager.GetDeviceShared(0);
    ASSERT_TRUE(held->RDSK_UpdateCurrentStatus());

    std::thread worker([&]() {
        m30.drive->Vanish();
        manager.EnumRDSK(6);
    });
    worker.join();
    EXPECT_EQ(manager.GetDeviceCount(), 0);
    EXPECT_EQ(held->GetUserName(), "Korvane U");
    EXPECT_EQ(held->GetProductName(), "Korvane Roaming Disk M30");
}

}  // namespace
