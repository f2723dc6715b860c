#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/process/ProcessTable.h"
#include "platform/process/ToolRunner.h"
#include "support/clock/Sleeper.h"
#include "tests/common/TempDir.h"

namespace {

std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.File(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

// Waits (really: the program runs on its own) until a file appears.
bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace

TEST(ToolRunnerTest, ArgumentsReachTheToolAsGivenAndItsStatusComesBack) {
    TempDir dir;
    const std::string tool =
        Script(dir, "tool", "printf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"\nexit $1");
    EXPECT_EQ(RunTool({tool, "7", "a b", "$(touch x)", ";rm -rf /"}), 7);
    EXPECT_EQ(dir.Read("args"), "7|a b|$(touch x)|;rm -rf /|");
    EXPECT_EQ(RunTool({dir.File("missing")}), -1);
    EXPECT_EQ(RunTool({Script(dir, "dies", "kill -9 $$")}), -1);
    EXPECT_EQ(RunTool({}), -1);
}

TEST(ToolRunnerTest, DetachedProgramRunsOnItsOwnAndAFailedStartIsReported) {
    TempDir dir;
    const std::string program =
        Script(dir, "agent", "echo $$ > \"$(dirname \"$0\")/pid.tmp\"; mv \"$(dirname \"$0\")/pid.tmp\" "
                             "\"$(dirname \"$0\")/pid\"; exec sleep 30");
    const pid_t pid = SpawnDetached({program});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForFile(dir.File("pid")));
    EXPECT_EQ(std::stoi(dir.Read("pid")), pid);
    EXPECT_TRUE(GetProcessTable().IsRunning(pid));
    // It is not our child, and it is in the process table under its program
    // once the script has replaced itself with it (the pid file comes first).
    EXPECT_NE(getpgid(pid), getpgid(0));
    bool listed = false;
    for (int i = 0; i < 500 && !listed; ++i) {
        for (const ProcessEntry& entry : GetProcessTable().List())
            if (entry.pid == pid) listed = entry.executablePath.find("sleep") != std::string::npos;
        if (!listed) usleep(10000);
    }
    EXPECT_TRUE(listed);
    EXPECT_TRUE(GetProcessTable().Signal(pid, SIGTERM));
    for (int i = 0; i < 500 && GetProcessTable().IsRunning(pid); ++i) usleep(10000);
    EXPECT_FALSE(GetProcessTable().IsRunning(pid));

    EXPECT_EQ(SpawnDetached({dir.File("missing")}), -1);
    EXPECT_EQ(SpawnDetached({dir.File("args")}), -1);  // not executable
}

TEST(ProcessTableTest, ListsThisProcessUnderItsExecutable) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    bool found = false;
    for (const ProcessEntry& entry : GetProcessTable().List())
        if (entry.pid == getpid()) found = entry.executablePath == self;
    EXPECT_TRUE(found);
    EXPECT_EQ(GetProcessTable().CurrentPid(), getpid());
    EXPECT_FALSE(GetProcessTable().IsRunning(0));
    EXPECT_FALSE(GetProcessTable().Signal(-1, 0));
}

// A thread that writes to pipes holds SIGPIPE back, and a program inherits
// its spawner's signal mask: every road that starts a program hands it a
// clean one, and SIGPIPE at its default action.
TEST(ToolRunnerTest, ProgramsStartWithNoSignalHeldBackWhateverTheSpawningThreadHolds) {
    TempDir dir;
    // Exits 0, and writes "clean" to the file it is given, only when its shell
    // starts with no signal blocked and SIGPIPE not ignored.
    const std::string check = Script(
        dir, "check",
        "blocked=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status)\n"
        "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
        "[ $((0x$blocked)) -eq 0 ] && [ $((0x$ignored & 0x1000)) -eq 0 ] || exit 1\n"
        "[ -z \"$1\" ] || echo clean > \"$1\"");
    int waited = -2;
    int run = -2;
    pid_t detached = -2;
    std::thread spawner([&] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        waited = SpawnAndWait({check});
        run = RunTool({check});
        detached = SpawnDetached({check, dir.File("detached")});
    });
    spawner.join();
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(run, 0);
    ASSERT_GT(detached, 0);
    ASSERT_TRUE(WaitForFile(dir.File("detached")));
    EXPECT_EQ(dir.Read("detached"), "clean\n");
}
