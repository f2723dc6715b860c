#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/notify/NotificationBus.h"
#include "platform/process/ToolRunner.h"
#include "settings/BuildSettings.h"
#include "tests/common/TempDir.h"

namespace {

// Runs the agent with its own home and runtime folder.
class AgentProgramTest : public ::testing::Test {
protected:
    AgentProgramTest() {
        mkdir(runtime.c_str(), 0700);
        mkdir((runtime + "/rdsk_simulator").c_str(), 0700);
        std::ofstream(feed).flush();
        chmod(feed.c_str(), 0600);
    }
    ~AgentProgramTest() override {
        for (pid_t pid : started) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // Starts a program with the test's home and runtime folder, its output
    // appended to `log`.
    pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
        const std::string home = "HOME=" + homeFolder;
        const std::string xdg = "XDG_RUNTIME_DIR=" + runtime;
        char* envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>(xdg.c_str()),
                        const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const int flags = O_WRONLY | O_CREAT | O_APPEND;
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), flags, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
        posix_spawn_file_actions_destroy(&actions);
        return failed == 0 ? pid : -1;
    }
    pid_t Start() { return Spawn({RDSK_AGENT_PATH}, agentLog); }
    // Whether the agent's output shows `text` within ~10 s.
    bool AgentLogShows(const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (dir.Read("agent.log").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Waits up to ~10 s for the child's end; its exit status, or -1000.
    int WaitExit(pid_t pid) {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1000;
    }
    void Append(const char* event) {
        std::ofstream(feed, std::ios::app)
            << "{\"event\":\"" << event << "\",\"vendorId\":" << BuildSettings::kUsbVendorId
            << ",\"productId\":" << BuildSettings::kProductIdTable[7]
            << ",\"mediaSize\":1048576,\"readOnly\":true,\"deviceKey\":\"sarea\"}\n";
    }
    // The next message the agent sends to the application, within ~10 s.
    bool Receive(BusListener& listener, BusMessage* message) {
        for (int i = 0; i < 100; ++i) {
            pollfd ready{listener.Fd(), POLLIN, 0};
            if (poll(&ready, 1, 100) > 0 && listener.AcceptOne(message)) return true;
        }
        return false;
    }

    // A stub in place of the installed application, signed with the
    // development tool: when started, it leaves a mark in the home folder,
    // then notes the signals it was started with blocked.
    std::string InstallStubApplication() {
        const std::string program = homeFolder +
                                    "/Library/Application Support/Roaming_Disk/"
                                    "KorvaneRoamingDisk_1.0.app/Contents/MacOS/KorvaneRoamingDisk_1.0";
        std::filesystem::create_directories(std::filesystem::path(program).parent_path());
        std::ofstream(program)
            << "#!/bin/sh\n"
               "echo started >> \"$HOME/stub-started\"\n"
               "exec grep '^SigBlk:' /proc/self/status > \"$HOME/stub-signals\"\n";
        chmod(program.c_str(), 0755);
        EXPECT_EQ(RunTool({RDSK_CODESIGN_TOOL_PATH, "--sign", RDSK_CODESIGN_CHAIN, program}), 0);
        return program;
    }
    // Starts the agent and, once it watches the feed, announces a drive
    // showing its S-Area.
    void StartAndAnnounceAnSAreaDrive() {
        const pid_t agent = Start();
        ASSERT_GT(agent, 0);
        started.push_back(agent);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        Append("arrival");
    }
    // Whether the stub ran within ~10 s.
    bool StubStarted() {
        for (int i = 0; i < 100; ++i) {
            if (std::filesystem::exists(homeFolder + "/stub-started")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    TempDir dir;
    std::string homeFolder = dir.Path();
    std::string runtime = dir.File("run");
    std::string feed = runtime + "/rdsk_simulator/events";
    std::string agentLog = dir.File("agent.log");
    std::vector<pid_t> started;
};

TEST_F(AgentProgramTest, SecondAgentExitsAndTermStopsTheFirst) {
    const pid_t first = Start();
    ASSERT_GT(first, 0);
    // The first holds its lock once it listens for drives; give it that moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const pid_t second = Start();
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitExit(second), 255);
    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0);
}

TEST_F(AgentProgramTest, EmulatedDriveReachesTheRunningApplication) {
    BusListener listener;
    std::string error;
    ASSERT_TRUE(listener.Open(BusApplicationSocket(runtime), &error)) << error;
    Append("arrival");  // before the agent: not reported
    const pid_t agent = Start();
    ASSERT_GT(agent, 0);
    started.push_back(agent);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    pollfd pending{listener.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 0), 0) << "a drive attached before the agent was reported";

    Append("arrival");
    BusMessage message;
    ASSERT_TRUE(Receive(listener, &message));
    EXPECT_EQ(message, BusMessage::Activate);
    ASSERT_TRUE(Receive(listener, &message));
    EXPECT_EQ(message, BusMessage::Connected);

    Append("removal");
    ASSERT_TRUE(Receive(listener, &message));
    EXPECT_EQ(message, BusMessage::Activate);
    ASSERT_TRUE(Receive(listener, &message));
    EXPECT_EQ(message, BusMessage::Removed);
}

TEST_F(AgentProgramTest, AnSAreaDriveStartsTheSignedApplicationWhenItDoesNotRun) {
    InstallStubApplication();
    ASSERT_NO_FATAL_FAILURE(StartAndAnnounceAnSAreaDrive());
    ASSERT_TRUE(StubStarted());
    EXPECT_TRUE(AgentLogShows("[INFO] ExecuteRDSKApplication\n")) << dir.Read("agent.log");
    // The agent's own blocked stop signals are not handed down: the
    // application ends on SIGTERM.
    std::string blocked;
    for (int i = 0; i < 100 && (blocked.empty() || blocked.back() != '\n'); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        blocked = dir.Read("stub-signals");
    }
    EXPECT_EQ(blocked, "SigBlk:\t0000000000000000\n");
}

// The agent runs without a language setting (the C locale), yet a home
// folder named in UTF-8 must name the same application it verifies and starts.
TEST_F(AgentProgramTest, AHomeFolderWithNonAsciiCharactersStartsTheApplication) {
    homeFolder = dir.File("J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac");
    ASSERT_EQ(mkdir(homeFolder.c_str(), 0700), 0);
    InstallStubApplication();
    ASSERT_NO_FATAL_FAILURE(StartAndAnnounceAnSAreaDrive());
    EXPECT_TRUE(StubStarted()) << dir.Read("agent.log");
}

TEST_F(AgentProgramTest, AnApplicationChangedAfterItsSigningIsNotStarted) {
    const std::string program = InstallStubApplication();
    std::ofstream(program, std::ios::app) << "# changed\n";
    ASSERT_NO_FATAL_FAILURE(StartAndAnnounceAnSAreaDrive());
    EXPECT_FALSE(StubStarted());
    EXPECT_EQ(dir.Read("agent.log").find("ExecuteRDSKApplication"), std::string::npos);
}

// The agent fed by the simulator program itself, both in the test's runtime
// folder: drives unplugged and plugged on the simulator's control socket
// reach the listening application through the agent.
class AgentWithSimulatorTest : public AgentProgramTest {
protected:
    AgentWithSimulatorTest() {
        // The simulator makes its folder and feed itself.
        unlink(feed.c_str());
        rmdir((runtime + "/rdsk_simulator").c_str());
        // An S-Area drive, and one of the maker's drives the agent does not act on.
        dir.Write("farm.json",
                  "{\"drives\":["
                  "{\"name\":\"sarea\",\"model\":\"Korvane Roaming Disk M30\",\"bridge\":\"nvme\","
                  "\"productEntry\":7,\"capacityBytes\":1048576,\"readOnly\":true},"
                  "{\"name\":\"other\",\"model\":\"Korvane Roaming Disk M10\",\"bridge\":\"sata\","
                  "\"productEntry\":0}]}");
    }
    // Serves the farm on fifos and a semaphore of the test's own, with the
    // control socket and event feed in their default place.
    bool StartSimulator() {
        const std::string semaphore = "/rdsk_agenttest_" + std::to_string(getpid());
        const pid_t pid = Spawn({RDSK_SIMULATOR_PATH, "--farm", dir.File("farm.json"),
                                 "--server-fifo", dir.File("s2c"), "--client-fifo",
                                 dir.File("c2s"), "--semaphore", semaphore},
                                simulatorLog);
        if (pid <= 0) return false;
        started.push_back(pid);
        // Ready once its control socket answers: every drive's arrival is in
        // the feed by then.
        for (int i = 0; i < 300; ++i) {
            if (Send("list") == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // `rdsk_simulator --send <command>`: its exit status.
    int Send(const std::string& command) {
        std::vector<std::string> args = {RDSK_SIMULATOR_PATH, "--send"};
        std::istringstream words(command);
        for (std::string word; words >> word;) args.push_back(word);
        const pid_t pid = Spawn(args, simulatorLog);
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string simulatorLog = dir.File("simulator.log");
};

TEST_F(AgentWithSimulatorTest, UnpluggingAndPluggingAnEmulatedDriveReachTheApplication) {
    BusListener listener;
    std::string error;
    ASSERT_TRUE(listener.Open(BusApplicationSocket(runtime), &error)) << error;
    ASSERT_TRUE(StartSimulator()) << dir.Read("simulator.log");
    struct stat info {};
    ASSERT_EQ(lstat(feed.c_str(), &info), 0) << "the simulator's feed is not where the agent looks";

    const pid_t agent = Start();
    ASSERT_GT(agent, 0);
    started.insert(started.begin(), agent);  // ended before the simulator
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));

    // A drive the agent does not act on comes and goes unnoticed.
    ASSERT_EQ(Send("unplug other"), 0) << dir.Read("simulator.log");
    ASSERT_EQ(Send("plug other"), 0) << dir.Read("simulator.log");

    BusMessage message;
    ASSERT_EQ(Send("unplug sarea"), 0) << dir.Read("simulator.log");
    ASSERT_TRUE(Receive(listener, &message)) << dir.Read("agent.log");
    EXPECT_EQ(message, BusMessage::Activate);
    ASSERT_TRUE(Receive(listener, &message));
    EXPECT_EQ(message, BusMessage::Removed);

    ASSERT_EQ(Send("plug sarea"), 0) << dir.Read("simulator.log");
    ASSERT_TRUE(Receive(listener, &message)) << dir.Read("agent.log");
    EXPECT_EQ(message, BusMessage::Activate);
    ASSERT_TRUE(Receive(listener, &message));
    EXPECT_EQ(message, BusMessage::Connected);

    // Nothing else came: not the drives present at the agent's start, not
    // the other drive, and the agent found nothing to refuse.
    pollfd pending{listener.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 1200), 0) << "an unexpected message";
    EXPECT_EQ(dir.Read("agent.log").find("[ERROR] "), std::string::npos) << dir.Read("agent.log");
}

}  // namespace
