/*
 * Routes waiting and time reading through a replaceable ISleeper and falls back to the real clock
 * when none is installed.
 */
#include "support/clock/Sleeper.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class RealSleeper : public ISleeper {
public:
    void SleepMs(uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    uint64_t NowMs() override {
        using namespace std::chrono;
        // steady_clock does not jump when the system time is set, so differences can serve as time
        // limits.
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

RealSleeper g_realSleeper;
std::atomic<ISleeper*> g_sleeper{nullptr};

}  // namespace

ISleeper& GetSleeper() {
    // Loaded once, so the null test and the use see the same pointer.
    ISleeper* installed = g_sleeper.load();
    return installed ? *installed : g_realSleeper;
}

void SetSleeper(ISleeper* sleeper) { g_sleeper.store(sleeper); }

void SleepMs(uint32_t milliseconds) { GetSleeper().SleepMs(milliseconds); }

uint64_t NowMs() { return GetSleeper().NowMs(); }
