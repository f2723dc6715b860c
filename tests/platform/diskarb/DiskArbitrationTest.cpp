/*
 * Tests the in-memory model of disks and mounted volumes. Tests add disks and volumes, then ask
 * for descriptions, listings or an unmount, and a volume is tied to its disk by the BSD name. The
 * model is one shared instance, so the fixture clears it around each test.
 */
#include <gtest/gtest.h>

#include "platform/diskarb/DiskArbitration.h"

namespace {

class DiskArbitrationTest : public ::testing::Test {
protected:
    // Also cleared here because other tests in the same process may have left disks behind.
    void SetUp() override { m_da.Clear(); }
    void TearDown() override { m_da.Clear(); }
    DiskArbitration& m_da = DiskArbitration::Instance();
};

TEST_F(DiskArbitrationTest, DescriptionsTieVolumesToTheirDiskAndDevice) {
    m_da.AddDisk("disk4s1", "dev-A");
    m_da.Mount(DAMountedVolume{"/Volumes/A1", "disk4s1", false, 1, 2, true, false});
    m_da.Mount(DAMountedVolume{"/Volumes/Net", "", false, 1, 2, true, false});

    auto disk = m_da.DescribeDisk("disk4s1");
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->devicePath, "dev-A");
    EXPECT_EQ(disk->volumePath, "/Volumes/A1");
    auto volume = m_da.DescribeVolume("/Volumes/A1");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->bsdName, "disk4s1");
    EXPECT_FALSE(m_da.DescribeVolume("/Volumes/Net"));  // no disk behind a network volume
    EXPECT_FALSE(m_da.DescribeVolume("/Volumes/None"));

    // The mark is set on the disk, yet the description of the volume on it fails as well.
    m_da.SetDescriptionUnreadable("disk4s1");
    EXPECT_FALSE(m_da.DescribeDisk("disk4s1"));
    EXPECT_FALSE(m_da.DescribeVolume("/Volumes/A1"));
}

TEST_F(DiskArbitrationTest, HiddenVolumesAreListedOnlyWhenAskedAndInMountOrder) {
    m_da.Mount(DAMountedVolume{"/b", "disk1", false, 0, 0, true, false});
    m_da.Mount(DAMountedVolume{"/.h", "disk2", true, 0, 0, true, false});
    m_da.Mount(DAMountedVolume{"/a", "disk3", false, 0, 0, true, false});
    // The mount order is not alphabetical, so a sorted list would fail.
    EXPECT_EQ(m_da.MountedVolumePaths(true), (std::vector<std::string>{"/b", "/.h", "/a"}));
    EXPECT_EQ(m_da.MountedVolumePaths(false), (std::vector<std::string>{"/b", "/a"}));
}

TEST_F(DiskArbitrationTest, UnmountRequestsAreRecordedAndABusyVolumeStays) {
    m_da.Mount(DAMountedVolume{"/free", "disk1s1", false, 0, 0, true, false});
    // The last field marks the volume as busy.
    m_da.Mount(DAMountedVolume{"/busy", "disk1s2", false, 0, 0, true, true});
    m_da.RequestUnmount("disk1s2");
    m_da.RequestUnmount("disk1s1");
    // A request is recorded even when the volume refuses it, in the order of the calls.
    EXPECT_EQ(m_da.UnmountRequests(), (std::vector<std::string>{"disk1s2", "disk1s1"}));
    EXPECT_FALSE(m_da.IsMounted("/free"));
    EXPECT_TRUE(m_da.IsMounted("/busy"));
    uint64_t freeBytes = 0, totalBytes = 0;
    EXPECT_FALSE(m_da.FileSystemAttributes("/free", freeBytes, totalBytes));
}

}  // namespace
