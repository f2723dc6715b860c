/*
 * Exercises the application object from start-up to shut-down over a simulated shell world: thread
 * bookkeeping, the installation lock, the choice of language, the main window and the order in
 * which Deinit lets things go. The fixture gives a case its own world and application object, but
 * configuration, hooks, command layer and environment belong to the process, so cases have to put
 * them back. Lock cases start this same program a second time with its helper switch, because a
 * lock between processes needs a real second process. Several cases compare the captured log as a
 * whole list, which makes the text and order of the lines part of the check.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/intl.h>
#include <wx/utils.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include "app/shell/RDSKApp.h"
#include "command/manager/BLManager.h"
#include "gui/toolkit/RDSKGuiLocations.h"
#include "gui/toolkit/RDSKThread_WX.h"
#include "support/config/ConfigManager.h"
#include "tests/command/CommandTestSupport.h"
#include "tests/app/common/ShellFixture.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"
#include "tests/common/TempDir.h"

using namespace shelltest;

namespace {

// Addresses differ from run to run, so expected log lines are put together with the stream's own
// pointer format, which the registry's lines have to match.
std::string Address(const void* pointer) {
    std::ostringstream text;
    text << pointer;
    return text.str();
}

std::vector<std::string> TextsOf(const CapturingLogger& logger) {
    std::vector<std::string> texts;
    for (const auto& line : logger.Lines()) texts.push_back(line.text);
    return texts;
}

// Compares whole lines; a text that is just part of a longer line does not count.
bool Logged(const CapturingLogger& logger, const std::string& text) {
    for (const auto& line : logger.Lines())
        if (line.text == text) return true;
    return false;
}

// A second real process that holds a named lock in the current home folder
// until it is released.
class LockHolder {
public:
    // Opens a pipe in each direction, forks, and has the child replace itself with this test
    // program in its lock mode. The constructor then blocks until the helper has written "held",
    // so the lock is surely taken when a case goes on. If a pipe, the fork or the helper fails,
    // held stays false, which is why cases assert it first.
    explicit LockHolder(const wxString& name) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            // The child must give up its own copy of the writing end. If it kept it, its standard
            // input would never reach the end, and Release would wait for it forever.
            close(toChild[1]);
            close(fromChild[0]);
            char self[4096];
            // readlink adds no terminator, so one byte is kept free for it. On failure the path
            // becomes empty, execl fails and the child leaves with 127.
            const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
            self[length > 0 ? length : 0] = '\0';
            execl(self, self, "--hold-lock", static_cast<const char*>(name.utf8_str()),
                  static_cast<char*>(nullptr));
            // Reached when execl fails. Without it the forked child would carry on as a second
            // test runner; _exit also skips the exit handlers and buffered output copied from the
            // parent.
            _exit(127);
        }
        close(toChild[0]);
        // With this copy closed, the read below returns 0 when the helper dies without a word,
        // instead of blocking.
        close(fromChild[1]);
        m_release = toChild[1];
        // Four letters and a terminator: the line feed that the helper sends after "held" is not
        // read.
        char said[5] = {};
        held = read(fromChild[0], said, 4) == 4 && std::string(said) == "held";
        close(fromChild[0]);
    }
    ~LockHolder() { Release(); }
    // Closing the pipe ends the helper's read loop, and waiting for its exit makes sure the lock
    // is free on return. The other way round, waitpid would block on a helper that is itself
    // waiting for the pipe. Both fields go back to -1, so the destructor does nothing after an
    // explicit call.
    void Release() {
        if (m_release >= 0) close(m_release);
        m_release = -1;
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    bool held = false;

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

// The test program lies outside any bundle: the build's bundle, with its
// catalogs, is the one it finds.
void UseBuiltBundle() {
    SetMainBundlePathForTesting("");
    SetRunningExecutablePathForTesting("");
}

// The configuration's path is set by its first load in a process, and the
// cases of a suite run in one process: they keep it in one folder that
// outlives each case's world.
std::string ConfigBase() {
    static const TempDir folder;
    return folder.Path() + "/KorvaneRoamingDisk_1.0";
}

// The application object over a shell world, with its hooks reset afterwards.
class RDSKAppTest : public ::testing::Test {
protected:
    void TearDown() override {
        m_app.Deinit();
        RDSKApp::GetHooks() = RDSKApp::Hooks();
        // The configuration object is shared by the whole process. Without these two lines a log
        // level or simulator mode set by one case would still hold in the next.
        ConfigManager::GetInstance().SetConfigValue(CFG_LOG_LEVEL, "3");
        ConfigManager::GetInstance().SetConfigValue(CFG_SIMULATOR_MODE, "0");
    }
    // Provides a current application and a current driver, so start-up finds nothing to install or
    // upgrade and has no question to ask.
    void InstallCurrentCopy() {
        MakeBundle(m_world.Installed(), "1.7.5.4");
        WriteText(m_world.DriverPlist(),
                  "<plist><dict><key>CFBundleShortVersionString</key><string>2.1.0</string>"
                  "</dict></plist>");
    }
    // Members are destroyed in reverse order: the world is declared first so that it is still
    // there while the application object goes.
    ShellWorld m_world;
    RDSKApp m_app;
};

}  // namespace

TEST_F(RDSKAppTest, LogLevelComesFromKeyThreeOrIsInfo) {
    // 1 to 5 are taken as they are. The neighbours 0 and 6, an empty value and a text that is no
    // number all give 3.
    const std::pair<const char*, int> cases[] = {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5},
                                                 {"0", 3}, {"6", 3}, {"", 3},  {"x", 3}};
    for (const auto& c : cases) {
        ConfigManager::GetInstance().SetConfigValue(CFG_LOG_LEVEL, c.first);
        EXPECT_EQ(m_app.GetLogLevelFromConfig(), c.second) << c.first;
    }
}

TEST_F(RDSKAppTest, TrackedThreadsAreCountedAndAnUnknownOneChangesNothing) {
    ScopedCapturingLogger logger;
    int a, b, c, stranger;
    m_app.ThreadStart(&a, "Entry");  // before the registry exists: nothing
    EXPECT_EQ(m_app.GetRunningThreadCount(), 0u);
    m_app.CreateThreadRegistry();
    // Drops what was logged so far, so that the expected list can begin with the first added
    // thread.
    logger->Clear();
    m_app.ThreadStart(&a, "Entry");
    m_app.ThreadStart(&b, "Entry");
    m_app.ThreadStart(&c, "Entry");
    EXPECT_EQ(m_app.GetRunningThreadCount(), 3u);
    m_app.ThreadExit(&b, "~RDSKWXThread");
    m_app.ThreadExit(&stranger, "~RDSKWXThread");
    EXPECT_EQ(m_app.GetRunningThreadCount(), 2u);
    m_app.ThreadStart(&a, "Entry");  // registered twice, leaves once: one entry stays
    m_app.ThreadExit(&a, "~RDSKWXThread");
    m_app.ThreadExit(&a, "~RDSKWXThread");
    m_app.ThreadExit(&c, "~RDSKWXThread");
    EXPECT_EQ(m_app.GetRunningThreadCount(), 0u);
    // An added line shows the count after adding, a removing line the count before removing. With
    // a, b and c registered, taking out b logs 3. The stranger then logs 2, is not found, and the
    // remaining entries a and c are listed with the count still at 2.
    const std::vector<std::string> expected = {
        "Thread " + Address(&a) + ":Entry added 1",
        "Thread " + Address(&b) + ":Entry added 2",
        "Thread " + Address(&c) + ":Entry added 3",
        "Thread " + Address(&b) + ":~RDSKWXThread removing 3",
        "Thread " + Address(&stranger) + ":~RDSKWXThread removing 2",
        "Couldn't find",
        "ThreadList " + Address(&a),
        "ThreadList " + Address(&c),
        "RemaingThreadcnt 2",
        "Thread " + Address(&a) + ":Entry added 3",
        "Thread " + Address(&a) + ":~RDSKWXThread removing 3",
        "Thread " + Address(&a) + ":~RDSKWXThread removing 2",
        "Thread " + Address(&c) + ":~RDSKWXThread removing 1",
    };
    EXPECT_EQ(TextsOf(*logger), expected);
    for (const auto& line : logger->Lines()) EXPECT_EQ(line.module, "APP");
}

TEST_F(RDSKAppTest, WorkersThatOutliveTheRegistryFindItIntactOrGone) {
    m_app.CreateThreadRegistry();
    // The flag holds the four workers back until all of them exist, so that their calls overlap
    // with Deinit as far as possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([this, &go] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                // Gives an address that no other worker uses at the same time, since each thread
                // has its own stack.
                int self;
                m_app.ThreadStart(&self, "Entry");
                m_app.ThreadExit(&self, "~RDSKWXThread");
            }
        });
    go = true;
    // Deinit is called without waiting for the workers: some of their 8000 start and exit pairs
    // may meet the registry, the rest find it gone. Joining comes afterwards, and the count must
    // then be 0.
    m_app.Deinit();
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(m_app.GetRunningThreadCount(), 0u);
}

// Waits on a real worker thread (not a pause of the code under test).
template <typename Condition>
bool WaitFor(Condition condition) {
    // Polls once per millisecond, up to 5000 times, so a hanging worker fails the case after some
    // five seconds. The condition is evaluated once more for the result and so must bear being
    // called again after it was true.
    for (int i = 0; i < 5000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

TEST_F(RDSKAppTest, ToolkitWorkersAreListedWhileTheyRun) {
    m_app.CreateThreadRegistry();
    std::promise<void> release;
    // A shared future can be copied into the lambda, which a plain one cannot. The worker blocks
    // on it, so the count of 1 is read while the worker is certainly running.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    std::atomic<int> finished{0};
    RDSKThread_WX worker(
        [&entered, released] {
            entered = true;
            released.wait();
            return true;
        },
        [&finished] { ++finished; });
    // The third argument is what sets this worker apart from the untracked one below, which passes
    // true.
    worker.SetParam(1, 0, false);
    ASSERT_TRUE(worker.Run());
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    EXPECT_EQ(m_app.GetRunningThreadCount(), 1u);
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return finished.load() == 1; }));
    // The finish callback may run before the worker has left the list, so the count is waited for
    // and not read just once.
    EXPECT_TRUE(WaitFor([&] { return m_app.GetRunningThreadCount() == 0; }));

    // An untracked worker is never listed.
    std::atomic<bool> ran{false};
    RDSKThread_WX untracked([&ran] { return ran = true; }, nullptr);
    untracked.SetParam(1, 0, true);
    ASSERT_TRUE(untracked.Run());
    ASSERT_TRUE(WaitFor([&] { return ran.load() && !untracked.IsRunning(); }));
    EXPECT_EQ(m_app.GetRunningThreadCount(), 0u);
}

TEST_F(RDSKAppTest, ToolkitFindsTheRunningBundleAndTheInstalledCopy) {
    UseBuiltBundle();
    // Another location is set first, so the check below passes only if ConnectGuiLocations
    // replaces it.
    SetGuiLocations({[] { return std::wstring(L"/elsewhere/Other.app"); }, nullptr});
    m_app.ConnectGuiLocations();
    const std::string built = RDSK_BUILT_BUNDLE;
    EXPECT_EQ(wxString(GuiResourceFolder()).utf8_string(), built + "/Contents/Resources");
    EXPECT_EQ(wxString(InstalledResourceFolder()).utf8_string(),
              m_world.Data() + "/KorvaneRoamingDisk_1.0.app/Contents/Resources");
    // These locations are not part of what TearDown resets, so the case clears them itself.
    SetGuiLocations({});
}

TEST_F(RDSKAppTest, FontConfigurationComesFromTheBundleBeforeTheToolkitStarts) {
    UseBuiltBundle();
    const char* earlier = getenv("FONTCONFIG_FILE");
    // The text is copied because setenv may invalidate the pointer from getenv. Later the pointer
    // is just tested for null, to tell an unset variable from an empty one.
    const std::string kept = earlier ? earlier : "";
    setenv("FONTCONFIG_FILE", "/nowhere/fonts.conf", 1);
    {
        // The fixture's own object was constructed before the variable was changed, so a new one
        // is needed to see the constructor set it.
        RDSKApp app;
        const char* now = getenv("FONTCONFIG_FILE");
        EXPECT_EQ(std::string(now ? now : ""),
                  std::string(RDSK_BUILT_BUNDLE) + "/Contents/Resources/fonts/fonts.conf");
    }
    if (earlier) setenv("FONTCONFIG_FILE", kept.c_str(), 1);
    else unsetenv("FONTCONFIG_FILE");
}

TEST_F(RDSKAppTest, CommandLayerIsReleasedBeforeTheConfigurationIsSaved) {
    const std::string base = ConfigBase();
    ConfigManager& config = ConfigManager::GetInstance();
    config.LoadConfig(base);
    // The business logic, as it goes, leaves a change (a firmware write
    // that finished records its outcome): it must reach the file.
    std::atomic<bool> released{false};
    BLManager::SetLogicFactoryForTesting([&released] {
        auto logic = std::make_unique<ScriptedBL>();
        // The callback runs when the logic is destroyed, which makes the moment of release visible
        // and changes the configuration at that very point.
        logic->onDestroy = [&released] {
            released = true;
            ConfigManager::GetInstance().SetConfigValue(CFG_UPDATE_SERVER, "left by the worker");
        };
        return logic;
    });
    // Creates the instance through the factory above; without one, Deinit would have no logic to
    // release.
    ASSERT_NE(BLManager::GetInstance(), nullptr);
    std::vector<std::string> order;
    // Notes whether the logic was already gone when Deinit stops the window's workers. The
    // expected entry means they stop first, while the command layer they may use still exists.
    RDSKApp::GetHooks().stopWorkers = [&order, &released] {
        order.push_back(released ? "released" : "window workers stopped");
    };
    m_app.Deinit();
    EXPECT_TRUE(released);
    EXPECT_EQ(order, std::vector<std::string>{"window workers stopped"});
    // Empties the value in memory, so that the text found after loading can only have come from
    // the file.
    config.SetConfigValue(CFG_UPDATE_SERVER, "");
    ASSERT_TRUE(config.LoadConfig(base));
    EXPECT_EQ(config.GetConfigValue(CFG_UPDATE_SERVER), "left by the worker");
    config.SetConfigValue(CFG_UPDATE_SERVER, "");
    BLManager::ReleaseInstance();
    // The factory refers to a local variable of this case and must not outlive it.
    BLManager::SetLogicFactoryForTesting(nullptr);
}

TEST_F(RDSKAppTest, DeinitTwiceReleasesOnceAndSavesEachTime) {
    ConfigManager::GetInstance().LoadConfig(ConfigBase());
    m_app.CreateThreadRegistry();
    // A false answer also means that the lock has been taken, so the first Deinit has one to
    // release.
    ASSERT_FALSE(m_app.IsInstalling());
    ScopedCapturingLogger logger;
    m_app.Deinit();
    EXPECT_FALSE(m_app.HoldsInstallationLock());
    m_app.Deinit();
    EXPECT_EQ(TextsOf(*logger), (std::vector<std::string>{"", "RDSK S/W end...", "", "RDSK S/W end..."}));
}

TEST_F(RDSKAppTest, InstallationLockIsPerUserAndHeldByOneProcess) {
    EXPECT_EQ(RDSKApp::InstallationLockName(),
              "KorvaneRoamingDisk_1.0.app-" + wxGetUserId() + "-Installing");
    {
        // Another user's lock does not hold this user back.
        LockHolder other("KorvaneRoamingDisk_1.0.app-someoneelse-Installing");
        ASSERT_TRUE(other.held);
        EXPECT_FALSE(m_app.IsInstalling());
        EXPECT_TRUE(m_app.HoldsInstallationLock());
        // Must come before the next holder starts: it asks for this same name, and while the lock
        // is still taken here the helper would exit and held would be false.
        m_app.ReleaseInstallationLock();
    }
    LockHolder holder(RDSKApp::InstallationLockName());
    ASSERT_TRUE(holder.held);
    EXPECT_TRUE(m_app.IsInstalling());
    EXPECT_FALSE(m_app.HoldsInstallationLock());
}

TEST_F(RDSKAppTest, LockHeldThroughEveryTestEndsWithTheDialog) {
    LockHolder holder(RDSKApp::InstallationLockName());
    ASSERT_TRUE(holder.held);
    FakeSleeper sleeper;
    ScopedCapturingLogger logger;
    EXPECT_FALSE(m_app.SelfExtractOpr(false));
    // The waits are recorded by the fake sleeper and not really slept. Five waits of 1000 ms make
    // five seconds, and the sixth takes it past them.
    EXPECT_EQ(sleeper.Sleeps(), std::vector<uint32_t>(6, 1000));
    ASSERT_EQ(m_world.prompter.shown.size(), 1u);
    EXPECT_EQ(m_world.prompter.shown[0].text, "Another installation is in progress");
    EXPECT_EQ(m_world.prompter.shown[0].caption, "Software Installation");
    EXPECT_EQ(m_world.prompter.shown[0].kind, PromptKind::Warning);
    EXPECT_EQ(TextsOf(*logger), (std::vector<std::string>{"Already self extractor is in progress",
                                                          "Waiting more than 5sec... exit"}));
    EXPECT_FALSE(m_app.HoldsInstallationLock());
}

TEST_F(RDSKAppTest, LockFreedAfterThreeSecondsLetsTheStartUpGoOn) {
    InstallCurrentCopy();
    // Places the running program inside the installed bundle, so start-up goes on in this process
    // instead of opening the installed copy.
    SetRunningExecutablePathForTesting(m_world.Installed() + "/Contents/MacOS/KorvaneRoamingDisk_1.0");
    LockHolder holder(RDSKApp::InstallationLockName());
    ASSERT_TRUE(holder.held);
    FakeSleeper sleeper;
    int sleeps = 0;
    // The lock is let go during the third wait. Release returns after the helper has ended, so the
    // test that follows this wait finds the lock free and no fourth wait is made.
    sleeper.OnSleep([&](uint32_t) {
        if (++sleeps == 3) holder.Release();
    });
    ScopedCapturingLogger logger;
    EXPECT_TRUE(m_app.SelfExtractOpr(false));
    EXPECT_EQ(sleeper.Sleeps(), std::vector<uint32_t>(3, 1000));
    EXPECT_TRUE(Logged(*logger, "Already self extractor is in progress"));
    EXPECT_TRUE(Logged(*logger, "Previous self extraction is done"));
    EXPECT_TRUE(Logged(*logger, "Running on expected path's bin"));
    EXPECT_TRUE(m_world.prompter.shown.empty());
    // Released once start-up decided to go on.
    EXPECT_FALSE(m_app.HoldsInstallationLock());
}

TEST_F(RDSKAppTest, CopyOutsideTheInstallationPathStartsTheInstalledOneUnlessStartedByTheInstaller) {
    InstallCurrentCopy();
    m_world.runner.statusByTool["/usr/bin/open"] = 0;
    m_world.runner.statusByTool["/bin/launchctl"] = 0;
    {
        ScopedCapturingLogger logger;
        // Under the installer switch nothing is opened, and the result is false all the same: this
        // copy ends and the installed one is not started.
        EXPECT_FALSE(m_app.SelfExtractOpr(true));
        EXPECT_TRUE(m_world.runner.CallsOf("/usr/bin/open").empty());
        EXPECT_TRUE(Logged(*logger, "Application is invoked via installer, no need to invoke RDSK "
                                    "SW on installed path as reboot is required"));
        EXPECT_TRUE(Logged(*logger, "Expecting: " + m_world.Installed()));
        EXPECT_TRUE(m_app.HoldsInstallationLock());  // OnInit releases it
        m_app.ReleaseInstallationLock();
    }
    EXPECT_FALSE(m_app.SelfExtractOpr(false));
    EXPECT_EQ(m_world.runner.CallsOf("/usr/bin/open"),
              (std::vector<Argv>{{"/usr/bin/open", m_world.Installed()}}));
    m_app.ReleaseInstallationLock();

    // The installed copy cannot be started: this one goes on.
    m_world.signatureVerdict = 5;
    ScopedCapturingLogger logger;
    EXPECT_TRUE(m_app.SelfExtractOpr(false));
    EXPECT_TRUE(Logged(*logger, "Failure to execute installed application. Run on this"));
    EXPECT_FALSE(m_app.HoldsInstallationLock());
}

TEST_F(RDSKAppTest, SystemLanguageChoosesTheTranslatedLanguageAndItsCatalog) {
    struct Case {
        const char* system;
        int language;
        const char* warning;  // "Warning" through the catalog
        const char* logged;
    };
    // de_CH gets 88, the same number as de_DE in the case of the missing catalog. zh_TW gets a
    // number of its own and logs nothing, although its "Warning" comes back unchanged, while nl_NL
    // and en_US fall back to 1 and say so in the log.
    const Case cases[] = {
        {"de_CH", 88, "[de] Warning", nullptr},
        {"zh_TW", 45, "Warning", nullptr},
        {"nl_NL", 1, "Warning", "Initialized with default language and locale"},
        {"en_US", 1, "Warning", "Initialized with default language and locale"},
    };
    UseBuiltBundle();
    for (const Case& c : cases) {
        RDSKApp app;
        // Starts at a value that is not in the table, so a hook that is never called fails the
        // row.
        int fonts = -1;
        RDSKApp::GetHooks().initFonts = [&fonts](int language) { fonts = language; };
        RDSKApp::GetHooks().systemLanguageName = [&c] { return std::string(c.system); };
        ScopedCapturingLogger logger;
        app.SetSystemLanguage();
        EXPECT_EQ(app.GetLanguage(), c.language) << c.system;
        EXPECT_EQ(fonts, c.language) << c.system;
        EXPECT_EQ(wxGetTranslation("Warning").ToStdString(), c.warning) << c.system;
        EXPECT_EQ(TextsOf(*logger),
                  c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{})
            << c.system;
        app.Deinit();
    }
}

TEST_F(RDSKAppTest, LanguageComesFromTheToolkitOrTheSimulator) {
    // The toolkit's own answer, from the environment.
    UseBuiltBundle();
    // No hook for the system language is set in this case, so the toolkit has to derive it from
    // this variable.
    setenv("LC_ALL", "de_CH.UTF-8", 1);
    {
        RDSKApp app;
        app.SetSystemLanguage();
        EXPECT_EQ(app.GetLanguage(), 88);
        EXPECT_EQ(wxGetTranslation("Software Installation").ToStdString(),
                  "[de] Software Installation");
        app.Deinit();
    }
    // Simulator mode: its answer wins; without one the system's language is used.
    ConfigManager::GetInstance().SetConfigValue(CFG_SIMULATOR_MODE, "1");
    // Each pair holds the simulator's answer and the expected language. -1 means no answer and
    // leads to the system's 88. 59 does count as an answer, so it ends in the default 1 and not in
    // 88.
    for (const std::pair<int, int>& c : {std::pair<int, int>{45, 45}, {-1, 88}, {59, 1}}) {
        RDSKApp::GetHooks().simulatorLanguage = [&c] { return c.first; };
        RDSKApp app;
        app.SetSystemLanguage();
        EXPECT_EQ(app.GetLanguage(), c.second) << c.first;
        app.Deinit();
    }
    // The environment outlives the case; without this line later cases would start with a German
    // system.
    setenv("LC_ALL", "C.UTF-8", 1);
}

TEST_F(RDSKAppTest, MissingCatalogKeepsEnglishButTheChosenFonts) {
    // A bundle without catalogs.
    SetMainBundlePathForTesting(m_world.Installed());
    MakeBundle(m_world.Installed(), "1.7.5.4");
    int fonts = -1;
    RDSKApp::GetHooks().initFonts = [&fonts](int language) { fonts = language; };
    RDSKApp::GetHooks().systemLanguageName = [] { return std::string("de_DE"); };
    ScopedCapturingLogger logger;
    m_app.SetSystemLanguage();
    // The fonts follow the chosen language even though its catalog cannot be loaded and the texts
    // stay English.
    EXPECT_EQ(fonts, 88);
    EXPECT_EQ(wxGetTranslation("Warning").ToStdString(), "Warning");
    EXPECT_TRUE(Logged(*logger, "Couldn't find/load the catalog for locale de_DE KorvaneRoamingDisk_1.0"));
}

TEST_F(RDSKAppTest, MainFrameIsCentredAndReplacesAnEarlierWindow) {
    std::vector<std::pair<wxPoint, wxSize>> made;
    std::vector<wxFrame*> frames;
    // Takes the place of the real window: it checks the title, notes position and size, and hands
    // back a plain frame that the case can compare and close.
    RDSKApp::GetHooks().createMainFrame = [&](const wxString& title, const wxPoint& position,
                                             const wxSize& size) -> wxFrame* {
        EXPECT_EQ(title, "Korvane Roaming Disk Software 1.0");
        made.push_back({position, size});
        frames.push_back(new wxFrame(nullptr, wxID_ANY, title, position, size));
        return frames.back();
    };
    m_app.CreateMainFrame();
    const int width = wxSystemSettings::GetMetric(wxSYS_SCREEN_X);
    const int height = wxSystemSettings::GetMetric(wxSYS_SCREEN_Y);
    ASSERT_EQ(made.size(), 1u);
    // On a screen of 1920 by 1080, for example, the corner lies at (1920 - 800) / 2 = 560 and
    // (1080 - 600) / 2 = 240.
    EXPECT_EQ(made[0].first, wxPoint((width - 800) / 2, (height - 600) / 2));
    EXPECT_EQ(made[0].second, wxSize(800, 600));
    EXPECT_EQ(m_app.GetMainFrame(), frames[0]);
    // The window shows itself (first drive list or first message dialog).
    EXPECT_FALSE(frames[0]->IsShown());

    // A log-out closes the frame by force; its window goes away.
    ScopedCapturingLogger logger;
    // The system first asks whether the session may end. The handler must not veto, or the log-out
    // would be held up.
    wxCloseEvent query(wxEVT_QUERY_END_SESSION);
    m_app.OnCloseQuerybySystem(query);
    EXPECT_FALSE(query.GetVeto());
    wxCloseEvent end(wxEVT_END_SESSION);
    m_app.OnClosebySystem(end);
    // The toolkit does not delete a closed frame at once but in its idle processing, so one round
    // is run by hand before the pointer is checked.
    wxTheApp->ProcessIdle();
    wxYield();
    EXPECT_EQ(m_app.GetMainFrame(), nullptr);
    EXPECT_EQ(TextsOf(*logger), (std::vector<std::string>{"Shutdown is triggered",
                                                          "Shutdown is inprogress tool. Exit..."}));
    // Before any frame exists the handlers only log.
    m_app.OnClosebySystem(end);
}
