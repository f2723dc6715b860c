#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "support/clock/Sleeper.h"

// A sleeper that never sleeps: it advances a virtual clock, records every
// wait, and can run a hook on each wait (for example to make a drive's BSD
// name appear on the third try). Installed for the life of the object.
class FakeSleeper : public ISleeper {
public:
    FakeSleeper() { SetSleeper(this); }
    ~FakeSleeper() override { SetSleeper(nullptr); }
    FakeSleeper(const FakeSleeper&) = delete;
    FakeSleeper& operator=(const FakeSleeper&) = delete;

    void SleepMs(uint32_t milliseconds) override {
        std::function<void(uint32_t)> hook;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_sleeps.push_back(milliseconds);
            m_now += milliseconds;
            hook = m_onSleep;
        }
        if (hook) hook(milliseconds);
    }

    uint64_t NowMs() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_now;
    }

    void OnSleep(std::function<void(uint32_t)> hook) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_onSleep = std::move(hook);
    }

    std::vector<uint32_t> Sleeps() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sleeps;
    }

    uint64_t TotalSleptMs() const {
        std::lock_guard<std::mutex> guard(m_lock);
        uint64_t total = 0;
        for (uint32_t ms : m_sleeps) total += ms;
        return total;
    }

private:
    mutable std::mutex m_lock;
    std::vector<uint32_t> m_sleeps;
    uint64_t m_now = 1000000;
    std::function<void(uint32_t)> m_onSleep;
};
