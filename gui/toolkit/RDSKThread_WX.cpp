#include "gui/toolkit/RDSKThread_WX.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "gui/toolkit/RDSKThreadTracker.h"
#include "support/clock/Sleeper.h"

namespace {
std::atomic<RDSKThreadTracker*> g_tracker{nullptr};
}

void SetThreadTracker(RDSKThreadTracker* tracker) {
    g_tracker.store(tracker);
}
RDSKThreadTracker* GetThreadTracker() {
    return g_tracker.load();
}

bool RDSKThreadLifeline::IfOwnerAlive(const std::function<void()>& action) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_ownerAlive) return false;
    if (action) action();
    return true;
}

bool RDSKThreadLifeline::OwnerAlive() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_ownerAlive;
}

RDSKThread_WX::RDSKThread_WX(WorkFunction work, FinishedFunction finished)
    : m_lifeline(std::make_shared<RDSKThreadLifeline>()) {
    m_workFunction = std::move(work);
    m_finishedFunction = std::move(finished);
    m_lifeline->m_finished = m_finishedFunction;
}

RDSKThread_WX::~RDSKThread_WX() {
    Stop();
    // From here on a late worker reaches neither this object nor its owner.
    std::lock_guard<std::recursive_mutex> guard(m_lifeline->m_lock);
    m_lifeline->m_ownerAlive = false;
    m_lifeline->m_current = nullptr;
}

bool RDSKThread_WX::IsRunning() {
    std::lock_guard<std::recursive_mutex> guard(m_lifeline->m_lock);
    return m_lifeline->m_current != nullptr;
}

void RDSKThread_WX::SetParam(int32_t loopCount, int32_t intervalMs, bool untracked) {
    m_loopCount = loopCount;
    m_interval = intervalMs;
    m_untracked = untracked;
}

bool RDSKThread_WX::Run() {
    std::lock_guard<std::recursive_mutex> guard(m_lifeline->m_lock);
    if (m_lifeline->m_current != nullptr) return false;
    m_lifeline->m_stopping.store(false);
    auto* thread =
        new RDSKWXThread(m_workFunction, m_lifeline, m_loopCount, m_interval, m_untracked);
    m_lifeline->m_current = thread;
    // The lock is held until the thread is recorded, so its exit cannot
    // overtake the record.
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        m_lifeline->m_current = nullptr;
        delete thread;
        return false;
    }
    return true;
}

void RDSKThread_WX::Stop(int32_t timeoutMs) {
    std::unique_lock<std::recursive_mutex> lock(m_lifeline->m_lock);
    if (m_lifeline->m_current == nullptr || m_lifeline->m_stopping.load()) return;
    m_lifeline->m_stopping.store(true);
    // A detached thread is only asked (Delete does not wait for it); the
    // loop sees the request before its next pass.
    m_lifeline->m_current->Delete();
    // Woken by the thread's end rather than polling: the stop returns as
    // soon as the thread has ended, and its bound is real time even where
    // the sleeper is replaced.
    m_lifeline->m_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                 [this] { return m_lifeline->m_current == nullptr; });
}

RDSKWXThread::RDSKWXThread(RDSKThread::WorkFunction work,
                           std::shared_ptr<RDSKThreadLifeline> lifeline, int32_t loopCount,
                           int32_t intervalMs, bool untracked)
    : wxThread(wxTHREAD_DETACHED),
      m_work(std::move(work)),
      m_lifeline(std::move(lifeline)),
      m_loopCount(loopCount),
      m_interval(intervalMs),
      m_untracked(untracked) {}

wxThread::ExitCode RDSKWXThread::Entry() {
    if (!m_untracked) {
        if (RDSKThreadTracker* tracker = GetThreadTracker()) tracker->ThreadStart(this, "Entry");
    }
    if (!m_work) return nullptr;
    for (int32_t pass = 0; pass < m_loopCount; ++pass) {
        if (TestDestroy()) break;
        if (m_work()) break;
        SleepMs(static_cast<uint32_t>(m_interval < 0 ? 0 : m_interval));
    }
    return nullptr;
}

RDSKWXThread::~RDSKWXThread() {
    // The exit callback: clear the owner's record and tell the owner,
    // unless it stopped the thread or is gone.
    {
        std::lock_guard<std::recursive_mutex> guard(m_lifeline->m_lock);
        if (m_lifeline->m_current == this) {
            m_lifeline->m_current = nullptr;
            m_lifeline->m_ended.notify_all();
        }
        if (m_lifeline->m_ownerAlive && !m_lifeline->m_stopping.load() && m_lifeline->m_finished)
            m_lifeline->m_finished();
    }
    if (!m_untracked) {
        try {
            if (RDSKThreadTracker* tracker = GetThreadTracker())
                tracker->ThreadExit(this, "~RDSKWXThread");
        } catch (const std::runtime_error&) {
        }
    }
}
