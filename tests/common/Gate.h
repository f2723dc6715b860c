#pragma once

// A gate that a thread waits at until the test opens it; the test can wait
// for threads to arrive. Both waits end within the tests' bounded wait with a
// failure, so a fault that keeps a thread away, or a test that fails before it
// opens the gate, ends the test instead of holding it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tests/common/BoundedWait.h"

class TestGate {
public:
    void Arrive() {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_arrived;
        m_cond.notify_all();
        if (!WaitUntil(m_cond, lock, [this] { return m_open; }))
            ADD_FAILURE() << "a thread waited at a gate that was never opened";
    }
    // True when `count` threads have arrived; a failure of the test when the
    // wait runs out.
    bool WaitArrived(int count = 1) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (WaitUntil(m_cond, lock, [&] { return m_arrived >= count; })) return true;
        ADD_FAILURE() << "only " << m_arrived << " of " << count << " arrived at the gate";
        return false;
    }
    void Open() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_cond.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    int m_arrived = 0;
    bool m_open = false;
};
