#pragma once

// The end-to-end harness: the application as a user meets it, in this test
// program. A test starts the drive simulator program (a farm file of its
// choosing, private fifos and semaphore, its control socket and event feed
// in the program's own runtime folder), the background agent (the bundle's
// program, with the test's HOME and runtime folder), and then the main
// window the way the application object makes it, over the real command
// layer in simulator mode. It works the window with the pointer and the
// keyboard through the X server (wxUIActionSimulator), waits by polling for
// what a user would wait for, writes a screenshot of each step into the
// build folder, and stops every child it started, whatever the outcome.
// The application is installed in a home folder of the program's own (a copy
// of the build's bundle) and runs in simulator mode (configuration key 4).

#include <gtest/gtest.h>
#include <sys/types.h>
#include <wx/image.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/RDSKApp.h"
#include "device/osal/SimChannelConfig.h"
#include "gui/toolkit/RDSKListCtrl.h"
#include "gui/toolkit/RDSKPageCodes.h"
#include "gui/window/RDSKFrame.h"
#include "support/config/ConfigRecord.h"
#include "tests/common/TempDir.h"
#include "tests/gui/common/GuiScreenCheck.h"
#include "tests/gui/harness/GuiTestHelpers.h"

class RDSKLeftPanel;
class RDSKPanel;

namespace systemtest {

// A child process: started at construction (argv[0] is a path; the
// environment is this process's with `environment` entries replacing or
// adding), its standard output and error in `logPath`. The destructor ends
// it: SIGTERM, a wait, then SIGKILL, so nothing is left behind.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& logPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    bool Running();
    // SIGTERM, up to `graceMs` for the end, then SIGKILL; the wait status,
    // or -1 when it was not running.
    int Stop(int graceMs = 10000);
    std::string Log() const;

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    std::string m_logPath;
};

// One drive as the simulator's control socket lists it.
struct SimDrive {
    bool plugged = false;
    std::string security;  // none, v1.0, v1.1-hash, v1.1-rsa, tcg
    bool locked = false;
};

// Security states of a drive as the command layer and the drive list have them.
enum DriveState : int { kFactory = 1, kSecurityOff = 2, kUnlocked = 3, kLocked = 4 };

// The page background and the accent colour of the window.
inline const wxColour kPageBackground(44, 48, 51);

class SystemTest : public guitest::GuiTest {
public:
    // The farm of these tests: the default farm's four drives (vendor v1.0
    // unlocked, v1.1 hashed locked, v1.1 RSA factory, TCG Opal unlocked) and
    // a vendor v1.0 drive with security off.
    static std::string SystemFarm();
    static std::string DefaultFarm();

protected:
    void SetUp() override;
    void TearDown() override;

    // --- the parts -------------------------------------------------------
    // The simulator program serving the farm; waits until its control
    // socket answers. A failure is fatal for the test (ASSERT inside).
    void StartSimulator(const std::string& farm = SystemFarm());
    // The background agent; waits until it listens for drives.
    void StartAgent();
    // The application's start-up as the application object runs it, up to
    // the main window: configuration (simulator mode on; the European
    // question answered unless `askEuQuestion`; both only when the test has
    // no configuration yet), logger, update service,
    // thread registry, GUI locations, language and fonts, main window.
    void StartApplication(bool askEuQuestion = false);
    // All three, then waits for the first drive list.
    void StartAll();

    RDSKFrame* Frame() const { return m_frame.get(); }
    RDSKLeftPanel* Column() const;
    // The frame's page for a page number (or the information page).
    template <class Page>
    Page* PageAs(int32_t page) const {
        return dynamic_cast<Page*>(m_frame ? m_frame->GetPage(page) : nullptr);
    }

    // --- waiting -----------------------------------------------------------
    // Pumps the event loop until the condition holds; false after the
    // time-out (generous: the sanitized build on a shared machine).
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 60000);
    // The window shows the drive list (the column with at least `rows` rows)
    // and a page, ready for the next page switch, with no scan pending.
    bool WaitForDriveList(size_t rows = 1);
    // The page is the one shown, no loading overlay covers it, and the
    // frame takes the next page switch (it drops those within 250 ms of the
    // last), and no repeated scan is pending (its list would show the page afresh).
    bool WaitForPage(int32_t page, int timeoutMs = 60000);
    // The message dialog is up with this text (any text when empty).
    bool WaitForMessageDialog(const wxString& text = wxString());
    // Pumps a little so that what the last action queued is handled.
    static void Settle(int milliseconds = 200);

    // --- finding -----------------------------------------------------------
    // The drive list's row of the drive whose name (as the row shows it) is `name`.
    RDSKDeviceButton* RowNamed(const wxString& name) const;
    std::vector<RDSKDeviceButton*> Rows() const;
    // The serial number of a row's drive, as the command layer has it (rows
    // are keyed by drive index); empty when it has none.
    static std::string SerialOf(const RDSKDeviceButton* row);
    // The row of the drive with this serial number (the farm's serials are
    // unique, names are not: several drives are called "Owner").
    RDSKDeviceButton* RowOfSerial(const std::string& serial) const;
    // The first shown descendant of `root` whose label or text is `label`
    // (line breaks do not count).
    static wxWindow* FindByLabel(wxWindow* root, const wxString& label);
    // The text a static text (or any window) shows.
    static wxString TextOf(const wxWindow* window);
    // The text with its line breaks (the toolkit wraps long texts) as spaces.
    static wxString Flat(const wxString& text);

    // --- the user ----------------------------------------------------------
    // Moves the pointer to the window's centre and clicks the left button.
    void Click(wxWindow* window);
    // Types the text into the control that has the focus.
    void Type(const std::string& text);
    void PressKey(int keyCode);
    // Clicks into a field and types.
    void ClickAndType(wxWindow* field, const std::string& text);
    // The pointer to a place over no control (no hover look in screenshots).
    void PointerAway();

    // --- pictures ----------------------------------------------------------
    // The window as it is shown now, written to
    // <build>/tests/system/screenshots/<test>-<step>.png; invalid on failure.
    // The picture is checked as the user sees it (a failure of the test
    // otherwise): every shown text button's label lies inside its control,
    // and no shown label overlaps another control.
    wxImage Screenshot(const std::string& step);
    // What the screen check finds wrong in a screenshot of the window (the
    // message dialog alone while it covers the window).
    std::vector<guitest::ScreenFault> ScreenFaults(const wxImage& image) const;
    // The resource picture (img/<name>.png of the bundle).
    static wxImage ResourcePicture(const std::string& name);
    // The share (0..1) of the picture's opaque pixels that the screenshot
    // shows at (x, y), each channel within `tolerance`.
    static double PictureMatch(const wxImage& screen, const wxImage& picture, int x, int y,
                               int tolerance = 12);
    static wxColour PixelAt(const wxImage& image, int x, int y);
    // Where a window lies in a screenshot of the frame.
    wxRect InFrame(wxWindow* window) const;

    // --- the emulated drives -----------------------------------------------
    // One command to the simulator's control socket, through the simulator
    // program as a user runs it (`rdsk_simulator --send ...`); its output.
    std::string SimulatorSend(const std::string& command, int* status = nullptr);
    // `--send list`, by drive name.
    std::map<std::string, SimDrive> SimulatorList();

    // --- the configuration -------------------------------------------------
    std::string DataFolder() const;
    // The application as installed in the home folder (a copy of the build's bundle).
    std::string InstalledBundle() const;
    std::string ConfigBase() const;
    // A value as a fresh start of the application reads it from the file.
    std::string StoredConfigValue(ConfigKey key) const;

    // What the application logged since this test began.
    std::string ApplicationLog() const;

    std::string RuntimeFolder() const;
    const std::string& Home() const;

    // What the application does at its end (window, workers, command layer,
    // configuration, simulator client); a later StartApplication starts it again.
    void CloseApplication();

    wxUIActionSimulator m_user;
    std::unique_ptr<ChildProcess> m_simulator;
    std::unique_ptr<ChildProcess> m_agent;
    std::unique_ptr<RDSKApp> m_app;
    wxWeakRef<RDSKFrame> m_frame;
    SimChannelConfig m_channel;
    TempDir m_scratch;

private:
    std::string m_savedHome;
    int m_step = 0;
    size_t m_logStart = 0;
};

}  // namespace systemtest
