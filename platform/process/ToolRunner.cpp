/*
 * Starts other programs in two ways: SpawnAndWait blocks until the child ends and gives its exit
 * status, and SpawnDetached leaves the program running and gives its process id. RunTool goes
 * through the runner in force, where two tool paths are diverted to functions of this program and
 * all others reach SpawnAndWait. Both ways give the program a clean signal state and /dev/null as
 * its standard streams.
 */
#include "platform/process/ToolRunner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "platform/launch/LaunchServices.h"

extern char** environ;

namespace {

std::atomic<IToolRunner*> g_testRunner{nullptr};

class SystemToolRunner : public IToolRunner {
public:
    int Run(const std::vector<std::string>& argv) override {
        if (argv.empty()) return -1;
        const std::vector<std::string> arguments(argv.begin() + 1, argv.end());
        if (argv[0] == "/bin/launchctl") return RunLaunchControl(arguments);
        if (argv[0] == "/usr/bin/open") return RunOpen(arguments);
        return SpawnAndWait(argv);
    }
};

// The pointers lead into storage, which must outlive them and stay unchanged. The closing null is
// the end mark that exec expects.
std::vector<char*> ArgumentPointers(std::vector<std::string>& storage) {
    std::vector<char*> pointers;
    for (std::string& argument : storage) pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    return pointers;
}

int WaitFor(pid_t child) {
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // A child ended by a signal has no exit status and counts as -1.
    if (waited != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

IToolRunner& GetToolRunner() {
    static SystemToolRunner system;
    IToolRunner* test = g_testRunner.load();
    return test != nullptr ? *test : system;
}

void SetToolRunnerForTesting(IToolRunner* runner) {
    g_testRunner.store(runner);
}

int RunTool(const std::vector<std::string>& argv) {
    return GetToolRunner().Run(argv);
}

// An exec keeps the signal mask and ignored signals, so both are reset explicitly. The two flags
// make the spawn apply the values set here.
bool InitSpawnSignalAttributes(posix_spawnattr_t* attributes) {
    if (posix_spawnattr_init(attributes) != 0) return false;
    sigset_t none;
    sigset_t pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (posix_spawnattr_setsigmask(attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(attributes, &pipe) == 0 &&
        posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0)
        return true;
    // After a failure nothing is left for the caller to destroy.
    posix_spawnattr_destroy(attributes);
    return false;
}

int SpawnAndWait(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<std::string> storage(argv);
    std::vector<char*> pointers = ArgumentPointers(storage);
    posix_spawnattr_t attributes;
    if (!InitSpawnSignalAttributes(&attributes)) return -1;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attributes);
        return -1;
    }
    const bool ready =
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
    pid_t child = -1;
    // If a redirection could not be prepared, nothing is started, yet both spawn objects are still
    // destroyed below. The path is used as given, without a search of PATH.
    const int spawned = ready ? posix_spawn(&child, storage[0].c_str(), &actions, &attributes,
                                            pointers.data(), environ)
                              : -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return -1;
    return WaitFor(child);
}

pid_t SpawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    // Built before the fork, because allocating memory in the child of a threaded process could
    // deadlock.
    std::vector<std::string> storage(argv);
    std::vector<char*> pointers = ArgumentPointers(storage);
    int pipeFds[2];
    // Close-on-exec keeps the started program from holding the pipe open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;

    // Fork twice: the middle process ends at once, so the program is
    // adopted by init and never becomes our zombie. Only async-signal-safe
    // calls happen between fork and exec.
    const pid_t middle = fork();
    if (middle < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (middle == 0) {
        // The grandchild inherits the new session without leading it, so it cannot acquire a
        // controlling terminal by opening one.
        setsid();
        // A second pipe tells the middle process whether the exec worked: it
        // closes unread on success and carries the error otherwise.
        int execFds[2];
        if (pipe2(execFds, O_CLOEXEC) != 0) _exit(1);
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, STDIN_FILENO);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            signal(SIGPIPE, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(pointers[0], pointers.data(), environ);
            // Saved at once, since the write may change errno.
            const int error = errno;
            if (write(execFds[1], &error, sizeof error) < 0) _exit(127);
            _exit(127);
        }
        // With this copy left open, the read below would never see the end of the pipe after a
        // successful exec.
        close(execFds[1]);
        pid_t reported = grandchild;
        int error = 0;
        ssize_t got;
        do {
            got = read(execFds[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        // Zero bytes mean the exec closed the pipe. A failed fork also yields zero bytes, hence
        // the separate test of grandchild.
        if (grandchild < 0 || got != 0) reported = -1;
        if (write(pipeFds[1], &reported, sizeof reported) != sizeof reported) _exit(1);
        _exit(0);
    }
    // Only the middle process may hold the write end now, so the read ends even if that process
    // dies without reporting.
    close(pipeFds[1]);
    pid_t program = -1;
    ssize_t got;
    do {
        got = read(pipeFds[0], &program, sizeof program);
    } while (got < 0 && errno == EINTR);
    close(pipeFds[0]);
    // Reaps the middle process, which would otherwise stay behind as a zombie.
    WaitFor(middle);
    if (got != sizeof program || program <= 0) return -1;
    return program;
}
