/*
 * Carries out the launch control and open commands inside the process and answers with exit
 * statuses. A job is two small files named after its label: one leads to the property list, the
 * other holds the process id. Load writes the first and goes on to StartJob, which reads it back,
 * checks it and writes the second; Unload removes both. RunOpen picks a package copy, a bundle
 * start or xdg-open by the path's ending. Failure lines pass through one shared reporter guarded
 * by a mutex.
 */
#include "platform/launch/LaunchServices.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/PropertyList.h"
#include "platform/files/AtomicFile.h"
#include "platform/paths/StandardFolders.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/ToolRunner.h"

namespace fs = std::filesystem;

namespace {

// Guards g_reporter, which one thread may replace while another reports.
std::mutex g_reporterLock;
LaunchFailureReporter g_reporter;

// Composes a failure line and hands it to the reporter, if one is set.
// Nothing thrown while composing or reporting escapes.
#define LAUNCH_FAILURE(streamExpr)            \
    do {                                      \
        try {                                 \
            std::ostringstream launchText_;   \
            launchText_ << streamExpr;        \
            ReportFailure(launchText_.str()); \
        } catch (...) {                       \
        }                                     \
    } while (0)

// The reporter is copied under the lock but called after it is released, so a reporter may itself
// call SetLaunchFailureReporter without deadlock.
void ReportFailure(const std::string& line) {
    LaunchFailureReporter reporter;
    {
        std::lock_guard<std::mutex> lock(g_reporterLock);
        reporter = g_reporter;
    }
    if (reporter) reporter(line);
}

const char* const kXdgOpen = "/usr/bin/xdg-open";

// The label becomes part of file names in the jobs folder, so a slash or a leading dot is refused:
// "com.example.agent" passes, "../x" does not.
bool ValidLabel(const std::string& label) {
    if (label.empty() || label.size() > 255 || label[0] == '.') return false;
    for (char c : label)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

// A file that cannot be read gives an empty string, which the callers treat as no record.
std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Needs a valid label and an absolute program path. On false, label and argv may already be partly
// filled and must not be used.
bool JobProgram(const std::string& listPath, std::string& label, std::vector<std::string>& argv) {
    const std::unique_ptr<PropertyList> list = PropertyList::LoadFile(listPath);
    if (list == nullptr || !list->GetString("Label", label) || !ValidLabel(label)) return false;
    return list->GetStringArray("ProgramArguments", argv) && !argv.empty() && !argv[0].empty() &&
           argv[0][0] == '/';
}

pid_t RunningPid(const std::string& label) {
    const std::string text = ReadFirstLine(LaunchJobsFolder() + "/" + label + ".pid");
    char* end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    // The whole line must be a positive number: for "123abc" parsing stops at the "a" and the
    // answer is -1.
    if (text.empty() || *end != '\0' || pid <= 0) return -1;
    return GetProcessTable().IsRunning(static_cast<pid_t>(pid)) ? static_cast<pid_t>(pid) : -1;
}

// Answers 0 when the program was started or runs already, 3 when no usable record exists, and 1
// when starting or recording it fails.
int StartJob(const std::string& label) {
    const std::string jobs = LaunchJobsFolder();
    const std::string listPath = ReadFirstLine(jobs + "/" + label + ".job");
    std::string listLabel;
    std::vector<std::string> argv;
    // The list is read afresh at every start, so it may have changed since it was loaded; a list
    // that now carries another label no longer counts as this job.
    if (listPath.empty() || !JobProgram(listPath, listLabel, argv) || listLabel != label) {
        LAUNCH_FAILURE("No job " << label);
        return 3;
    }
    if (RunningPid(label) > 0) return 0;
    const pid_t pid = SpawnDetached(argv);
    if (pid <= 0) {
        LAUNCH_FAILURE("Cannot start " << argv[0]);
        return 1;
    }
    return WriteWholeFileAtomically(jobs + "/" + label + ".pid", std::to_string(pid) + "\n", 0600)
               ? 0
               : 1;
}

int Load(const std::string& listPath) {
    std::string label;
    std::vector<std::string> argv;
    if (!JobProgram(listPath, label, argv)) {
        LAUNCH_FAILURE("Not a job description: " << listPath);
        return 2;
    }
    std::error_code error;
    fs::create_directories(LaunchJobsFolder(), error);
    // The record has to be on disk before StartJob runs, because StartJob finds the list only
    // through it.
    if (error ||
        !WriteWholeFileAtomically(LaunchJobsFolder() + "/" + label + ".job", listPath + "\n", 0600))
        return 1;
    return StartJob(label);
}

int Unload(const std::string& listPath) {
    std::string label;
    std::vector<std::string> argv;
    if (!JobProgram(listPath, label, argv)) return 2;
    // The process id is looked up before the files go, since the .pid file is its only source. The
    // signal is sent without waiting for the program to end.
    const pid_t pid = RunningPid(label);
    if (pid > 0) GetProcessTable().Signal(pid, SIGTERM);
    unlink((LaunchJobsFolder() + "/" + label + ".pid").c_str());
    unlink((LaunchJobsFolder() + "/" + label + ".job").c_str());
    return 0;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int OpenBundle(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::unique_ptr<Bundle> bundle = Bundle::Open(FoundationString(path));
    if (bundle == nullptr) return 1;
    std::string program;
    // A name with a slash could lead out of Contents/MacOS, so it is treated like a missing one.
    if (!bundle->InfoString("CFBundleExecutable", program) || program.empty() ||
        program.find('/') != std::string::npos) {
        const std::string name = fs::path(path).filename().string();
        // Drops the four characters of ".app", which RunOpen has already checked for:
        // "/Apps/Foo.app" gives "Foo".
        program = name.substr(0, name.size() - 4);
    }
    const std::string executable = path + "/Contents/MacOS/" + program;
    if (access(executable.c_str(), X_OK) != 0 || SpawnDetached({executable}) <= 0) {
        LAUNCH_FAILURE("Cannot start " << executable);
        return 1;
    }
    return 0;
}

// Copies the package's Payload tree below the system root, item by item.
int InstallPackage(const std::string& package) {
    const fs::path payload = fs::path(package) / "Payload";
    std::error_code error;
    if (!fs::is_directory(payload, error)) {
        LAUNCH_FAILURE("Not an installer package: " << package);
        return 1;
    }
    fs::create_directories(SystemRootFolder(), error);
    // Existing files are overwritten. Items copied before an error stay in place.
    fs::copy(payload, SystemRootFolder(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (error) {
        LAUNCH_FAILURE("Package not installed: " << error.message());
        return 1;
    }
    return 0;
}

}  // namespace

std::string LaunchJobsFolder() {
    return UserLibraryFolder() + "/LaunchJobs";
}

int RunLaunchControl(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) return 64;
    if (arguments[0] == "load") return Load(arguments[1]);
    if (arguments[0] == "unload") return Unload(arguments[1]);
    // Only here does the label come straight from the caller; for load and unload JobProgram
    // checks it.
    if (arguments[0] == "start") return ValidLabel(arguments[1]) ? StartJob(arguments[1]) : 3;
    return 64;
}

int RunOpen(const std::vector<std::string>& arguments) {
    // Every realisation here returns only when its work is done, so "-W"
    // (wait until the opened application quits) needs nothing further.
    size_t index = 0;
    if (index < arguments.size() && arguments[index] == "-W") ++index;
    // Exactly one non-empty path must remain after the optional "-W"; anything else is a usage
    // error, 64.
    if (index + 1 != arguments.size() || arguments[index].empty()) return 64;
    const std::string& path = arguments[index];
    std::error_code error;
    if (!fs::exists(path, error)) {
        LAUNCH_FAILURE("The file " << path << " does not exist.");
        return 1;
    }
    // Packages are folders too, so they are picked out by ending before xdg-open could be handed
    // one.
    if (EndsWith(path, ".pkg") || EndsWith(path, ".pkg/")) return InstallPackage(path);
    if ((EndsWith(path, ".app") || EndsWith(path, ".app/")) && fs::is_directory(path, error)) {
        return OpenBundle(path);
    }
    if (access(kXdgOpen, X_OK) != 0) {
        LAUNCH_FAILURE("No application to open " << path);
        return 1;
    }
    // A leading "-" must not read as an option.
    return SpawnAndWait({kXdgOpen, path[0] == '-' ? "./" + path : path});
}

void SetLaunchFailureReporter(LaunchFailureReporter reporter) {
    std::lock_guard<std::mutex> lock(g_reporterLock);
    g_reporter = std::move(reporter);
}
