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
    }
    ~AgentProgramTest() override {
        for (pid_t pid : started) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t Start() {
        const std::string home = "HOME=" + dir.Path();
        const std::string xdg = "XDG_RUNTIME_DIR=" + runtime;
        char* envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>(xdg.c_str()),
                        const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        char* argv[] = {const_cast<char*>(RDSK_AGENT_PATH), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, RDSK_AGENT_PATH, nullptr, nullptr, argv, envp) != 0) return -1;
        return pid;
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
    // development tool: when started, it leaves a mark in the home folder.
    std::string InstallStubApplication() {
        const std::string program = dir.Path() +
                                    "/Library/Application Support/Roaming_Disk/"
                                    "KorvaneRoamingDisk_1.0.app/Contents/MacOS/KorvaneRoamingDisk_1.0";
        std::filesystem::create_directories(std::filesystem::path(program).parent_path());
        std::ofstream(program) << "#!/bin/sh\necho started >> \"$HOME/stub-started\"\n";
        chmod(program.c_str(), 0755);
        EXPECT_EQ(RunTool({RDSK_CODESIGN_TOOL_PATH, "--sign", RDSK_CODESIGN_CHAIN, program}), 0);
        return program;
    }
    // Whether the stub ran within ~10 s.
    bool StubStarted() {
        for (int i = 0; i < 100; ++i) {
            if (std::filesystem::exists(dir.Path() + "/stub-started")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    TempDir dir;
    std::string runtime = dir.File("run");
    std::string feed = runtime + "/rdsk_simulator/events";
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
    const pid_t agent = Start();
    ASSERT_GT(agent, 0);
    started.push_back(agent);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    Append("arrival");
    EXPECT_TRUE(StubStarted());
}

TEST_F(AgentProgramTest, AnApplicationChangedAfterItsSigningIsNotStarted) {
    const std::string program = InstallStubApplication();
    std::ofstream(program, std::ios::app) << "# changed\n";
    const pid_t agent = Start();
    ASSERT_GT(agent, 0);
    started.push_back(agent);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    Append("arrival");
    EXPECT_FALSE(StubStarted());
}

}  // namespace
