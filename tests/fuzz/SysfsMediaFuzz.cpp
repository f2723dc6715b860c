// Fuzz target: a USB device's folder in sysfs as the agent reads it to find
// the drive's medium: the folders down to its block device, the block's
// "size" and "ro" files. The input's lines give the path below the device
// folder, the block's name, the two files' contents and, when the fifth
// line is "link", a link from the deepest folder back to the device folder
// (sysfs is full of them). The medium's size and name must come from the
// tree as written, and a link must never lead the search in circles.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "monitor/UsbDeviceSource.h"

namespace {

std::string MakeFolder() {
    char pattern[] = "/tmp/rdsk_fuzz_sysfs_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    return pattern;
}

void RemoveTree(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(dir);
            for (const std::string& name : names) RemoveTree(path + "/" + name);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// A folder name the tree may hold: no separators, not "." or "..", and not
// "block" (only the block device's own folder has that name).
bool Usable(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name == "block" || name.size() > 64) return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = MakeFolder();
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' && lines.size() < 5) lines.emplace_back();
        else lines.back() += static_cast<char>(data[i]);
    }
    lines.resize(5);
    const std::string device = "1-1";
    std::string folder = root + "/" + device;
    mkdir(folder.c_str(), 0700);
    // The path below the device folder, its parts split at '/'; at most 12.
    size_t start = 0;
    int depth = 0;
    while (start <= lines[0].size() && depth < 12) {
        size_t end = lines[0].find('/', start);
        if (end == std::string::npos) end = lines[0].size();
        const std::string part = lines[0].substr(start, end - start);
        if (Usable(part)) {
            folder += "/" + part;
            mkdir(folder.c_str(), 0700);
            ++depth;
        }
        start = end + 1;
    }
    if (lines[4] == "link") symlink((root + "/" + device).c_str(), (folder + "/subsystem").c_str());
    const std::string blockName = Usable(lines[1]) ? lines[1] : "sdb";
    const std::string blockFolder = folder + "/block/" + blockName;
    mkdir((folder + "/block").c_str(), 0700);
    mkdir(blockFolder.c_str(), 0700);
    WriteFile(blockFolder + "/size", lines[2]);
    WriteFile(blockFolder + "/ro", lines[3]);

    SysfsMediaInfo media(root, 1);
    UsbDeviceEvent event;
    event.deviceId = device;
    std::string name;
    const uint64_t bytes = media.GetMediaSize(event, &name);
    if (bytes != 0 && name.empty()) abort();
    // The block found is the one written (the search goes no deeper than 8).
    if (!name.empty() && name != blockName) abort();
    media.IsMediaWritable(name);
    RemoveTree(root + "/" + device);
    return 0;
}
