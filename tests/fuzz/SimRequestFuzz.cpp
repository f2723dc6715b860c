// Fuzz target: what a client sends the simulator program, through the
// program's request handling: commands 0 to 5 with their data, the SCSI
// command's data message, answered by a farm of emulated drives. The input
// is the stream of the client's messages, one text after another, split at
// each 0x01 byte. The pipe interface is a stand-in: it hands the messages
// to the program as the fifos would (each byte one 4-byte character, a
// message longer than the program's buffer refused as the frame reader
// refuses it) and takes its answers. Once the messages have run out the
// program is told to stop, so every input ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "device/osal/MacOSALPipeApi.h"
#include "device/osal/SimJsonText.h"
#include "emulator/simulator/SimFarm.h"
#include "emulator/simulator/SimulatorServer.h"
#include "support/clock/Sleeper.h"

namespace {

struct Script {
    std::vector<std::string> messages;
    size_t next = 0;
    int stopWrite = -1;  // written once the messages have run out
};

Script g_script;

// A descriptor that always reads as ready, so the program's poll serves a
// request whenever it looks.
int AlwaysReadable() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) abort();
    if (write(fds[1], "x", 1) != 1) abort();
    return fds[0];
}

const char kFarm[] = R"({ "language": 59, "drives": [
  { "name": "m20", "model": "Korvane Roaming Disk M20", "bridge": "sata", "security": "v1.1-hash",
    "state": "locked", "password": "fuzz-drive", "serial": "RDFUZZ0001", "firmware": "RDFW0200",
    "volumes": [ { "mountPath": "/Volumes/F", "totalBytes": 1000, "freeBytes": 10 } ] },
  { "name": "m40", "model": "Korvane Roaming Disk M40 Sense", "bridge": "nvme", "security": "tcg",
    "fingerprint": true, "state": "off", "serial": "RDFUZZ0002", "firmware": "RDNV0100" },
  { "name": "m30", "model": "Korvane Roaming Disk M30", "bridge": "sata", "security": "v1.0",
    "state": "factory", "serial": "RDFUZZ0003", "plugged": false } ] })";

std::string MakeFolder() {
    char pattern[] = "/tmp/rdsk_fuzz_simreq_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    return pattern;
}

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == EOF ? 0 : c; }
};

}  // namespace

// The program's pipe interface, in place of the one over the fifos.
std::string MacOSALPipeApi::NarrowPath(const std::wstring& path) { return std::string(path.begin(), path.end()); }
std::wstring MacOSALPipeApi::WidenPath(const std::string& path) { return std::wstring(path.begin(), path.end()); }
void MacOSALPipeApi::DrainReadable(int) {}
std::unique_ptr<PipeHandle> MacOSALPipeApi::CreatePipe(std::unique_ptr<PipeOpenRequest>) {
    auto handle = std::make_unique<PipeHandle>();
    handle->ReadFd = AlwaysReadable();
    handle->WriteFd = AlwaysReadable();
    return handle;
}
bool MacOSALPipeApi::WaitForClient(const std::string&, int32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
}
std::unique_ptr<PipeHandle> MacOSALPipeApi::OpenPipe(std::unique_ptr<PipeOpenRequest>) { return nullptr; }
bool MacOSALPipeApi::NotifyServer(const std::string&, uint32_t) { return false; }
int MacOSALPipeApi::TrySemaphoreName(const std::string&) { return 0; }
bool MacOSALPipeApi::ConfirmServer(std::unique_ptr<int>) { return false; }
bool MacOSALPipeApi::ReadMessage(PipeHandle* handle, std::unique_ptr<PipeMessageRequest> request) {
    if (!IsPipeValid(handle) || !request) return false;
    if (g_script.next >= g_script.messages.size()) {
        if (write(g_script.stopWrite, "s", 1) != 1) abort();
        return false;  // a time-out
    }
    const std::vector<uint8_t> wide = SimJsonText::Widen(g_script.messages[g_script.next++]);
    if (wide.size() > request->Length) return false;
    std::memcpy(request->Buffer, wide.data(), wide.size());
    if (request->Transferred != nullptr) *request->Transferred = wide.size();
    return true;
}
bool MacOSALPipeApi::WriteMessage(PipeHandle* handle, std::unique_ptr<PipeMessageRequest> request) {
    if (!IsPipeValid(handle) || !request || request->Buffer == nullptr) return false;
    if (request->Transferred != nullptr) *request->Transferred = request->Length;
    // RDSK_FUZZ_VERBOSE shows the answers (to write seeds by).
    static const bool verbose = std::getenv("RDSK_FUZZ_VERBOSE") != nullptr;
    if (verbose) {
        const std::string text =
            SimJsonText::Narrow(static_cast<const uint8_t*>(request->Buffer), request->Length);
        std::fprintf(stderr, "answer: %s\n", text.c_str());
    }
    return true;
}
void MacOSALPipeApi::ClosePipe(PipeHandle* handle) {
    if (handle == nullptr) return;
    if (handle->ReadFd >= 0) close(handle->ReadFd);
    if (handle->WriteFd >= 0) close(handle->WriteFd);
    handle->ReadFd = handle->WriteFd = -1;
}
bool MacOSALPipeApi::IsPipeValid(const PipeHandle* handle) {
    return handle != nullptr && handle->ReadFd >= 0 && handle->WriteFd >= 0;
}
bool MacOSALPipeApi::DisconnectPipe(PipeHandle* handle) {
    ClosePipe(handle);
    return true;
}
PipeEvent* MacOSALPipeApi::CreateEvent(int initialState) {
    auto* event = new PipeEvent;
    event->state = initialState;
    return event;
}
bool MacOSALPipeApi::WaitEvent(PipeEvent* event, uint32_t) { return event != nullptr && event->state != 0; }
bool MacOSALPipeApi::SetEvent(PipeEvent* event) { return event != nullptr && (event->state = 1); }
bool MacOSALPipeApi::ResetEvent(PipeEvent* event) { return event != nullptr && !(event->state = 0); }
int MacOSALPipeApi::DestroyEvent(PipeEvent* event) {
    if (event == nullptr) return 22;
    delete event;
    return 0;
}
PipeThread MacOSALPipeApi::CreateThread(const pthread_attr_t*, void* (*)(void*), void*) {
    PipeThread thread;
    thread.error = 1;
    return thread;
}
void MacOSALPipeApi::ExitThread() {}
void MacOSALPipeApi::ClearThread(PipeThread& thread) { thread = PipeThread(); }
void* MacOSALPipeApi::AllocMemory(size_t size) { return std::malloc(size); }
bool MacOSALPipeApi::FreeMemory(void* pointer) {
    std::free(pointer);
    return true;
}

namespace {

// One program for the whole run: building its drives takes long. Never
// destroyed at exit (the registry its drives entered goes first).
SimulatorServer& Server() {
    static SimulatorServer* server = [] {
        static NullBuffer nothing;
        static std::ostream log(&nothing);
        SimFarm farm;
        std::string error;
        if (!ParseSimFarm(kFarm, farm, error)) abort();
        const std::string folder = MakeFolder();
        SimulatorPaths paths;
        paths.channel.serverToClientFifo = folder + "/s2c";
        paths.channel.clientToServerFifo = folder + "/c2s";
        paths.channel.semaphoreName = "/rdsk_fuzz_" + std::to_string(getpid());
        paths.channel.replyTimeoutMs = 100;
        paths.controlSocket = folder + "/control";
        paths.eventFeed = folder + "/events";
        paths.reattachDelayMs = 0;
        auto* made = new SimulatorServer(farm, paths, log);
        if (!made->Start(error)) abort();
        return made;
    }();
    return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SimulatorServer& server = Server();
    static int stop[2] = {-1, -1};
    if (stop[0] < 0 && pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) abort();
    g_script = Script();
    g_script.stopWrite = stop[1];
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x01) {
            g_script.messages.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    g_script.messages.push_back(current);
    server.Run(stop[0]);
    char drained[16];
    while (read(stop[0], drained, sizeof drained) > 0) {
    }
    return 0;
}
