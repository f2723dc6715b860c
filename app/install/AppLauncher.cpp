/*
 * Starts the agent through launchd and the installed application through the open tool, each only
 * after its signature check did not reject it. Paths come from AppInstallation, so what is started
 * is the installed copy. The check can be replaced for tests, and that replacement is the only
 * state kept here, guarded by a lock.
 */
#include "app/install/AppLauncher.h"

#include <limits.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "app/install/AppConstants.h"
#include "app/install/AppInstallation.h"
#include "platform/bundle/PropertyList.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/ToolRunner.h"
#include "settings/BuildSettings.h"
#include "support/logging/LogMacros.h"
#include "support/signature/VerifySignature.h"
#include "support/text/TextConversion.h"

namespace {

const char* const kModule = "AppLauncher";

std::mutex g_checkLock;
std::function<int(const std::wstring&)> g_check;

// Only SIGNATURE_REJECTED refuses; other verdicts let the start go on. A path that cannot be
// converted is refused as well.
bool SignatureAccepted(const std::string& path) {
    std::wstring wide;
    if (!ToWidePath(path, wide)) return false;
    std::function<int(const std::wstring&)> check;
    {
        // The function is copied under the lock and called after its release, so a slow check does
        // not block SetSignatureCheckForTesting.
        std::lock_guard<std::mutex> guard(g_checkLock);
        check = g_check;
    }
    const int verdict = check ? check(wide) : VerifySignatureFromExecuteFile(wide);
    return verdict != SIGNATURE_REJECTED;
}

}  // namespace

void SetSignatureCheckForTesting(std::function<int(const std::wstring&)> check) {
    std::lock_guard<std::mutex> guard(g_checkLock);
    g_check = std::move(check);
}

bool AppLauncher::IsMonitorRunning() {
    for (const ProcessEntry& entry : GetProcessTable().List())
        if (entry.executablePath.find(AppConstants::kAgentName) != std::string::npos) return true;
    return false;
}

bool AppLauncher::InvokeMonitorApp() {
    if (IsMonitorRunning()) return true;
    AppInstallation installation;
    const std::string listPath = installation.LaunchAgentListPath();
    std::error_code error;
    // No launch job means the installation has not deployed the agent, so there is nothing to
    // start.
    if (!std::filesystem::exists(listPath, error)) return false;

    const std::string agent = installation.InstalledAgentPath();
    const std::unique_ptr<PropertyList> list = PropertyList::LoadFile(listPath);
    bool written = false;
    if (list != nullptr) {
        // The job is pointed at the agent again on each start, so launchd runs the very path whose
        // signature is checked next.
        list->SetStringArray("ProgramArguments", {agent});
        written = list->WriteFileAtomically(listPath);
    }
    if (!written) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to copy the monitor");
        return false;
    }
    if (!SignatureAccepted(agent)) {
        RDSK_LOG(kModule, LOG_ERROR, "Digital Sign Verify fail - mon : " << agent);
        return false;
    }
    // Failures of load and start are only logged, so true does not prove that the agent runs.
    if (RunTool({"/bin/launchctl", "load", listPath}) < 0)
        RDSK_LOG(kModule, LOG_ERROR, "Failed to load the daemon");
    if (RunTool({"/bin/launchctl", "start", BuildSettings::kMonitorBundleId}) < 0)
        RDSK_LOG(kModule, LOG_ERROR, "Failed to start the daemon");
    return true;
}

bool AppLauncher::InvokeRDSKSW(bool startMonitorFirst) {
    // The application starts even without its agent.
    if (startMonitorFirst && !InvokeMonitorApp())
        RDSK_LOG(kModule, LOG_ERROR, "Fail to invoke monitor application");
    AppInstallation installation;
    const std::string bundle = installation.AppendAppBundleName(installation.UserDataFolder());
    if (!SignatureAccepted(bundle)) {
        RDSK_LOG(kModule, LOG_ERROR, "Digital Sign Verify fail - app : " << bundle);
        return false;
    }
    return RunTool({"/usr/bin/open", bundle}) == 0;
}

bool AppLauncher::OpenWithDefaultApp(const std::wstring& path) {
    std::string narrow;
    // Converted whole, never cut: a cut path names another file.
    if (!ToNarrowPath(path, narrow) || narrow.empty()) {
        RDSK_LOG(kModule, LOG_ERROR, "Path cannot be converted");
        return false;
    }
    // PATH_MAX counts the closing zero byte, so a path of exactly that many bytes is already too
    // long.
    if (narrow.size() >= PATH_MAX) {
        RDSK_LOG(kModule, LOG_ERROR, "Path is too long: " << narrow.size() << " bytes");
        return false;
    }
    return RunTool({"/usr/bin/open", narrow}) == 0;
}
