#pragma once

#include <string>

#include "device/osal/IOSALPipeApi.h"

// The simulator channel over POSIX fifos and a POSIX named semaphore.
//
// Both sides check what they open: a fifo, owned by the current user, not
// reached through a symbolic link; the server makes the fifos and the
// semaphore readable and writable by their owner only. No wait is without
// limit unless the caller asks for it, and a peer that goes away fails the
// operation without ending the process. Message bodies are never printed.
class MacOSALPipeApi : public IOSALPipeApi {
public:
    MacOSALPipeApi() = default;
    ~MacOSALPipeApi() override = default;

    std::unique_ptr<PipeHandle> CreatePipe(std::unique_ptr<PipeOpenRequest> request) override;
    bool WaitForClient(const std::string& semaphoreName, int32_t timeoutMs) override;
    bool ConfirmClient() override { return true; }

    std::unique_ptr<PipeHandle> OpenPipe(std::unique_ptr<PipeOpenRequest> request) override;
    bool NotifyServer(const std::string& semaphoreName, uint32_t delayMs) override;
    bool ConfirmServer(std::unique_ptr<int> token) override;

    bool ReadMessage(PipeHandle* handle, std::unique_ptr<PipeMessageRequest> request) override;
    bool WriteMessage(PipeHandle* handle, std::unique_ptr<PipeMessageRequest> request) override;
    bool FlushPipe() override { return true; }
    void ClosePipe(PipeHandle* handle) override;
    bool IsPipeValid(const PipeHandle* handle) override;
    bool DisconnectPipe(PipeHandle* handle) override;

    PipeEvent* CreateEvent(int initialState) override;
    bool WaitEvent(PipeEvent* event, uint32_t timeoutMs) override;
    bool SetEvent(PipeEvent* event) override;
    bool ResetEvent(PipeEvent* event) override;
    int DestroyEvent(PipeEvent* event) override;
    bool IsEventValid(const PipeEvent* event) override { return event != nullptr; }

    PipeThread CreateThread(const pthread_attr_t* attributes, void* (*start)(void*),
                            void* argument) override;
    void ExitThread() override;
    void ClearThread(PipeThread& thread) override;
    bool IsThreadClear(const PipeThread& thread) override { return thread.error == 0; }

    void* AllocMemory(size_t size) override;
    bool FreeMemory(void* pointer) override;

    // A fifo path as the file system sees it (UTF-8).
    static std::string NarrowPath(const std::wstring& path);
    static std::wstring WidenPath(const std::string& path);
    // Server: makes and removes the semaphore 'name' as WaitForClient does,
    // without waiting; 0 when it could be made, else the errno of the failure.
    static int TrySemaphoreName(const std::string& name);
    // Drops whatever is waiting to be read on a descriptor (stale bytes of a
    // conversation that broke off).
    static void DrainReadable(int fd);
};
