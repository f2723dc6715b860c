/*
 * Turns two kinds of input into the same lists of arrived and removed devices, and measures the
 * medium of a real one. The sysfs source compares whole scans, so a device that comes and goes
 * between two polls is not seen; the feed source reads appended lines in order from a remembered
 * offset. Start must run before the first Poll, or what was already there is reported as new.
 * SysfsMediaInfo looks for the block device below the folder named by the device id, and remembers
 * where it was so that the write check can follow the size query.
 */
#include "monitor/UsbDeviceSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <json/json.h>

#include "platform/notify/NotificationBus.h"
#include "support/clock/Sleeper.h"
#include "support/text/SafeJsonParse.h"

namespace {

// Takes only the first line, without its newline; an empty file still counts as read.
bool ReadText(const std::string& path, std::string* text) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, *text);
    return true;
}

bool ReadHex16(const std::string& path, uint16_t* value) {
    std::string text;
    if (!ReadText(path, &text) || text.empty()) return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    // Text without digits and values above 16 bits are refused: "1d6b" gives 0x1D6B, "12345"
    // fails.
    if (end == text.c_str() || parsed > 0xFFFF) return false;
    *value = static_cast<uint16_t>(parsed);
    return true;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened looks like an empty one, which is how a missing tree comes to
    // mean no devices.
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Finds "<...>/block/<name>" below a device folder, without following links
// out of it (sysfs links point back up the tree).
bool FindBlock(const std::string& folder, int depth, std::string* name, std::string* blockFolder) {
    // The device folder itself is depth 0, so folders down to eight levels below it are searched.
    if (depth > 8) return false;
    for (const std::string& entry : Entries(folder)) {
        const std::string path = folder + "/" + entry;
        struct stat info {};
        // Only the entries are checked with lstat; the starting folder may itself be a link,
        // because opendir follows it.
        if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        if (entry == "block") {
            for (const std::string& block : Entries(path)) {
                *name = block;
                *blockFolder = path + "/" + block;
                return true;
            }
        }
        // Searches depth first, and the first match in directory order wins. A "block" folder
        // without entries is searched like any other.
        if (FindBlock(path, depth + 1, name, blockFolder)) return true;
    }
    return false;
}

}  // namespace

SysfsUsbSource::SysfsUsbSource(std::string root) : m_root(std::move(root)) {}

std::map<std::string, UsbDeviceEvent> SysfsUsbSource::Scan() const {
    std::map<std::string, UsbDeviceEvent> devices;
    for (const std::string& name : Entries(m_root)) {
        UsbDeviceEvent device;
        device.deviceId = name;
        if (!ReadHex16(m_root + "/" + name + "/idVendor", &device.vendorId) ||
            !ReadHex16(m_root + "/" + name + "/idProduct", &device.productId)) {
            continue;  // interfaces and hubs' ports carry no identifiers
        }
        devices[name] = device;
    }
    return devices;
}

void SysfsUsbSource::Start() { m_present = Scan(); }

void SysfsUsbSource::Poll(std::vector<UsbDeviceEvent>* arrived, std::vector<UsbDeviceEvent>* removed) {
    std::map<std::string, UsbDeviceEvent> now = Scan();
    for (const auto& item : now) {
        auto old = m_present.find(item.first);
        if (old == m_present.end()) {
            arrived->push_back(item.second);
        } else if (old->second.vendorId != item.second.vendorId ||
                   old->second.productId != item.second.productId) {
            // Another device took the same port between two looks.
            removed->push_back(old->second);
            arrived->push_back(item.second);
        }
    }
    // A replaced device is still in the new scan under its port name, so this loop does not report
    // its removal a second time.
    for (const auto& item : m_present) {
        if (now.find(item.first) == now.end()) removed->push_back(item.second);
    }
    // The old scan is given up only here, since both loops compare against it.
    m_present.swap(now);
}

SimEventFeedSource::SimEventFeedSource(std::string feedPath) : m_path(std::move(feedPath)) {}

void SimEventFeedSource::Start() {
    struct stat info {};
    // With no feed yet the offset is 0, so a file created later is read from its first line.
    m_offset = lstat(m_path.c_str(), &info) == 0 ? info.st_size : 0;
    m_partial.clear();
}

int SimEventFeedSource::OpenFeed() {
    // No folder or no file: no simulator runs, which is no fault.
    const size_t slash = m_path.rfind('/');
    const std::string folder =
        slash == std::string::npos || slash == 0 ? "/" : m_path.substr(0, slash);
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 && errno == ENOENT) {
        // Forgetting the reason lets the same one be logged again if it comes back later.
        m_refusal.clear();
        return -1;
    }
    // Whoever can write into the folder or the file could announce drives:
    // both must be the user's own, as the simulator makes them.
    std::string why;
    if (!CheckPrivateFolder(folder, &why)) {
        Refuse(why);
        return -1;
    }
    // O_NONBLOCK: a fifo in place of the file must not stall the run loop.
    const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            m_refusal.clear();
        } else {
            Refuse("cannot open " + m_path + ": " + std::strerror(errno));
        }
        return -1;
    }
    // These checks use the open descriptor, so they hold for the very file that will be read, even
    // if the path is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = m_path + " is not a plain file";
    } else if (info.st_uid != geteuid()) {
        why = m_path + " belongs to another user";
    } else if ((info.st_mode & 022) != 0) {
        why = m_path + " may be written by other users";
    }
    if (!why.empty()) {
        close(fd);
        Refuse(why);
        return -1;
    }
    m_refusal.clear();
    return fd;
}

void SimEventFeedSource::Refuse(const std::string& why) {
    // Once per reason, not on every turn of the run loop.
    if (why != m_refusal) {
        std::fprintf(stderr, "[ERROR] The simulator's event feed is refused: %s\n", why.c_str());
    }
    m_refusal = why;
}

void SimEventFeedSource::Poll(std::vector<UsbDeviceEvent>* arrived, std::vector<UsbDeviceEvent>* removed) {
    const int fd = OpenFeed();
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size < m_offset) {
        m_offset = 0;  // a new simulator started a new feed
        m_partial.clear();
    }
    char buffer[4096];
    ssize_t n;
    // The feed is opened anew on each poll, so the position is kept in m_offset and handed to
    // pread. It also counts the bytes of an unfinished line, which wait in m_partial and are not
    // read again.
    while ((n = pread(fd, buffer, sizeof(buffer), m_offset)) > 0) {
        m_partial.append(buffer, static_cast<size_t>(n));
        m_offset += n;
    }
    close(fd);
    size_t end;
    // Only whole lines are parsed. If a read ends in the middle of the second line, the first is
    // handled now and the rest waits for its newline.
    while ((end = m_partial.find('\n')) != std::string::npos) {
        const std::string line = m_partial.substr(0, end);
        m_partial.erase(0, end + 1);
        Json::Value value;
        // The line has already left m_partial, so one that does not parse or lacks valid
        // identifiers is dropped for good while the lines after it are still handled.
        if (!SafeParseJson(line, value) || !value.isObject()) continue;
        const Json::Value& vendor = value["vendorId"];
        const Json::Value& product = value["productId"];
        const Json::Value& size = value["mediaSize"];
        if (!vendor.isUInt() || !product.isUInt() || vendor.asUInt() > 0xFFFF || product.asUInt() > 0xFFFF) {
            continue;
        }
        UsbDeviceEvent device;
        device.deviceId = value["deviceKey"].isString() ? value["deviceKey"].asString() : std::string();
        device.vendorId = static_cast<uint16_t>(vendor.asUInt());
        device.productId = static_cast<uint16_t>(product.asUInt());
        device.emulated = true;
        // Unlike the identifiers, a missing or mistyped size, key or read-only flag does not drop
        // the line; it becomes 0, empty or false.
        device.mediaSize = size.isUInt64() ? size.asUInt64() : 0;
        device.readOnly = value["readOnly"].isBool() && value["readOnly"].asBool();
        const std::string event = value["event"].isString() ? value["event"].asString() : std::string();
        // Other event words, or none, report nothing.
        if (event == "arrival") arrived->push_back(device);
        else if (event == "removal") removed->push_back(device);
    }
}

SysfsMediaInfo::SysfsMediaInfo(std::string root, int tries) : m_root(std::move(root)), m_tries(tries) {}

uint64_t SysfsMediaInfo::GetMediaSize(const UsbDeviceEvent& device, std::string* blockName) {
    std::string name;
    std::string folder;
    bool found = false;
    // The pause comes before each try but the first, so 140 tries block the caller for up to 139 *
    // 50 = 6950 ms.
    for (int i = 0; i < m_tries && !found; ++i) {
        if (i > 0) SleepMs(50);
        found = FindBlock(m_root + "/" + device.deviceId, 0, &name, &folder);
    }
    if (!found) return 0;
    *blockName = name;
    // Stored before the size is read, so the write check can work even when the size cannot be
    // read.
    m_blockFolders[name] = folder;
    std::string text;
    if (!ReadText(folder + "/size", &text)) return 0;
    char* end = nullptr;
    const unsigned long long sectors = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return 0;
    // Sysfs counts in units of 512 bytes whatever the drive's own block size: 2048 becomes 1048576
    // bytes.
    return static_cast<uint64_t>(sectors) * 512;
}

bool SysfsMediaInfo::IsMediaWritable(const std::string& blockName) {
    auto folder = m_blockFolders.find(blockName);
    // A block name becomes known only through GetMediaSize. An unknown name or an unreadable "ro"
    // file counts as writable; only the text "1" means read-only.
    if (blockName.empty() || folder == m_blockFolders.end()) return true;
    std::string text;
    if (!ReadText(folder->second + "/ro", &text)) return true;
    return text != "1";
}
