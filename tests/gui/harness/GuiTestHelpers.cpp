#include "tests/gui/harness/GuiTestHelpers.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace guitest {

namespace detail {
std::vector<wxString>& Warnings() {
    static std::vector<wxString> warnings;
    return warnings;
}
}  // namespace detail

void Pump() {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    for (int round = 0; round < 50; ++round) {
        bool any = false;
        if (wxTheApp != nullptr && wxTheApp->HasPendingEvents()) {
            wxTheApp->ProcessPendingEvents();
            any = true;
        }
        if (loop != nullptr) {
            while (loop->Pending()) {
                loop->Dispatch();
                any = true;
            }
        }
        if (wxTheApp != nullptr) wxTheApp->ProcessIdle();
        if (!any) break;
    }
}

void PumpFor(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Pump();
}

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Pump();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<wxString> TakeWarnings() {
    std::vector<wxString> taken;
    taken.swap(detail::Warnings());
    return taken;
}

std::string BundlePath() {
    return RDSK_GUI_TEST_BUNDLE;
}
std::string ResourceFolder() {
    return BundlePath() + "/Contents/Resources";
}

int RunTool(const std::vector<std::string>& args, std::string* output) {
    if (args.empty()) return -1;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
    close(fds[0]);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TakeScreenshot(const std::string& path) {
    return RunTool({"import", "-window", "root", path}) == 0;
}

wxImage CaptureWindow(wxWindow* window, const TempDir& scratch) {
    window->Refresh();
    window->Update();
    PumpFor(50);
    const std::string path = scratch.File("screen.png");
    if (!TakeScreenshot(path)) return wxImage();
    wxImage screen(path, wxBITMAP_TYPE_PNG);
    if (!screen.IsOk()) return wxImage();
    const wxRect area = window->GetScreenRect().Intersect(wxRect(screen.GetSize()));
    return screen.GetSubImage(area);
}

long CountDifferentPixels(const std::string& first, const std::string& second, int fuzzPercent) {
    std::string output;
    const int status = RunTool({"compare", "-metric", "AE", "-fuzz",
                                std::to_string(fuzzPercent) + "%", first, second, "null:"},
                               &output);
    // compare answers 0 for equal pictures, 1 for different ones, 2 on error.
    if (status != 0 && status != 1) return -1;
    char* end = nullptr;
    const long count = std::strtol(output.c_str(), &end, 10);
    return end == output.c_str() ? -1 : count;
}

void ExpectMatchesGolden(const wxImage& shown, const std::string& name, const TempDir& scratch) {
    const std::string golden = std::string(RDSK_GUI_TEST_GOLDENS) + "/" + name + ".png";
    const char* update = std::getenv("RDSK_UPDATE_GOLDENS");
    if (update != nullptr && std::string(update) == "1") {
        EXPECT_TRUE(shown.SaveFile(golden, wxBITMAP_TYPE_PNG)) << golden;
        ADD_FAILURE() << "wrote the golden " << golden << "; check it and run again";
        return;
    }
    const std::string shownFile = scratch.Path() + "/" + name + "-shown.png";
    ASSERT_TRUE(shown.SaveFile(shownFile, wxBITMAP_TYPE_PNG));
    EXPECT_EQ(0, CountDifferentPixels(shownFile, golden, 2))
        << "the screen differs from its golden " << golden << " (shown: " << shownFile << ")";
}

TestFrame::TestFrame(const wxSize& size)
    : m_frame(new wxFrame(nullptr, wxID_ANY, "test", wxPoint(0, 0), size,
                          wxBORDER_NONE | wxFRAME_NO_TASKBAR)) {
    m_frame->SetBackgroundColour(wxColour(44, 48, 51));
    m_frame->Show();
    PumpUntil([this] { return m_frame->IsShownOnScreen(); }, 2000);
}

TestFrame::~TestFrame() {
    m_frame->Destroy();
    Pump();
}

void GuiTest::TearDown() {
    for (const wxString& warning : TakeWarnings())
        ADD_FAILURE() << "unexpected missing-resource warning: " << warning.utf8_string();
    Pump();
}

}  // namespace guitest
