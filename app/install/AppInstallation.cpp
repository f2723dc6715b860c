/*
 * Puts the application, its agent's launch job and its resources into the user's own folders, and
 * takes them out again. The paths are derived anew on each call from the standard folders and the
 * name of the running bundle, so the steps share the disk and no members. The bundle has to be
 * copied before the resources are deployed, because these and the launch job are read from the
 * installed copy. Clean-up first gets another running copy to end, and removes nothing if the user
 * keeps that one. Driver checks compare version numbers part by part.
 */
#include "app/install/AppInstallation.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/install/AppConstants.h"
#include "platform/bundle/BundleLocator.h"
#include "platform/bundle/PropertyList.h"
#include "platform/paths/StandardFolders.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/ToolRunner.h"
#include "platform/prompt/Prompter.h"
#include "settings/BuildSettings.h"
#include "support/clock/Sleeper.h"
#include "support/logging/LogMacros.h"
#include "support/osinfo/OSInfo.h"
#include "support/text/TextConversion.h"

namespace fs = std::filesystem;

namespace {

const char* const kModule = "AppInstallation";
const char* const kDesktopLinkThreshold = "10.10";
// How long another copy of the application gets to quit before the user is
// asked whether to end it.
constexpr uint32_t kQuitWaitMs = 10000;
// With the wait above this makes at most 10000 / 100 = 100 polls.
constexpr uint32_t kQuitPollMs = 100;

const char* const kStillRunningQuestion =
    "Korvane Roaming Disk Software is still running and does not quit. Do you want to end it now?";

// Looks at the entry itself and does not follow a link, so a link whose target is gone still
// counts as existing. DeleteIf needs that to remove such a link.
bool Exists(const std::string& path) {
    std::error_code error;
    return !path.empty() && fs::exists(fs::symlink_status(path, error));
}

// Trailing slashes are dropped first: "/A/B.app/" gives "B.app", not an empty name. The root "/"
// alone gives an empty string.
std::string LastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An index other than 0 or 1 gives an empty name, which GetCertificateFile turns into an empty
// path.
std::string CertificateName(int index) {
    if (index == 0) return AppConstants::kComodoCACert;
    if (index == 1) return AppConstants::kRootCACert;
    return std::string();
}

// Leading decimal number of a version part, optionally signed; 0 without digits.
long long PartValue(const std::string& part) {
    size_t pos = 0;
    bool negative = false;
    if (pos < part.size() && (part[pos] == '-' || part[pos] == '+')) negative = part[pos++] == '-';
    // Digits are taken in only while the value is below 10^12, so the result stays below 10^13 and
    // cannot overflow. "12b3" gives 12, "-4" gives -4.
    long long value = 0;
    for (; pos < part.size() && part[pos] >= '0' && part[pos] <= '9'; ++pos)
        if (value < 1000000000000LL) value = value * 10 + (part[pos] - '0');
    return negative ? -value : value;
}

// Keeps empty parts, so positions stay aligned: "2..1" gives "2", "" and "1", and PartValue reads
// the middle one as 0. An empty text gives no parts at all.
std::vector<std::string> SplitEveryPoint(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    for (;;) {
        const size_t point = text.find('.', start);
        parts.push_back(text.substr(start, point == std::string::npos ? point : point - start));
        if (point == std::string::npos) return parts;
        start = point + 1;
    }
}

}  // namespace

std::string AppInstallation::UserDataFolder() {
    return UserApplicationSupportFolder() + "/" + AppConstants::kDataFolderName;
}

// Other steps also call this just to have the folder made before they copy into it. The path is
// returned even when creation failed; that is only logged.
std::wstring AppInstallation::GetUserDataPath() {
    const std::string folder = UserDataFolder();
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        fs::create_directories(folder, error);
        if (error) RDSK_LOG(kModule, LOG_ERROR, "Failed to create directory");
    }
    // The folder holds the configuration, the logs and the downloads: the
    // owner's only.
    if (fs::is_directory(folder, error)) chmod(folder.c_str(), 0700);
    std::wstring wide;
    ToWidePath(folder, wide);
    return wide;
}

std::string AppInstallation::GetLaunchAgentsPath(bool create) {
    const std::string folder = UserLibraryFolder() + "/LaunchAgents";
    std::error_code error;
    // Only a folder made here gets its mode set. One that exists already keeps the mode it has, as
    // other programs use it too.
    if (create && !fs::is_directory(folder, error)) {
        fs::create_directories(folder, error);
        if (error) return std::string();
        chmod(folder.c_str(), 0755);
    }
    return folder;
}

// The name is that of the running bundle. If the user renamed it to "X.app", the installed copy is
// looked for, and made, under "X.app" as well.
std::string AppInstallation::AppendAppBundleName(const std::string& folder) {
    return folder + "/" + LastComponent(MainBundlePath());
}

std::string AppInstallation::LaunchAgentListPath() {
    return GetLaunchAgentsPath(false) + "/" + BuildSettings::kMonitorBundleId + ".plist";
}

// Points into the installed copy, not the running one, so the path stays good when the bundle the
// user started from is moved away.
std::string AppInstallation::InstalledAgentPath() {
    return AppendAppBundleName(UserDataFolder()) + "/Contents/Resources/" + AppConstants::kAgentName;
}

// A copy already in the data folder wins and is not compared with the resources. CopyRsctoTarget
// is the step that replaces it.
std::wstring AppInstallation::GetCertificateFile(int index) {
    const std::string name = CertificateName(index);
    if (name.empty()) return std::wstring();
    // Called for its side effect: the copy below needs the folder to exist.
    GetUserDataPath();
    const std::string path = UserDataFolder() + "/" + name;
    std::wstring wide;
    if (Exists(path)) {
        ToWidePath(path, wide);
        return wide;
    }
    const std::string resources = MainBundleResourceFolder();
    std::error_code error;
    if (resources.empty() || !fs::copy_file(resources + "/" + name, path, error) || error) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to copy crt file");
        return std::wstring();
    }
    chmod(path.c_str(), 0600);
    ToWidePath(path, wide);
    return wide;
}

// Handles a file, a folder with its content, or a link. A failure is only logged, so a caller that
// depends on the removal has to look with Exists, as DoCleanupAll does.
void AppInstallation::DeleteIf(const std::string& path) {
    if (!Exists(path)) return;
    std::error_code error;
    // A symbolic link is removed itself, never what it points to.
    fs::remove_all(path, error);
    if (error) RDSK_LOG(kModule, LOG_ERROR, "Failed to remove " << error.message());
}

bool AppInstallation::CopyFromSrcToTarget(const std::string& source, const std::string& target) {
    // The old target has to go first, since copying without an overwrite option fails on an
    // existing file. If the copy then fails, the old one is not brought back.
    DeleteIf(target);
    std::error_code error;
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error || !Exists(target)) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to copy " << source);
        return false;
    }
    return true;
}

bool AppInstallation::CopyAppToInstallationPath() {
    const std::string source = MainBundlePath();
    GetUserDataPath();
    const std::string target = AppendAppBundleName(UserDataFolder());
    // This test must stay ahead of DeleteIf. When the installed copy itself is running, source and
    // target are one folder, and the removal would destroy the only source.
    if (source == target) {
        RDSK_LOG(kModule, LOG_INFO, "Running path is same as application installation path");
        MakeDesktopLink();
        return true;
    }
    DeleteIf(target);
    std::error_code error;
    // A missing source is turned into an error code, so that it takes the same logging and return
    // path as a failed copy.
    if (source.empty() || !fs::is_directory(source, error))
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    else
        fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                 error);
    if (error) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to copy the RDSK SW, " << error.message());
        RDSK_LOG(kModule, LOG_ERROR, source << " -> " << target);
        return false;
    }
    MakeDesktopLink();
    return true;
}

bool AppInstallation::MakeDesktopLink() {
    if (GetOSVersion().compare(kDesktopLinkThreshold) < 0) return true;
    const std::string installed = AppendAppBundleName(UserDataFolder());
    // Without an installed copy the link would point to nothing, so none is made. This counts as
    // success, like a link that could not be created: the installation does not depend on it.
    if (!Exists(installed)) return true;
    const std::string link = UserDesktopFolder() + "/" + LastComponent(MainBundlePath());
    DeleteIf(link);
    std::error_code ignored;
    fs::create_directory_symlink(installed, link, ignored);
    return true;
}

// Requires the bundle in the data folder, as CopyAppToInstallationPath leaves it. It writes the
// agent's launch job, deploys the script and certificates, and sets the permissions last, when the
// files exist.
bool AppInstallation::CopyRsctoTarget() {
    const std::string installed = AppendAppBundleName(UserDataFolder());
    const std::string resources = installed + "/Contents/Resources";
    const std::string label = BuildSettings::kMonitorBundleId;

    const std::unique_ptr<PropertyList> job =
        PropertyList::LoadFile(resources + "/" + label + ".plist");
    const std::string agents = GetLaunchAgentsPath(true);
    bool written = false;
    if (job != nullptr && !agents.empty()) {
        // A launch job needs the agent's full path, which differs from user to user, so the list
        // from the bundle is completed here before it is written.
        job->SetStringArray("ProgramArguments", {installed + "/Contents/Resources/" +
                                                 AppConstants::kAgentName});
        const std::string target = agents + "/" + label + ".plist";
        DeleteIf(target);
        written = job->WriteFileAtomically(target);
    }
    // Covers three cases: the list in the bundle did not load, the LaunchAgents folder could not
    // be made, or writing failed.
    if (!written) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to copy the monitor");
        return false;
    }

    std::error_code error;
    if (!fs::is_directory(resources, error)) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to get resource path");
        return false;
    }
    const std::string data = UserDataFolder();
    for (const char* name :
         {AppConstants::kCleanupScript, AppConstants::kComodoCACert, AppConstants::kRootCACert})
        if (!CopyFromSrcToTarget(resources + "/" + name, data + "/" + name)) return false;

    // The owner may read and change everything installed; nobody else gets
    // anything: the folder 0700, the deployed files 0600 (the script 0700),
    // and the installed bundle u+rwX, its programs staying executable.
    RDSK_LOG(kModule, LOG_INFO, "Change Permission Start");
    bool ok = chmod(data.c_str(), 0700) == 0;
    // The call stands before "&& ok", so each permission is still attempted after an earlier one
    // failed, and the result remembers the failure.
    ok = chmod((data + "/" + AppConstants::kCleanupScript).c_str(), 0700) == 0 && ok;
    ok = chmod((data + "/" + AppConstants::kComodoCACert).c_str(), 0600) == 0 && ok;
    ok = chmod((data + "/" + AppConstants::kRootCACert).c_str(), 0600) == 0 && ok;
    // The capital X adds the execute bit only to folders and to files that already have one, so
    // data files do not become programs.
    ok = RunTool({"/bin/chmod", "-R", "u+rwX", installed}) == 0 && ok;
    if (ok) {
        RDSK_LOG(kModule, LOG_INFO, "Permission changing Success");
        return true;
    }
    RDSK_LOG(kModule, LOG_CRITICAL, "Permission changing Failed");
    return false;
}

// Finds another process by the exact name of its executable and works on the first match in the
// list.
bool AppInstallation::KillOtherAppInstance() {
    IProcessTable& table = GetProcessTable();
    const pid_t self = table.CurrentPid();
    pid_t other = -1;
    for (const ProcessEntry& entry : table.List()) {
        if (entry.pid == self) continue;
        if (LastComponent(entry.executablePath) == AppConstants::kBaseName) {
            other = entry.pid;
            break;
        }
    }
    // other is still -1 when nothing matched. It must not reach Signal, because in POSIX
    // signalling numbers below 1 stand for groups of processes.
    if (other <= 0) return true;

    // Ask it to quit: it saves its configuration and lets a firmware write
    // finish first. Only the user may decide to end it harder.
    RDSK_LOG(kModule, LOG_INFO, "Asking running instance " << other << " to quit");
    table.Signal(other, SIGTERM);
    for (uint32_t waited = 0; waited < kQuitWaitMs && table.IsRunning(other); waited += kQuitPollMs)
        SleepMs(kQuitPollMs);
    // The loop ends either because the copy has quit or because the time is up, so the state is
    // asked once more.
    if (!table.IsRunning(other)) return true;

    if (ShowPrompt(PromptKind::Question, kStillRunningQuestion, AppConstants::kInstallCaption) !=
        PromptAnswer::Yes) {
        RDSK_LOG(kModule, LOG_ERROR, "Running instance " << other << " was left running");
        return false;
    }
    RDSK_LOG(kModule, LOG_INFO, "Ending running instance " << other);
    table.Signal(other, SIGKILL);
    return true;
}

bool AppInstallation::DoCleanupAll() {
    const std::string bundle = MainBundlePath();
    const std::string bundleName = LastComponent(bundle);
    // Keeps the trailing slash: "/Users/u/Desktop/X.app" gives "/Users/u/Desktop/". The comparison
    // with the Desktop below adds a slash for that reason.
    const std::string runningFolder = bundle.substr(0, bundle.size() - bundleName.size());
    RDSK_LOG(kModule, LOG_INFO, "Current running directory is " << runningFolder);

    // A copy the user chose to leave running keeps its files.
    if (!KillOtherAppInstance()) return false;

    const std::string list = LaunchAgentListPath();
    // Unloading comes before the list is deleted, since launchctl reads the job from that file.
    // Only a negative result is logged; a positive one is passed over, and the clean-up goes on in
    // either case.
    if (RunTool({"/bin/launchctl", "unload", list}) < 0)
        RDSK_LOG(kModule, LOG_ERROR, "UninstallAppErr : Failed to unload the daemon");
    std::error_code ignored;
    fs::remove(list, ignored);

    const std::string desktop = UserDesktopFolder();
    // When the application runs from the Desktop, the item of that name is the running bundle
    // itself and not the link, so it stays.
    if (runningFolder != desktop + "/") DeleteIf(desktop + "/" + bundleName);

    // What the installation made goes; the configuration (with its pending
    // firmware-update records and the notice answer) and the logs stay.
    const std::string data = UserDataFolder();
    for (const std::string& item :
         {AppendAppBundleName(data), data + "/" + AppConstants::kCleanupScript,
          data + "/" + AppConstants::kComodoCACert, data + "/" + AppConstants::kRootCACert,
          data + "/" + AppConstants::kDownloadsFolderName})
        DeleteIf(item);
    // Only the bundle and the downloads folder decide the result. A script or certificate left
    // behind does not, as CopyRsctoTarget deletes each before copying it anew.
    bool removed = true;
    for (const std::string& item : {AppendAppBundleName(data), data + "/" + AppConstants::kDownloadsFolderName})
        removed = removed && !Exists(item);
    return removed;
}

std::string AppInstallation::DriverBundlePath() {
    return SystemRootFolder() + AppConstants::kDriverBundle;
}

bool AppInstallation::IsDriverInstalled() {
    return Exists(DriverBundlePath());
}

// A driver that is not installed has no readable list and counts as version 0, which is lower than
// the required one, so the result is false.
bool AppInstallation::IsDriverUpToDate() {
    return IsVersionNotLower(DriverBundlePath() + "/Contents/Info.plist",
                             AppConstants::kDriverRequiredVersion);
}

// Compares number by number from the left, and the first difference decides: "2.10" is above
// "2.9", because 10 > 9. Missing parts count as 0, so "2.1" meets "2.1.0". An unreadable list
// leaves the text empty, and every part of it counts as 0.
bool AppInstallation::IsVersionNotLower(const std::string& propertyListPath,
                                        const std::string& version) {
    std::string installedText;
    const std::unique_ptr<PropertyList> list = PropertyList::LoadFile(propertyListPath);
    if (list != nullptr) list->GetString("CFBundleShortVersionString", installedText);
    const std::vector<std::string> installed = SplitEveryPoint(installedText);
    const std::vector<std::string> required = SplitEveryPoint(version);
    const size_t count = std::max(installed.size(), required.size());
    for (size_t index = 0; index < count; ++index) {
        const long long have = index < installed.size() ? PartValue(installed[index]) : 0;
        const long long want = index < required.size() ? PartValue(required[index]) : 0;
        if (have != want) return have > want;
    }
    return true;
}

bool AppInstallation::InstallDriver() {
    const std::string package =
        MainBundleResourcePath(AppConstants::kDriverPackageName, AppConstants::kDriverPackageType);
    if (package.empty()) return false;
    // With -W, open waits until the application that shows the package has quit. A result of 0
    // does not tell whether the user completed the installation; IsDriverInstalled and
    // IsDriverUpToDate look at the disk for that.
    return RunTool({"/usr/bin/open", "-W", package}) == 0;
}
