// The drive scan of COSALMac over the registry stand-in and emulated drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/osal/RDSKProductIdTable.h"
#include "platform/iokit/IORegistry.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"
#include "emulator/EmulatorFixture.h"

namespace {

// Every scan runs with the fake sleeper and must give back every registry object.
class ScanRig : public ::testing::Test {
protected:
    // Runs after the test body, whose local rig is already gone, so a reference still counted here
    // was leaked. EXPECT is used because gtest's ASSERT macros return and cannot stand in a
    // destructor.
    ~ScanRig() override { EXPECT_EQ(IORegistry::Instance().LiveReferenceCount(), 0u); }
    FakeSleeper sleeper;
    ScopedCapturingLogger log;
};

// Changes only the product id, so a different scan result comes from the id alone.
EmulatedDriveConfig DriveWithProduct(uint16_t productId) {
    EmulatedDriveConfig config = EmulatorFixture::SataDriveConfig(0);
    config.productId = productId;
    return config;
}

}  // namespace

// The expectations follow the index in the table, not the id's value: entries 0 to 6 give no
// record, 7 to 12 NVMe and 13 onwards SATA. Inserting or reordering entries shifts these limits.
TEST_F(ScanRig, ProductTablePositionDecidesTheBridgeKind) {
    for (int entry = 0; entry < kRDSKProductIdCount; ++entry) {
        SCOPED_TRACE("table entry " + std::to_string(entry));
        // A fresh rig per entry keeps one drive in each scan, so the name stays disk4.
        EmulatorFixture rig(0);
        rig.AddDrive(DriveWithProduct(static_cast<uint16_t>(RDSKProductIdTable[entry])));
        std::vector<DeviceRecord> records = rig.Scan();
        if (entry < 7) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].ssdType, entry >= 13 ? kSsdTypeSata : kSsdTypeNvme);
        EXPECT_EQ(records[0].devType, kDevTypeMSeries);
        EXPECT_EQ(records[0].phynum, rig.Drive(0).Handle());
        EXPECT_EQ(records[0].DriveID, "disk4");
        EXPECT_EQ(records[0].ControllerNum, 0);
        EXPECT_TRUE(records[0].InstanceId.empty());
    }
}

// Both drives are in one scan, so a record from either fails the test.
TEST_F(ScanRig, UnknownProductOrNoUsbDeviceIsSkipped) {
    EmulatorFixture rig(0);
    rig.AddDrive(DriveWithProduct(0x0001));
    EmulatedDriveConfig orphan = EmulatorFixture::SataDriveConfig(1);
    orphan.usbAncestor = false;
    rig.AddDrive(orphan);
    EXPECT_TRUE(rig.Scan().empty());
}

TEST_F(ScanRig, ReportsEachDriveWithItsHandleAndPath) {
    // Two SATA drives and then one NVMe drive, so the names run disk4, disk5, disk6.
    EmulatorFixture rig(2, 1);
    std::vector<DeviceRecord> records = rig.Scan();
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].phynum, rig.Drive(i).Handle());
        EXPECT_EQ(records[i].DriveID, "disk" + std::to_string(4 + i));
    }
    EXPECT_EQ(records[2].ssdType, kSsdTypeNvme);
    // "Physical device <handle> path: <name> devType: <n> ssdType: <n>", INFO, ScanDevice.
    const std::string expected = "Physical device " + std::to_string(rig.Drive(0).Handle()) +
                                 " path: disk4 devType: 1 ssdType: 1";
    // Without this flag a scan that logs no matching line would pass, as the checks below would
    // not run.
    bool found = false;
    for (const CapturingLogger::Line& line : log->Lines())
        if (line.text == expected) {
            found = true;
            EXPECT_EQ(line.module, "OSALMAC");
            EXPECT_EQ(line.function, "ScanDevice");
            EXPECT_EQ(line.level, unsigned(LOG_INFO));
        }
    EXPECT_TRUE(found);
    // Found at once: no waiting.
    EXPECT_TRUE(sleeper.Sleeps().empty());
}

TEST_F(ScanRig, StopsAtMaxRecords) {
    EmulatorFixture rig(3);
    // One slot more than the limit of 2, to show that the scan writes nothing past its limit
    // though a third drive is waiting.
    std::vector<DeviceRecord> records(3);
    records[2].DriveID = "untouched";
    EXPECT_EQ(rig.osal.ScanDevice(records.data(), 2), 2);
    EXPECT_EQ(records[2].DriveID, "untouched");
    EXPECT_EQ(rig.osal.ScanDevice(records.data(), 0), 0);
}

// Records come class by class, not in order of registration. The second class's record carries the
// handle but no type or path, and the missing name is logged although no search or wait took
// place.
TEST_F(ScanRig, SecondDriverClassGivesRecordWithoutKind) {
    EmulatorFixture rig(0);
    EmulatedDriveConfig other = EmulatorFixture::SataDriveConfig(1);
    other.driverClass = kRDSKDriverNClassName;
    rig.AddDrive(other);                                // registered first ...
    rig.AddDrive(EmulatorFixture::SataDriveConfig(0));  // ... but scanned second
    std::vector<DeviceRecord> records = rig.Scan();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].phynum, rig.Drive(1).Handle());
    EXPECT_EQ(records[1].phynum, rig.Drive(0).Handle());
    EXPECT_EQ(records[1].devType, kDevTypeUnknown);
    EXPECT_EQ(records[1].ssdType, kSsdTypeUnknown);
    EXPECT_TRUE(records[1].DriveID.empty());
    EXPECT_TRUE(log->Contains("Failed to get BSD name"));
    // Its BSD name is never looked for.
    EXPECT_EQ(rig.Drive(0).BsdNameSearches(), 0);
    EXPECT_TRUE(sleeper.Sleeps().empty());
}

TEST_F(ScanRig, BsdNameFoundOnTheThirdTry) {
    EmulatorFixture rig(1);
    // The first two searches fail and each is followed by a wait of 1000; the third succeeds,
    // hence three searches but two waits.
    rig.Drive(0).SetBsdNameDelay(2);
    std::vector<DeviceRecord> records = rig.Scan();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].DriveID, "disk4");
    EXPECT_EQ(rig.Drive(0).BsdNameSearches(), 3);
    EXPECT_EQ(sleeper.Sleeps(), std::vector<uint32_t>({1000, 1000}));
    EXPECT_FALSE(log->Contains("Failed to get BSD name"));
}

TEST_F(ScanRig, BsdNameNeverFoundAfterFifteenTries) {
    EmulatorFixture rig(1);
    rig.Drive(0).SetBsdNameDelay(-1);
    std::vector<DeviceRecord> records = rig.Scan();
    // The drive is still reported, with an empty path.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].DriveID.empty());
    EXPECT_EQ(records[0].ssdType, kSsdTypeSata);
    EXPECT_EQ(rig.Drive(0).BsdNameSearches(), 15);
    // The last failed search is followed by a wait too, hence fifteen waits. Round brackets are
    // needed: braces would list the two values 15 and 1000.
    EXPECT_EQ(sleeper.Sleeps(), std::vector<uint32_t>(15, 1000));
    EXPECT_TRUE(log->Contains("Failed to get BSD name"));
}

TEST_F(ScanRig, ClassLookupFailuresSkipOnlyThatClass) {
    EmulatorFixture rig(0);
    EmulatedDriveConfig other = EmulatorFixture::SataDriveConfig(1);
    other.driverClass = kRDSKDriverNClassName;
    rig.AddDrive(EmulatorFixture::SataDriveConfig(0));
    rig.AddDrive(other);

    // Matching fails for the first class, yet the scan goes on to the second and reports drive 1
    // as record 0.
    IORegistry::Instance().FailMatchingFor(kRDSKDriverClassName);
    std::vector<DeviceRecord> records = rig.Scan();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].phynum, rig.Drive(1).Handle());
    EXPECT_TRUE(log->Contains("Couldn't find driver com_korvane_driver_RoamingDisk"));

    // The first class's failure is still in force here, so with the second lookup failing too,
    // neither drive is left to report.
    IORegistry::Instance().FailServiceLookupFor(kRDSKDriverNClassName);
    EXPECT_TRUE(rig.Scan().empty());
    EXPECT_TRUE(log->Contains("Cound't find service"));
}

TEST_F(ScanRig, NoDriverNoDrives) {
    EmulatorFixture rig(0);
    EXPECT_TRUE(rig.Scan().empty());
}

TEST_F(ScanRig, VanishedDriveIsNotReported) {
    EmulatorFixture rig(2);
    // Drive 1 keeps its index in the rig but moves up to record 0.
    rig.Drive(0).Vanish();
    std::vector<DeviceRecord> records = rig.Scan();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].phynum, rig.Drive(1).Handle());
}
