// Start-up time of the application: from the start of its process to the
// moment its main window is mapped on the display, which it does once the
// first drive scan has answered and the drive list is filled. Each iteration
// starts the installed application in a prepared home folder, watches the
// root window of the display for the frame's map, and ends the application.
// benchmarks/startup-time.sh prepares the home folder, the display and the
// simulator and runs this program; to run it alone:
//   rdsk_startup_benchmark --app <installed executable> --home <home folder>
//                          [--runs <n>] [benchmark options]
// The time column is the mean of the runs (7 unless --runs says otherwise);
// the counters give their median, minimum and maximum.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kTitle = "Korvane Roaming Disk Software 1.0";
const int kShowLimitMs = 60000;
const int kExitLimitMs = 15000;

std::string g_app;
std::string g_home;
int g_runs = 7;

bool IsFrame(Display* display, Window window) {
    char* name = nullptr;
    const bool frame = XFetchName(display, window, &name) != 0 && name != nullptr &&
                       std::strcmp(name, kTitle) == 0;
    if (name != nullptr) XFree(name);
    return frame;
}

// Waits for the map of the application's frame; false after the limit or
// when the application ended first.
bool WaitForFrame(Display* display, pid_t child) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShowLimitMs);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && IsFrame(display, event.xmap.window)) return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end || waitpid(child, nullptr, WNOHANG) == child) return false;
        pollfd entry{ConnectionNumber(display), POLLIN, 0};
        poll(&entry, 1, 50);
    }
}

// Ends the application and waits for it (killed when it does not end).
void EndApplication(pid_t child) {
    kill(child, SIGTERM);
    for (int waited = 0; waited < kExitLimitMs; waited += 10) {
        if (waitpid(child, nullptr, WNOHANG) == child) return;
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

void StartToDriveList(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    std::vector<double> times;
    for (auto _ : state) {
        XSync(display, True);
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            setenv("HOME", g_home.c_str(), 1);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execl(g_app.c_str(), g_app.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (child < 0) {
            state.SkipWithError("fork failed");
            break;
        }
        const bool shown = WaitForFrame(display, child);
        const auto shownAt = std::chrono::steady_clock::now();
        EndApplication(child);
        if (!shown) {
            state.SkipWithError("the main window did not show");
            break;
        }
        times.push_back(std::chrono::duration<double>(shownAt - start).count());
        state.SetIterationTime(times.back());
    }
    XCloseDisplay(display);
    if (times.empty()) return;
    // The time column is the mean; the spread of the runs beside it.
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    state.counters["median_ms"] = median * 1000;
    state.counters["min_ms"] = times.front() * 1000;
    state.counters["max_ms"] = times.back() * 1000;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if ((option == "--app" || option == "--home") && i + 1 < argc) {
            (option == "--app" ? g_app : g_home) = argv[++i];
        } else if (option == "--runs" && i + 1 < argc) {
            g_runs = std::atoi(argv[++i]);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (g_app.empty() || g_home.empty()) {
        std::fprintf(stderr, "usage: %s --app <installed executable> --home <home folder> "
                             "[--runs <n>] [benchmark options]\n", argv[0]);
        return 2;
    }
    // One repetition of several runs: each run is a whole start of the
    // application, so the library's own choice of iteration count is not used.
    benchmark::RegisterBenchmark("StartToDriveList", StartToDriveList)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(g_runs);
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
