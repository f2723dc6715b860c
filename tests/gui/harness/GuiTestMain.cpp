// Entry point of the GUI test programs: an X server of the program's own,
// the window system's fonts and resources, wxWidgets with the PNG handler,
// and every test run inside an active event loop. An assertion of wxWidgets
// fails the running test (instead of the blocking dialog the library shows
// by default), and a missing-resource warning is recorded for the test.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/thread.h>
#include <wx/uiaction.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKGuiLocations.h"
#include "gui/toolkit/RDSKPresAPI.h"
#include "tests/gui/harness/GuiTestHelpers.h"
#include "tests/gui/harness/XvfbServer.h"

// GTK, GLib, fontconfig and Pango keep caches for the life of the process;
// the leak check skips what they allocate, and nothing else.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libpangocairo-1.0.so\n"
           "leak:libcairo.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libfreetype.so\n"
           "leak:libX11.so\n"
           "leak:libatk-1.0.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libdbus-1.so\n";
}

// Under ThreadSanitizer: GLib, GTK and the font libraries are not built with
// the sanitizer and synchronise their own threads (GLib's pool, pango's
// FcInit) in ways it cannot see; the memory calls they make are not checked.
// Our code and wxWidgets' are.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgio-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libgtk-3.so\n"
           "called_from_lib:libgdk-3.so\n"
           "called_from_lib:libfontconfig.so\n"
           "called_from_lib:libpango-1.0.so\n"
           "called_from_lib:libpangoft2-1.0.so\n"
           "called_from_lib:libpangocairo-1.0.so\n"
           "called_from_lib:libcairo.so\n"
           "called_from_lib:libgdk_pixbuf-2.0.so\n"
           "called_from_lib:libatk-1.0.so\n"
           "called_from_lib:libatk-bridge-2.0.so\n"
           "called_from_lib:libharfbuzz.so\n"
           "called_from_lib:libdbus-1.so\n"
           "mutex:wxPizza::type\n"
           // X11 and GLX take their display locks in either order.
           "deadlock:libX11.so\n"
           "deadlock:libGLX.so\n";
}

namespace guitest::detail {
std::vector<wxString>& Warnings();
}

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& function, const wxString& cond,
                  const wxString& message) {
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wxWidgets assertion in " << function.utf8_string() << ": " << cond.utf8_string() << " "
        << message.utf8_string();
}

class GuiTestApp : public wxApp {
public:
    bool OnInit() override {
        wxImage::AddHandler(new wxPNGHandler);
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxSetAssertHandler(FailOnAssert);
        // Pictures come from the development bundle, which the bundle locator finds.
        SetGuiLocations({});
        SetMissingResourceWarning([](const wxString& message, const wxString&) {
            guitest::detail::Warnings().push_back(message);
        });
        GlobalPresAPI.InitFonts(1);
        return true;
    }
};

// wxWidgets keeps every thread's private data (log switches, untranslated
// strings) in a list under a lock of its own. A detached thread takes that
// lock once more after it has deleted itself, past the last point its owner
// can wait for, and the lock is destroyed at exit: nothing orders the two,
// and ThreadSanitizer reports it. One joined thread at the end takes the same
// lock after the workers have ended (its first log check enters it in the
// list) and so orders their last step before the exit. A worker still
// running then is still reported.
class ClosingThread : public wxThread {
public:
    ClosingThread() : wxThread(wxTHREAD_JOINABLE) {}

protected:
    ExitCode Entry() override {
        (void)wxLog::IsEnabled();
        return nullptr;
    }
};

void JoinClosingThread() {
    ClosingThread thread;
    if (thread.Create() == wxTHREAD_NO_ERROR && thread.Run() == wxTHREAD_NO_ERROR) thread.Wait();
}

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Starting an X server costs more than most GUI tests. Under
// `ctest --resource-spec-file` (scripts/test.sh, which starts one server of
// that screen size per parallel job and names their display numbers as the
// "displays" resource) each test is handed one of those servers for itself,
// in CTEST_RESOURCE_GROUP_0_DISPLAYS ("id:<number>,slots:1"). Answers ":<number>",
// or empty when the test got none.
std::string PooledDisplay() {
    const char* group = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAYS");
    if (group == nullptr) return std::string();
    const std::string text(group);
    const std::string key = "id:";
    const std::string::size_type start = text.find(key);
    if (start == std::string::npos) return std::string();
    const std::string number = text.substr(start + key.size(), text.find(',', start) - start - key.size());
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return std::string();
    return ":" + number;
}

bool ListingOnly() {
    return ::testing::GTEST_FLAG(list_tests);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("LC_ALL", "C.UTF-8", 1);
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery at build time only lists the names: no display needed.
    if (ListingOnly()) return RUN_ALL_TESTS();

    // No accessibility bus and the X11 back end: the tests run on a bare X server.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    // Fonts are configured before the toolkit reads the configuration.
    const std::string fonts = guitest::ResourceFolder() + "/fonts/fonts.conf";
    setenv("FONTCONFIG_FILE", fonts.c_str(), 1);

    // A runtime folder of this program's own: a frame listens on the
    // per-user notification bus there, and test programs run side by side.
    char runtime[] = "/tmp/rdsk-gui-run-XXXXXX";
    if (mkdtemp(runtime) != nullptr) setenv("XDG_RUNTIME_DIR", runtime, 1);

    XvfbServer server;
    const std::string pooled = PooledDisplay();
    if (!pooled.empty()) {
        setenv("DISPLAY", pooled.c_str(), 1);
    } else if (std::getenv("RDSK_GUI_USE_DISPLAY") == nullptr) {
        std::string error;
        const std::string display = server.Start(kScreenWidth, kScreenHeight, error);
        if (display.empty()) {
            std::fprintf(stderr, "GUI tests: %s\n", error.c_str());
            return 1;
        }
        setenv("DISPLAY", display.c_str(), 1);
    }

    wxApp::SetInstance(new GuiTestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "GUI tests: wxWidgets did not start\n");
        return 1;
    }
    // A pooled server keeps the pointer where the previous program left it;
    // a fresh one has it in the middle of the screen.
    if (!pooled.empty()) wxUIActionSimulator().MouseMove(kScreenWidth / 2, kScreenHeight / 2);
    int result;
    wxEventLoopBase* loop = wxTheApp->GetTraits()->CreateEventLoop();
    {
        wxEventLoopActivator active(loop);
        result = RUN_ALL_TESTS();
        guitest::Pump();
    }
    delete loop;
    JoinClosingThread();
    GlobalPresAPI.ReleaseFonts();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return result;
}
