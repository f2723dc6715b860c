/*
 * Checks how USB arrivals and removals are found, using folders and files made in a temporary
 * directory. SysfsUsbSource is given a tree shaped like sysfs and compares it between polls, while
 * SimEventFeedSource reads JSON lines appended to a feed. Both follow the same order: Start takes
 * what is already there as known, and Poll then hands out later changes in two lists.
 * SysfsMediaInfo is tested apart from them, on size, write protection and waiting. The remaining
 * feed tests cover damaged lines, feeds that must be refused and a feed that does not exist yet.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "monitor/UsbDeviceSource.h"
#include "tests/common/FakeSleeper.h"
#include "tests/common/TempDir.h"

namespace {

// Makes a folder with its parents: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the empty
// name before a leading slash. Results of mkdir are ignored because parents may already exist, so
// a real failure shows up only in later steps.
void MakeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    }
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Identifiers are written as sysfs shows them: four hexadecimal digits without a prefix, then a
// newline.
void AddDevice(const std::string& root, const std::string& id, const char* vendor, const char* product) {
    MakeFolders(root + "/" + id);
    WriteFile(root + "/" + id + "/idVendor", std::string(vendor) + "\n");
    WriteFile(root + "/" + id + "/idProduct", std::string(product) + "\n");
}

// Keeps the order of the events, so a comparison with a list also checks order and count.
std::vector<std::string> Ids(const std::vector<UsbDeviceEvent>& events) {
    std::vector<std::string> ids;
    for (const auto& e : events) ids.push_back(e.deviceId);
    return ids;
}

TEST(SysfsUsbSourceTest, ReportsChangesButNotWhatWasThereAtStart) {
    TempDir dir;
    const std::string root = dir.File("devices");
    AddDevice(root, "1-1", "1d6b", "7101");
    MakeFolders(root + "/1-1:1.0");  // an interface: no identifiers
    SysfsUsbSource source(root);
    // Takes the baseline. Device 1-1 exists by now, so the first poll must not report it.
    source.Start();
    std::vector<UsbDeviceEvent> arrived, removed;
    source.Poll(&arrived, &removed);
    EXPECT_TRUE(arrived.empty());
    EXPECT_TRUE(removed.empty());

    AddDevice(root, "2-1", "1d6b", "7201");
    source.Poll(&arrived, &removed);
    ASSERT_EQ(Ids(arrived), std::vector<std::string>{"2-1"});
    EXPECT_EQ(arrived[0].vendorId, 0x1d6b);
    EXPECT_EQ(arrived[0].productId, 0x7201);
    EXPECT_FALSE(arrived[0].emulated);

    // Emptied so that the check below sees nothing left from the poll before.
    arrived.clear();
    ASSERT_EQ(system(("rm -rf '" + root + "/1-1'").c_str()), 0);
    source.Poll(&arrived, &removed);
    EXPECT_TRUE(arrived.empty());
    // The folder is gone by the time of this poll, so the identifier has to come from what the
    // source remembered.
    EXPECT_EQ(Ids(removed), std::vector<std::string>{"1-1"});
}

// A machine without the sysfs folder is an ordinary state: Start and Poll go through and report
// nothing.
TEST(SysfsUsbSourceTest, MissingTreeMeansNoDevices) {
    SysfsUsbSource source("/nonexistent/usb/devices");
    source.Start();
    std::vector<UsbDeviceEvent> arrived, removed;
    source.Poll(&arrived, &removed);
    EXPECT_TRUE(arrived.empty() && removed.empty());
}

TEST(SysfsMediaInfoTest, SizeAndReadOnlyOfTheBlockDeviceBelow) {
    TempDir dir;
    const std::string root = dir.File("devices");
    // The block device lies several levels below the USB device's folder, so it has to be searched
    // for rather than read from a fixed place.
    const std::string block = root + "/2-1/2-1:1.0/host3/target3:0:0/3:0:0:0/block/sdq";
    MakeFolders(block);
    WriteFile(block + "/size", "262144\n");
    WriteFile(block + "/ro", "1\n");
    FakeSleeper sleeper;
    const uint64_t start = sleeper.NowMs();
    SysfsMediaInfo media(root, 3);
    UsbDeviceEvent device;
    device.deviceId = "2-1";
    std::string name;
    // The size file counts sectors of 512 bytes, whatever the drive's own sector size: 262144 *
    // 512 = 134217728 bytes.
    EXPECT_EQ(media.GetMediaSize(device, &name), 262144ull * 512);
    EXPECT_EQ(name, "sdq");
    EXPECT_FALSE(media.IsMediaWritable(name));
    EXPECT_EQ(sleeper.NowMs(), start);  // found at once, no wait
    // Errors count as writable, as does an unknown name.
    EXPECT_TRUE(media.IsMediaWritable("sdx"));
    EXPECT_TRUE(media.IsMediaWritable(""));

    // No block device: looked for `tries` times, 50 ms apart, then no medium.
    device.deviceId = "9-9";
    EXPECT_EQ(media.GetMediaSize(device, &name), 0u);
    // Three tries have two pauses between them, hence 2 * 50 = 100 ms; there is no pause after the
    // last try.
    EXPECT_EQ(sleeper.NowMs() - start, 100u);
}

// The feed gives identifiers in decimal: 7531 is 0x1d6b and 28929 is 0x7101. The feed's deviceKey
// becomes the event's deviceId.
TEST(SimEventFeedSourceTest, HistoryIsSkippedAndOnlyWholeLinesCount) {
    TempDir dir;
    const std::string feed = dir.File("events");
    const std::string arrival =
        "{\"event\":\"arrival\",\"vendorId\":7531,\"productId\":28929,\"mediaSize\":134217728,"
        "\"readOnly\":true,\"deviceKey\":\"sarea\"}\n";
    WriteFile(feed, arrival);  // before the agent started
    SimEventFeedSource source(feed);
    source.Start();
    std::vector<UsbDeviceEvent> arrived, removed;
    source.Poll(&arrived, &removed);
    EXPECT_TRUE(arrived.empty());

    std::ofstream out(feed, std::ios::app);
    // Of these three lines just the last counts. The first is not JSON, and the second has a
    // vendorId of 70000, above 65535, the largest value a 16-bit identifier can hold.
    out << "not json\n{\"event\":\"arrival\",\"vendorId\":70000,\"productId\":1}\n" << arrival;
    // Ends inside the key and without a newline, as a reader may find the feed while a line is
    // still being written.
    out << "{\"event\":\"removal\",\"vendorId\":7531,\"productId\":28929,\"deviceKey\":\"sa";
    out.flush();
    source.Poll(&arrived, &removed);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_TRUE(arrived[0].emulated);
    EXPECT_EQ(arrived[0].productId, 28929);
    EXPECT_EQ(arrived[0].mediaSize, 134217728u);
    EXPECT_TRUE(arrived[0].readOnly);
    EXPECT_TRUE(removed.empty());  // half a line waits for its end

    // Completes the key to "sarea". The removal can be reported only if the first half was kept,
    // or is read again, from the previous poll.
    out << "rea\"}\n";
    out.flush();
    source.Poll(&arrived, &removed);
    EXPECT_EQ(Ids(removed), std::vector<std::string>{"sarea"});
}

// A line nested past the parser's stack would end the agent with an
// exception: it is dropped like any line that is not JSON, and the next
// line still counts.
TEST(SimEventFeedSourceTest, ALineNestedTooDeepIsDroppedAndTheNextOneCounts) {
    TempDir dir;
    const std::string feed = dir.File("events");
    WriteFile(feed, "");
    SimEventFeedSource source(feed);
    source.Start();
    std::ofstream out(feed, std::ios::app);
    // The 1001 opening brackets are matched by as many closing ones, so the line is well-formed
    // JSON and its depth is what the parser has to refuse.
    out << "{\"event\":" << std::string(1001, '[') << std::string(1001, ']') << "}\n"
        << "{\"event\":\"arrival\",\"vendorId\":7531,\"productId\":28929,\"mediaSize\":134217728,"
           "\"readOnly\":true,\"deviceKey\":\"sarea\"}\n";
    out.flush();
    std::vector<UsbDeviceEvent> arrived, removed;
    source.Poll(&arrived, &removed);
    EXPECT_EQ(Ids(arrived), std::vector<std::string>{"sarea"});
    EXPECT_TRUE(removed.empty());
}

// Whoever may write the feed or its folder could announce drives to the
// agent: only a private folder of the user and a plain file of the user's
// that nobody else may write are read. Each refusal is logged once.
TEST(SimEventFeedSourceTest, OnlyTheUsersOwnPrivateFeedIsRead) {
    const std::string arrival =
        "{\"event\":\"arrival\",\"vendorId\":7531,\"productId\":28929,\"mediaSize\":134217728,"
        "\"readOnly\":true,\"deviceKey\":\"sarea\"}\n";
    // Giving a file to another user takes root, so the two cases with a foreign owner are skipped
    // for an ordinary user.
    const bool canGiveAway = geteuid() == 0;
    enum class Setup {
        Private,
        FolderMode,
        FolderLink,
        FolderOfAnother,
        FileMode,
        FileLink,
        FileOfAnother,
        Fifo,
    };
    // `mode` matters for FolderMode and FileMode and is 0 elsewhere. Each mode keeps the owner's
    // access and adds the write bit (2) for the group or for others: 0620 lets the group write,
    // 0602 everyone else.
    const struct {
        const char* name;
        Setup setup;
        mode_t mode;
        bool read;
    } cases[] = {
        {"as the simulator makes it", Setup::Private, 0, true},
        {"folder writable by the group", Setup::FolderMode, 0770, false},
        {"folder writable by others", Setup::FolderMode, 0703, false},
        {"folder a symbolic link", Setup::FolderLink, 0, false},
        {"folder of another user", Setup::FolderOfAnother, 0, false},
        {"file writable by others", Setup::FileMode, 0602, false},
        {"file writable by the group", Setup::FileMode, 0620, false},
        {"file a symbolic link", Setup::FileLink, 0, false},
        {"file of another user", Setup::FileOfAnother, 0, false},
        {"file a fifo", Setup::Fifo, 0, false},
    };
    for (const auto& c : cases) {
        const bool foreign = c.setup == Setup::FolderOfAnother || c.setup == Setup::FileOfAnother;
        if (foreign && !canGiveAway) continue;
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string real = dir.File("real");
        ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
        std::string folder = real;
        if (c.setup == Setup::FolderLink) {
            folder = dir.File("link");
            ASSERT_EQ(symlink(real.c_str(), folder.c_str()), 0);
        }
        const std::string feed = folder + "/events";
        // The path of the real file, which for a linked feed lies outside the folder. Writing
        // there keeps the content valid, so the link itself is the reason for the refusal.
        const std::string written = c.setup == Setup::FileLink ? dir.File("elsewhere") : feed;
        if (c.setup == Setup::Fifo) {
            ASSERT_EQ(mkfifo(feed.c_str(), 0600), 0);
        } else {
            WriteFile(written, "");
            // Set with chmod because the umask would strip write bits from a mode given at
            // creation.
            ASSERT_EQ(chmod(written.c_str(), c.setup == Setup::FileMode ? c.mode : 0600), 0);
        }
        if (c.setup == Setup::FileLink) {
            ASSERT_EQ(symlink(written.c_str(), feed.c_str()), 0);
        }
        if (c.setup == Setup::FolderMode) {
            ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
        }
        // An id of -1 tells chown to leave the group as it is, so the owner is all that changes.
        const gid_t sameGroup = static_cast<gid_t>(-1);
        if (c.setup == Setup::FolderOfAnother) {
            ASSERT_EQ(chown(real.c_str(), geteuid() + 1, sameGroup), 0);
        }
        if (c.setup == Setup::FileOfAnother) {
            ASSERT_EQ(chown(feed.c_str(), geteuid() + 1, sameGroup), 0);
        }

        SimEventFeedSource source(feed);
        source.Start();
        // Written after Start, so that a feed that is accepted must report it. The fifo is left
        // out: opening it for writing would block until somebody reads.
        if (c.setup != Setup::Fifo) std::ofstream(written, std::ios::app) << arrival;
        std::vector<UsbDeviceEvent> arrived, removed;
        testing::internal::CaptureStderr();
        source.Poll(&arrived, &removed);
        // The second poll shows that a refusal is not logged again and that an accepted line is
        // not reported twice.
        source.Poll(&arrived, &removed);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(arrived.size(), c.read ? 1u : 0u);
        if (c.read) {
            EXPECT_EQ(log, "");
        } else {
            // Position 0 means the log begins with the error; the search from 1 on would find a
            // second one.
            EXPECT_EQ(log.find("[ERROR] "), 0u) << log;
            EXPECT_EQ(log.find("[ERROR] ", 1), std::string::npos) << "logged twice: " << log;
        }
        chmod(real.c_str(), 0700);  // so that the folder can be removed
    }
}

// A missing folder, or a private folder without a feed, means that there is nothing to read yet.
// Unlike a refused feed, neither may be logged.
TEST(SimEventFeedSourceTest, NoSimulatorFolderIsNoFault) {
    TempDir dir;
    SimEventFeedSource source(dir.File("rdsk_simulator/events"));
    source.Start();
    std::vector<UsbDeviceEvent> arrived, removed;
    testing::internal::CaptureStderr();
    source.Poll(&arrived, &removed);
    mkdir(dir.File("rdsk_simulator").c_str(), 0700);  // started, no feed yet
    source.Poll(&arrived, &removed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(arrived.empty());
}

}  // namespace
