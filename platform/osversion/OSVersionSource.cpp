/*
 * Answers which system version to report, as a major and a minor number. QueryOSVersion asks the
 * source set for testing if there is one, and otherwise parses the text fixed in BuildSettings.
 * Another source reads the text from a property list below a given root. Text that cannot be read
 * leaves the numbers as they were, so callers should set defaults first.
 */
#include "platform/osversion/OSVersionSource.h"

#include <atomic>
#include <cstdlib>

#include "platform/bundle/PropertyList.h"
#include "settings/BuildSettings.h"

namespace {

std::atomic<IOSVersionSource*> g_testSource{nullptr};

// Reads a decimal number at text[pos], moving pos past it; false when none.
bool ReadNumber(const std::string& text, size_t& pos, int32_t& value) {
    // Nine digits at most keep the value within int32_t, as 999999999 is below 2147483647.
    size_t end = pos;
    while (end < text.size() && end - pos < 9 && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == pos) return false;
    value = static_cast<int32_t>(std::strtol(text.substr(pos, end - pos).c_str(), nullptr, 10));
    pos = end;
    return true;
}

// Major and minor of a version text; what cannot be read is left as it was.
void ParseVersion(const std::string& version, int32_t& major, int32_t& minor) {
    size_t pos = 0;
    int32_t value = 0;
    if (!ReadNumber(version, pos, value)) return;
    major = value;
    // "11" alone means 11.0.
    if (pos == version.size()) {
        minor = 0;
        return;
    }
    if (version[pos] != '.') return;
    ++pos;
    // Anything after the minor number is ignored: "10.15.7" gives 10 and 15. For "12.x" major
    // becomes 12 and minor keeps its old value.
    if (ReadNumber(version, pos, value)) minor = value;
}

}  // namespace

FixedVersionSource::FixedVersionSource() : m_version(BuildSettings::kOsVersionStandIn) {}

void FixedVersionSource::Query(int32_t& major, int32_t& minor) {
    ParseVersion(m_version, major, minor);
}

void SystemVersionFileSource::Query(int32_t& major, int32_t& minor) {
    std::string root = m_root;
    // Avoids a double slash; a root of "/" becomes empty and the path still starts at the top.
    if (!root.empty() && root.back() == '/') root.pop_back();
    const auto list =
        PropertyList::LoadFile(root + "/System/Library/CoreServices/SystemVersion.plist");
    std::string version;
    if (list == nullptr || !list->GetString("ProductVersion", version)) return;
    ParseVersion(version, major, minor);
}

void QueryOSVersion(int32_t& major, int32_t& minor) {
    IOSVersionSource* source = g_testSource.load();
    if (source != nullptr) {
        source->Query(major, minor);
        return;
    }
    FixedVersionSource standIn;
    standIn.Query(major, minor);
}

// The pointer is not owned: the source must outlive its use by QueryOSVersion. Null brings back
// the built-in version.
void SetOSVersionSourceForTesting(IOSVersionSource* source) {
    g_testSource.store(source);
}
