#pragma once

#include <cstdint>

// Notices a resume from suspend: the boot-time clock runs on while the
// machine sleeps, the monotonic clock does not, so their difference jumps.
class WakeDetector {
public:
    static constexpr int64_t kMinSleepMs = 2000;
    // Readings of both clocks in milliseconds; true once for each resume seen
    // since the previous reading.
    bool Check(int64_t boottimeMs, int64_t monotonicMs);

private:
    bool m_started = false;
    int64_t m_offset = 0;
};
