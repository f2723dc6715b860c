#pragma once

// Fixtures of the simulator tests: a channel of private fifo paths and a
// semaphore name of the test's own (tests run in parallel), a scripted
// simulator on a thread of the test, and the simulator program as a child
// process.

#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/osal/MacOSALPipeApi.h"
#include "device/osal/SimChannelConfig.h"
#include "device/osal/SimJsonText.h"
#include "tests/common/TempDir.h"

// Private fifos and semaphore, no pause before the hand-shake signal, short waits.
class TestChannel {
public:
    TestChannel() {
        static std::atomic<int> counter{0};
        config.serverToClientFifo = dir.File("s2c");
        config.clientToServerFifo = dir.File("c2s");
        config.semaphoreName = "/rdsk_test_" + std::to_string(getpid()) + "_" +
                               std::to_string(counter.fetch_add(1));
        config.notifyDelayMs = 0;
        config.openTimeoutMs = 300;
        config.replyTimeoutMs = 2000;
    }
    TempDir dir;
    SimChannelConfig config;
};

// The server side of the channel on a thread of the test. Each request
// reaches the handler, which answers through the conversation it is given
// (several messages for a SCSI command).
class ScriptedServer {
public:
    class Conversation {
    public:
        Conversation(MacOSALPipeApi& api, PipeHandle* pipe) : m_api(api), m_pipe(pipe) {}
        bool SendText(const std::string& text) {
            const std::vector<uint8_t> wide = SimJsonText::Widen(text);
            auto request = std::make_unique<PipeMessageRequest>();
            request->Buffer = const_cast<uint8_t*>(wide.data());
            request->Length = wide.size();
            request->TimeoutMs = 2000;
            return m_api.WriteMessage(m_pipe, std::move(request));
        }
        bool Send(const Json::Value& value) { return SendText(SimJsonText::Write(value)); }
        // {"RespDetails":{"RespData": data}}
        bool Answer(const Json::Value& data) {
            Json::Value response;
            response["RespDetails"]["RespData"] = data;
            return Send(response);
        }
        bool Receive(std::string& text, uint64_t capacity = 1 << 20) {
            std::vector<uint8_t> buffer(capacity, 0);
            auto request = std::make_unique<PipeMessageRequest>();
            request->Buffer = buffer.data();
            request->Length = capacity;
            request->TimeoutMs = 2000;
            if (!m_api.ReadMessage(m_pipe, std::move(request))) return false;
            text = SimJsonText::Narrow(buffer.data(), buffer.size());
            return true;
        }

    private:
        MacOSALPipeApi& m_api;
        PipeHandle* m_pipe;
    };

    using Handler = std::function<void(Conversation&, const Json::Value& request)>;

    ScriptedServer(const SimChannelConfig& config, Handler handler) : m_handler(std::move(handler)) {
        auto request = std::make_unique<PipeOpenRequest>();
        request->FirstName = MacOSALPipeApi::WidenPath(config.serverToClientFifo);
        request->SecondName = MacOSALPipeApi::WidenPath(config.clientToServerFifo);
        request->FirstFlags = O_RDWR;
        request->SecondFlags = O_RDWR;
        m_pipe = m_api.CreatePipe(std::move(request));
        if (m_pipe) m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedServer() { Stop(); }

    bool Ready() const { return m_pipe != nullptr; }
    // Ends the thread and closes (and removes) the fifos: the simulator goes away.
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_pipe) m_api.ClosePipe(m_pipe.get());
    }
    std::vector<Json::Value> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Command identifiers of the requests, in order.
    std::vector<int> Commands() {
        std::vector<int> ids;
        for (const Json::Value& request : Requests())
            ids.push_back(request["CmdDetails"]["CmdID"].asInt());
        return ids;
    }
    PipeHandle* Pipe() { return m_pipe.get(); }

private:
    void Serve() {
        Conversation conversation(m_api, m_pipe.get());
        while (!m_stop) {
            pollfd entry{m_pipe->ReadFd, POLLIN, 0};
            if (poll(&entry, 1, 20) <= 0) continue;
            std::string text;
            if (!conversation.Receive(text)) continue;
            Json::Value request;
            SimJsonText::Parse(text, request);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
            }
            m_handler(conversation, request);
        }
    }

    MacOSALPipeApi m_api;
    std::unique_ptr<PipeHandle> m_pipe;
    Handler m_handler;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Json::Value> m_requests;
};

// The simulator program as a child process on the test's own paths.
class SimulatorProcess {
public:
    // 'tag' names a control socket, event feed and log of its own, for a
    // second simulator on the same channel.
    explicit SimulatorProcess(const TestChannel& channel, const std::string& farm = RDSK_DEFAULT_FARM,
                              const std::string& reattachDelayMs = "60000", const std::string& tag = "")
        : control(channel.dir.File("control" + tag)), events(channel.dir.File("events" + tag)) {
        m_log = channel.dir.File("simulator" + tag + ".log");
        std::vector<std::string> args = {RDSK_SIMULATOR_PROGRAM,
                                         "--farm", farm,
                                         "--server-fifo", channel.config.serverToClientFifo,
                                         "--client-fifo", channel.config.clientToServerFifo,
                                         "--semaphore", channel.config.semaphoreName,
                                         "--control", control,
                                         "--events", events,
                                         "--reattach-delay-ms", reattachDelayMs};
        m_pid = fork();
        if (m_pid == 0) {
            const int log = open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
            }
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(&arg[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // Ready when the control socket answers (a loaded machine running the
        // sanitized build may take seconds to start it).
        for (int i = 0; i < 3000 && Running(); ++i) {
            if (Control("list").find("OK") != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~SimulatorProcess() {
        if (m_pid > 0 && Running()) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool Running() {
        if (m_pid <= 0 || m_exited) return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            m_status = status;
            return false;
        }
        return true;
    }
    // Waits up to timeoutMs for the program to end by itself; true with its
    // wait status in 'status', false (the program killed) when it did not.
    bool AwaitExit(int timeoutMs, int& status) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Running()) {
            if (std::chrono::steady_clock::now() >= end) {
                Signal(SIGKILL);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        status = m_status;
        return true;
    }
    pid_t Pid() const { return m_pid; }
    // Sends a signal and waits for the end; the wait status.
    int Signal(int signal) {
        kill(m_pid, signal);
        if (!m_exited) waitpid(m_pid, &m_status, 0);
        m_exited = true;
        return m_status;
    }
    // One control command; the reply, or empty when nobody answers.
    std::string Control(const std::string& command) const {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, control.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return "";
        }
        const std::string line = command + "\n";
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) {
            close(fd);
            return "";
        }
        std::string reply;
        char chunk[512];
        while (reply.find("OK\n") == std::string::npos && reply.find("ERROR") == std::string::npos) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 3000) <= 0) break;
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            reply.append(chunk, static_cast<size_t>(n));
        }
        close(fd);
        return reply;
    }
    std::string Log() const {
        FILE* file = fopen(m_log.c_str(), "r");
        std::string text;
        if (file == nullptr) return text;
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
        fclose(file);
        return text;
    }

    const std::string control;
    const std::string events;

private:
    std::string m_log;
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = 0;
};
