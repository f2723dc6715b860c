#pragma once

// Runs the local update server (tests/update/update_server.py) for one test,
// inside a network namespace of the test process's own so the fixed port 443
// is free and parallel test processes do not meet.

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/crypto/DataKey.h"
#include "support/crypto/SecureWipe.h"
#include "tests/common/TempDir.h"

namespace updatetest {

inline std::string SourceFolder() {
    std::string file = __FILE__;
    file = file.substr(0, file.rfind('/'));      // .../tests/update/common
    return file.substr(0, file.rfind('/'));      // .../tests/update
}

inline std::string CaFolder() { return SourceFolder() + "/ca"; }

// Enters a fresh network namespace with loopback up, once per process.
// Empty on success, else the reason the server tests cannot run here.
inline const std::string& EnterPrivateNetwork() {
    static const std::string reason = [] {
        if (unshare(CLONE_NEWNET) != 0) {
            const uid_t uid = getuid();
            const gid_t gid = getgid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
                return std::string("no network namespace (unshare: ") + std::strerror(errno) + ")";
            auto write = [](const char* path, const std::string& text) {
                const int fd = open(path, O_WRONLY);
                if (fd < 0) return;
                if (::write(fd, text.data(), text.size()) < 0) {
                }
                close(fd);
            };
            write("/proc/self/setgroups", "deny");
            write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags |= IFF_UP;
        up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        if (fd >= 0) close(fd);
        return up ? std::string() : std::string("cannot bring the loopback interface up");
    }();
    return reason;
}

class UpdateTestServer {
public:
    UpdateTestServer() = default;
    ~UpdateTestServer() { Stop(); }

    // Starts the server with the extra arguments; true once it is ready.
    bool Start(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"/usr/bin/python3", SourceFolder() + "/update_server.py",
                                         "--ca-dir", CaFolder(), "--work", m_work.Path()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<uint8_t> key = MakeDataKey();
        static const char kHex[] = "0123456789abcdef";
        std::string env = "UPDATE_TEST_KEY=";
        for (uint8_t byte : key) {
            env += kHex[byte >> 4];
            env += kHex[byte & 15];
        }
        SecureWipe(key.data(), key.size());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string path = "PATH=/usr/bin:/bin";
        char* envp[] = {env.data(), path.data(), nullptr};
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execve(argv[0], argv.data(), envp);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        std::string seen;
        pollfd waiter{out[0], POLLIN, 0};
        while (seen.find("READY") == std::string::npos && poll(&waiter, 1, 30000) == 1) {
            char buffer[256];
            const ssize_t n = read(out[0], buffer, sizeof(buffer));
            if (n <= 0) break;
            seen.append(buffer, static_cast<size_t>(n));
        }
        close(out[0]);
        std::fill(env.begin(), env.end(), '\0');
        return seen.find("READY") != std::string::npos;
    }

    void Stop() {
        if (m_stdin >= 0) close(m_stdin);
        m_stdin = -1;
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

    // A file the server made in its work folder (server.pem: its certificate).
    std::string WorkFile(const std::string& name) const { return m_work.File(name); }
    // Everything the TLS side received, raw.
    std::string Requests() const { return m_work.Exists("requests.bin") ? m_work.Read("requests.bin") : ""; }
    // The server name (SNI) of each TLS handshake, one a line, "-" for none.
    std::string ServerNames() const { return m_work.Exists("sni.txt") ? m_work.Read("sni.txt") : ""; }
    // The paths the plain HTTP side was asked for, one a line.
    std::string HttpRequests() const {
        return m_work.Exists("http-requests.txt") ? m_work.Read("http-requests.txt") : "";
    }

private:
    TempDir m_work;
    pid_t m_pid = -1;
    int m_stdin = -1;
};

// The reason `openssl verify` gives for the first certificate of a chain
// file (the rest of the file offered as the chain, as a server sends it)
// against a CA file; empty when it verifies.
inline std::string OpensslVerifyReason(const std::string& chain, const std::string& caFile) {
    const std::string command =
        "openssl verify -CAfile '" + caFile + "' -untrusted '" + chain + "' '" + chain + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    const std::string mark = "lookup: ";
    const size_t at = output.find(mark);
    if (at == std::string::npos) return std::string();
    const size_t end = output.find('\n', at);
    return output.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size());
}

}  // namespace updatetest

#define UPDATE_TEST_NEEDS_NETWORK()                                                  \
    do {                                                                             \
        const std::string& reason_ = updatetest::EnterPrivateNetwork();               \
        if (!reason_.empty()) GTEST_SKIP() << "update server tests skipped: " << reason_; \
    } while (0)
