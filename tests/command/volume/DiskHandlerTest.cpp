/*
 * Checks how DiskHandler finds the volumes of one drive, sums their sizes, reports whether they
 * are mounted and unmounts them. A volume belongs to a drive when its disk has the same device
 * path in DiskArbitration, so the fixture registers disks with paths first and then mounts volumes
 * on them. The boolean result and the output values say different things, and several tests pin
 * down that difference. DiskArbitration is shared by the whole process and is cleared around each
 * test.
 */
#include <gtest/gtest.h>

#include "command/volume/DiskHandler.h"
#include "platform/diskarb/DiskArbitration.h"

namespace {

// Drive A (disk4) with two data partitions, drive B (disk5) with one, and a
// network volume with no disk behind it.
class DiskHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_da.Clear();
        // The drive and its partitions share one path. disk4s3 has no volume until the hidden one
        // is mounted on it.
        for (const char* disk : {"disk4", "disk4s1", "disk4s2", "disk4s3"})
            m_da.AddDisk(disk, "IOService:/usb@1/DriveA");
        for (const char* disk : {"disk5", "disk5s1"}) m_da.AddDisk(disk, "IOService:/usb@2/DriveB");
        Mount("/Volumes/A1", "disk4s1", 1000, 8000);
        Mount("/Volumes/B1", "disk5s1", 7, 70);
        Mount("/Volumes/A2", "disk4s2", 24, 2000);
        Mount("/Volumes/Share", "", 5, 50);
    }
    void TearDown() override { m_da.Clear(); }

    // Returns m_last, which the next Mount overwrites. A test that wants a changed volume copies
    // it, edits the copy and hands that to m_da.Mount, where the same path replaces the earlier
    // entry.
    DAMountedVolume& Mount(const std::string& path, const std::string& disk, uint64_t freeBytes,
                           uint64_t totalBytes, bool hidden = false) {
        m_last = DAMountedVolume{path, disk, hidden, freeBytes, totalBytes, true, false};
        m_da.Mount(m_last);
        return m_last;
    }

    DiskArbitration& m_da = DiskArbitration::Instance();
    DiskHandler m_handler;
    DAMountedVolume m_last;
};

TEST_F(DiskHandlerTest, BothPartitionsOfTheDriveAreSummedAndUnmountedOthersUntouched) {
    // Starting at 1 shows that the sums replace the caller's values: 1000 + 24 gives 1024 and 8000
    // + 2000 gives 10000, not 1025 and 10001.
    uint64_t freeBytes = 1, totalBytes = 1;
    ASSERT_TRUE(m_handler.GetVolumeSizes(0, "disk4", freeBytes, totalBytes));
    EXPECT_EQ(freeBytes, 1024u);
    EXPECT_EQ(totalBytes, 10000u);

    bool mounted = false;
    ASSERT_TRUE(m_handler.IsVolumeMounted(0, "disk4", mounted));
    EXPECT_TRUE(mounted);
    ASSERT_TRUE(m_handler.UnmountVolumes(0, "disk4"));
    EXPECT_EQ(m_da.UnmountRequests(), (std::vector<std::string>{"disk4s1", "disk4s2"}));
    EXPECT_FALSE(m_da.IsMounted("/Volumes/A1"));
    EXPECT_FALSE(m_da.IsMounted("/Volumes/A2"));
    EXPECT_TRUE(m_da.IsMounted("/Volumes/B1"));
    EXPECT_TRUE(m_da.IsMounted("/Volumes/Share"));

    // Without volumes the query still succeeds and reports false through `mounted`, whereas the
    // size query itself fails and sets both outputs to zero.
    ASSERT_TRUE(m_handler.IsVolumeMounted(0, "disk4", mounted));
    EXPECT_FALSE(mounted);
    EXPECT_FALSE(m_handler.GetVolumeSizes(0, "disk4", freeBytes, totalBytes));
    EXPECT_EQ(freeBytes, 0u);
    EXPECT_EQ(totalBytes, 0u);
    // The other drive is still whole.
    ASSERT_TRUE(m_handler.GetVolumeSizes(0, "disk5", freeBytes, totalBytes));
    EXPECT_EQ(totalBytes, 70u);
}

TEST_F(DiskHandlerTest, AHiddenVolumeCountsAsMountedButNotInTheSizes) {
    // Counting this volume would bring the total to 10500.
    Mount("/Volumes/.hidden", "disk4s3", 500, 500, true);
    uint64_t freeBytes = 0, totalBytes = 0;
    ASSERT_TRUE(m_handler.GetVolumeSizes(0, "disk4", freeBytes, totalBytes));
    EXPECT_EQ(totalBytes, 10000u);

    ASSERT_TRUE(m_handler.UnmountVolumes(0, "disk4"));
    EXPECT_EQ(m_da.UnmountRequests(), (std::vector<std::string>{"disk4s1", "disk4s2", "disk4s3"}));

    // Only the hidden volume left: mounted, yet no visible volume for the sizes.
    Mount("/Volumes/.hidden", "disk4s3", 500, 500, true);
    bool mounted = false;
    ASSERT_TRUE(m_handler.IsVolumeMounted(0, "disk4", mounted));
    EXPECT_TRUE(mounted);
    EXPECT_FALSE(m_handler.GetVolumeSizes(0, "disk4", freeBytes, totalBytes));
    EXPECT_EQ(totalBytes, 0u);
}

TEST_F(DiskHandlerTest, AVolumeInUseStaysMountedAndIsSeenByTheQuery) {
    DAMountedVolume busy = Mount("/Volumes/A1", "disk4s1", 1000, 8000);
    busy.refusesUnmount = true;
    m_da.Mount(busy);
    // The answer is true although A1 refuses to go, so it does not mean that the volumes are gone;
    // a caller has to ask IsVolumeMounted afterwards.
    ASSERT_TRUE(m_handler.UnmountVolumes(0, "disk4"));
    bool mounted = false;
    ASSERT_TRUE(m_handler.IsVolumeMounted(0, "disk4", mounted));
    EXPECT_TRUE(mounted);
    EXPECT_TRUE(m_da.IsMounted("/Volumes/A1"));
}

TEST_F(DiskHandlerTest, AVolumeWithoutReadableAttributesAddsNothingButIsFound) {
    DAMountedVolume unreadable = Mount("/Volumes/A2", "disk4s2", 24, 2000);
    unreadable.attributesReadable = false;
    m_da.Mount(unreadable);
    uint64_t freeBytes = 0, totalBytes = 0;
    ASSERT_TRUE(m_handler.GetVolumeSizes(0, "disk4", freeBytes, totalBytes));
    // Only A1 is left in the sums; A2 would have added 24 and 2000.
    EXPECT_EQ(freeBytes, 1000u);
    EXPECT_EQ(totalBytes, 8000u);
}

TEST_F(DiskHandlerTest, AVolumeWhoseDiskCannotBeDescribedIsSkipped) {
    // Only the partition is unreadable. The drive can still be described, so A1 is matched and
    // unmounted, while A2 cannot be tied to the drive and stays.
    m_da.SetDescriptionUnreadable("disk4s2");
    ASSERT_TRUE(m_handler.UnmountVolumes(0, "disk4"));
    EXPECT_EQ(m_da.UnmountRequests(), (std::vector<std::string>{"disk4s1"}));
    EXPECT_TRUE(m_da.IsMounted("/Volumes/A2"));
}

// A drive that cannot be described has nothing that could be told to be its
// own: nothing is unmounted, nothing is mounted, no sizes.
TEST_F(DiskHandlerTest, ADriveThatCannotBeDescribedMatchesNoVolume) {
    // The drive and the volume mounted on it both have an empty device path. Two empty paths are
    // equal, yet they must not count as a match, or the volume would be taken for the drive's own.
    m_da.AddDisk("disk6", "");
    m_da.Mount(DAMountedVolume{"/Volumes/Blank", "disk6", false, 1, 1, true, false});
    struct Case {
        const char* name;
        std::string bsdName;
        bool unreadable;
    };
    for (const Case& c :
         {Case{"description unreadable", "disk4", true}, Case{"empty BSD name", "", false},
          Case{"unknown disk", "disk9", false}, Case{"no device path", "disk6", false}}) {
        SCOPED_TRACE(c.name);
        // Set in each round, so the cases after the first run with disk4 readable again.
        m_da.SetDescriptionUnreadable("disk4", c.unreadable);
        EXPECT_FALSE(m_handler.CanDescribeDrive(0, c.bsdName));
        bool mounted = true;
        // This is the same answer as for a drive that simply has no volumes; only CanDescribeDrive
        // tells the two apart.
        EXPECT_TRUE(m_handler.IsVolumeMounted(0, c.bsdName, mounted));
        EXPECT_FALSE(mounted);
        // The 9s must be overwritten with zeros even though the call fails.
        uint64_t freeBytes = 9, totalBytes = 9;
        EXPECT_FALSE(m_handler.GetVolumeSizes(0, c.bsdName, freeBytes, totalBytes));
        EXPECT_EQ(freeBytes, 0u);
        EXPECT_EQ(totalBytes, 0u);
        EXPECT_TRUE(m_handler.UnmountVolumes(0, c.bsdName));
        EXPECT_TRUE(m_da.UnmountRequests().empty());
    }
    m_da.SetDescriptionUnreadable("disk4", false);
    EXPECT_TRUE(m_handler.CanDescribeDrive(0, "disk4"));
}

}  // namespace
