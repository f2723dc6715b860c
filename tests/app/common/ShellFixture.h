/*
 * Lets tests run the application shell against a temporary home and observe what it asks of the
 * system. Constructing a ShellWorld lays out a bundle under Downloads and points global test hooks
 * at the fakes it owns; a test then scripts their fields, calls the shell and reads back what was
 * recorded. The destructor takes the hooks away again. Because the hooks are shared by the whole
 * process, worlds must not overlap: the first to go would unhook the other as well.
 */
#pragma once

// A small world for the application shell's tests: a home folder of its own,
// an application bundle laid out like the build's, and fakes in front of the
// seams the shell reaches the system through: the tool runner (argv recorded,
// exit statuses scripted, or the system's own realisations), the process
// table (a kill recorder), the prompter (answers scripted), the code-signature
// check and the OS version.

#include <signal.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/install/AppLauncher.h"
#include "platform/bundle/BundleLocator.h"
#include "platform/osversion/OSVersionSource.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/ToolRunner.h"
#include "platform/prompt/Prompter.h"
#include "settings/BuildSettings.h"
#include "tests/common/TempDir.h"

namespace shelltest {

namespace fs = std::filesystem;

using Argv = std::vector<std::string>;

// Records every run; a tool's status comes from the script (by argv[0]),
// else the system's runner runs it for real when passThrough is set, else 0.
class RecordingToolRunner : public IToolRunner {
public:
    int Run(const Argv& argv) override {
        // Recorded before the script is consulted, so a call scripted to fail still shows up in
        // the list.
        calls.push_back(argv);
        // A scripted status wins over passThrough: the tool is then not run at all, only its exit
        // status is reported.
        const auto scripted = statusByTool.find(argv.empty() ? "" : argv[0]);
        if (scripted != statusByTool.end()) return scripted->second;
        if (!passThrough) return 0;
        // RunTool would come straight back to this object while it is installed, so it steps aside
        // for the one call and puts itself back afterwards.
        SetToolRunnerForTesting(nullptr);
        const int status = RunTool(argv);
        SetToolRunnerForTesting(this);
        return status;
    }
    // Matches argv[0] exactly and keeps the order of the calls; the whole argument list is
    // returned, so tests can compare every argument.
    std::vector<Argv> CallsOf(const std::string& tool) const {
        std::vector<Argv> found;
        for (const Argv& call : calls)
            if (!call.empty() && call[0] == tool) found.push_back(call);
        return found;
    }
    std::vector<Argv> calls;
    std::map<std::string, int> statusByTool;
    // On by default, so tests whose shell calls launchctl or open must turn it off to keep those
    // away from the real session.
    bool passThrough = true;
};

class FakeProcessTable : public IProcessTable {
public:
    std::vector<ProcessEntry> List() override { return processes; }
    // SIGKILL ends a process at once, while SIGTERM ends it only if its pid is in quitsOnTerm; a
    // pid left out plays a program that ignores the polite request. The answer is true in either
    // case, so callers learn the outcome from IsRunning or List.
    bool Signal(pid_t pid, int signal) override {
        signals.push_back({pid, signal});
        if (signal == SIGKILL || (signal == SIGTERM && quitsOnTerm.count(pid))) Remove(pid);
        return true;
    }
    bool IsRunning(pid_t pid) override {
        for (const ProcessEntry& entry : processes)
            if (entry.pid == pid) return true;
        return false;
    }
    // The same pid as the entry the process list starts with, so the shell finds itself in the
    // table and must leave itself out when it looks for other copies.
    pid_t CurrentPid() override { return 100; }
    void Remove(pid_t pid) {
        for (auto it = processes.begin(); it != processes.end(); ++it)
            if (it->pid == pid) {
                processes.erase(it);
                // Returns at once because erasing has made the iterator invalid.
                return;
            }
    }
    std::vector<ProcessEntry> processes{{100, "/somewhere/KorvaneRoamingDisk_1.0"}};
    std::set<pid_t> quitsOnTerm;
    std::vector<std::pair<pid_t, int>> signals;
};

struct Prompt {
    PromptKind kind;
    std::string text;
    std::string caption;
};

class ScriptedPrompter : public IPrompter {
public:
    // Only questions use up a scripted answer; other prompts get Ok and leave the queue alone. A
    // question beyond the script is answered No, so an unexpected one shows as a refusal and in
    // the recorded prompts instead of blocking the test.
    PromptAnswer Show(PromptKind kind, const std::string& text, const std::string& caption) override {
        shown.push_back({kind, text, caption});
        if (kind != PromptKind::Question) return PromptAnswer::Ok;
        if (answers.empty()) return PromptAnswer::No;
        const PromptAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Prompt& prompt : shown) texts.push_back(prompt.text);
        return texts;
    }
    std::deque<PromptAnswer> answers;
    std::vector<Prompt> shown;
};

class FixedVersionSource : public IOSVersionSource {
public:
    void Query(int32_t& majorOut, int32_t& minorOut) override {
        majorOut = major;
        minorOut = minor;
    }
    // The default is 10.15; a test changes these fields before it calls the shell.
    int32_t major = 10;
    int32_t minor = 15;
};

// Creates missing parent folders and replaces earlier content. New files get the default mode,
// without execute permission, so programs need a chmod afterwards.
inline void WriteText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
    // A file that is missing or cannot be opened reads as an empty string, so comparing with
    // expected non-empty text also proves that the file exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An empty version leaves the version key out altogether, rather than writing it with an empty
// value.
inline std::string InfoPlist(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>KorvaneRoamingDisk_1.0</string>\n" +
           (version.empty() ? std::string()
                            : "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version +
                                  "</string>\n") +
           "</dict>\n</plist>\n";
}

inline const std::string& Label() {
    static const std::string label = BuildSettings::kMonitorBundleId;
    return label;
}

// The program argument is the placeholder "x", so a test can tell a list the shell has rewritten,
// which names the agent's path, from an untouched one.
inline std::string LaunchTemplate() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Label</key>\n\t<string>" +
           Label() +
           "</string>\n"
           "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>x</string>\n\t</array>\n"
           "\t<key>RunAtLoad</key>\n\t<true/>\n</dict>\n</plist>\n";
}

// Lays out an application bundle at path: program, version, agent, launch
// template, clean-up script, certificates and the driver package.
inline void MakeBundle(const std::string& path, const std::string& version,
                       const std::string& driverVersion = "2.1.0") {
    // The file contents are short fixed texts, which tests compare literally after an
    // installation; changing one here means changing those expectations too.
    const std::string resources = path + "/Contents/Resources";
    WriteText(path + "/Contents/Info.plist", InfoPlist(version));
    WriteText(path + "/Contents/MacOS/KorvaneRoamingDisk_1.0", "#!/bin/sh\nexit 0\n");
    chmod((path + "/Contents/MacOS/KorvaneRoamingDisk_1.0").c_str(), 0755);
    // Uses exec so that the shell process itself becomes the sleep, leaving a single process if
    // the agent is ever run for real.
    WriteText(resources + "/KorvaneRoamingDiskMon_1.0", "#!/bin/sh\nexec sleep 30\n");
    chmod((resources + "/KorvaneRoamingDiskMon_1.0").c_str(), 0755);
    WriteText(resources + "/" + Label() + ".plist", LaunchTemplate());
    WriteText(resources + "/CleanupM40VantAll.scpt", "#!/bin/sh\n");
    WriteText(resources + "/ComodoCA.crt", "comodo certificate");
    WriteText(resources + "/RootCA.crt", "root certificate");
    // The package is a plain folder tree here, holding just the driver's property list with its
    // version.
    const std::string driver = resources +
                               "/KorvaneRoamingDiskDriver1.7.0.pkg/Payload/Library/Extensions/"
                               "KorvaneRoamingDiskDriver.kext/Contents/Info.plist";
    WriteText(driver,
              "<plist><dict><key>CFBundleShortVersionString</key><string>" + driverVersion +
                  "</string></dict></plist>");
}

// The whole world, installed for the life of the object.
class ShellWorld {
public:
    // The members are built before this body runs, so the home folder and the fakes exist when the
    // paths and pointers below are handed out.
    ShellWorld() {
        // The running copy sits in Downloads, away from Installed(), so by default an installation
        // really has something to copy.
        MakeBundle(Downloads() + "/KorvaneRoamingDisk_1.0.app", "1.7.5.4");
        fs::create_directories(Home() + "/Desktop");
        SetMainBundlePathForTesting(Downloads() + "/KorvaneRoamingDisk_1.0.app");
        SetRunningExecutablePathForTesting(Downloads() +
                                           "/KorvaneRoamingDisk_1.0.app/Contents/MacOS/"
                                           "KorvaneRoamingDisk_1.0");
        SetToolRunnerForTesting(&runner);
        SetProcessTableForTesting(&processes);
        SetPrompter(&prompter);
        SetOSVersionSourceForTesting(&version);
        // Keeps each path it is asked about and answers with signatureVerdict as it stands at that
        // moment, so a test can change the verdict between two calls.
        SetSignatureCheckForTesting([this](const std::wstring& path) {
            checked.push_back(path);
            return signatureVerdict;
        });
    }
    ~ShellWorld() {
        // The hooks go before the members they point to, which are destroyed only after this body.
        SetSignatureCheckForTesting(nullptr);
        SetOSVersionSourceForTesting(nullptr);
        SetPrompter(nullptr);
        SetProcessTableForTesting(nullptr);
        SetToolRunnerForTesting(nullptr);
        SetRunningExecutablePathForTesting("");
        SetMainBundlePathForTesting("");
    }
    // A copy would have its own fakes while the hooks still pointed to the first object's.
    ShellWorld(const ShellWorld&) = delete;
    ShellWorld& operator=(const ShellWorld&) = delete;

    std::string Home() const { return home.Path(); }
    std::string Downloads() const { return home.Path() + "/Downloads"; }
    std::string Data() const { return home.Path() + "/Library/Application Support/Roaming_Disk"; }
    std::string Installed() const { return Data() + "/KorvaneRoamingDisk_1.0.app"; }
    std::string LaunchList() const {
        return home.Path() + "/Library/LaunchAgents/" + Label() + ".plist";
    }
    std::string Agent() const {
        return Installed() + "/Contents/Resources/KorvaneRoamingDiskMon_1.0";
    }
    std::string DriverPlist() const {
        return home.Path() +
               "/SystemRoot/Library/Extensions/KorvaneRoamingDiskDriver.kext/Contents/Info.plist";
    }

    // Declared first and so destroyed last, after the fakes that were used with it.
    TempDir home{true};
    RecordingToolRunner runner;
    FakeProcessTable processes;
    ScriptedPrompter prompter;
    FixedVersionSource version;
    int signatureVerdict = 0;
    std::vector<std::wstring> checked;
};

inline mode_t ModeOf(const std::string& path) {
    // Zeroed, so a path that cannot be examined gives mode 0 and fails any comparison with real
    // permissions. The mask removes the file type: a folder with st_mode 040700 gives 0700. Links
    // are followed.
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

}  // namespace shelltest
