#pragma once

#include <string>
#include <vector>

// The doorway of the pages, the update service and the installation steps to
// the launcher, the installation file operations and the OS queries. Created
// on the caller's stack; most operations forward one call.
class OSHelper {
public:
    std::string GetOSInfoString();
    bool IsSupportedOSVersion();
    std::wstring GetUserDataPath();
    bool GetBundleVersion(const std::wstring& bundlePath, std::vector<std::string>& parts);
    std::wstring GetComodoCACertFile();
    std::wstring GetRootCACertFile();
    bool CopyAppToInstallationPath();
    bool CopyRsctoTarget();
    bool DoCleanupAll();
    bool IsDriverInstalled();
    bool IsDriverUpToDate();
    bool InstallDriver();
    bool InvokeRDSKSW(bool startMonitorFirst);
    bool InvokeMonitorApp();
    bool OpenWithDefaultApp(const std::wstring& path);

    // Appends the maximal runs of characters outside the delimiter set.
    static void SplitString(const std::string& text, std::vector<std::string>& tokens,
                            const std::string& delimiters);
    // True when the first dotted version is lower than the second.
    static bool CompareVersion(const std::string& first, const std::string& second);
    // The notice text's file name: "eng.txt".
    static std::wstring GetLanguageTextFileName();
};
