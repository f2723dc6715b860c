#pragma once

#include <wx/thread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "support/thread/RDSKThread.h"

class RDSKWXThread;

// The state an owner and its worker thread share. The worker keeps it alive
// as long as it runs, so a worker that outlives its owner (Stop gave up)
// still finds it: the owner marks itself gone here before its members go,
// and the worker's exit callback and the owner's posted events check that
// mark under the state's lock.
class RDSKThreadLifeline {
public:
    // Runs `action` under the lock while the owner lives; false once it is gone.
    bool IfOwnerAlive(const std::function<void()>& action);
    bool OwnerAlive();

private:
    friend class RDSKThread_WX;
    friend class RDSKWXThread;

    std::recursive_mutex m_lock;
    bool m_ownerAlive = true;
    RDSKWXThread* m_current = nullptr;  // guarded by m_lock
    std::condition_variable_any m_ended;  // m_current went back to null
    std::atomic<bool> m_stopping{false};
    std::function<void()> m_finished;
};

// A worker on a detached wxWidgets thread: runs the work function up to the
// loop count with a pause after each pass (true from the work ends the run),
// calls the finished function when the thread has ended (unless stopped),
// and, when tracked, is listed in the application's tracked threads while
// it runs. The work and finished functions run on the worker thread and
// never touch windows: they post events.
class RDSKThread_WX : public RDSKThread {
public:
    RDSKThread_WX(WorkFunction work, FinishedFunction finished);
    ~RDSKThread_WX() override;
    RDSKThread_WX(const RDSKThread_WX&) = delete;
    RDSKThread_WX& operator=(const RDSKThread_WX&) = delete;

    bool IsRunning() override;
    bool Run() override;
    // Loop count, pause after each pass, untracked (true: not entered in
    // the application's thread list); they apply to the next Run.
    void SetParam(int32_t loopCount, int32_t intervalMs, bool untracked) override;
    // Asks the thread to end and waits for its end, at most the timeout;
    // the finished function is then not called.
    void Stop(int32_t timeoutMs) override;
    // Stop with the usual bound of 5 s.
    void Stop() { Stop(kStopWaitMs); }

    // The state shared with the worker, for work functions that post to
    // their owner.
    std::shared_ptr<RDSKThreadLifeline> Lifeline() const { return m_lifeline; }

    static constexpr int32_t kStopWaitMs = 5000;

private:
    std::shared_ptr<RDSKThreadLifeline> m_lifeline;
    int32_t m_loopCount = 1;
    int32_t m_interval = 0;
    bool m_untracked = true;
};

// The detached thread of one run; deletes itself when it ends.
class RDSKWXThread : public wxThread {
public:
    RDSKWXThread(RDSKThread::WorkFunction work, std::shared_ptr<RDSKThreadLifeline> lifeline,
                 int32_t loopCount, int32_t intervalMs, bool untracked);
    ~RDSKWXThread() override;

protected:
    ExitCode Entry() override;

private:
    RDSKThread::WorkFunction m_work;
    std::shared_ptr<RDSKThreadLifeline> m_lifeline;
    int32_t m_loopCount = 0;
    int32_t m_interval = 0;
    bool m_untracked = true;
};
