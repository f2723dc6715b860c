/*
 * Drives the real application, its simulator program and its background agent from inside a test,
 * with the pointer and keyboard as a user would. SetUp gives the test a fresh configuration, an
 * installed bundle and a channel of fifos and a semaphore; the Start methods then launch the two
 * children over that channel and build the main window in this process. Test steps pump the event
 * loop until a condition holds, act through the simulated user, and compare pictures, log text or
 * stored configuration. The channel settings, the home folder and the weak reference to the frame
 * are shared by nearly all of it. TearDown closes the application before it stops the children,
 * and puts the process-wide settings back for the next test.
 */
#include "tests/system/SystemHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/statbmp.h>
#include <wx/window.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/install/AppUpdatePaths.h"
#include "app/shell/RDSKApp.h"
#include "command/manager/BLManager.h"
#include "command/manager/BLUpdateSide.h"
#include "device/osal/SimClient.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKInfoPanel.h"
#include "gui/toolkit/RDSKListCtrl.h"
#include "gui/toolkit/RDSKMessageDlg.h"
#include "gui/toolkit/RDSKPanel.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/window/RDSKLeftPanel.h"
#include "platform/bundle/BundleLocator.h"
#include "platform/notify/NotificationBus.h"
#include "support/config/ConfigManager.h"
#include "support/logging/Logger.h"
#include "tests/gui/common/GuiScreenCheck.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace systemtest {

namespace fs = std::filesystem;

namespace {

// The home folder of this program's tests. The configuration manager and
// the logger keep the first paths they are given for the life of the
// process, so every test of a run shares one home and starts by removing
// what an earlier test left in it.
const TempDir& ProgramHome() {
    // The folder is made at the first call and not at program load, and it is removed with the
    // other static objects at a normal exit.
    static TempDir* home = [] {
        static TempDir folder;
        return &folder;
    }();
    return *home;
}

// A file that cannot be opened reads as an empty string, so a log that does not exist yet counts
// as having length 0.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test the framework has no current test, and the name still has to be
    // usable in a path.
    if (info == nullptr) return "outside";
    // Parameterised tests have slashes in their names: not in a file name.
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// ChildProcess

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, const std::string& logPath)
    : m_logPath(logPath) {
    std::vector<std::string> env;
    for (char** item = environ; *item != nullptr; ++item) {
        const std::string entry(*item);
        bool replaced = false;
        for (const std::string& own : environment) {
            const size_t equals = own.find('=');
            // The comparison includes the equals sign, so that only the whole variable name
            // matches. For "HOME=/tmp/x" equals is 4 and five characters are compared:
            // "HOME=/root" is replaced, "HOMEPAGE=a" is kept. An entry without an equals sign
            // replaces nothing and is simply added.
            if (equals != std::string::npos && entry.compare(0, equals + 1, own, 0, equals + 1) == 0)
                replaced = true;
        }
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    // All strings and pointer arrays are made before the fork: in a process with several threads
    // the child may only make async-signal-safe calls until it execs, and allocating memory is not
    // one of them.
    std::vector<char*> args, envp;
    std::vector<std::string> argCopy = argv;
    // The arrays point into argCopy and env, so neither may change after this. Both end with a
    // null pointer, which is how execve finds their length.
    for (std::string& arg : argCopy) args.push_back(&arg[0]);
    args.push_back(nullptr);
    for (std::string& entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    // Noted before the fork, for the child to compare with its parent later.
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // The log starts empty at each launch. Close-on-exec applies to this descriptor only: the
        // copies made by dup2 do not inherit the flag and stay open in the new program.
        const int log = open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        // Its own process group: a signal to the test's group leaves it alone,
        // and the test ends it itself.
        setpgid(0, 0);
        // Ended with the test program, even when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that ends after the prctl call. If it ended
        // between fork and prctl, the child already has another parent, and it leaves here instead
        // of running on alone.
        if (getppid() != parent) _exit(127);
        // Returns only on failure. The _exit that follows skips the exit handlers and buffered
        // output copied from the test program, which must not run twice; 127 is the status shells
        // use for a command that could not be run.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    Stop();
}

// Asking also reaps: the first call after the child's end collects its wait status. From then on
// m_reaped keeps the pid out of waitpid and kill, since the system may give that number to another
// process.
bool ChildProcess::Running() {
    if (m_pid <= 0 || m_reaped) return false;
    if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
        m_reaped = true;
        return false;
    }
    return true;
}

// Gives the raw wait status and not the exit code: a child that exits with 1 gives 256, to be read
// with WIFEXITED and WEXITSTATUS. A child that ended earlier, or was stopped before, gives its
// stored status again; -1 stands for a fork that failed.
int ChildProcess::Stop(int graceMs) {
    if (m_pid <= 0) return -1;
    if (!Running()) return m_status;
    kill(m_pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (std::chrono::steady_clock::now() < end) {
        if (!Running()) return m_status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so waiting without a time limit is acceptable here. A
    // signal that interrupts the wait only starts it again.
    while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    return m_status;
}

std::string ChildProcess::Log() const {
    return ReadFile(m_logPath);
}

// ---------------------------------------------------------------------------
// Set-up and tear-down

std::string SystemTest::SystemFarm() {
    return RDSK_SYSTEM_FARM;
}

std::string SystemTest::DefaultFarm() {
    return RDSK_DEFAULT_FARM;
}

const std::string& SystemTest::Home() const {
    return ProgramHome().Path();
}

// An unset variable gives an empty string, which SetUp refuses before any child is started.
std::string SystemTest::RuntimeFolder() const {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr ? runtime : std::string();
}

std::string SystemTest::DataFolder() const {
    return Home() + "/Library/Application Support/Roaming_Disk";
}

std::string SystemTest::InstalledBundle() const {
    return DataFolder() + "/KorvaneRoamingDisk_1.0.app";
}

// A path without an extension: the configuration file adds ".cfg" to it and the log adds ".log".
std::string SystemTest::ConfigBase() const {
    return DataFolder() + "/KorvaneRoamingDisk_1.0";
}

void SystemTest::SetUp() {
    guitest::GuiTest::SetUp();
    const char* home = std::getenv("HOME");
    // An empty string stands for a HOME that was not set, and TearDown then unsets it again.
    m_savedHome = home != nullptr ? home : "";
    setenv("HOME", Home().c_str(), 1);
    // A fresh user: no configuration yet (the log files are kept: the
    // logger holds them open for the life of the process).
    fs::create_directories(DataFolder());
    std::error_code ignored;
    fs::remove(ConfigBase() + ".cfg", ignored);
    // The application installed in the home folder, as its installer leaves
    // it: the window reads its notices from the installed copy, and the
    // agent runs from there.
    if (!fs::exists(InstalledBundle()))
        fs::copy(RDSK_BUILT_BUNDLE, InstalledBundle(), fs::copy_options::recursive);
    SetMainBundlePathForTesting(InstalledBundle());
    ASSERT_FALSE(RuntimeFolder().empty()) << "the program runs without a runtime folder of its own";
    // This test's screenshots of an earlier run go.
    fs::create_directories(RDSK_SCREENSHOT_DIR);
    // The closing dash keeps tests apart whose names begin alike: the prefix "Suite.Open-" does
    // not match "Suite.OpenTwice-01-start.png".
    const std::string prefix = TestName() + "-";
    for (const fs::directory_entry& entry : fs::directory_iterator(RDSK_SCREENSHOT_DIR, ignored))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) fs::remove(entry.path(), ignored);

    // A channel of this test's own: the fifos of the agreed names in /tmp
    // belong to whoever runs the application on this machine.
    static std::atomic<int> counter{0};
    m_channel.serverToClientFifo = m_scratch.File("s2c");
    m_channel.clientToServerFifo = m_scratch.File("c2s");
    // Semaphore names hold for the whole machine, so the process id separates programs running
    // side by side and the counter separates the tests of one program. Process 4711 uses
    // "/rdsk_system_4711_0" for its first test and "/rdsk_system_4711_1" for the next.
    m_channel.semaphoreName =
        "/rdsk_system_" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
    m_channel.notifyDelayMs = 0;
    m_channel.openTimeoutMs = 5000;
    m_channel.replyTimeoutMs = 30000;
    m_step = 0;
    // The log goes on growing over the tests of a run; ApplicationLog cuts off what was there
    // before this point.
    m_logStart = ReadFile(ConfigBase() + ".log").size();
}

void SystemTest::TearDown() {
    // Taken first, while the window still exists. The name "at-failure" is also what makes
    // Screenshot leave out its screen check.
    if (HasFailure()) Screenshot("at-failure");
    CloseApplication();
    if (m_agent) m_agent->Stop();
    if (m_simulator) {
        m_simulator->Stop();
        if (HasFailure()) std::fprintf(stderr, "--- simulator log\n%s", m_simulator->Log().c_str());
    }
    // Printed after the stop, so that the agent's last lines are in it, and before the reset,
    // which drops the object that knows the log's path.
    if (m_agent && HasFailure()) std::fprintf(stderr, "--- agent log\n%s", m_agent->Log().c_str());
    m_agent.reset();
    m_simulator.reset();
    if (HasFailure()) {
        // The application's log of this test (the file is shared by the tests of a run).
        std::fprintf(stderr, "--- application log of this test\n%s", ApplicationLog().c_str());
    }
    SetMainBundlePathForTesting("");
    if (m_savedHome.empty())
        unsetenv("HOME");
    else
        setenv("HOME", m_savedHome.c_str(), 1);
    guitest::GuiTest::TearDown();
}

// Works from whatever state the test reached: a missing window or application object is skipped,
// so TearDown may call it again after a test has called it itself.
void SystemTest::CloseApplication() {
    if (m_frame) {
        // Destroying a top-level window is deferred: wxWidgets deletes it later from the event
        // loop. The weak reference turns null at that moment, which is what the wait looks for.
        m_frame->Destroy();
        WaitFor([this] { return !m_frame; }, 30000);
    }
    guitest::Pump();
    if (m_app) {
        // What the application does at exit: workers, command layer,
        // configuration, simulator client.
        wxAppConsole* running = wxApp::GetInstance();
        m_app->Deinit();
        m_app.reset();
        // The destructor of a wxApp clears the global instance, while the test program's own
        // application object is still running and needed for the pumping below.
        wxApp::SetInstance(running);
    }
    BLManager::ReleaseInstance();
    SimClient::DestroySimInstance();
    // This and the next lines return process-wide state to its defaults, since the next test runs
    // in the same process and would otherwise inherit this one's channel, environment and hooks.
    SimClient::SetSimChannelConfig(SimChannelConfig());
    RDSKFrame::SetEnvironment({});
    RDSKApp::GetHooks() = RDSKApp::Hooks();
    RDSKPanel::ResetSharedStateForTesting();
    guitest::Pump();
}

// The child gets the same fifo and semaphore names that StartApplication later hands to the
// simulator client; that is how the two meet.
void SystemTest::StartSimulator(const std::string& farm) {
    m_simulator = std::make_unique<ChildProcess>(
        std::vector<std::string>{RDSK_SIMULATOR_PROGRAM, "--farm", farm, "--server-fifo",
                                 m_channel.serverToClientFifo, "--client-fifo",
                                 m_channel.clientToServerFifo, "--semaphore",
                                 m_channel.semaphoreName},
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + RuntimeFolder()},
        m_scratch.File("simulator.log"));
    const bool ready = WaitFor(
        [this] {
            // A simulator that has ended stops the wait at once, and not after the full minute.
            // The wait then reports true, which is why the assertion asks Running again.
            if (!m_simulator->Running()) return true;
            // Success means that the list command, run as a separate process, exited with 0.
            int status = -1;
            SimulatorSend("list", &status);
            return status == 0;
        },
        60000);
    ASSERT_TRUE(ready && m_simulator->Running()) << "the simulator did not start:\n"
                                                 << m_simulator->Log();
}

void SystemTest::StartAgent() {
    m_agent = std::make_unique<ChildProcess>(
        std::vector<std::string>{InstalledBundle() + "/Contents/Resources/KorvaneRoamingDiskMon_1.0"},
        std::vector<std::string>{"HOME=" + Home(), "XDG_RUNTIME_DIR=" + RuntimeFolder()},
        m_scratch.File("agent.log"));
    // It holds its single-instance lock (flock) once it watches for drives:
    // the kernel's lock table shows it without taking the lock here.
    const std::string lock = RuntimeFolder() + "/KorvaneRoamingDiskMon_1.0.lock";
    const std::string pid = std::to_string(m_agent->Pid());
    const bool locked = WaitFor(
        [&] {
            if (!m_agent->Running()) return true;
            struct stat status {};
            if (stat(lock.c_str(), &status) != 0) return false;
            // A line of the lock table names the file as major:minor:inode, for example "1: FLOCK
            // ADVISORY WRITE 1234 08:01:5678 0 EOF". The colon and the space around the inode,
            // like the spaces around the pid, keep 5678 from matching 15678 or 56789.
            const std::string inode = ":" + std::to_string(status.st_ino) + " ";
            std::istringstream table(ReadFile("/proc/locks"));
            for (std::string line; std::getline(table, line);)
                if (line.find("FLOCK") != std::string::npos &&
                    line.find(" " + pid + " ") != std::string::npos &&
                    line.find(inode) != std::string::npos)
                    return true;
            return false;
        },
        30000);
    // Checked first, because the wait also ends with true when the agent has died.
    ASSERT_TRUE(m_agent->Running()) << "the agent ended:\n" << m_agent->Log();
    EXPECT_TRUE(locked) << "the agent did not take its lock";
    // Its first look at the simulator's event feed.
    guitest::PumpFor(700);
}

void SystemTest::StartApplication(bool askEuQuestion) {
    // The installed application's configuration: simulator mode on, as the
    // configuration tool writes it for a run against the simulator.
    // A later start in the same test keeps what the earlier one wrote.
    if (!fs::exists(ConfigBase() + ".cfg")) {
        ConfigManager& config = ConfigManager::GetInstance();
        config.LoadConfig(ConfigBase());
        config.SetConfigValue(CFG_SIMULATOR_MODE, "1");
        // "0" leaves the question open and "2" stores it as answered. The parameter has an effect
        // only when this block runs, so a second start in the same test ignores it.
        config.SetConfigValue(CFG_GDPR_ANSWER, askEuQuestion ? "0" : "2");
        // Debug lines in the log, which a failing test prints.
        config.SetConfigValue(CFG_LOG_LEVEL, "2");
        ASSERT_TRUE(config.SaveConfig());
    }
    // The old client goes before the channel is set, so that a client made from here on is made
    // with this test's fifos already known.
    SimClient::DestroySimInstance();
    SimClient::SetSimChannelConfig(m_channel);

    // The application object's start-up (RDSKApp::OnInit) without the
    // installation steps, which need the installed bundle: the test program
    // is the running application here.
    wxAppConsole* running = wxApp::GetInstance();
    m_app = std::make_unique<RDSKApp>();
    // Constructing a wxApp makes it the global instance. The test program's object is put back, as
    // its event loop is the one that runs.
    wxApp::SetInstance(running);
    const bool loaded = ConfigManager::GetInstance().LoadConfig(ConfigBase());
    ASSERT_TRUE(loaded) << "the configuration written above does not read back";
    const std::wstring base = fs::path(ConfigBase()).wstring();
    // The log level comes from the configuration, so the logger can only start once that has been
    // loaded.
    InitLogger(base, m_app->GetLogLevelFromConfig());
    InstallAppUpdatePaths();
    BLManager::SetUpdateSideFactory(MakeUpdateHandlerSide);
    m_app->CreateThreadRegistry();
    m_app->ConnectGuiLocations();
    m_app->SetSystemLanguage();
    m_app->CreateMainFrame();
    // The result is null when there is no main window or it is of another class, and the assertion
    // below catches both. The reference is weak, as wxWidgets owns the window and may delete it at
    // any time.
    m_frame = dynamic_cast<RDSKFrame*>(m_app->GetMainFrame());
    ASSERT_TRUE(m_frame) << "the application made no main window";
}

void SystemTest::StartAll() {
    // A fatal assertion only returns from the function it stands in. The macro makes this function
    // stop too, so that no later part starts on top of one that failed.
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(StartApplication());
    ASSERT_TRUE(WaitForDriveList()) << "no drive list shown";
}

RDSKLeftPanel* SystemTest::Column() const {
    return m_frame ? dynamic_cast<RDSKLeftPanel*>(m_frame->GetDriveColumn()) : nullptr;
}

// ---------------------------------------------------------------------------
// Waiting

bool SystemTest::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    return guitest::PumpUntil(condition, timeoutMs);
}

void SystemTest::Settle(int milliseconds) {
    guitest::PumpFor(milliseconds);
}

bool SystemTest::WaitForDriveList(size_t rows) {
    return WaitFor([&] {
        // Looked up again at each poll, because the column may appear, or go with its frame, while
        // the events are pumped. With rows at 0 an empty list is enough.
        RDSKLeftPanel* column = Column();
        return m_frame && m_frame->IsShown() && column != nullptr && column->IsShown() &&
               column->GetListCtrl()->GetRowCount() >= rows && !m_frame->IsLoadingShown() &&
               m_frame->GetCurrentPanel() != nullptr && !m_frame->IsPageTimerRunning() &&
               !m_frame->IsMonitorTimerRunning();
    });
}

bool SystemTest::WaitForPage(int32_t page, int timeoutMs) {
    return WaitFor(
        [&] {
            // The frame drops a page switch asked for within 250 ms of the
            // last one: a page counts as shown once that time is over.
            // A scan that found the command layer busy is tried again in
            // 3 s, and its list shows the page afresh (a typed password is
            // gone): a page counts as shown once no such scan is pending.
            if (!m_frame || !m_frame->IsShown() || m_frame->IsLoadingShown() ||
                m_frame->IsPageTimerRunning() || m_frame->IsMonitorTimerRunning())
                return false;
            RDSKPanel* shown = m_frame->GetCurrentPanel();
            // The null test comes first, so that a page number without a page cannot match a frame
            // that shows no panel.
            return shown != nullptr && shown == m_frame->GetPage(page) && shown->IsShown();
        },
        timeoutMs);
}

// A time-out records a failure that does not end the test, with what was on screen instead; a
// caller that cannot go on has to check the result. Both texts are flattened, so "Wrong\npassword"
// matches "Wrong password".
bool SystemTest::WaitForMessageDialog(const wxString& text) {
    const bool shown = WaitFor([&] {
        if (!m_frame || !m_frame->IsMessageDialogShown()) return false;
        RDSKMessageDlg* dialog = m_frame->GetMessageDialog();
        return dialog != nullptr && dialog->IsShownOnScreen() &&
               (text.empty() || Flat(TextOf(dialog->GetMessageText())) == Flat(text));
    });
    if (!shown) {
        RDSKMessageDlg* dialog = m_frame ? m_frame->GetMessageDialog() : nullptr;
        ADD_FAILURE() << "waited for the message dialog \"" << text.utf8_string() << "\"; frame "
                      << (m_frame && m_frame->IsShown() ? "shown" : "hidden") << ", dialog "
                      << (dialog == nullptr ? std::string("none")
                                            : std::string(dialog->IsShownOnScreen() ? "on screen"
                                                                                    : "hidden") +
                                                  " \"" +
                                                  TextOf(dialog->GetMessageText()).utf8_string() +
                                                  "\"");
    }
    return shown;
}

// ---------------------------------------------------------------------------
// Finding

std::vector<RDSKDeviceButton*> SystemTest::Rows() const {
    std::vector<RDSKDeviceButton*> rows;
    RDSKLeftPanel* column = Column();
    if (column == nullptr) return rows;
    RDSKListCtrl* list = column->GetListCtrl();
    // Positions without a button are left out, so an index into the result need not be the row's
    // index in the list.
    for (size_t i = 0; i < list->GetRowCount(); ++i)
        if (RDSKDeviceButton* row = list->GetDeviceButton(static_cast<int>(i))) rows.push_back(row);
    return rows;
}

// A null row, a missing command layer and a key it does not know all give an empty string.
std::string SystemTest::SerialOf(const RDSKDeviceButton* row) {
    BLManager* logic = BLManager::GetInstance();
    RDSKDevInfo info;
    if (row == nullptr || logic == nullptr || !logic->GetDevInfo(info, row->GetKey()))
        return std::string();
    return info.serialNumber;
}

// An empty serial finds the first row whose drive has none, so callers should pass a real one.
RDSKDeviceButton* SystemTest::RowOfSerial(const std::string& serial) const {
    for (RDSKDeviceButton* row : Rows())
        if (SerialOf(row) == serial) return row;
    return nullptr;
}

RDSKDeviceButton* SystemTest::RowNamed(const wxString& name) const {
    for (RDSKDeviceButton* row : Rows())
        if (row->GetDeviceName() == name) return row;
    return nullptr;
}

// Searches depth first: a child is tested before its own descendants, and those before its next
// sibling. A hidden child is skipped with everything below it, and root itself is never the
// result.
wxWindow* SystemTest::FindByLabel(wxWindow* root, const wxString& label) {
    if (root == nullptr) return nullptr;
    for (wxWindow* child : root->GetChildren()) {
        if (!child->IsShown()) continue;
        // The shown text is compared with line breaks evened out; the raw label is tried as well,
        // for controls whose text and label differ.
        if (Flat(TextOf(child)) == Flat(label) || child->GetLabel() == label) return child;
        if (wxWindow* found = FindByLabel(child, label)) return found;
    }
    return nullptr;
}

wxString SystemTest::Flat(const wxString& text) {
    wxString flat = text;
    flat.Replace("\n", " ");
    // Replace returns how many pairs it replaced, and one pass can leave new pairs behind. Four
    // spaces become two, then one; the third pass replaces nothing and ends the loop.
    while (flat.Replace("  ", " ") > 0) {
    }
    return flat.Trim().Trim(false);
}

wxString SystemTest::TextOf(const wxWindow* window) {
    if (window == nullptr) return wxString();
    // These two toolkit classes are asked for their own text; for other windows the label is what
    // there is.
    if (const auto* text = dynamic_cast<const RDSKStaticText*>(window)) return text->GetFullText();
    if (const auto* button = dynamic_cast<const RDSKImageButton*>(window)) return button->GetText();
    return window->GetLabel();
}

// ---------------------------------------------------------------------------
// The user

void SystemTest::Click(wxWindow* window) {
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitFor([window] { return window->IsShownOnScreen(); }, 10000))
        << "not on screen: " << window->GetLabel().utf8_string();
    // Read only after the wait, when the window has its place on screen. The simulated pointer
    // takes screen coordinates, so no conversion is needed: x 100 with width 80 gives 140.
    const wxRect rect = window->GetScreenRect();
    const wxPoint centre(rect.x + rect.width / 2, rect.y + rect.height / 2);
    m_user.MouseMove(centre);
    // Lets the window handle the pointer's arrival before the button goes down.
    Settle(100);
    m_user.MouseClick();
    Settle(200);
}

void SystemTest::Type(const std::string& text) {
    m_user.Text(text.c_str());
    Settle(200);
}

void SystemTest::PressKey(int keyCode) {
    // Takes a wxWidgets key code, such as WXK_RETURN, and presses it without modifier keys.
    m_user.Char(keyCode);
    Settle(200);
}

void SystemTest::ClickAndType(wxWindow* field, const std::string& text) {
    // Without the macro a failed click would still be followed by typing, into whatever control
    // has the focus.
    ASSERT_NO_FATAL_FAILURE(Click(field));
    Type(text);
}

void SystemTest::PointerAway() {
    // The bottom-right corner of the screen, outside the centred window.
    m_user.MouseMove(1020, 760);
    Settle(50);
}

// ---------------------------------------------------------------------------
// Pictures

wxImage SystemTest::Screenshot(const std::string& step) {
    if (!m_frame) return wxImage();
    PointerAway();
    // Refresh only marks the window for painting and Update paints it at once; the pause lets the
    // result reach the screen before it is captured.
    m_frame->Refresh();
    m_frame->Update();
    Settle(150);
    wxImage image = guitest::CaptureWindow(m_frame.get(), m_scratch);
    if (image.IsOk()) {
        char number[16];
        // The number grows only with a successful capture, so the files of a test count up without
        // gaps, as in "Suite.Open-01-start.png". The name begins with the prefix by which SetUp
        // clears old pictures.
        std::snprintf(number, sizeof number, "%02d", ++m_step);
        const std::string path =
            std::string(RDSK_SCREENSHOT_DIR) + "/" + TestName() + "-" + number + "-" + step + ".png";
        EXPECT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG)) << "cannot write " << path;
    }
    // Each step's picture is also looked at as its user sees it: every text
    // button shows its label inside the control, and no label overlaps
    // another control. (Not at a failure: the window may be anywhere then.)
    if (image.IsOk() && step != "at-failure") {
        for (const guitest::ScreenFault& fault : ScreenFaults(image))
            ADD_FAILURE() << "screen check of step \"" << step << "\": " << fault.control << ": "
                          << fault.problem;
    }
    return image;
}

namespace {

// The closing space ends the number, so that "id 12 " is not found in "id 123 ".
std::string IdText(const wxWindow* window) {
    return "id " + std::to_string(window->GetId()) + " ";
}

}  // namespace

std::vector<guitest::ScreenFault> SystemTest::ScreenFaults(const wxImage& image) const {
    // A message dialog covers the whole window: the user sees only it.
    wxWindow* top = m_frame.get();
    wxImage screen = image;
    if (m_frame->IsMessageDialogShown() && m_frame->GetMessageDialog() != nullptr) {
        top = m_frame->GetMessageDialog();
        // GetSubImage needs a rectangle that lies inside the image, so a dialog reaching over the
        // edge is clipped. In an 800 by 600 picture, x -10 with width 820 becomes x 0 with width
        // 800.
        const wxRect place =
            InFrame(top).Intersect(wxRect(0, 0, image.GetWidth(), image.GetHeight()));
        screen = image.GetSubImage(place);
    }
    std::vector<guitest::ScreenFault> faults = guitest::FindHiddenButtonLabels(top, screen);
    // The information pane draws its texts on its own picture, by design.
    std::vector<std::pair<std::string, std::string>> onOwnPicture;
    // A std::function, because the search calls itself for the children and a plain lambda has no
    // name to do so.
    std::function<void(wxWindow*)> collect = [&](wxWindow* window) {
        for (wxWindow* child : window->GetChildren()) {
            if (dynamic_cast<RDSKInfoPanel*>(child) != nullptr) {
                // Pairs each direct child of the pane with each bitmap beside it, leaving out a
                // bitmap with itself. Children with ids 5 (text) and 6 (bitmap) give "staticText
                // id 5 " with "staticBitmap id 6 ".
                for (wxWindow* text : child->GetChildren())
                    for (wxWindow* picture : child->GetChildren())
                        if (dynamic_cast<wxStaticBitmap*>(picture) != nullptr && text != picture)
                            onOwnPicture.emplace_back("staticText " + IdText(text),
                                                      "staticBitmap " + IdText(picture));
            }
            collect(child);
        }
    };
    collect(top);
    // An overlap is dropped only when both sides match one pair: the control is a text of the pane
    // and the problem names a bitmap of the same pane. The same text over anything else is still
    // reported.
    for (const guitest::ScreenFault& fault : guitest::FindOverlappingTexts(top)) {
        bool byDesign = false;
        for (const auto& pair : onOwnPicture)
            byDesign = byDesign || (fault.control.rfind(pair.first, 0) == 0 &&
                                    fault.problem.find(pair.second) != std::string::npos);
        if (!byDesign) faults.push_back(fault);
    }
    return faults;
}

wxImage SystemTest::ResourcePicture(const std::string& name) {
    return wxImage(guitest::ResourceFolder() + "/img/" + name + ".png", wxBITMAP_TYPE_PNG);
}

double SystemTest::PictureMatch(const wxImage& screen, const wxImage& picture, int x, int y,
                                int tolerance) {
    if (!screen.IsOk() || !picture.IsOk()) return 0.0;
    int opaque = 0, matching = 0;
    for (int py = 0; py < picture.GetHeight(); ++py)
        for (int px = 0; px < picture.GetWidth(); ++px) {
            // Translucent pixels are mixed with the background on screen, so their colour cannot
            // be compared.
            if (picture.HasAlpha() && picture.GetAlpha(px, py) < 255) continue;
            ++opaque;
            const int sx = x + px, sy = y + py;
            // Counted as opaque already, so pixels that fall outside the screenshot lower the
            // share: an opaque picture 10 wide placed at x -5 can reach 0.5 at most.
            if (sx < 0 || sy < 0 || sx >= screen.GetWidth() || sy >= screen.GetHeight()) continue;
            if (std::abs(screen.GetRed(sx, sy) - picture.GetRed(px, py)) <= tolerance &&
                std::abs(screen.GetGreen(sx, sy) - picture.GetGreen(px, py)) <= tolerance &&
                std::abs(screen.GetBlue(sx, sy) - picture.GetBlue(px, py)) <= tolerance)
                ++matching;
        }
    // A picture without opaque pixels matches nothing, and the test also avoids a division by
    // zero.
    return opaque == 0 ? 0.0 : double(matching) / opaque;
}

wxColour SystemTest::PixelAt(const wxImage& image, int x, int y) {
    // The point has to lie inside the image; there is no range check here as there is in
    // PictureMatch.
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// Needs a live frame. Its top-left corner is the origin: a window at (300, 250) on screen, in a
// frame at (112, 84), lies at (188, 166).
wxRect SystemTest::InFrame(wxWindow* window) const {
    const wxRect screen = window->GetScreenRect();
    const wxPoint origin = m_frame->GetScreenPosition();
    return wxRect(screen.x - origin.x, screen.y - origin.y, screen.width, screen.height);
}

// ---------------------------------------------------------------------------
// The emulated drives

std::string SystemTest::SimulatorSend(const std::string& command, int* status) {
    std::vector<std::string> args{RDSK_SIMULATOR_PROGRAM, "--send"};
    std::istringstream words(command);
    // Splits at white space without regard to quotes, so a single argument cannot contain a space.
    for (std::string word; words >> word;) args.push_back(word);
    std::string output;
    const int result = guitest::RunTool(args, &output);
    if (status != nullptr) *status = result;
    return output;
}

std::map<std::string, SimDrive> SystemTest::SimulatorList() {
    std::map<std::string, SimDrive> drives;
    std::istringstream lines(SimulatorSend("list"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, plugged;
        words >> name >> plugged;
        // Lines whose second word is neither of the two are not drives and are passed over; when
        // the command fails without such lines, the map stays empty.
        if (plugged != "plugged" && plugged != "unplugged") continue;
        SimDrive drive;
        drive.plugged = plugged == "plugged";
        for (std::string word; words >> word;) {
            // The offsets 9 and 7 are the lengths of "security=" and "locked=". A line "A plugged
            // security=v1.0 locked=yes" gives drive A with plugged true, security "v1.0" and
            // locked true; other words are ignored.
            if (word.rfind("security=", 0) == 0) drive.security = word.substr(9);
            if (word.rfind("locked=", 0) == 0) drive.locked = word.substr(7) == "yes";
        }
        drives[name] = drive;
    }
    return drives;
}

// ---------------------------------------------------------------------------
// The configuration

std::string SystemTest::ApplicationLog() const {
    const std::string log = ReadFile(ConfigBase() + ".log");
    // substr throws when the start lies past the end, so a log shorter than at SetUp gives an
    // empty string instead.
    return log.substr(std::min(m_logStart, log.size()));
}

std::string SystemTest::StoredConfigValue(ConfigKey key) const {
    // A separate manager reads the file again, so the result is what was saved and not what the
    // running application holds in memory.
    ConfigManager fresh;
    fresh.LoadConfig(ConfigBase());
    return fresh.GetConfigValue(key);
}

}  // namespace systemtest
