/*
 * Lists, probes and signals processes through /proc and kill(). Callers reach it through
 * GetProcessTable(), which looks at an atomic test pointer on each call and falls back to one
 * static table. The table keeps no state, so each answer is a snapshot that may be out of date by
 * the time it is used.
 */
#include "platform/process/ProcessTable.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>

namespace {

std::atomic<IProcessTable*> g_testTable{nullptr};

constexpr size_t kMaxExecutablePath = 4096;

class ProcTable : public IProcessTable {
public:
    std::vector<ProcessEntry> List() override {
        std::vector<ProcessEntry> entries;
        DIR* proc = opendir("/proc");
        if (proc == nullptr) return entries;
        while (const dirent* item = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(item->d_name, &end, 10);
            // Only names that are numbers throughout are processes: "123" passes, "self" and "12a"
            // do not.
            if (end == item->d_name || *end != '\0' || pid <= 0) continue;
            std::string path;
            if (!ReadExecutable(static_cast<pid_t>(pid), path)) continue;
            entries.push_back({static_cast<pid_t>(pid), path});
        }
        closedir(proc);
        std::sort(entries.begin(), entries.end(),
                  [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
        return entries;
    }

    bool Signal(pid_t pid, int signalNumber) override {
        // kill() takes zero and negative ids as process groups, so they are refused here.
        return pid > 0 && kill(pid, signalNumber) == 0;
    }

    bool IsRunning(pid_t pid) override {
        // Signal 0 only probes. EPERM means the process exists but may not be signalled by us.
        if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) return false;
        // A process that has ended but was not yet reaped is not running.
        std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(status, line)) return false;
        // The line reads like "7 (a) b) Z ...". The name may itself hold a ")", so the last one is
        // sought, and the state letter stands two characters after it.
        const size_t paren = line.rfind(')');
        return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z';
    }

    pid_t CurrentPid() override { return getpid(); }

private:
    static bool ReadExecutable(pid_t pid, std::string& path) {
        char buffer[kMaxExecutablePath];
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
        // readlink() cuts long targets silently, so a completely filled buffer counts as a
        // failure.
        if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return false;
        path.assign(buffer, static_cast<size_t>(length));
        return true;
    }
};

}  // namespace

IProcessTable& GetProcessTable() {
    static ProcTable proc;
    IProcessTable* test = g_testTable.load();
    return test != nullptr ? *test : proc;
}

void SetProcessTableForTesting(IProcessTable* table) {
    g_testTable.store(table);
}
