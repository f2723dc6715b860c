/*
 * Starts the signing tool as a child process and turns its end into one integer. RunCodeSignTool
 * copies the tool path, builds the argument vector, points the standard streams at /dev/null,
 * spawns, then waits. The path override is shared state behind g_pathLock; since a run works on
 * its own copy, changing the override midway affects later runs only.
 */
#include "platform/codesign/CodeSignTool.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>

#include "platform/process/ToolRunner.h"
#include "settings/BuildSettings.h"

extern char** environ;

namespace {

const char* const kDefaultToolPath = BuildSettings::kCodeSignToolPath;

std::mutex g_pathLock;
std::string g_testToolPath;

}  // namespace

void SetCodeSignToolPathForTesting(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_pathLock);
    g_testToolPath = path;
}

std::string GetCodeSignToolPath() {
    std::lock_guard<std::mutex> guard(g_pathLock);
    return g_testToolPath.empty() ? kDefaultToolPath : g_testToolPath;
}

int RunCodeSignTool(const std::vector<std::string>& arguments) {
    const std::string tool = GetCodeSignToolPath();
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(tool);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    // Pointers are taken only after storage is filled, since growth could move the strings. Both
    // vectors must live until posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    // The tool's chatter goes nowhere; only its exit status counts.
    posix_spawnattr_t attributes;
    if (!InitSpawnSignalAttributes(&attributes)) return -1;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attributes);
        return -1;
    }
    // The chain stops at the first failure; the spawn is then skipped, but both spawn objects are
    // still destroyed below.
    bool ready =
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
    pid_t child = -1;
    const int spawned =
        ready ? posix_spawn(&child, tool.c_str(), &actions, &attributes, argv.data(), environ) : -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return -1;

    int status = 0;
    pid_t waited;
    // A signal can interrupt the wait; giving up then would lose the status and leave the child
    // unreaped.
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // A child killed by a signal has no exit status and gives -1, which cannot collide with a
    // normal status of 0 to 255.
    if (waited != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
