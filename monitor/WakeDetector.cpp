/*
 * Compares the clocks' difference with the previous call's: 5000 then 7000 ms reports a resume,
 * 5000 then 6999 does not.
 */
#include "monitor/WakeDetector.h"

bool WakeDetector::Check(int64_t boottimeMs, int64_t monotonicMs) {
    const int64_t offset = boottimeMs - monotonicMs;
    if (!m_started) {
        m_started = true;
        m_offset = offset;
        return false;
    }
    const bool resumed = offset - m_offset >= kMinSleepMs;
    m_offset = offset;
    return resumed;
}
