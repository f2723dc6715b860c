/*
 * Wraps the POSIX calls that test, create, resolve and delete paths for the update code, keeping
 * no state between calls. Entries are examined with lstat, so a symbolic link counts as a link and
 * not as its target; LiesInside works the other way and resolves both paths before it compares
 * them. DeleteTree calls itself for subfolders, converting each path back to wide text on the way.
 */
#include "update/UpdateFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "support/logging/LogMacros.h"
#include "support/text/TextConversion.h"

namespace {
// The steps are the update handler's: they log under its name.
constexpr char kModule[] = "UpdateHandler";
}  // namespace

namespace UpdateFiles {

std::string NarrowPath(const std::wstring& wide) {
    std::string narrow;
    ToNarrowPath(wide, narrow);
    return narrow;
}

std::wstring WidePath(const std::string& narrow) {
    std::wstring wide;
    ToWidePath(narrow, wide);
    return wide;
}

bool IsRegularFile(const std::string& path) {
    struct stat info;
    return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool MakePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool LiesInside(const std::string& path, const std::string& folder) {
    // realpath yields null for a path that does not exist, so a missing file or folder counts as
    // not inside.
    char* realFile = ::realpath(path.c_str(), nullptr);
    char* realFolder = ::realpath(folder.c_str(), nullptr);
    bool inside = false;
    if (realFile != nullptr && realFolder != nullptr) {
        // The closing slash keeps a sibling out: with the folder "/a/Down", the file "/a/Down2/x"
        // does not match "/a/Down/".
        const std::string prefix = std::string(realFolder) + "/";
        inside = std::string(realFile).compare(0, prefix.size(), prefix) == 0;
    }
    std::free(realFile);
    std::free(realFolder);
    return inside;
}

bool DeleteTree(const std::wstring& widePath) {
    const std::string path = NarrowPath(widePath);
    struct stat info;
    if (path.empty() || ::lstat(path.c_str(), &info) != 0) return false;
    // A link in place of the folder is removed itself; what it points at stays.
    if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return false;
    // Names are collected and the folder closed before anything is deleted, so the removals cannot
    // disturb the listing and the recursion holds no open folder per level.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
    for (const std::string& name : names) {
        const std::string full = path + "/" + name;
        struct stat entryInfo;
        if (::lstat(full.c_str(), &entryInfo) != 0) continue;
        if (S_ISDIR(entryInfo.st_mode))
            DeleteTree(WidePath(full));
        else
            ::unlink(full.c_str());
    }
    // Failures of the single removals above are not recorded; this second reading decides whether
    // something stayed.
    folder = ::opendir(path.c_str());
    if (folder == nullptr) return false;
    bool left = false;
    while (dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") left = true;
    }
    ::closedir(folder);
    if (left) return false;
    if (::rmdir(path.c_str()) != 0) {
        RDSK_LOG(kModule, LOG_ERROR, "wxRmdir Fail path:" << path);
        return false;
    }
    return true;
}

}  // namespace UpdateFiles
