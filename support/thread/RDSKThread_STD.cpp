/*
 * Runs work on a std::thread and reports its progress through two atomics: the state, which goes
 * from starting to running to idle, and the stop flag. Run starts the worker and returns once it
 * has left the starting state; RunLoop makes the passes and sets idle under the mutex. Stop and
 * the joinable branch of the destructor wait on the condition variable for that idle state.
 */
#include "support/thread/RDSKThread_STD.h"

#include <chrono>
#include <system_error>

#include "support/clock/Sleeper.h"

RDSKThread_STD::RDSKThread_STD(StdWorkFunction work) {
    Init(std::move(work));
}

RDSKThread_STD::RDSKThread_STD() {
    // Entry is looked up at each pass, not here, so the base constructor can store this call
    // before the subclass exists.
    Init([this] { Entry(); });
}

void RDSKThread_STD::Init(StdWorkFunction work) {
    m_work = std::move(work);
    m_finished = nullptr;
    m_waiting = false;
    m_state.store(kIdle);
    m_stop.store(false);
    RDSKThread_STD::SetParam(1, 0, true);
}

RDSKThread_STD::~RDSKThread_STD() {
    if (m_detached) {
        m_stop.store(true);
        // A detached worker that has just reported its end may still be
        // leaving the mutex; taking it once lets that finish before the
        // members go.
        std::lock_guard<std::mutex> lock(m_mutex);
    } else {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_stop.load() && m_state.load() != kIdle) {
            m_waiting = true;
            m_stop.store(true);
        }
        // A run stopped earlier may still be finishing its pass: the join
        // below waits for it either way.
        m_cond.wait(lock, [this] { return m_state.load() == kIdle; });
    }
    if (m_thread.joinable()) m_thread.join();
    m_work = nullptr;
    m_finished = nullptr;
}

bool RDSKThread_STD::IsRunning() {
    return m_state.load() != kIdle;
}

bool RDSKThread_STD::Run() {
    if (IsRunning()) return false;
    // A joinable run that has ended still leaves its thread object joinable, and assigning a new
    // thread over it would terminate the program.
    if (m_thread.joinable()) m_thread.join();
    m_stop.store(false);
    m_state.store(kStarting);
    // The worker gets copies, so a SetParam during the run cannot change its passes or pause.
    const int32_t loopCount = m_loopCount;
    const int32_t interval = m_interval;
    try {
        m_thread = std::thread([this, loopCount, interval] { RunLoop(loopCount, interval); });
    } catch (const std::system_error&) {
        // Without this reset the object would count as running for good, and the destructor would
        // wait for an end that never comes.
        m_state.store(kIdle);
        return false;
    }
    while (m_state.load() == kStarting) std::this_thread::yield();
    if (m_detached) m_thread.detach();
    return true;
}

void RDSKThread_STD::SetParam(int32_t loopCount, int32_t intervalMs, bool joinable) {
    m_loopCount = loopCount;
    m_interval = intervalMs;
    m_detached = !joinable;
}

void RDSKThread_STD::Stop(int32_t timeoutMs) {
    if (m_detached) {
        m_stop.store(true);
        return;
    }
    Stop(timeoutMs, true);
}

void RDSKThread_STD::Stop(int32_t timeoutMs, bool stopRequest) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stop.load() || !IsRunning()) return;
    m_waiting = true;
    if (stopRequest) m_stop.store(true);
    const auto ended = [this] { return m_state.load() == kIdle; };
    if (timeoutMs == 0) {
        m_cond.wait(lock, ended);
    } else if (timeoutMs > 0) {
        m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended);
    }
}

void RDSKThread_STD::Entry() {
    SleepMs(10);
}

void RDSKThread_STD::RunLoop(int32_t loopCount, int32_t intervalMs) {
    m_state.store(kRunning);
    std::this_thread::yield();
    for (int32_t pass = 0; pass < loopCount; ++pass) {
        // A stop raised during a pass lets that pass and its pause finish first.
        if (m_stop.load()) break;
        m_work();
        if (intervalMs > 0) SleepMs(static_cast<uint32_t>(intervalMs));
    }
    if (m_finished && !m_stop.load()) m_finished();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.store(kIdle);
    m_waiting = false;
    // Every waiter tests the state, so waking them all is safe and none is left behind.
    m_cond.notify_all();
}
