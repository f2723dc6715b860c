// Fuzz target: a downloaded package archive unpacked into a fresh folder.
// Nothing may crash or throw, and nothing may be written outside the folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "update/package/FWPackageMgr.h"

namespace {

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = "/tmp/rdsk-archive-fuzz-" + std::to_string(::getpid());
    const std::string archive = root + "/in.zip";
    const std::string target = root + "/out/inner";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(target);
    if (FILE* file = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    std::vector<std::wstring> paths;
    FWPackageMgr::ExtractZipFiles(Wide(archive), Wide(target), paths);
    // Only the archive, the target folder and what lies below it may exist.
    for (const auto& entry : std::filesystem::directory_iterator(root))
        if (entry.path() != archive && entry.path() != root + "/out") std::abort();
    for (const auto& entry : std::filesystem::directory_iterator(root + "/out"))
        if (entry.path() != target) std::abort();
    std::filesystem::remove_all(root);
    return 0;
}
