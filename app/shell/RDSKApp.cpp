#include "app/shell/RDSKApp.h"

#include <signal.h>
#include <sys/stat.h>
#include <wx/cmdline.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/snglinst.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <future>
#include <sstream>
#include <system_error>

#include "app/install/AppConstants.h"
#include "app/install/AppUpdatePaths.h"
#include "app/install/OSHelper.h"
#include "app/install/SelfExt.h"
#include "app/shell/BundleCatalogLoader.h"
#include "app/shell/WxPrompter.h"
#include "command/manager/BLManager.h"
#include "device/osal/SimClient.h"
#include "gui/pages/RDSKPagesFactory.h"
#include "gui/toolkit/RDSKGuiLocations.h"
#include "gui/toolkit/RDSKPresAPI.h"
#include "gui/toolkit/RDSKThreadTracker.h"
#include "gui/window/RDSKFrame.h"
#include "platform/bundle/BundleLocator.h"
#include "platform/launch/LaunchServices.h"
#include "platform/notify/NotificationBus.h"
#include "platform/paths/StandardFolders.h"
#include "platform/prompt/Prompter.h"
#include "support/clock/Sleeper.h"
#include "support/config/ConfigManager.h"
#include "support/crypto/Random.h"
#include "support/language/Language.h"
#include "support/logging/LogMacros.h"
#include "support/text/TextConversion.h"

namespace {

const char* const kModule = "APP";
const char* const kCatalogDomain = "KorvaneRoamingDisk_Language";

volatile sig_atomic_t g_terminationRequested = 0;

void OnTerminationSignal(int) {
    g_terminationRequested = 1;
}

// Guards the tracked-thread list. It lives as long as the process, so a
// worker that ends after the application object released its list still
// finds a lock to take.
wxMutex& TrackedThreadMutex() {
    static wxMutex* mutex = new wxMutex(wxMUTEX_RECURSIVE);
    return *mutex;
}

// The toolkit's workers report to the application object that holds the
// registry. The tracker lives as long as the process: a worker that ends
// after the application object went finds no application and does nothing.
class AppThreadTracker : public RDSKThreadTracker {
public:
    void Attach(RDSKApp* app) {
        wxMutexLocker guard(TrackedThreadMutex());
        m_app = app;
    }
    void Detach(RDSKApp* app) {
        wxMutexLocker guard(TrackedThreadMutex());
        if (m_app == app) m_app = nullptr;
    }
    void ThreadStart(const void* thread, const char* name) override {
        wxMutexLocker guard(TrackedThreadMutex());
        if (m_app != nullptr) m_app->ThreadStart(const_cast<void*>(thread), name);
    }
    void ThreadExit(const void* thread, const char* name) override {
        wxMutexLocker guard(TrackedThreadMutex());
        if (m_app != nullptr) m_app->ThreadExit(const_cast<void*>(thread), name);
    }

private:
    RDSKApp* m_app = nullptr;  // guarded by TrackedThreadMutex()
};

AppThreadTracker& ThreadTracker() {
    static AppThreadTracker* tracker = new AppThreadTracker;
    return *tracker;
}

// The fonts the windows name are mapped by the bundle's font configuration,
// which must be in place before the toolkit starts its font machinery.
void UseBundleFontConfiguration() {
    const std::string resources = MainBundleResourceFolder();
    if (resources.empty()) return;
    const std::string fonts = resources + "/fonts/fonts.conf";
    if (access(fonts.c_str(), R_OK) == 0) setenv("FONTCONFIG_FILE", fonts.c_str(), 1);
}

std::string Hex(uint32_t value) {
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

}  // namespace

wxBEGIN_EVENT_TABLE(RDSKApp, wxApp)
    EVT_QUERY_END_SESSION(RDSKApp::OnCloseQuerybySystem)
    EVT_END_SESSION(RDSKApp::OnClosebySystem)
wxEND_EVENT_TABLE()

RDSKApp::RDSKApp() {
    std::setlocale(LC_ALL, "");
    // The toolkit creates the application object before it initialises the
    // window system.
    UseBundleFontConfiguration();
    m_logNull = std::make_unique<wxLogNull>();
    m_terminationTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &RDSKApp::PollTermination, this, m_terminationTimer.GetId());
}

RDSKApp::~RDSKApp() {
    Deinit();
    ThreadTracker().Detach(this);
}

RDSKApp::Hooks& RDSKApp::GetHooks() {
    static Hooks hooks;
    return hooks;
}

wxString RDSKApp::InstallationLockName() {
    return wxString::Format("%s-%s-Installing", AppConstants::kBundleName, wxGetUserId());
}

wxString RDSKApp::RunningLockName() {
    return wxString::Format("%s-%s-Running", AppConstants::kBundleName, wxGetUserId());
}

void RDSKApp::OnInitCmdLine(wxCmdLineParser& parser) {
    wxApp::OnInitCmdLine(parser);
    parser.AddLongSwitch("i", "");
}

bool RDSKApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    m_startedByInstaller = parser.Found("i");
    return wxApp::OnCmdLineParsed(parser);
}

int RDSKApp::GetLogLevelFromConfig() {
    const std::string text = ConfigManager::GetInstance().GetConfigValue(CFG_LOG_LEVEL);
    if (text.size() == 1 && text[0] >= '1' && text[0] <= '5') return text[0] - '0';
    return 3;
}

bool RDSKApp::OnInit() {
    if (!wxApp::OnInit()) return false;
    if (GetPrompter() == nullptr) {
        static WxPrompter prompter;
        SetPrompter(&prompter);
    }

    const std::wstring basePath = OSHelper().GetUserDataPath() + L"/" +
                                  ToWideString(AppConstants::kBaseName);
    std::string narrowBase;
    ToNarrowPath(basePath, narrowBase);
    const bool loaded = ConfigManager::GetInstance().LoadConfig(narrowBase);
    InitLogger(basePath, GetLogLevelFromConfig());
    SetLaunchFailureReporter(
        [](const std::string& line) { RDSK_LOG("LaunchTools", LOG_ERROR, line); });

    uint32_t runId = 0;
    if (FillRandomBytes(&runId, sizeof runId) != 0) runId = 0;
    m_runId = runId;
    if (m_runId == 0) return false;

    const std::string info = OSHelper().GetOSInfoString();
    RDSK_LOG(kModule, LOG_INFO,
             AppConstants::kAppTitle << " " << AppConstants::kAppVersion << " "
                                     << AppConstants::kBuildDate);
    RDSK_LOG(kModule, LOG_INFO,
             "Running OS is " << info.substr(0, info.find('|')) << " "
                              << info.substr(info.rfind('|') + 1));
    RDSK_LOG(kModule, LOG_INFO, "Logging start...." << Hex(m_runId));
    if (!loaded)
        RDSK_LOG(kModule, LOG_INFO,
                 "Configuration is not valid or empty. Config file was initialized");
    const std::string unreadableCopy = ConfigManager::GetInstance().UnreadableCopyPath();
    if (!unreadableCopy.empty())
        RDSK_LOG(kModule, LOG_ERROR,
                 "The configuration file could not be read: its settings and update records "
                 "are replaced by the defaults; the unreadable file is kept as "
                 << unreadableCopy);
    // The update service works in this application's folders and reports
    // through the command manager's message thread.
    InstallAppUpdatePaths();
    BLManager::SetUpdateSideFactory(MakeUpdateHandlerSide);

    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);

    CreateThreadRegistry();
    ConnectGuiLocations();
    m_locale = std::make_unique<wxLocale>();
    SetSystemLanguage();

    if (!IsRunningCondition()) {
        Deinit();
        return false;
    }

    // From here a request to quit ends the start-up instead of the process,
    // so the configuration is still written.
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    if (!SelfExtractOpr(m_startedByInstaller)) {
        RDSK_LOG(kModule, LOG_INFO, "Close by selfextract operation " << Hex(m_runId));
        ReleaseInstallationLock();
        Deinit();
        return false;
    }
    if (IsAnotherCopyRunning() || g_terminationRequested) {
        Deinit();
        return false;
    }
    CreateMainFrame();
    m_terminationTimer.Start(100);
    return true;
}

int RDSKApp::OnExit() {
    Deinit();
    return 0;
}

bool RDSKApp::IsRunningCondition() {
    if (OSHelper().IsSupportedOSVersion()) return true;
    RDSK_LOG(kModule, LOG_ERROR, "OS version is lower than Expectation");
    ShowPrompt(PromptKind::Error,
               "This macOS version is not supported. macOS version should be 10.7 or higher.",
               "Warning");
    return false;
}

bool RDSKApp::SelfExtractOpr(bool startedByInstaller) {
    if (IsInstalling()) {
        RDSK_LOG(kModule, LOG_INFO, "Already self extractor is in progress");
        bool free = false;
        for (int test = 0; test < 6 && !free; ++test) {
            if (test > 0) SleepMs(1000);
            free = !IsInstalling();
        }
        if (!free) {
            SleepMs(1000);
            ShowPrompt(PromptKind::Warning, "Another installation is in progress",
                       AppConstants::kInstallCaption);
            RDSK_LOG(kModule, LOG_INFO, "Waiting more than 5sec... exit");
            return false;
        }
        RDSK_LOG(kModule, LOG_INFO, "Previous self extraction is done");
    }

    SelfExt selfExt;
    if (!selfExt.CheckAppVersionAndUpgrade(startedByInstaller)) return false;
    if (!selfExt.CheckDriverVersionAndUpgrade()) return false;

    std::string dataFolder;
    ToNarrowPath(selfExt.GetUserDataPath(), dataFolder);
    const std::string expected =
        dataFolder + "/" + AppConstants::kBaseName + ".app";
    const std::string running = RunningExecutablePath();
    if (running.find(expected + "/") != std::string::npos) {
        RDSK_LOG(kModule, LOG_ERROR, "Running on expected path's bin");
        ReleaseInstallationLock();
        return true;
    }
    RDSK_LOG(kModule, LOG_INFO,
             "RDSKApp is running on different path. Invoking installed application");
    RDSK_LOG(kModule, LOG_INFO, "Running: " << running);
    RDSK_LOG(kModule, LOG_INFO, "Expecting: " << expected);
    if (startedByInstaller) {
        RDSK_LOG(kModule, LOG_INFO,
                 "Application is invoked via installer, no need to invoke RDSK SW on installed "
                 "path as reboot is required");
        return false;
    }
    if (selfExt.InvokeRDSKSW(false)) return false;
    RDSK_LOG(kModule, LOG_ERROR, "Failure to execute installed application. Run on this");
    ReleaseInstallationLock();
    return true;
}

bool RDSKApp::IsAnotherCopyRunning() {
    m_runningLock = std::make_unique<wxSingleInstanceChecker>();
    if (!m_runningLock->Create(RunningLockName())) {
        m_runningLock.reset();
        return false;
    }
    if (!m_runningLock->IsAnotherRunning()) return false;
    m_runningLock.reset();
    // Two copies must never drive one drive: the first copy is brought
    // forward instead (it raises its window only when that window is shown).
    RDSK_LOG(kModule, LOG_INFO, "Another copy of the application is running. Exit...");
    std::string error;
    const std::string runtime = BusRuntimeFolder(&error);
    if (runtime.empty()) {
        RDSK_LOG(kModule, LOG_ERROR, "Cannot bring the running copy forward: " << error);
    } else {
        BusSend(BusApplicationSocket(runtime), BusMessage::Activate);
    }
    return true;
}

namespace {

// The application's pages; the update page hands a downloaded installer to
// the desktop's opener.
std::unique_ptr<RDSKPageFactory> MakePages() {
    return std::make_unique<RDSKPagesFactory>(
        [](const std::wstring& path) { return OSHelper().OpenWithDefaultApp(path); });
}

}  // namespace

void RDSKApp::CreateMainFrame() {
    if (wxWindow* top = GetTopWindow()) {
        SetTopWindow(nullptr);
        top->Destroy();
    }
    const wxSize size(800, 600);
    const wxPoint position((wxSystemSettings::GetMetric(wxSYS_SCREEN_X) - 800) / 2,
                           (wxSystemSettings::GetMetric(wxSYS_SCREEN_Y) - 600) / 2);
    const wxString title = wxString::FromUTF8(AppConstants::kAppTitle);
    // The window counts this application's tracked workers when it closes.
    RDSKFrame::SetEnvironment({[this] { return GetRunningThreadCount(); }});
    wxFrame* frame = GetHooks().createMainFrame
                         ? GetHooks().createMainFrame(title, position, size)
                         : new RDSKFrame(nullptr, title, position, size, MakePages());
    m_mainFrame = frame;
    if (frame == nullptr) return;
    // Not shown here: the window shows itself with the first drive list, or
    // with the first message dialog it must show.
    SetTopWindow(frame);
}

void RDSKApp::SetSystemLanguage() {
    Hooks& hooks = GetHooks();
    if (!m_locale) m_locale = std::make_unique<wxLocale>();
    int source = -1;
    if (ConfigManager::GetInstance().GetConfigValue(CFG_SIMULATOR_MODE) == "1") {
        // The simulator answers after its channel's fixed wait; what every
        // language needs is done meanwhile instead of after it.
        auto ask = [&hooks] {
            return hooks.simulatorLanguage ? hooks.simulatorLanguage()
                                           : SimClient::GetSimInstance()->GetSimSystemLanguage();
        };
        std::future<int> answer;
        try {
            answer = std::async(std::launch::async, ask);
        } catch (const std::system_error&) {
            // No thread to spare: asked here, the fixed wait is only not shared.
        }
        if (!hooks.initFonts) RDSKPresAPI::PrepareFontScale();
        source = answer.valid() ? answer.get() : ask();
    }
    if (source == -1) {
        std::string name;
        if (hooks.systemLanguageName) {
            name = hooks.systemLanguageName();
        } else if (const wxLanguageInfo* info =
                       wxLocale::GetLanguageInfo(wxLocale::GetSystemLanguage())) {
            name = info->CanonicalName.ToStdString();
        }
        source = LanguageFromCanonicalName(name);
    }

    const RDSKLanguage chosen = ToTranslatedLanguage(source);
    const std::string canonical = LanguageCanonicalName(chosen);
    const wxLanguageInfo* info =
        chosen == RDSK_LANG_UNDETERMINED ? nullptr : wxLocale::FindLanguageInfo(canonical);
    if (info != nullptr) {
        m_language = chosen;
        if (!m_locale->Init(info->Language, 0)) {
            RDSK_LOG(kModule, LOG_ERROR, "This language is not supported by the system.");
        } else {
            // Catalogs come from the bundle's resources only. The catalog's
            // message identifiers are the built-in English texts.
            if (wxTranslations* translations = wxTranslations::Get())
                translations->SetLoader(new BundleCatalogLoader);
            if (!m_locale->AddCatalog(kCatalogDomain, wxLANGUAGE_ENGLISH_US, wxString()))
                RDSK_LOG(kModule, LOG_ERROR,
                         "Couldn't find/load the catalog for locale "
                             << canonical << " " << AppConstants::kBaseName);
            if (!m_locale->IsOk())
                RDSK_LOG(kModule, LOG_ERROR,
                         "Error on locale " << canonical << " " << AppConstants::kBaseName);
        }
    } else {
        m_language = RDSK_LANG_UNDETERMINED;
        m_locale->Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
        RDSK_LOG(kModule, LOG_INFO, "Initialized with default language and locale");
    }
    if (hooks.initFonts)
        hooks.initFonts(m_language);
    else
        GlobalPresAPI.InitFonts(m_language);
}

void RDSKApp::Deinit() {
    RDSK_LOG(kModule, LOG_VERBOSE, "");
    Hooks& hooks = GetHooks();
    // Workers first: a firmware write that runs is finished before anything
    // it may still use goes away, and its records are saved below.
    if (hooks.stopWorkers) {
        auto stop = std::move(hooks.stopWorkers);
        hooks.stopWorkers = nullptr;
        stop();
    }
    // The command layer (its command worker, download thread and message
    // thread); nothing when it was never made or is already released.
    BLManager::ReleaseInstance();
    // The saved file is the owner's only: it is made with mode 0600 and
    // renamed into place.
    if (!ConfigManager::GetInstance().SaveConfig())
        RDSK_LOG(kModule, LOG_ERROR, "fail to write config");
    {
        wxMutexLocker guard(TrackedThreadMutex());
        m_threads.reset();
    }
    m_locale.reset();
    m_logNull.reset();
    ReleaseInstallationLock();
    m_runningLock.reset();
    if (hooks.destroySimulator)
        hooks.destroySimulator();
    else
        SimClient::DestroySimInstance();
    RDSK_LOG(kModule, LOG_INFO, "RDSK S/W end...");
}

void RDSKApp::OnCloseQuerybySystem(wxCloseEvent& event) {
    RDSK_LOG(kModule, LOG_INFO, "Shutdown is triggered");
    event.Skip();
}

void RDSKApp::OnClosebySystem(wxCloseEvent& event) {
    RDSK_LOG(kModule, LOG_INFO, "Shutdown is inprogress tool. Exit...");
    if (m_mainFrame != nullptr) m_mainFrame->Close(true);
    event.Skip();
}

void RDSKApp::PollTermination(wxTimerEvent&) {
    if (!g_terminationRequested) return;
    g_terminationRequested = 0;
    m_terminationTimer.Stop();
    RDSK_LOG(kModule, LOG_INFO, "Shutdown is triggered");
    RDSK_LOG(kModule, LOG_INFO, "Shutdown is inprogress tool. Exit...");
    if (m_mainFrame != nullptr)
        m_mainFrame->Close(true);
    else
        ExitMainLoop();
}

void RDSKApp::CreateThreadRegistry() {
    {
        wxMutexLocker guard(TrackedThreadMutex());
        m_threads = std::make_unique<std::vector<void*>>();
    }
    ThreadTracker().Attach(this);
    SetThreadTracker(&ThreadTracker());
}

void RDSKApp::ConnectGuiLocations() {
    SetGuiLocations({[] { return wxString::FromUTF8(MainBundlePath()).ToStdWstring(); },
                     [] { return OSHelper().GetUserDataPath(); }});
}

void RDSKApp::ThreadStart(void* thread, const char* name) {
    wxMutexLocker guard(TrackedThreadMutex());
    if (!m_threads) return;
    m_threads->push_back(thread);
    RDSK_LOG(kModule, LOG_DEBUG,
             "Thread " << thread << ":" << name << " added " << m_threads->size());
}

void RDSKApp::ThreadExit(void* thread, const char* name) {
    wxMutexLocker guard(TrackedThreadMutex());
    if (!m_threads) return;
    RDSK_LOG(kModule, LOG_DEBUG,
             "Thread " << thread << ":" << name << " removing " << m_threads->size());
    for (auto entry = m_threads->begin(); entry != m_threads->end(); ++entry)
        if (*entry == thread) {
            m_threads->erase(entry);
            return;
        }
    // A thread that was never registered (or left already) changes nothing:
    // the others are still running and the window must still wait for them.
    RDSK_LOG(kModule, LOG_DEBUG, "Couldn't find");
    for (void* entry : *m_threads) RDSK_LOG(kModule, LOG_DEBUG, "ThreadList " << entry);
    RDSK_LOG(kModule, LOG_INFO, "RemaingThreadcnt " << m_threads->size());
}

size_t RDSKApp::GetRunningThreadCount() {
    wxMutexLocker guard(TrackedThreadMutex());
    return m_threads ? m_threads->size() : 0;
}

bool RDSKApp::IsInstalling() {
    m_installLock = std::make_unique<wxSingleInstanceChecker>();
    if (!m_installLock->Create(InstallationLockName())) {
        m_installLock.reset();
        return false;
    }
    if (m_installLock->IsAnotherRunning()) {
        m_installLock.reset();
        return true;
    }
    return false;
}

void RDSKApp::ReleaseInstallationLock() {
    m_installLock.reset();
}
