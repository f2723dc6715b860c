/*
 * Decides at start-up whether this process may carry on, and installs or upgrades the application
 * and the driver where needed. The application check comes down to InstallLatestApp, which runs
 * ExtractAll up to twice with a cleanup after each failure; an upgrade removes the old copy first.
 * The driver check installs the package and then looks at the driver again. Refusals and failures
 * reach the caller as false, and failed installations also show an error prompt.
 */
#include "app/install/SelfExt.h"

#include <sys/stat.h>

#include <vector>

#include "app/install/AppConstants.h"
#include "app/install/OSHelper.h"
#include "platform/prompt/Prompter.h"
#include "support/logging/LogMacros.h"
#include "support/text/TextConversion.h"

namespace {

const char* const kModule = "SelfExt";

const char* const kInstallQuestion =
    "No Korvane Roaming Disk Software was found on this system. Do you want to install the "
    "software?";
const char* const kUpgradeQuestion =
    "An old version of the Korvane Roaming Disk Software was found. Do you want to upgrade it?";
const char* const kSetupFailed = "Setup was not completed. Please try again.";
const char* const kUpgradeFailed = "Korvane Roaming Disk Software upgrade failed. Please try again.";
const char* const kCleanupFailed =
    "Failed to remove old version of Korvane Roaming Disk Software.\nPlease remove it manually "
    "first with cleanup script before trying to install again.";
const char* const kDriverInstallQuestion =
    "Korvane Roaming Disk drivers are mandatory in order to use Korvane Roaming Disk Software. Do "
    "you want to install the drivers?";
const char* const kDriverUpdateQuestion =
    "A Korvane Roaming Disk driver update is available. To use this drive with macOS it is "
    "necessary to update the drivers. Do you want to update the drivers now?";
const char* const kDriverInstallFailed = "Couldn't install Korvane Drvier";
const char* const kDriverUpdateFailed = "Couldn't update Korvane Drvier";

bool Ask(const char* question) {
    // Any answer other than Yes counts as a refusal.
    return ShowPrompt(PromptKind::Question, question, AppConstants::kInstallCaption) ==
           PromptAnswer::Yes;
}

void ShowError(const char* text) {
    ShowPrompt(PromptKind::Error, text, AppConstants::kInstallCaption);
}

// Joins version and build number with a dot, so "1.2" and "34" give "1.2.34" and the build number
// takes part in the comparison as the last part.
std::string RunningVersion() {
    return std::string(AppConstants::kAppVersion) + "." + AppConstants::kAppBuildNumber;
}

}  // namespace

std::wstring SelfExt::GetUserDataPath() { return OSHelper().GetUserDataPath(); }
bool SelfExt::InvokeRDSKSW(bool startMonitorFirst) {
    return OSHelper().InvokeRDSKSW(startMonitorFirst);
}
bool SelfExt::InvokeMonitorApp() { return OSHelper().InvokeMonitorApp(); }
bool SelfExt::IsDriverInstalled() { return OSHelper().IsDriverInstalled(); }
bool SelfExt::IsDriverUpToDate() { return OSHelper().IsDriverUpToDate(); }
bool SelfExt::InstallDriver() { return OSHelper().InstallDriver(); }

// True only when the installed copy needs no work. After an install or upgrade the result is false
// even if it succeeded, because this process is then to give way to the installed copy.
bool SelfExt::CheckAppVersionAndUpgrade(bool startedByInstaller) {
    // A background agent that does not start is only logged; the installation checks go on without
    // it.
    if (!InvokeMonitorApp()) RDSK_LOG(kModule, LOG_ERROR, "Error on invoke & run RDSK Monitor");
    if (!IsAppInstalled(AppConstants::kBundleName)) {
        // Under the installer the user is not asked and the installed copy is not launched from
        // here.
        if (startedByInstaller) {
            InstallLatestApp(true);
            return false;
        }
        if (Ask(kInstallQuestion)) {
            InstallLatestApp(true);
            InvokeRDSKSW(true);
        }
        return false;
    }
    if (!IsUpgradeRequire(AppConstants::kBundleName)) return true;
    if (startedByInstaller) {
        UpgradeApp(false);
        return false;
    }
    if (Ask(kUpgradeQuestion)) {
        UpgradeApp(false);
        InvokeRDSKSW(true);
    }
    return false;
}

bool SelfExt::IsAppInstalled(const std::string& bundleName) {
    std::string folder;
    ToNarrowPath(GetUserDataPath(), folder);
    struct stat status {};
    const std::string path = folder + "/" + bundleName;
    // Follows symbolic links and accepts a directory or a plain file. Only the presence of the
    // entry counts; its contents are not examined.
    const bool found = stat(path.c_str(), &status) == 0 &&
                       (S_ISDIR(status.st_mode) || S_ISREG(status.st_mode));
    RDSK_LOG(kModule, LOG_INFO,
             bundleName << (found ? ":RDSK SW was found" : ":RDSK SW was not found"));
    return found;
}

bool SelfExt::IsUpgradeRequire(const std::string& bundleName) {
    std::wstring path = GetUserDataPath() + L"/";
    std::wstring wideName;
    ToWidePath(bundleName, wideName);
    path += wideName;
    std::vector<std::string> parts;
    // A version that cannot be read counts as no upgrade required, so CheckAppVersionAndUpgrade
    // returns true and the start-up goes on.
    if (!OSHelper().GetBundleVersion(path, parts)) {
        RDSK_LOG(kModule, LOG_ERROR, "Wrong on gathering tgt version");
        return false;
    }
    const std::string running = RunningVersion();
    RDSK_LOG(kModule, LOG_DEBUG, "This version is " << running);
    std::string installed;
    // Each part brings its own dot, so 1, 2, 3 become ".1.2.3"; SplitString skips the leading one.
    // Against a running "1.2.4" the third parts decide, 3 < 4, and an upgrade is required. An
    // installed copy that is newer or equal gives false.
    for (const std::string& part : parts) installed += "." + part;
    RDSK_LOG(kModule, LOG_DEBUG, "Installed version is " << installed);
    return OSHelper::CompareVersion(installed, running);
}

void SelfExt::UpgradeApp(bool firstInstallation) {
    // The new copy is not laid over remains of the old one: if the cleanup fails, nothing is
    // installed and the user is asked to remove the old version by hand.
    if (!OSHelper().DoCleanupAll()) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to clean up");
        ShowError(kCleanupFailed);
        return;
    }
    InstallLatestApp(firstInstallation);
}

void SelfExt::InstallLatestApp(bool firstInstallation) {
    RDSK_LOG(kModule, LOG_INFO, "Start to install");
    // Holds the result of the latest cleanup, so after the loop it tells whether the second failed
    // attempt left something behind. A failed cleanup after the first attempt does not prevent the
    // retry.
    bool cleanedUp = true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (ExtractAll()) {
            RDSK_LOG(kModule, LOG_INFO, "Deployment is done successfully");
            return;
        }
        RDSK_LOG(kModule, LOG_ERROR, "Failed to Extract : " << attempt);
        cleanedUp = OSHelper().DoCleanupAll();
        if (!cleanedUp) RDSK_LOG(kModule, LOG_ERROR, "Failed to clean up");
    }
    // Reached only when both attempts failed. The request for manual removal is shown only for an
    // upgrade whose last cleanup failed; a first installation gets the general setup message
    // whatever the cleanup returned.
    if (!firstInstallation && !cleanedUp)
        ShowError(kCleanupFailed);
    else
        ShowError(firstInstallation ? kSetupFailed : kUpgradeFailed);
}

// The resources are copied only after the application itself, and the logged number tells which
// step failed: 1 for the application, 2 for the resources.
bool SelfExt::ExtractAll() {
    int errorCode = 0;
    OSHelper helper;
    if (!helper.CopyAppToInstallationPath())
        errorCode = 1;
    else if (!helper.CopyRsctoTarget())
        errorCode = 2;
    if (errorCode == 0) return true;
    RDSK_LOG(kModule, LOG_ERROR, "Failed to deploy resource err:" << errorCode);
    return false;
}

bool SelfExt::CheckDriverVersionAndUpgrade() {
    // Kept from before the installation, because the driver's state may change during it: the
    // messages at the end must still tell a failed update from a failed first install.
    const bool installed = IsDriverInstalled();
    if (installed && IsDriverUpToDate()) return true;
    if (!installed) {
        RDSK_LOG(kModule, LOG_INFO, "Korvane driver is not installed");
        // Declining ends the check with false and without an error prompt, as the user chose it.
        if (!Ask(kDriverInstallQuestion)) {
            RDSK_LOG(kModule, LOG_CRITICAL, "User stops to install driver");
            return false;
        }
        RDSK_LOG(kModule, LOG_INFO, "Start install Korvane RDSK Driver");
    } else {
        RDSK_LOG(kModule, LOG_INFO, "Old Korvane driver is found");
        if (!Ask(kDriverUpdateQuestion)) {
            RDSK_LOG(kModule, LOG_CRITICAL, "User stops to install driver");
            return false;
        }
        RDSK_LOG(kModule, LOG_INFO, "Start update Korvane RDSK Driver");
    }
    // The package run's status says only that the installer quit: the
    // driver itself must be there and current afterwards.
    if (InstallDriver() && IsDriverInstalled() && IsDriverUpToDate()) {
        RDSK_LOG(kModule, LOG_INFO, "Success to install driver");
        return true;
    }
    RDSK_LOG(kModule, LOG_ERROR,
             (installed ? "Error on updating driver" : "Error on installing driver"));
    ShowError(installed ? kDriverUpdateFailed : kDriverInstallFailed);
    return false;
}
