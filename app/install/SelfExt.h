#pragma once

#include <string>

// The self-installation step of the start-up: makes sure a current copy of
// the application is installed in the user data folder, and that the
// pass-through driver is installed and current. No state; every file step
// and launch goes through OSHelper.
class SelfExt {
public:
    bool CheckAppVersionAndUpgrade(bool startedByInstaller);
    bool IsAppInstalled(const std::string& bundleName);
    bool IsUpgradeRequire(const std::string& bundleName);
    void UpgradeApp(bool firstInstallation);
    void InstallLatestApp(bool firstInstallation);
    bool ExtractAll();
    bool CheckDriverVersionAndUpgrade();

    std::wstring GetUserDataPath();
    bool InvokeRDSKSW(bool startMonitorFirst);
    bool InvokeMonitorApp();
    bool IsDriverInstalled();
    bool IsDriverUpToDate();
    bool InstallDriver();
};
