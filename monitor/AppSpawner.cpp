/*
 * Launch passes a file through a chain of checks and starts it only if each one holds: a regular
 * file, an accepted signature, and an unchanged file afterwards. It does not wait for the child,
 * so the owner has to call ReapChildren from time to time or ended children stay behind as
 * zombies.
 */
#include "monitor/AppSpawner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <vector>

extern char** environ;

namespace {

// The modification time is compared down to the nanosecond, so a rewrite within the same second
// and with the same size still counts as a change.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

AppSpawner::AppSpawner(std::function<bool(const std::string&)> verify) : m_verify(std::move(verify)) {}

pid_t AppSpawner::Launch(const std::string& executable) {
    struct stat before {};
    if (stat(executable.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
        std::fprintf(stderr, "[ERROR] The application is not installed\n");
        return -1;
    }
    // An empty verify function refuses the start; it does not skip the check.
    if (!m_verify || !m_verify(executable)) {
        std::fprintf(stderr, "[ERROR] The application's signature is not valid\n");
        return -1;
    }
    struct stat after {};
    if (stat(executable.c_str(), &after) != 0 || !SameFile(before, after)) {
        std::fprintf(stderr, "[ERROR] The application changed after its signature was checked\n");
        return -1;
    }
    // argv needs writable characters, which c_str() does not give, hence the copy with its own
    // terminating zero.
    std::vector<char> path(executable.begin(), executable.end());
    path.push_back('\0');
    char* argv[] = {path.data(), nullptr};
    // The agent blocks its stop signals to read them from a descriptor; the
    // application starts with nothing blocked and every signal at its default.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        std::fprintf(stderr, "[ERROR] Failed to start the application\n");
        return -1;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    const bool prepared = posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                          posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
                          posix_spawnattr_setflags(&attributes, flags) == 0;
    pid_t pid = -1;
    const bool spawned =
        prepared && posix_spawn(&pid, path.data(), nullptr, &attributes, argv, environ) == 0;
    // Reached whether or not the spawn worked, so the attributes are released on both paths.
    posix_spawnattr_destroy(&attributes);
    if (!spawned) {
        std::fprintf(stderr, "[ERROR] Failed to start the application\n");
        return -1;
    }
    return pid;
}

void AppSpawner::ReapChildren() {
    // One SIGCHLD can stand for several ended children, so the loop runs until waitpid returns 0
    // (none ended yet) or -1 (no children).
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}
