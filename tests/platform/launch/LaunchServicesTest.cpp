/*
 * Runs the launchctl and open commands through RunTool and checks what they leave behind:
 * processes, job files, installed payloads and failure reports. The fixture writes a job list
 * whose program is a small shell script, and each run of that script adds a line to a file, so
 * starts can be counted from outside. Programs start on their own time, so tests poll for their
 * effects before reading a pid or a count. A job must be loaded before it can be started by its
 * label, and unloading ends both the process and the label.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/bundle/PropertyList.h"
#include "platform/launch/LaunchServices.h"
#include "platform/paths/StandardFolders.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/ToolRunner.h"
#include "tests/common/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string Script(const std::string& path, const std::string& body) {
    fs::create_directories(fs::path(path).parent_path());
    // The unnamed stream is destroyed at the end of this statement, so the script is written and
    // closed before it is made executable or run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

bool WaitFor(const std::function<bool()>& condition) {
    // Up to 500 tries 10 ms apart, about 5 seconds in all; a condition that already holds returns
    // without a sleep.
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        usleep(10000);
    }
    return false;
}

pid_t RecordedPid(const std::string& label) {
    std::ifstream in(LaunchJobsFolder() + "/" + label + ".pid");
    // Stays -1 when the file is missing or empty, and text that is no number gives 0, so callers
    // test for a value above 0.
    pid_t pid = -1;
    in >> pid;
    return pid;
}

// A home folder with a stub agent that counts its starts and a job list for it.
class LaunchServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The space in the folder name checks that the program path is passed on whole. With exec,
        // sleep takes over the shell's process, so the recorded pid is that of the long-running
        // program and stopping it leaves no child behind.
        m_agent = Script(m_home.File("agent dir/agent"),
                         "echo start >> \"$(dirname \"$0\")/starts\"\nexec sleep 30");
        auto list = PropertyList::CreateEmpty();
        list->SetString("Label", "org.example.agent");
        list->SetStringArray("ProgramArguments", {m_agent});
        ASSERT_TRUE(list->WriteFileAtomically(m_home.File("job.plist")));
    }
    // Runs after a failed test as well, so the agent does not sleep on. The result is ignored
    // because the test may have unloaded the job already.
    void TearDown() override { RunTool({"/bin/launchctl", "unload", m_home.File("job.plist")}); }

    int Starts() const {
        // Before the first start there is no such file; the loop then reads nothing and the count
        // is 0.
        std::ifstream in(m_home.File("agent dir/starts"));
        int count = 0;
        std::string line;
        while (std::getline(in, line)) ++count;
        return count;
    }

    TempDir m_home{true};
    std::string m_agent;
};

}  // namespace

TEST_F(LaunchServicesTest, LoadStartsTheAgentOnceAndUnloadStopsIt) {
    ASSERT_EQ(RunTool({"/bin/launchctl", "load", m_home.File("job.plist")}), 0);
    ASSERT_TRUE(WaitFor([this] { return Starts() == 1; }));
    const pid_t pid = RecordedPid("org.example.agent");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(GetProcessTable().IsRunning(pid));

    // Starting a running job starts nothing more.
    EXPECT_EQ(RunTool({"/bin/launchctl", "start", "org.example.agent"}), 0);
    // An unchanged pid shows that the running process was kept and not replaced.
    EXPECT_EQ(RecordedPid("org.example.agent"), pid);

    EXPECT_EQ(RunTool({"/bin/launchctl", "unload", m_home.File("job.plist")}), 0);
    EXPECT_TRUE(WaitFor([pid] { return !GetProcessTable().IsRunning(pid); }));
    EXPECT_FALSE(fs::exists(LaunchJobsFolder() + "/org.example.agent.job"));
    // With the job file gone the label is unknown, so start must fail and the count below stays at
    // 1.
    EXPECT_NE(RunTool({"/bin/launchctl", "start", "org.example.agent"}), 0);
    EXPECT_EQ(Starts(), 1);
}

TEST_F(LaunchServicesTest, BadRequestsFailWithoutStartingAnything) {
    // It has a label but no ProgramArguments, so there is nothing to run.
    m_home.Write("bad.plist", "<plist><dict><key>Label</key><string>x</string></dict></plist>");
    EXPECT_NE(RunTool({"/bin/launchctl", "load", m_home.File("bad.plist")}), 0);
    EXPECT_NE(RunTool({"/bin/launchctl", "load", m_home.File("missing.plist")}), 0);
    // Labels become file names in the jobs folder, as RecordedPid shows, so one that climbs out of
    // it must be refused.
    EXPECT_NE(RunTool({"/bin/launchctl", "start", "../../etc"}), 0);
    EXPECT_NE(RunTool({"/bin/launchctl", "remove", m_home.File("job.plist")}), 0);
    EXPECT_NE(RunTool({"/bin/launchctl"}), 0);
    EXPECT_EQ(Starts(), 0);
}

TEST_F(LaunchServicesTest, OpenStartsABundleInstallsAPackageAndFailsCleanly) {
    // A bundle: its program runs on its own.
    Script(m_home.File("A.app/Contents/MacOS/A"), "echo opened > \"$HOME/opened\"");
    // Without -W the command need not wait for the program, hence the polling for its file.
    EXPECT_EQ(RunTool({"/usr/bin/open", m_home.File("A.app")}), 0);
    EXPECT_TRUE(WaitFor([this] { return m_home.Exists("opened"); }));

    // A package: its payload lands below the system root.
    const std::string payload = "Payload/Library/Extensions/D.kext/Contents/Info.plist";
    fs::create_directories(fs::path(m_home.File("D.pkg/" + payload)).parent_path());
    m_home.Write("D.pkg/" + payload, "<plist/>");
    // With -W the installation is over when the command returns, so the next line checks without
    // polling.
    EXPECT_EQ(RunTool({"/usr/bin/open", "-W", m_home.File("D.pkg")}), 0);
    EXPECT_TRUE(fs::exists(SystemRootFolder() + "/Library/Extensions/D.kext/Contents/Info.plist"));

    std::vector<std::string> failures;
    SetLaunchFailureReporter([&failures](const std::string& line) { failures.push_back(line); });
    // A package folder with no payload inside.
    fs::create_directories(m_home.File("Empty.pkg"));
    EXPECT_NE(RunTool({"/usr/bin/open", "-W", m_home.File("Empty.pkg")}), 0);
    EXPECT_NE(RunTool({"/usr/bin/open", m_home.File("missing.txt")}), 0);
    EXPECT_NE(RunTool({"/usr/bin/open", m_home.File("B.app")}), 0);
    EXPECT_NE(RunTool({"/usr/bin/open"}), 0);
    // The reporter refers to the local vector, so it is removed before that goes out of scope.
    SetLaunchFailureReporter(nullptr);
    EXPECT_TRUE(std::any_of(failures.begin(), failures.end(), [](const std::string& line) {
        return line.find("does not exist") != std::string::npos;
    }));
}
