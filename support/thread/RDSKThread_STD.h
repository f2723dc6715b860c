#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "support/thread/RDSKThread.h"

// A thread object on a standard thread. One run calls the work function
// loop-count times (pausing `interval` ms after each pass), then the
// finished function; the stop flag is tested before every pass, so a work
// function that runs long must poll IsStopRequested itself.
//
// The object owns its worker thread, which only borrows the object: the
// object must outlive every run it starts. A subclass whose Entry uses its
// own members must stop and wait for the run in its own destructor, before
// those members go.
class RDSKThread_STD : public RDSKThread {
public:
    using StdWorkFunction = std::function<void()>;

    // The work of every pass is `work`.
    explicit RDSKThread_STD(StdWorkFunction work);
    // The work of every pass is the virtual Entry, so a subclass's Entry runs.
    RDSKThread_STD();
    ~RDSKThread_STD() override;

    RDSKThread_STD(const RDSKThread_STD&) = delete;
    RDSKThread_STD& operator=(const RDSKThread_STD&) = delete;

    bool IsRunning() override;
    bool Run() override;
    void SetParam(int32_t loopCount, int32_t intervalMs, bool joinable) override;
    // Detached: raises the stop flag only. Joinable: Stop(timeoutMs, true).
    void Stop(int32_t timeoutMs) override;
    // Under the mutex: returns at once when the stop flag is raised or no
    // run is going; otherwise raises the flag when `stopRequest` is set and
    // waits for the end of the run: timeout 0 without limit, > 0 at most
    // that many milliseconds, < 0 not at all.
    void Stop(int32_t timeoutMs, bool stopRequest);

    // True once a stop has been asked for the current run.
    bool IsStopRequested() const { return m_stop.load(); }

protected:
    // The default work: a pause of 10 ms.
    virtual void Entry();

private:
    enum : int32_t { kStarting = -1, kIdle = 0, kRunning = 1 };

    void Init(StdWorkFunction work);
    void RunLoop(int32_t loopCount, int32_t intervalMs);

    int32_t m_loopCount = 1;
    int32_t m_interval = 0;
    bool m_detached = false;
    StdWorkFunction m_work;
    StdWorkFunction m_finished;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int32_t> m_state{kIdle};
    bool m_waiting = false;
    std::condition_variable m_cond;
    std::mutex m_mutex;
};
