// Fuzz target: what the simulator program answers, through the application's
// side of the channel (the session and the simulator's OS layer): ping,
// language, the drive scan, volume space and SCSI commands. The input is the
// stream of answers, one JSON text after another, split at each 0x01 byte;
// the first byte picks the SCSI commands run after the scan. The pipe
// interface is a stand-in that hands the answers out as the fifos would
// (each byte one 4-byte character). Answers that have run out read as time-outs.
//
// Checks: the scan fills at most the records asked for, nothing is written
// past the caller's data or sense buffers (AddressSanitizer), and once the
// answers have run out the application stops asking within a bounded number
// of requests: an answer stream that ends must never keep it scanning.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/osal/ClientSimSession.h"
#include "device/osal/PipeApiHolder.h"
#include "device/osal/SimCOSALIf.h"
#include "device/osal/SimJsonText.h"

namespace {

// Requests the application may make after the last answer: a connection's
// retries and a bounded scan, with ample room.
constexpr size_t kRequestsAfterEnd = 4000;

struct Script {
    std::vector<std::string> answers;
    size_t next = 0;
    size_t readsAfterEnd = 0;
};

Script g_script;

class ScriptedPipeApi : public IOSALPipeApi {
public:
    std::unique_ptr<PipeHandle> CreatePipe(std::unique_ptr<PipeOpenRequest>) override { return nullptr; }
    bool WaitForClient(const std::string&, int32_t) override { return false; }
    bool ConfirmClient() override { return false; }
    std::unique_ptr<PipeHandle> OpenPipe(std::unique_ptr<PipeOpenRequest> request) override {
        auto handle = std::make_unique<PipeHandle>();
        handle->ReadFd = 1000;
        handle->WriteFd = 1001;
        handle->FirstName = request->FirstName;
        handle->SecondName = request->SecondName;
        return handle;
    }
    bool NotifyServer(const std::string&, uint32_t) override { return true; }
    bool ConfirmServer(std::unique_ptr<int>) override { return true; }

    bool ReadMessage(PipeHandle* handle, std::unique_ptr<PipeMessageRequest> request) override {
        if (!IsPipeValid(handle) || !request) return false;
        if (g_script.next >= g_script.answers.size()) {
            if (++g_script.readsAfterEnd > kRequestsAfterEnd) {
                std::fprintf(stderr, "the application keeps asking after the simulator's last answer\n");
                abort();
            }
            return false;  // a time-out
        }
        const std::vector<uint8_t> wide = SimJsonText::Widen(g_script.answers[g_script.next++]);
        // A message longer than the buffer fails, as the frame reader refuses it.
        if (wide.size() > request->Length) return false;
        std::memcpy(request->Buffer, wide.data(), wide.size());
        if (request->Transferred != nullptr) *request->Transferred = wide.size();
        return true;
    }
    bool WriteMessage(PipeHandle* handle, std::unique_ptr<PipeMessageRequest> request) override {
        if (!IsPipeValid(handle) || !request || request->Buffer == nullptr) return false;
        if (request->Transferred != nullptr) *request->Transferred = request->Length;
        return true;
    }
    bool FlushPipe() override { return true; }
    void ClosePipe(PipeHandle* handle) override {
        if (handle != nullptr) handle->ReadFd = handle->WriteFd = -1;
    }
    bool IsPipeValid(const PipeHandle* handle) override {
        return handle != nullptr && handle->ReadFd >= 0 && handle->WriteFd >= 0;
    }
    bool DisconnectPipe(PipeHandle* handle) override {
        ClosePipe(handle);
        return true;
    }
    PipeEvent* CreateEvent(int) override { return nullptr; }
    bool WaitEvent(PipeEvent*, uint32_t) override { return false; }
    bool SetEvent(PipeEvent*) override { return false; }
    bool ResetEvent(PipeEvent*) override { return false; }
    int DestroyEvent(PipeEvent*) override { return 22; }
    bool IsEventValid(const PipeEvent*) override { return false; }
    PipeThread CreateThread(const pthread_attr_t*, void* (*)(void*), void*) override { return {}; }
    void ExitThread() override {}
    void ClearThread(PipeThread&) override {}
    bool IsThreadClear(const PipeThread&) override { return true; }
    void* AllocMemory(size_t size) override { return std::malloc(size); }
    bool FreeMemory(void* pointer) override {
        std::free(pointer);
        return true;
    }
};

std::shared_ptr<PipeApiHolder> g_holder;

}  // namespace

// The holder over the scripted interface, in place of the one over the fifos.
PipeApiHolder* PipeApiHolder::GetInstance() { return AcquireInstance().get(); }
std::shared_ptr<PipeApiHolder> PipeApiHolder::AcquireInstance() {
    if (!g_holder) g_holder.reset(new PipeApiHolder(std::make_unique<ScriptedPipeApi>()));
    return g_holder;
}
void PipeApiHolder::DestroyInstance() { g_holder.reset(); }
std::unique_ptr<PipeHandle> PipeApiHolder::OpenPipe(const std::string&, const std::string&, int, int,
                                                    uint32_t timeoutMs) {
    auto request = std::make_unique<PipeOpenRequest>();
    request->OpenTimeoutMs = timeoutMs;
    return m_api->OpenPipe(std::move(request));
}
std::unique_ptr<PipeHandle> PipeApiHolder::CreatePipe(const std::string&, const std::string&, int, int) {
    return nullptr;
}
bool PipeApiHolder::WaitForClient(const std::string& name, int32_t timeoutMs) {
    return m_api->WaitForClient(name, timeoutMs);
}
bool PipeApiHolder::NotifyServer(const std::string& name, uint32_t delayMs) {
    return m_api->NotifyServer(name, delayMs);
}
bool PipeApiHolder::ConfirmServer() { return m_api->ConfirmServer(std::make_unique<int>(0)); }
bool PipeApiHolder::ReadMessage(PipeHandle* handle, void* buffer, uint64_t capacity,
                                uint64_t* transferred, int32_t timeoutMs) {
    auto request = std::make_unique<PipeMessageRequest>();
    request->Buffer = buffer;
    request->Length = capacity;
    request->Transferred = transferred;
    request->TimeoutMs = timeoutMs;
    return m_api->ReadMessage(handle, std::move(request));
}
bool PipeApiHolder::WriteMessage(PipeHandle* handle, const void* message, uint64_t length,
                                 uint64_t* transferred, int32_t timeoutMs) {
    auto request = std::make_unique<PipeMessageRequest>();
    request->Buffer = const_cast<void*>(message);
    request->Length = length;
    request->Transferred = transferred;
    request->TimeoutMs = timeoutMs;
    return m_api->WriteMessage(handle, std::move(request));
}

namespace {

struct ScsiCase {
    uint8_t cdb[16];
    uint8_t cdbLength;
    uint64_t dataLength;
    uint8_t direction;
};

// An INQUIRY, an ATA pass-through IDENTIFY with its registers in the sense,
// a vendor write and a command without data.
const ScsiCase kScsiCases[] = {
    {{0x12, 0, 0, 0, 96, 0}, 6, 96, 1},
    {{0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}, 12, 512, 1},
    {{0xFB, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0}, 12, 512, 2},
    {{0x00, 0, 0, 0, 0, 0}, 6, 0, 0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    g_script = Script();
    std::string current;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0x01) {
            g_script.answers.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    g_script.answers.push_back(current);

    SimChannelConfig config;
    config.notifyDelayMs = 0;
    {
        ClientSimSession session(config);
        session.GetSimSystemLanguage();
        SimCOSALIf* osal = session.GetSimOSALIf();
        if (osal != nullptr) {
            constexpr int kAsked = 4;
            DeviceRecord records[kAsked + 1];
            records[kAsked].DriveID = "untouched";
            const int filled = osal->ScanDevice(records, kAsked);
            if (filled < 0 || filled > kAsked || records[kAsked].DriveID != "untouched") abort();
            for (int i = 0; i < filled; ++i) {
                uint64_t freeBytes = 0, totalBytes = 0;
                session.GetSimDiskSpace(records[i].phynum, freeBytes, totalBytes);
            }
            for (size_t c = 0; c < sizeof(kScsiCases) / sizeof(kScsiCases[0]); ++c) {
                if ((choice & (1u << c)) == 0) continue;
                const ScsiCase& command = kScsiCases[c];
                // Exactly the sizes the caller owns, so any write past them is seen.
                std::unique_ptr<uint8_t[]> buffer(command.dataLength ? new uint8_t[command.dataLength]() : nullptr);
                const uint8_t senseLength = (choice & 0x80) ? 18 : 32;
                std::unique_ptr<uint8_t[]> sense(new uint8_t[senseLength]());
                const OSALStatus status = osal->SendSCSICommand(
                    filled > 0 ? records[0].phynum : 1, command.cdb, command.cdbLength, buffer.get(),
                    command.dataLength, command.direction, 5, sense.get(), senseLength);
                (void)status;
            }
        }
    }
    return 0;
}
