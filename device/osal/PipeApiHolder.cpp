/*
 * Keeps one shared pipe interface for the process and turns plain arguments into the request
 * objects it takes. The mutex guards the shared pointer and the exit flag, not the pipe calls,
 * which run without it. Forwarding calls hand each request over by unique_ptr and return the
 * interface's result unchanged. Destruction drops only the global reference, so a user holding a
 * shared one can finish its work.
 */
#include "device/osal/PipeApiHolder.h"

#include <cstdlib>
#include <mutex>

#include "device/osal/MacOSALPipeApi.h"

namespace {

std::mutex g_holderMutex;
std::shared_ptr<PipeApiHolder> g_holder;
// Stays true after DestroyInstance, so making the holder again does not register a second exit
// handler.
bool g_exitHandlerRegistered = false;

void DestroyAtExit() { PipeApiHolder::DestroyInstance(); }

}  // namespace

// The temporary shared_ptr ends here: the raw pointer lasts only as long as g_holder or another
// owner keeps the object.
PipeApiHolder* PipeApiHolder::GetInstance() { return AcquireInstance().get(); }

std::shared_ptr<PipeApiHolder> PipeApiHolder::AcquireInstance() {
    std::lock_guard<std::mutex> lock(g_holderMutex);
    if (!g_holder) {
        // The constructor is private, so std::make_shared could not call it.
        g_holder.reset(new PipeApiHolder(std::make_unique<MacOSALPipeApi>()));
        if (!g_exitHandlerRegistered) {
            std::atexit(DestroyAtExit);
            g_exitHandlerRegistered = true;
        }
    }
    return g_holder;
}

void PipeApiHolder::DestroyInstance() {
    // Declared outside the locked block so that a final release runs the destructors after the
    // mutex is free; teardown under the lock would deadlock if it came back to AcquireInstance.
    std::shared_ptr<PipeApiHolder> last;
    {
        std::lock_guard<std::mutex> lock(g_holderMutex);
        last = std::move(g_holder);
    }
}

std::unique_ptr<PipeHandle> PipeApiHolder::OpenPipe(const std::string& first,
                                                    const std::string& second, int firstFlags,
                                                    int secondFlags, uint32_t openTimeoutMs) {
    auto request = std::make_unique<PipeOpenRequest>();
    request->FirstName = MacOSALPipeApi::WidenPath(first);
    request->SecondName = MacOSALPipeApi::WidenPath(second);
    request->FirstFlags = firstFlags;
    request->SecondFlags = secondFlags;
    request->OpenTimeoutMs = openTimeoutMs;
    return m_api->OpenPipe(std::move(request));
}

std::unique_ptr<PipeHandle> PipeApiHolder::CreatePipe(const std::string& first,
                                                      const std::string& second, int firstFlags,
                                                      int secondFlags) {
    auto request = std::make_unique<PipeOpenRequest>();
    request->FirstName = MacOSALPipeApi::WidenPath(first);
    request->SecondName = MacOSALPipeApi::WidenPath(second);
    request->FirstFlags = firstFlags;
    request->SecondFlags = secondFlags;
    // No open timeout is passed: OpenTimeoutMs keeps the value a new PipeOpenRequest has.
    return m_api->CreatePipe(std::move(request));
}

bool PipeApiHolder::WaitForClient(const std::string& semaphoreName, int32_t timeoutMs) {
    return m_api->WaitForClient(semaphoreName, timeoutMs);
}

bool PipeApiHolder::NotifyServer(const std::string& semaphoreName, uint32_t delayMs) {
    return m_api->NotifyServer(semaphoreName, delayMs);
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
    // The request has one non-const Buffer for both directions, so const is dropped here;
    // WriteMessage must only read through it.
    request->Buffer = const_cast<void*>(message);
    request->Length = length;
    request->Transferred = transferred;
    request->TimeoutMs = timeoutMs;
    return m_api->WriteMessage(handle, std::move(request));
}
