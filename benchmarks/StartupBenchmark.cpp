// Start-up time of the application: from the start of its process to the
// moment its main window is mapped on the display, which it does once the
// first drive scan has answered and the drive list is filled. Each iteration
// starts the installed application in a prepared home folder, watches the
// root window of the display for the frame's map, and ends the application.
//
// The phases of each start are told apart from the outside, without help
// from the application, by what it does on the simulator channel (the
// fifos, watched with inotify: opening them does not touch the channel) and
// on the display:
//   process_ms   start of the process to its opening of the simulator
//                channel (the program, the toolkit, the configuration);
//   language_ms  the connection to the simulator: the channel's fixed
//                one-second wait, a ping and the language question;
//   checks_ms    the start-up checks (system version, installation) and
//                the main window up to its first page, whose command layer
//                pings the simulator;
//   pages_ms     the pages, up to the first request of the first drive
//                scan;
//   scan_ms      the first drive scan, up to the map of the main window.
// --timeline prints every observed event of every run to standard error.
// benchmarks/startup-time.sh prepares the home folder, the display and the
// simulator and runs this program; to run it alone:
//   rdsk_startup_benchmark --app <installed executable> --home <home folder>
//                          [--runs <n>] [--timeline] [benchmark options]
// The time column is the mean of the runs (7 unless --runs says otherwise);
// the counters give their median, minimum and maximum.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

namespace {

const char* const kTitle = "Korvane Roaming Disk Software 1.0";
const int kShowLimitMs = 60000;
const int kExitLimitMs = 15000;

// The simulator channel's fixed fifos: the application reads the first and
// writes the second.
const char* const kServerToClient = "/tmp/rdsk_server_to_client_fifo";
const char* const kClientToServer = "/tmp/rdsk_client_to_server_fifo";

std::string g_app;
std::string g_home;
int g_runs = 7;
bool g_timeline = false;

using Clock = std::chrono::steady_clock;

// What one start did, in milliseconds after the fork; -1 when not seen.
struct StartEvents {
    double channelOpen = -1;           // the application opened the channel
    std::vector<double> requests;      // the application wrote to the channel
    double frameMapped = -1;           // the main window was mapped
};

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The phases of one start (see the top of the file); false when a boundary
// was not seen. The application's requests come in bursts: the connection
// (a ping and the language question), the command layer's ping when the
// first page is made, then the first scan, each a stretch of requests with
// no pause of kBurstGapMs; the pauses between them are the work in between.
struct Phases {
    double process, language, checks, pages, scan;
};

const double kBurstGapMs = 10;

bool SplitPhases(const StartEvents& events, Phases& phases) {
    if (events.channelOpen < 0 || events.frameMapped < 0) return false;
    std::vector<std::pair<double, double>> bursts;  // first and last request
    for (double t : events.requests) {
        if (bursts.empty() || t - bursts.back().second > kBurstGapMs)
            bursts.emplace_back(t, t);
        else
            bursts.back().second = t;
    }
    if (bursts.size() < 3) return false;
    phases.process = events.channelOpen;
    phases.language = bursts[0].second - events.channelOpen;
    phases.checks = bursts[1].first - bursts[0].second;
    phases.pages = bursts[2].first - bursts[1].first;
    phases.scan = events.frameMapped - bursts[2].first;
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PutSpread(benchmark::State& state, const std::string& name, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    state.counters[name + "_median"] = Median(values);
    state.counters[name + "_min"] = values.front();
    state.counters[name + "_max"] = values.back();
}

bool IsFrame(Display* display, Window window) {
    char* name = nullptr;
    const bool frame = XFetchName(display, window, &name) != 0 && name != nullptr &&
                       std::strcmp(name, kTitle) == 0;
    if (name != nullptr) XFree(name);
    return frame;
}

// Waits for the map of the application's frame, noting the channel's and
// the display's events on the way; false after the limit or when the
// application ended first.
bool WaitForFrame(Display* display, int watch, int serverToClient, int clientToServer,
                  pid_t child, Clock::time_point start, StartEvents& events) {
    const auto end = start + std::chrono::milliseconds(kShowLimitMs);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            const double at = Since(start);
            if (event.type == CreateNotify) {
                if (g_timeline) std::fprintf(stderr, "%9.1f ms  window 0x%lx created\n", at,
                                             event.xcreatewindow.window);
            } else if (event.type == MapNotify && IsFrame(display, event.xmap.window)) {
                events.frameMapped = at;
                if (g_timeline) std::fprintf(stderr, "%9.1f ms  main window 0x%lx mapped\n", at,
                                             event.xmap.window);
                return true;
            }
        }
        char buffer[4096] __attribute__((aligned(alignof(inotify_event))));
        ssize_t length;
        while ((length = read(watch, buffer, sizeof buffer)) > 0) {
            const double at = Since(start);
            for (char* p = buffer; p < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + event->len;
                if (event->wd == serverToClient && (event->mask & IN_OPEN) &&
                    events.channelOpen < 0) {
                    events.channelOpen = at;
                    if (g_timeline) std::fprintf(stderr, "%9.1f ms  channel opened\n", at);
                } else if (event->wd == clientToServer && (event->mask & IN_MODIFY) &&
                           events.channelOpen >= 0) {
                    events.requests.push_back(at);
                    if (g_timeline) std::fprintf(stderr, "%9.1f ms  channel written\n", at);
                }
            }
        }
        if (Clock::now() >= end || waitpid(child, nullptr, WNOHANG) == child) return false;
        pollfd entries[2] = {{ConnectionNumber(display), POLLIN, 0}, {watch, POLLIN, 0}};
        poll(entries, 2, 50);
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
    // Watches on the fifos' names: they see every open, read and write of
    // the fifos without opening them.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const int serverToClient =
        watch < 0 ? -1 : inotify_add_watch(watch, kServerToClient, IN_OPEN);
    const int clientToServer =
        watch < 0 ? -1 : inotify_add_watch(watch, kClientToServer, IN_MODIFY);
    if (serverToClient < 0 || clientToServer < 0) {
        if (watch >= 0) close(watch);
        XCloseDisplay(display);
        state.SkipWithError("the simulator's fifos cannot be watched (is the simulator running?)");
        return;
    }
    std::vector<double> times, process, language, checks, pages, scan;
    int run = 0;
    for (auto _ : state) {
        XSync(display, True);
        char drain[4096];
        while (read(watch, drain, sizeof drain) > 0) {
        }
        if (g_timeline) std::fprintf(stderr, "run %d\n", ++run);
        const auto start = Clock::now();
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
        StartEvents events;
        const bool shown =
            WaitForFrame(display, watch, serverToClient, clientToServer, child, start, events);
        EndApplication(child);
        if (!shown) {
            state.SkipWithError("the main window did not show");
            break;
        }
        times.push_back(events.frameMapped / 1000);
        state.SetIterationTime(times.back());
        Phases phases{};
        if (SplitPhases(events, phases)) {
            process.push_back(phases.process);
            language.push_back(phases.language);
            checks.push_back(phases.checks);
            pages.push_back(phases.pages);
            scan.push_back(phases.scan);
        }
    }
    close(watch);
    XCloseDisplay(display);
    if (times.empty()) return;
    // The time column is the mean; the spread of the runs beside it, and
    // the median, minimum and maximum of each phase.
    for (double& t : times) t *= 1000;
    PutSpread(state, "total_ms", times);
    if (process.size() != times.size()) {
        std::fprintf(stderr, "phases seen in %zu of %zu runs\n", process.size(), times.size());
    }
    PutSpread(state, "process_ms", process);
    PutSpread(state, "language_ms", language);
    PutSpread(state, "checks_ms", checks);
    PutSpread(state, "pages_ms", pages);
    PutSpread(state, "scan_ms", scan);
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
        } else if (option == "--timeline") {
            g_timeline = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (g_app.empty() || g_home.empty()) {
        std::fprintf(stderr, "usage: %s --app <installed executable> --home <home folder> "
                             "[--runs <n>] [--timeline] [benchmark options]\n", argv[0]);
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
