// The simulator program: serves a farm of emulated drives to the application
// over the simulator channel.
//
//   rdsk_simulator [--farm <file>] [--server-fifo <path>] [--client-fifo <path>]
//                  [--semaphore <name>] [--control <socket>] [--events <file>]
//                  [--reattach-delay-ms <n>]
//   rdsk_simulator [--control <socket>] --send <command...>
//
// Commands of the control socket: list, plug <drive>, unplug <drive>, replug <drive>,
// firmware <drive> (what the drive received and committed of a firmware download),
// fingerprints <drive> (the slots its fingerprint sensor holds enrolled).
// SIGINT or SIGTERM end it; it removes the fifos, the control socket and the
// event feed it made.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "emulator/simulator/SimFarm.h"
#include "emulator/simulator/SimulatorServer.h"

#ifndef RDSK_SIMULATOR_DEFAULT_FARM
// The farm file used when --farm is absent; being a relative path, it is looked up from the
// current working directory. The build may define another.
#define RDSK_SIMULATOR_DEFAULT_FARM "emulator/farms/default.json"
#endif

namespace {

// Read end [0] goes to the server's Run, write end [1] to the signal handler. It is global because
// a handler gets no argument but the signal number.
int g_stopPipe[2] = {-1, -1};

// Does nothing but write one byte, since write is among the few calls allowed inside a signal
// handler. The byte makes the read end readable, which ends Run.
void OnStopSignal(int) {
    const char byte = 1;
    const ssize_t ignored = write(g_stopPipe[1], &byte, 1);
    (void)ignored;
}

// Returns the exit code 2, so that callers can print the help and leave in one statement.
int Usage() {
    std::cerr << "usage: rdsk_simulator [--farm <file>] [--server-fifo <path>] [--client-fifo <path>]\n"
                 "                      [--semaphore <name>] [--control <socket>] [--events <file>]\n"
                 "                      [--reattach-delay-ms <n>]\n"
                 "       rdsk_simulator [--control <socket>] --send list|plug <drive>|unplug <drive>|"
                 "replug <drive>|\n"
                 "                      firmware <drive>|fingerprints <drive>\n";
    return 2;
}

// Sends one control command and prints the reply; 0 when it ends with "OK".
int SendControl(const std::string& path, const std::string& command) {
    sockaddr_un address{};
    // The path needs room for its terminating null, which the zeroed structure supplies: with the
    // 108 bytes of Linux, 107 characters is the longest path that passes.
    if (path.size() >= sizeof address.sun_path) return Usage();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::cerr << "rdsk_simulator: no simulator answers on " << path << "\n";
        if (fd >= 0) close(fd);
        return 1;
    }
    const std::string line = command + "\n";
    // MSG_NOSIGNAL is needed because main ignores SIGPIPE only on the serving path, after this
    // mode has returned. A partial send counts as failure.
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        close(fd);
        return 1;
    }
    std::string reply;
    char chunk[512];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        reply.append(chunk, static_cast<size_t>(n));
        // "OK\n" is the shortest final line, and the size test also keeps size - 2 from wrapping
        // below zero.
        if (reply.size() >= 3 && reply.back() == '\n') {
            // Searching from size - 2 skips the closing newline. For "a\nOK\n" the search starts
            // at 3, finds the newline at 1, and the last line is "OK\n".
            const size_t start = reply.rfind('\n', reply.size() - 2);
            const std::string last = reply.substr(start == std::string::npos ? 0 : start + 1);
            if (last == "OK\n" || last.compare(0, 6, "ERROR ") == 0) break;
        }
    }
    close(fd);
    std::cout << reply;
    // Worked out again because the loop also ends on end of file or a read error. An empty or
    // cut-off reply then gives 1.
    const size_t start = reply.rfind('\n', reply.size() >= 2 ? reply.size() - 2 : 0);
    const std::string last = reply.substr(start == std::string::npos ? 0 : start + 1);
    return last == "OK\n" ? 0 : 1;
}

// An existing folder is accepted only after the checks below. Only the last path component is
// created, so the parent must exist.
bool EnsurePrivateFolder(const std::string& folder, std::string& error) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + folder;
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails the directory test. Any group or
    // other permission bit refuses the folder: 0750 & 077 leaves 050.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        error = folder + " is not a private folder of this user";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string farmPath = RDSK_SIMULATOR_DEFAULT_FARM;
    SimulatorPaths paths;
    std::string command;
    bool sending = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--send") {
            sending = true;
            // Takes all remaining arguments, joined by single spaces, so --control must come
            // before --send.
            for (++i; i < argc; ++i) command += (command.empty() ? "" : " ") + std::string(argv[i]);
            break;
        }
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (option == "--farm") farmPath = value;
        else if (option == "--server-fifo") paths.channel.serverToClientFifo = value;
        else if (option == "--client-fifo") paths.channel.clientToServerFifo = value;
        else if (option == "--semaphore") paths.channel.semaphoreName = value;
        else if (option == "--control") paths.controlSocket = value;
        else if (option == "--events") paths.eventFeed = value;
        else if (option == "--reattach-delay-ms") {
            char* end = nullptr;
            const unsigned long delay = std::strtoul(value.c_str(), &end, 10);
            // strtoul stops at the first character it can't use, so "1500ms" is refused by the end
            // test. The limit, ten minutes, also makes the cast to 32 bits lossless.
            if (value.empty() || *end != '\0' || delay > 600000) return Usage();
            paths.reattachDelayMs = static_cast<uint32_t>(delay);
        } else {
            return Usage();
        }
    }

    const std::string folder = SimulatorPaths::DefaultFolder();
    // Must be worked out before the defaults fill the empty paths, or it would always be false.
    const bool needFolder = paths.controlSocket.empty() || paths.eventFeed.empty();
    if (paths.controlSocket.empty()) paths.controlSocket = folder + "/control";
    if (paths.eventFeed.empty()) paths.eventFeed = folder + "/events";
    // Leaves before any folder, farm or pipe is set up; a client needs only the socket path.
    if (sending) return command.empty() ? Usage() : SendControl(paths.controlSocket, command);

    std::string error;
    if (needFolder && !EnsurePrivateFolder(folder, error)) {
        std::cerr << "rdsk_simulator: " << error << "\n";
        return 1;
    }
    SimFarm farm;
    if (!LoadSimFarm(farmPath, farm, error)) {
        std::cerr << "rdsk_simulator: " << farmPath << ": " << error << "\n";
        return 1;
    }

    // The pipe must exist before the handlers are installed, or an early signal would write to
    // descriptor -1.
    if (pipe2(g_stopPipe, O_CLOEXEC) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a peer that has closed then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    SimulatorServer server(std::move(farm), paths, std::cerr);
    if (!server.Start(error)) {
        std::cerr << "rdsk_simulator: " << error << "\n";
        return 1;
    }
    std::cerr << "rdsk_simulator: farm " << farmPath << "\n";
    // Blocks until a stop signal puts a byte in the pipe.
    server.Run(g_stopPipe[0]);
    server.Stop();
    return 0;
}
