#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>

// The two fifos to open. Made by the caller of CreatePipe or OpenPipe and
// handed over to the operation.
struct PipeOpenRequest {
    std::wstring FirstName;   // the server-to-client fifo
    std::wstring SecondName;  // the client-to-server fifo
    int FirstFlags = 0;       // open flags of the first fifo
    int SecondFlags = 0;      // open flags of the second fifo
    // OpenPipe: how long the simulator may take to hold its ends of the fifos.
    uint32_t OpenTimeoutMs = 3000;
};

// One open pipe pair. Its owner frees it after ClosePipe.
struct PipeHandle {
    int ReadFd = -1;   // this side reads from it; -1 when not open
    int WriteFd = -1;  // this side writes to it; -1 when not open
    std::wstring FirstName;
    std::wstring SecondName;
    bool Created = false;  // this side made the fifo files and removes them on close
};

// One message to read or write. Made by the caller, handed over to the operation.
struct PipeMessageRequest {
    // WriteMessage: the message, wide text (4-byte characters) ending in one
    // zero character; ReadMessage: the buffer that receives it.
    void* Buffer = nullptr;
    // WriteMessage: bytes including the terminating zero character;
    // ReadMessage: the capacity of the buffer.
    uint64_t Length = 0;
    // Receives the bytes transferred, when not null.
    uint64_t* Transferred = nullptr;
    // How long each wait for the peer may last; negative waits without limit.
    int32_t TimeoutMs = 10000;
};

// A settable state with a waiter, as the interface hands it out.
struct PipeEvent {
    std::mutex mutex;
    std::condition_variable condition;
    int state = 0;
};

struct PipeThread {
    pthread_t id{};
    int error = 0;
};

// The simulator channel's platform interface: the client side (used by the
// application) and the server side (used by the simulator program), events,
// threads and memory.
class IOSALPipeApi {
public:
    virtual ~IOSALPipeApi() = default;

    // Server: makes both fifos when missing and opens them (first as WriteFd,
    // second as ReadFd); null on failure.
    virtual std::unique_ptr<PipeHandle> CreatePipe(std::unique_ptr<PipeOpenRequest> request) = 0;
    // Server: waits up to timeoutMs (negative: without limit) for the client's signal.
    virtual bool WaitForClient(const std::string& semaphoreName, int32_t timeoutMs) = 0;
    virtual bool ConfirmClient() = 0;

    // Client: opens the existing fifos (first as ReadFd, second as WriteFd); null on failure.
    virtual std::unique_ptr<PipeHandle> OpenPipe(std::unique_ptr<PipeOpenRequest> request) = 0;
    // Client: pauses delayMs / 1000 whole seconds, then signals the server.
    virtual bool NotifyServer(const std::string& semaphoreName, uint32_t delayMs) = 0;
    virtual bool ConfirmServer(std::unique_ptr<int> token) = 0;

    virtual bool ReadMessage(PipeHandle* handle, std::unique_ptr<PipeMessageRequest> request) = 0;
    virtual bool WriteMessage(PipeHandle* handle, std::unique_ptr<PipeMessageRequest> request) = 0;
    virtual bool FlushPipe() = 0;
    virtual void ClosePipe(PipeHandle* handle) = 0;
    virtual bool IsPipeValid(const PipeHandle* handle) = 0;
    // Client farewell, then close.
    virtual bool DisconnectPipe(PipeHandle* handle) = 0;

    // Events: 0xFFFFFFFF waits without limit.
    virtual PipeEvent* CreateEvent(int initialState) = 0;
    virtual bool WaitEvent(PipeEvent* event, uint32_t timeoutMs) = 0;
    virtual bool SetEvent(PipeEvent* event) = 0;
    virtual bool ResetEvent(PipeEvent* event) = 0;
    // 0, or 22 for a null event.
    virtual int DestroyEvent(PipeEvent* event) = 0;
    virtual bool IsEventValid(const PipeEvent* event) = 0;

    virtual PipeThread CreateThread(const pthread_attr_t* attributes, void* (*start)(void*),
                                    void* argument) = 0;
    virtual void ExitThread() = 0;
    virtual void ClearThread(PipeThread& thread) = 0;
    virtual bool IsThreadClear(const PipeThread& thread) = 0;

    virtual void* AllocMemory(size_t size) = 0;
    virtual bool FreeMemory(void* pointer) = 0;
};
