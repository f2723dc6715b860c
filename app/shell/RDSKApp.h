#pragma once

#include <wx/wx.h>
#include <wx/weakref.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class wxLocale;
class wxSingleInstanceChecker;
class wxCmdLineParser;

// The application object: runs the start-up on the main thread before the
// event loop (data folder, configuration, logger, banner, language, OS test,
// self-installation under the installation lock, main window) and undoes it
// at exit. SIGTERM counts as the system's request to quit.
class RDSKApp : public wxApp {
public:
    RDSKApp();
    ~RDSKApp() override;

    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    void Deinit();
    int GetLogLevelFromConfig();
    bool IsRunningCondition();
    bool SelfExtractOpr(bool startedByInstaller);
    void CreateMainFrame();
    void SetSystemLanguage();

    void OnCloseQuerybySystem(wxCloseEvent& event);
    void OnClosebySystem(wxCloseEvent& event);

    // Tracked GUI worker threads. The registry exists from start-up until
    // Deinit; calls outside that time do nothing. Creating it also makes the
    // GUI toolkit's workers report to it.
    void CreateThreadRegistry();
    void ThreadStart(void* thread, const char* name);
    void ThreadExit(void* thread, const char* name);
    size_t GetRunningThreadCount();

    // Installation lock: true when another process holds it; false when this
    // process took it (or it cannot be set up).
    bool IsInstalling();
    bool HoldsInstallationLock() const { return m_installLock != nullptr; }
    void ReleaseInstallationLock();

    // Tells the GUI toolkit where the running bundle and the user data
    // folder are.
    void ConnectGuiLocations();

    int GetLanguage() const { return m_language; }
    wxFrame* GetMainFrame() const { return m_mainFrame.get(); }
    bool IsStartedByInstaller() const { return m_startedByInstaller; }

    // What the start-up uses of neighbours that are built apart. Each hook is
    // optional; tests set their own.
    struct Hooks {
        // The main window (title, position, size); RDSKFrame when unset.
        std::function<wxFrame*(const wxString&, const wxPoint&, const wxSize&)> createMainFrame;
        // The simulator's language (-1 when it does not answer); the
        // simulator client's when unset.
        std::function<int()> simulatorLanguage;
        // Closes the simulator client at exit; the simulator client's own
        // clean-up when unset.
        std::function<void()> destroySimulator;
        // Stops the workers of the window at exit, waiting for a drive
        // command (a firmware write) that is running. The command layer is
        // released after it in any case, before the configuration is saved.
        std::function<void()> stopWorkers;
        // The fonts for the chosen language; the GUI toolkit's when unset.
        std::function<void(int)> initFonts;
        // The system's preferred language as a canonical name; the toolkit's
        // when unset.
        std::function<std::string()> systemLanguageName;
    };
    static Hooks& GetHooks();

    // Names of the two per-user locks.
    static wxString InstallationLockName();
    static wxString RunningLockName();

private:
    void PollTermination(wxTimerEvent& event);
    bool IsAnotherCopyRunning();

    std::unique_ptr<wxLocale> m_locale;
    std::unique_ptr<wxSingleInstanceChecker> m_installLock;
    wxWeakRef<wxFrame> m_mainFrame;
    std::unique_ptr<wxLogNull> m_logNull;
    std::unique_ptr<std::vector<void*>> m_threads;
    bool m_startedByInstaller = false;
    int m_language = 1;
    uint32_t m_runId = 0;
    std::unique_ptr<wxSingleInstanceChecker> m_runningLock;
    wxTimer m_terminationTimer;

    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(RDSKApp);
