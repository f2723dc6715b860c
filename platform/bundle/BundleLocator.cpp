/*
 * Answers where the running program is and what belongs to it, each step building on the one
 * before: executable, bundle folder, Resources folder, single resource. An empty string means not
 * found and is passed along by the later steps. The two override paths are shared by all callers
 * under one mutex, which is released before the next step is asked.
 */
#include "platform/bundle/BundleLocator.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#ifndef RDSK_DEVELOPMENT_BUNDLE
#define RDSK_DEVELOPMENT_BUNDLE ""
#endif

namespace {

std::mutex g_lock;
std::string g_testExecutable;
std::string g_testBundle;

bool IsFolder(const std::string& path) {
    struct stat status {};
    return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool Exists(const std::string& path) {
    struct stat status {};
    return !path.empty() && stat(path.c_str(), &status) == 0;
}

// "/x/Name.app/Contents/MacOS/program" -> "/x/Name.app"; empty otherwise.
std::string BundleOfExecutable(const std::string& executable) {
    const std::string marker = ".app/Contents/MacOS/";
    // The last match is taken, so a bundle nested inside another answers itself and not the outer
    // one.
    const size_t at = executable.rfind(marker);
    if (at == std::string::npos) return std::string();
    // The program must lie directly in the MacOS folder; one in a folder further down does not
    // count.
    if (executable.find('/', at + marker.size()) != std::string::npos) return std::string();
    return executable.substr(0, at + 4);
}

}  // namespace

void SetRunningExecutablePathForTesting(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_testExecutable = path;
}

void SetMainBundlePathForTesting(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_testBundle = path;
}

std::string RunningExecutablePath() {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_testExecutable.empty()) return g_testExecutable;
    }
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink cuts a long path without an error, so a result that fills the whole size offered is
    // treated as unreadable.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size() - 1) return std::string();
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string MainBundlePath() {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_testBundle.empty()) return g_testBundle;
    }
    // A program's own bundle goes before the development one, which is only the last resort.
    const std::string own = BundleOfExecutable(RunningExecutablePath());
    if (!own.empty()) return own;
    return RDSK_DEVELOPMENT_BUNDLE;
}

std::string MainBundleResourceFolder() {
    const std::string bundle = MainBundlePath();
    if (bundle.empty()) return std::string();
    const std::string resources = bundle + "/Contents/Resources";
    return IsFolder(resources) ? resources : std::string();
}

std::string MainBundleResourcePath(const std::string& name, const std::string& type) {
    const std::string resources = MainBundleResourceFolder();
    if (resources.empty() || name.empty() || name.find('/') != std::string::npos)
        return std::string();
    const std::string path = resources + "/" + name + (type.empty() ? "" : "." + type);
    return Exists(path) ? path : std::string();
}
