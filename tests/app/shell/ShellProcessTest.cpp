/*
 * Runs the built application or the harness as real child processes in a temporary home and judges
 * them by what they leave there: exit status, log, event and prompt files, modes and pid files.
 * AppProcess builds the environment and owns the child, WaitForLine polls a file until a process
 * has reached a known step, and LogTexts with IndexOf turns the log into messages whose order can
 * be compared. The installer test uses the built program itself; the others put the harness into a
 * bundle to control questions, window and firmware write. Agents are not children of the test, so
 * they are ended through their pid files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/settings.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/notify/NotificationBus.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/ToolRunner.h"
#include "tests/app/common/ShellFixture.h"

using namespace shelltest;

namespace {

extern "C" char** environ;

// The application (or the harness) as a process of its own, in a home folder
// of the test's choosing, on the test's display.
class AppProcess {
public:
    // The child gets the inherited environment without HOME and XDG_RUNTIME_DIR, then the test's
    // own values, then extraEnvironment. A failed spawn leaves m_pid at -1, which makes Wait
    // return -1 at once.
    AppProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& home, const std::vector<std::string>& extraEnvironment = {}) {
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env;
        for (char** item = environ; *item != nullptr; ++item) {
            const std::string entry(*item);
            // rfind at position 0 is a prefix test. The inherited entries must go, not just be
            // followed by new ones: getenv commonly returns the first match, and the child would
            // work in the real home.
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("HOME=" + home);
        // A runtime folder of the test's own: the agent's single-instance
        // lock and the notification bus live there, so an agent left by
        // another run cannot stand in for this test's one.
        const std::string runtime = home + "/run";
        // The result is ignored because a second process on the same home finds the folder already
        // there. Sharing it lets two copies reach the same bus socket.
        mkdir(runtime.c_str(), 0700);
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
        env.push_back("LSAN_OPTIONS=suppressions=" + std::string(RDSK_LSAN_SUPPRESSIONS));
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        // The pointers lead into the strings of args and env, so both vectors must be complete by
        // now; a later push_back could move the strings. posix_spawn needs a null pointer at the
        // end of each array.
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
    }
    // Kills and reaps a child that Wait has not collected, so a failed assertion leaves no process
    // behind. A home declared before the AppProcess outlives the child, as destructors run in
    // reverse order.
    ~AppProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Exit status, or -1 when it did not exit normally within the time.
    int Wait(int seconds = 60) {
        for (int i = 0; i < seconds * 20 && m_pid > 0; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // A reaped pid may be given to another process, so it is forgotten here and the
                // destructor cannot kill a stranger.
                m_pid = -1;
                // Death by a signal gives -1 as well, so a check for "not -1" accepts any exit
                // status but neither a crash nor a timeout.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    void Signal(int number) { kill(m_pid, number); }
    bool Running() { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reads the whole file again on each try, 20 times a second, since it may not exist yet or may
// still grow. The text may stand anywhere in a line, so "frame " matches whatever position
// follows.
bool WaitForLine(const std::string& path, const std::string& text, int seconds = 60) {
    for (int i = 0; i < seconds * 20; ++i) {
        for (const std::string& line : Lines(path))
            if (line.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The text of each log line (after the fixed columns).
std::vector<std::string> LogTexts(const std::string& path) {
    // A line of 98 characters or fewer gives an empty text instead of being left out, so texts[i]
    // still belongs to line i. A line of 120 characters gives its last 22.
    std::vector<std::string> texts;
    for (const std::string& line : Lines(path))
        texts.push_back(line.size() > 98 ? line.substr(98) : std::string());
    return texts;
}

// Only a whole text matches. An absent one gives size(), so "index of a is less than index of b"
// fails when a is missing, and a comparison with size() tests presence alone.
size_t IndexOf(const std::vector<std::string>& texts, const std::string& text) {
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text) return i;
    return texts.size();
}

const std::string kBuiltProgram =
    std::string(RDSK_BUILT_BUNDLE) + "/Contents/MacOS/KorvaneRoamingDisk_1.0";

// A home folder whose user has the current application and driver installed,
// with the harness in place of the installed program.
class InstalledHarness {
public:
    // The data folder must exist before the bundle is copied into it, and the harness then
    // replaces the program inside that copy, hence overwrite_existing. The property list makes the
    // driver count as installed, so start-up need not ask for it.
    InstalledHarness() {
        fs::create_directories(Data());
        fs::copy(RDSK_BUILT_BUNDLE, Installed(), fs::copy_options::recursive);
        fs::copy_file(RDSK_SHELL_HARNESS, Program(), fs::copy_options::overwrite_existing);
        WriteText(home.Path() +
                      "/SystemRoot/Library/Extensions/KorvaneRoamingDiskDriver.kext/Contents/Info.plist",
                  "<plist><dict><key>CFBundleShortVersionString</key><string>2.1.0</string>"
                  "</dict></plist>");
    }
    std::string Data() const { return home.Path() + "/Library/Application Support/Roaming_Disk"; }
    std::string Installed() const { return Data() + "/KorvaneRoamingDisk_1.0.app"; }
    std::string Program() const { return Installed() + "/Contents/MacOS/KorvaneRoamingDisk_1.0"; }
    std::string Log() const { return Data() + "/KorvaneRoamingDisk_1.0.log"; }
    std::string Events() const { return home.Path() + "/events"; }
    TempDir home;
};

}  // namespace

TEST(ShellProcessTest, FirstStartByTheInstallerInstallsAndWritesTheConfigurationAtExit) {
    TempDir home;
    AppProcess app(kBuiltProgram, {"--i"}, home.Path());
    EXPECT_NE(app.Wait(), -1);

    const std::string data = home.Path() + "/Library/Application Support/Roaming_Disk";
    const std::vector<std::string> texts = LogTexts(data + "/KorvaneRoamingDisk_1.0.log");
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Korvane Roaming Disk Software 1.0 1.7.5 16th Mar 2023");
    EXPECT_EQ(texts[1], "Running OS is MacOS 10.15 10.15");
    EXPECT_TRUE(std::regex_match(texts[2], std::regex("Logging start\\.\\.\\.\\.[1-9a-f][0-9a-f]{0,7}")))
        << texts[2];
    EXPECT_EQ(texts[3], "Configuration is not valid or empty. Config file was initialized");
    // The prefix "Logging start...." has 17 characters, so "Logging start....1a2b" gives the run
    // id "1a2b". The closing line of the same run must carry that id.
    const std::string runId = texts[2].substr(17);
    EXPECT_LT(IndexOf(texts, "Deployment is done successfully"),
              IndexOf(texts, "Close by selfextract operation " + runId));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "RDSK S/W end..."), 2);

    // Installed, configuration written, nothing started.
    EXPECT_TRUE(fs::exists(data + "/KorvaneRoamingDisk_1.0.app/Contents/Resources/KorvaneRoamingDiskMon_1.0"));
    EXPECT_EQ(ModeOf(data + "/KorvaneRoamingDisk_1.0.cfg"), 0600u);
    EXPECT_EQ(ModeOf(data + "/KorvaneRoamingDisk_1.0.log"), 0600u);
    EXPECT_EQ(ModeOf(data), 0700u);
    // The launch job is registered, but without a pid file it has not been started.
    EXPECT_TRUE(fs::exists(home.Path() + "/Library/LaunchAgents/" + Label() + ".plist"));
    EXPECT_FALSE(fs::exists(home.Path() + "/Library/LaunchJobs/" + Label() + ".pid"));

    // A second start reads the configuration it wrote (the driver is there,
    // so nothing is asked).
    WriteText(home.Path() +
                  "/SystemRoot/Library/Extensions/KorvaneRoamingDiskDriver.kext/Contents/Info.plist",
              "<plist><dict><key>CFBundleShortVersionString</key><string>2.1.0</string>"
              "</dict></plist>");
    AppProcess again(kBuiltProgram, {"--i"}, home.Path());
    EXPECT_NE(again.Wait(), -1);
    const std::vector<std::string> second = LogTexts(data + "/KorvaneRoamingDisk_1.0.log");
    // The log grows across starts and still holds the first start's message, so a count of 1 shows
    // that the second start added none.
    EXPECT_EQ(std::count(second.begin(), second.end(),
                         "Configuration is not valid or empty. Config file was initialized"),
              1);
    // Installed now: the second start started the agent through its launch job.
    pid_t agentPid = -1;
    std::ifstream(home.Path() + "/Library/LaunchJobs/" + Label() + ".pid") >> agentPid;
    ASSERT_GT(agentPid, 0);
    EXPECT_TRUE(GetProcessTable().IsRunning(agentPid));
    kill(agentPid, SIGTERM);

    // A configuration that no longer reads (one bit flipped) gives the
    // defaults, as at a first start, but the user's file is kept beside it
    // and the log says so at ERROR.
    const std::string cfg = data + "/KorvaneRoamingDisk_1.0.cfg";
    std::string damaged;
    {
        std::ifstream in(cfg, std::ios::binary);
        damaged.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(damaged.size(), 100u);
    // The size check above keeps index 100 in range. Only the lowest bit changes, so 0x41 would
    // become 0x40, and the length stays the same.
    damaged[100] ^= 0x01;
    WriteText(cfg, damaged);
    AppProcess third(kBuiltProgram, {"--i"}, home.Path());
    EXPECT_NE(third.Wait(), -1);
    pid_t thirdAgent = -1;
    std::ifstream(home.Path() + "/Library/LaunchJobs/" + Label() + ".pid") >> thirdAgent;
    // The file may still name the agent that was signalled above; only a new one is ended here.
    if (thirdAgent > 0 && thirdAgent != agentPid) kill(thirdAgent, SIGTERM);
    std::string kept;
    {
        std::ifstream in(cfg + ".unreadable", std::ios::binary);
        kept.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(kept, damaged);
    bool errorLine = false;
    {
        std::ifstream log(data + "/KorvaneRoamingDisk_1.0.log");
        // Whole lines are searched because LogTexts would cut off the columns before the message.
        // All three parts must stand in one line, so separate messages cannot satisfy the check
        // together.
        for (std::string line; std::getline(log, line);)
            errorLine = errorLine || (line.find(" ERROR ") != std::string::npos &&
                                      line.find("could not be read") != std::string::npos &&
                                      line.find(cfg + ".unreadable") != std::string::npos);
    }
    EXPECT_TRUE(errorLine);
}

TEST(ShellProcessTest, TerminationDuringAFirmwareWriteWaitsForIt) {
    InstalledHarness world;
    AppProcess app(world.Program(), {}, world.home.Path(), {"RDSK_HARNESS_FIRMWARE_MS=1500"});
    ASSERT_TRUE(WaitForLine(world.Events(), "firmware write started"));
    // Sent only once the event file shows that the write has begun; an earlier signal could end
    // the program with nothing to wait for.
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0);

    // The window is expected in the middle of the screen: 1920 by 1080 gives (1920 - 800) / 2 =
    // 560 and (1080 - 600) / 2 = 240, so the first event begins "frame 560,240 800x600".
    const int width = wxSystemSettings::GetMetric(wxSYS_SCREEN_X);
    const int height = wxSystemSettings::GetMetric(wxSYS_SCREEN_Y);
    // The whole list is compared, so both order and number count. The finished write comes before
    // "workers stopped" because the harness joins the writing thread in stopWorkers.
    EXPECT_EQ(Lines(world.Events()),
              (std::vector<std::string>{"frame " + std::to_string((width - 800) / 2) + "," +
                                            std::to_string((height - 600) / 2) +
                                            " 800x600 Korvane Roaming Disk Software 1.0",
                                        "firmware write started", "firmware write finished",
                                        "workers stopped"}));
    const std::vector<std::string> texts = LogTexts(world.Log());
    EXPECT_LT(IndexOf(texts, "Running on expected path's bin"), texts.size());
    EXPECT_LT(IndexOf(texts, "Shutdown is inprogress tool. Exit..."), IndexOf(texts, "RDSK S/W end..."));
    EXPECT_TRUE(fs::exists(world.Data() + "/KorvaneRoamingDisk_1.0.cfg"));
}

TEST(ShellProcessTest, ASecondRunningCopyEndsAndLeavesTheFirst) {
    InstalledHarness world;
    AppProcess first(world.Program(), {}, world.home.Path());
    ASSERT_TRUE(WaitForLine(world.Events(), "frame "));
    // Where the first copy's window listens (this harness has a plain frame,
    // so the test listens in its place).
    BusListener listener;
    std::string error;
    // Opened before the second copy starts, in the runtime folder that AppProcess gives to both
    // copies, or the second copy's message would find no listener.
    ASSERT_TRUE(listener.Open(BusApplicationSocket(world.home.Path() + "/run"), &error)) << error;
    AppProcess second(world.Program(), {}, world.home.Path());
    EXPECT_NE(second.Wait(), -1);
    EXPECT_TRUE(first.Running());
    // The second copy brought the first forward before it ended.
    pollfd ready{listener.Fd(), POLLIN, 0};
    // Starts at a value other than the expected one, so the comparison below cannot pass on the
    // initial value.
    BusMessage message = BusMessage::Connected;
    // Waiting at most 5000 ms makes a missing message fail the test before AcceptOne is called.
    ASSERT_GT(poll(&ready, 1, 5000), 0);
    ASSERT_TRUE(listener.AcceptOne(&message));
    EXPECT_EQ(message, BusMessage::Activate);
    EXPECT_LT(IndexOf(LogTexts(world.Log()), "Another copy of the application is running. Exit..."),
              LogTexts(world.Log()).size());
    // One window only; the second copy stopped nothing but its own start-up.
    const std::vector<std::string> events = Lines(world.Events());
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& line) { return line.rfind("frame ", 0) == 0; }),
              1);
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
}

// Follows the way from a downloaded bundle to a clean quit through three processes: the downloaded
// copy, the installed copy and the agent. The test is the parent of the first alone, so it finds
// the others through pid files and the process table.
TEST(ShellProcessTest, MainRoadInstallsStartsTheAgentOpensTheWindowAndShutsDown) {
    // An agent that already runs on this machine (another build's) would be
    // taken for ours, and ours would not be started.
    for (const ProcessEntry& entry : GetProcessTable().List())
        if (entry.executablePath.find("KorvaneRoamingDiskMon_1.0") != std::string::npos)
            GTEST_SKIP() << "an agent runs already: " << entry.executablePath;
    TempDir home;
    const std::string downloaded = home.Path() + "/Downloads/KorvaneRoamingDisk_1.0.app";
    fs::create_directories(home.Path() + "/Downloads");
    fs::copy(RDSK_BUILT_BUNDLE, downloaded, fs::copy_options::recursive);
    fs::copy_file(RDSK_SHELL_HARNESS, downloaded + "/Contents/MacOS/KorvaneRoamingDisk_1.0",
                  fs::copy_options::overwrite_existing);
    // Signing comes after the harness has been copied in, since a program replaced later would no
    // longer match the signature.
    ASSERT_EQ(RunTool({RDSK_CODESIGN_TOOL_PATH, "--sign", RDSK_CODESIGN_CHAIN, downloaded}), 0);

    // The downloaded copy asks, installs, starts the agent and the installed
    // copy, and ends.
    AppProcess downloadedCopy(downloaded + "/Contents/MacOS/KorvaneRoamingDisk_1.0", {}, home.Path());
    EXPECT_NE(downloadedCopy.Wait(), -1);

    // The installed copy asks for the driver, installs it and opens its window.
    ASSERT_TRUE(WaitForLine(home.Path() + "/events", "frame "));
    const std::string data = home.Path() + "/Library/Application Support/Roaming_Disk";
    pid_t installedPid = -1;
    std::ifstream(home.Path() + "/pid") >> installedPid;
    ASSERT_GT(installedPid, 0);
    std::string installedProgram;
    // The path shows that the window belongs to the installed copy and not to the downloaded one.
    // If the process is gone, the string stays empty and the check fails.
    for (const ProcessEntry& entry : GetProcessTable().List())
        if (entry.pid == installedPid) installedProgram = entry.executablePath;
    EXPECT_EQ(installedProgram, data + "/KorvaneRoamingDisk_1.0.app/Contents/MacOS/KorvaneRoamingDisk_1.0");

    pid_t agentPid = -1;
    std::ifstream(home.Path() + "/Library/LaunchJobs/" + Label() + ".pid") >> agentPid;
    ASSERT_GT(agentPid, 0) << ReadText(data + "/KorvaneRoamingDisk_1.0.log");
    EXPECT_TRUE(GetProcessTable().IsRunning(agentPid));
    std::string agentProgram;
    for (const ProcessEntry& entry : GetProcessTable().List())
        if (entry.pid == agentPid) agentProgram = entry.executablePath;
    EXPECT_EQ(agentProgram, data + "/KorvaneRoamingDisk_1.0.app/Contents/Resources/KorvaneRoamingDiskMon_1.0");

    // Both copies append to one file in the shared home, so the downloaded copy's question comes
    // first and the installed copy's second. With no scripted answers the harness says yes to
    // both.
    EXPECT_EQ(Lines(home.Path() + "/prompts"),
              (std::vector<std::string>{
                  "No Korvane Roaming Disk Software was found on this system. Do you want to "
                  "install the software?",
                  "Korvane Roaming Disk drivers are mandatory in order to use Korvane Roaming Disk "
                  "Software. Do you want to install the drivers?"}));
    EXPECT_TRUE(fs::exists(home.Path() +
                           "/SystemRoot/Library/Extensions/KorvaneRoamingDiskDriver.kext/Contents/Info.plist"));

    // The system asks it to quit: it closes its window and ends cleanly.
    kill(installedPid, SIGTERM);
    // waitpid works only on the test's own children, so the process table is polled instead: 600
    // times 50 ms, about 30 seconds.
    for (int i = 0; i < 600 && GetProcessTable().IsRunning(installedPid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(GetProcessTable().IsRunning(installedPid));
    const std::vector<std::string> texts = LogTexts(data + "/KorvaneRoamingDisk_1.0.log");
    EXPECT_LT(IndexOf(texts, "Success to install driver"), IndexOf(texts, "Running on expected path's bin"));
    EXPECT_LT(IndexOf(texts, "Shutdown is inprogress tool. Exit..."), texts.size());
    EXPECT_EQ(texts.back(), "RDSK S/W end...");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Digital Sign Verify fail - mon : " +
                                                     data + "/KorvaneRoamingDisk_1.0.app/Contents/"
                                                            "Resources/KorvaneRoamingDiskMon_1.0"),
              0);

    // The agent stays under its launch job until the job is unloaded.
    EXPECT_TRUE(GetProcessTable().IsRunning(agentPid));
    kill(agentPid, SIGTERM);
}
