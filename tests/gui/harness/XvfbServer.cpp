/*
 * Runs an Xvfb process for the tests and learns its display number through a pipe. Start forks,
 * the child execs the server with the pipe's write end, and the parent reads digits until the line
 * feed. Stop ends and reaps the child held in m_pid; the destructor calls it too.
 */
#include "tests/gui/harness/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

XvfbServer::~XvfbServer() {
    Stop();
}

std::string XvfbServer::Start(int width, int height, std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return std::string();
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return std::string();
    }
    if (pid == 0) {
        // The server ends with the test program, even when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id reveals that case.
        if (getppid() != parent) _exit(127);
        // The write end must survive exec: give it a number without CLOEXEC.
        const int fd = dup(fds[1]);
        const std::string fdText = std::to_string(fd);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's copy closed, a child that exits early makes read return 0 instead of
    // leaving the loop to wait out its time.
    close(fds[1]);
    m_pid = pid;

    // The server writes its display number and a line feed once it accepts clients.
    std::string number;
    // Each byte may take up to 30 seconds; the bytes "9", "9" and a line feed give ":99".
    for (;;) {
        pollfd entry{fds[0], POLLIN, 0};
        if (poll(&entry, 1, 30000) <= 0) break;
        char c;
        const ssize_t got = read(fds[0], &c, 1);
        if (got <= 0 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        error = "Xvfb did not start (is the xvfb package installed?)";
        Stop();
        return std::string();
    }
    return ":" + number;
}

void XvfbServer::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child is reaped.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}
