#include <gtest/gtest.h>

#include "platform/iokit/IORegistry.h"
#include "tests/common/FakeSleeper.h"
#include "tests/emulator/EmulatorFixture.h"

TEST(COSALMacScan, FindsRegisteredSataDrive) {
    FakeSleeper sleeper;
    EmulatorFixture rig(1);
    std::vector<DeviceRecord> records = rig.Scan();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].phynum, rig.Drive(0).Handle());
    EXPECT_EQ(records[0].DriveID, "disk4");
    EXPECT_EQ(records[0].devType, kDevTypeMSeries);
    EXPECT_EQ(records[0].ssdType, kSsdTypeSata);
    EXPECT_EQ(IORegistry::Instance().LiveReferenceCount(), 0u);
}
