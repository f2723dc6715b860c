// The application with test hooks, run as a process by the shell tests:
//  - questions are answered from RDSK_HARNESS_ANSWERS ("yes,no", default
//    yes for every question) and every dialog is appended to $HOME/prompts;
//  - with RDSK_HARNESS_FIRMWARE_MS set, the main window starts a simulated
//    firmware write of that many milliseconds, and stopping the workers
//    waits for it; each step is appended to $HOME/events.
#include <wx/wx.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/shell/PlatformVersion.h"
#include "app/shell/RDSKApp.h"
#include "platform/paths/StandardFolders.h"
#include "platform/prompt/Prompter.h"

namespace {

void Append(const std::string& name, const std::string& line) {
    std::ofstream(HomeFolder() + "/" + name, std::ios::app) << line << "\n";
}

class HarnessPrompter : public IPrompter {
public:
    HarnessPrompter() {
        const char* script = getenv("RDSK_HARNESS_ANSWERS");
        std::stringstream answers(script ? script : "");
        std::string answer;
        while (std::getline(answers, answer, ',')) m_answers.push_back(answer);
    }
    PromptAnswer Show(PromptKind kind, const std::string& text, const std::string&) override {
        Append("prompts", text);
        if (kind != PromptKind::Question) return PromptAnswer::Ok;
        const std::string answer = m_next < m_answers.size() ? m_answers[m_next++] : "yes";
        return answer == "yes" ? PromptAnswer::Yes : PromptAnswer::No;
    }

private:
    std::vector<std::string> m_answers;
    size_t m_next = 0;
};

std::thread g_firmwareWrite;

struct HarnessSetUp {
    HarnessSetUp() {
        UsePlatformVersionSource();
        static HarnessPrompter prompter;
        SetPrompter(&prompter);
        RDSKApp::Hooks& hooks = RDSKApp::GetHooks();
        hooks.createMainFrame = [](const wxString& title, const wxPoint& position,
                                   const wxSize& size) -> wxFrame* {
            Append("events", "frame " + std::to_string(position.x) + "," +
                                 std::to_string(position.y) + " " + std::to_string(size.x) + "x" +
                                 std::to_string(size.y) + " " + title.ToStdString());
            std::ofstream(HomeFolder() + "/pid") << getpid() << "\n";
            const char* ms = getenv("RDSK_HARNESS_FIRMWARE_MS");
            if (ms != nullptr) {
                const int duration = atoi(ms);
                g_firmwareWrite = std::thread([duration] {
                    Append("events", "firmware write started");
                    std::this_thread::sleep_for(std::chrono::milliseconds(duration));
                    Append("events", "firmware write finished");
                });
            }
            // A plain window in place of the real one, shown at once.
            wxFrame* frame = new wxFrame(nullptr, wxID_ANY, title, position, size);
            frame->SetClientSize(size);
            frame->Show();
            return frame;
        };
        hooks.stopWorkers = [] {
            if (g_firmwareWrite.joinable()) g_firmwareWrite.join();
            Append("events", "workers stopped");
        };
    }
} g_harnessSetUp;

}  // namespace

wxIMPLEMENT_APP(RDSKApp);
