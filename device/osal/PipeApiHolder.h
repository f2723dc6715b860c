#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/osal/IOSALPipeApi.h"

// The process-wide owner of the one pipe interface. Each forwarding function
// builds the interface's request from plain arguments and hands it over.
class PipeApiHolder {
public:
    // Creates holder and interface on first use.
    static PipeApiHolder* GetInstance();
    // The same instance, kept alive for its user: a session that holds it is
    // not left with a dangling pointer when another user destroys the instance.
    static std::shared_ptr<PipeApiHolder> AcquireInstance();
    // Lets go of the instance; it is deleted with its interface once no
    // user holds it, and the next GetInstance makes a fresh pair.
    static void DestroyInstance();

    IOSALPipeApi& Api() { return *m_api; }

    std::unique_ptr<PipeHandle> OpenPipe(const std::string& first, const std::string& second,
                                         int firstFlags, int secondFlags, uint32_t openTimeoutMs);
    std::unique_ptr<PipeHandle> CreatePipe(const std::string& first, const std::string& second,
                                           int firstFlags, int secondFlags);
    bool WaitForClient(const std::string& semaphoreName, int32_t timeoutMs);
    bool NotifyServer(const std::string& semaphoreName, uint32_t delayMs);
    bool ConfirmServer();
    bool ReadMessage(PipeHandle* handle, void* buffer, uint64_t capacity, uint64_t* transferred,
                     int32_t timeoutMs);
    bool WriteMessage(PipeHandle* handle, const void* message, uint64_t length,
                      uint64_t* transferred, int32_t timeoutMs);
    bool IsPipeValid(const PipeHandle* handle) { return m_api->IsPipeValid(handle); }
    void ClosePipe(PipeHandle* handle) { m_api->ClosePipe(handle); }
    bool DisconnectPipe(PipeHandle* handle) { return m_api->DisconnectPipe(handle); }

private:
    explicit PipeApiHolder(std::unique_ptr<IOSALPipeApi> api) : m_api(std::move(api)) {}

    std::unique_ptr<IOSALPipeApi> m_api;
};
