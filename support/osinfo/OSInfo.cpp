#include "support/osinfo/OSInfo.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/bundle/Bundle.h"
#include "platform/foundation/FoundationString.h"
#include "platform/osversion/OSVersionSource.h"

const char* const MinimumOSVersion = "10.07";

std::string GetOSVersion() {
    // A failed query leaves the values as they were: zero here.
    int32_t major = 0;
    int32_t minor = 0;
    QueryOSVersion(major, minor);
    char text[100] = {};
    std::snprintf(text, sizeof(text), "%02d.%02d", static_cast<int>(major),
                  static_cast<int>(minor));
    return text;
}

std::string GetOSInfoString() {
    const std::string version = GetOSVersion();
    return "MacOS " + version + "|" + version;
}

bool IsOSVersionAbove() {
    return GetOSVersion().compare(MinimumOSVersion) >= 0;
}

bool GetBundleVersion(const std::wstring& bundlePath, std::vector<std::string>& parts) {
    const std::unique_ptr<FoundationString> path = ToNSString(bundlePath);
    if (path == nullptr) return false;
    const std::unique_ptr<Bundle> bundle = Bundle::Open(*path);
    if (bundle == nullptr) return false;
    std::string version;
    if (!bundle->InfoString("CFBundleShortVersionString", version)) return false;

    // The first part runs up to the first point (empty when the text starts
    // with one); after it, runs of points separate parts and give no empty ones.
    const size_t firstPoint = version.find('.');
    parts.push_back(version.substr(0, firstPoint));
    if (firstPoint == std::string::npos) return true;
    size_t pos = firstPoint;
    while (pos < version.size()) {
        while (pos < version.size() && version[pos] == '.') ++pos;
        if (pos >= version.size()) break;
        const size_t end = version.find('.', pos);
        parts.push_back(
            version.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? version.size() : end;
    }
    return true;
}
