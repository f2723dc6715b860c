#pragma once

#include <cstdint>

// Waits and time go through one seam, so that the long waits of the design
// (15 x 1 s for a BSD name, 300 x 100 ms for the fingerprint sensor, 6 x 1 s
// for the installation lock) run in no real time under test.
class ISleeper {
public:
    virtual ~ISleeper() = default;
    virtual void SleepMs(uint32_t milliseconds) = 0;
    // Monotonic time in milliseconds, for time limits.
    virtual uint64_t NowMs() = 0;
};

// The sleeper in force: the real one unless a test installed another.
ISleeper& GetSleeper();

// Installs a sleeper (not owned); null restores the real one.
void SetSleeper(ISleeper* sleeper);

// Shorthands for GetSleeper().SleepMs / NowMs.
void SleepMs(uint32_t milliseconds);
uint64_t NowMs();
