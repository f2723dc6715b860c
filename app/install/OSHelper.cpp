/*
 * Forwards each request to a temporary AppInstallation or AppLauncher or to a free function, so no
 * state passes from one call to the next. The version comparison is worked out here:
 * CompareVersion cuts both texts with SplitString and compares them part by part as numbers.
 */
#include "app/install/OSHelper.h"

#include "app/install/AppInstallation.h"
#include "app/install/AppLauncher.h"
#include "support/language/Language.h"
#include "support/osinfo/OSInfo.h"

namespace {

// A part's leading decimal number; a part without one counts as -1, below
// every number, and a number past the range is held at the range's end, so
// that a version text from outside can never make the comparison fail.
long long PartNumber(const std::string& part) {
    if (part.empty() || part[0] < '0' || part[0] > '9') return -1;
    long long value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') break;
        // Digits stop counting once the value has 15 of them, so it stays below 10^15 and the
        // multiplication cannot overflow.
        value = value < 100000000000000LL ? value * 10 + (c - '0') : value;
    }
    return value;
}

}  // namespace

// The leading :: picks the free function of the same name; without it the member would call itself
// without end.
std::string OSHelper::GetOSInfoString() { return ::GetOSInfoString(); }
bool OSHelper::IsSupportedOSVersion() { return IsOSVersionAbove(); }
std::wstring OSHelper::GetUserDataPath() { return AppInstallation().GetUserDataPath(); }
bool OSHelper::GetBundleVersion(const std::wstring& bundlePath, std::vector<std::string>& parts) {
    return ::GetBundleVersion(bundlePath, parts);
}
std::wstring OSHelper::GetComodoCACertFile() { return AppInstallation().GetCertificateFile(0); }
std::wstring OSHelper::GetRootCACertFile() { return AppInstallation().GetCertificateFile(1); }
bool OSHelper::CopyAppToInstallationPath() { return AppInstallation().CopyAppToInstallationPath(); }
bool OSHelper::CopyRsctoTarget() { return AppInstallation().CopyRsctoTarget(); }
bool OSHelper::DoCleanupAll() { return AppInstallation().DoCleanupAll(); }
bool OSHelper::IsDriverInstalled() { return AppInstallation().IsDriverInstalled(); }
bool OSHelper::IsDriverUpToDate() { return AppInstallation().IsDriverUpToDate(); }
bool OSHelper::InstallDriver() { return AppInstallation().InstallDriver(); }
bool OSHelper::InvokeRDSKSW(bool startMonitorFirst) {
    return AppLauncher().InvokeRDSKSW(startMonitorFirst);
}
bool OSHelper::InvokeMonitorApp() { return AppLauncher().InvokeMonitorApp(); }
bool OSHelper::OpenWithDefaultApp(const std::wstring& path) {
    return AppLauncher().OpenWithDefaultApp(path);
}

void OSHelper::SplitString(const std::string& text, std::vector<std::string>& tokens,
                           const std::string& delimiters) {
    // Empty runs give no token: for ".1..2" with "." the first search finds "1" at 1, the next
    // resumes at 2 and finds "2" at 4. A leading or doubled dot therefore does not shift the
    // version parts.
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find_first_not_of(delimiters, pos);
        if (start == std::string::npos) return;
        const size_t end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return;
        pos = end;
    }
}

bool OSHelper::CompareVersion(const std::string& first, const std::string& second) {
    if (first.empty() || second.empty()) return false;
    std::vector<std::string> a, b;
    SplitString(first, a, ".");
    SplitString(second, b, ".");
    // The first differing part decides, as a number: "1.9" is lower than "1.10" because 9 < 10.
    // Parts that only one version has are not looked at, so "1.2" and "1.2.5" count as equal and
    // the result is false.
    for (size_t index = 0; index < a.size() && index < b.size(); ++index) {
        const long long x = PartNumber(a[index]);
        const long long y = PartNumber(b[index]);
        if (x != y) return x < y;
    }
    return false;
}

std::wstring OSHelper::GetLanguageTextFileName() { return LanguageTextFileName(); }
