#pragma once

#include <string>

// Every file-system step of the installation: the user data folder (which is
// also the installation folder), the installed copy of the application, the
// agent's launch-job list, the deployed resources, the Desktop link, the
// driver's installation and the clean-up before a reinstallation. No state:
// callers create one on the stack for each call.
class AppInstallation {
public:
    // <Application Support>/Roaming_Disk, created (mode 0700) when missing.
    std::wstring GetUserDataPath();
    // <Library>/LaunchAgents; created when asked and missing; empty when it
    // cannot be created.
    std::string GetLaunchAgentsPath(bool create);
    // The folder joined with the running bundle's own folder name.
    std::string AppendAppBundleName(const std::string& folder);
    // Path of certificate 0 ("ComodoCA.crt") or 1 ("RootCA.crt") in the user
    // data folder, copied there from the resources when missing; empty on failure.
    std::wstring GetCertificateFile(int index);

    void DeleteIf(const std::string& path);
    bool CopyFromSrcToTarget(const std::string& source, const std::string& target);
    bool CopyAppToInstallationPath();
    bool MakeDesktopLink();
    bool CopyRsctoTarget();
    // Asks another running copy of the application to quit and, when it does
    // not, asks the user before ending it. False when a copy still runs.
    bool KillOtherAppInstance();
    // Removes what an installation made; the configuration and the logs stay.
    bool DoCleanupAll();

    bool IsDriverInstalled();
    bool IsDriverUpToDate();
    bool IsVersionNotLower(const std::string& propertyListPath, const std::string& version);
    bool InstallDriver();

    // Helpers of the paths above.
    std::string UserDataFolder();  // without creating it
    std::string LaunchAgentListPath();
    std::string InstalledAgentPath();
    std::string DriverBundlePath();
};
