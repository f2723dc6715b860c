/*
 * Holds one command's CDB, data phase and host buffer, and moves bytes between that buffer and the
 * emulated drive in the one direction the phase allows.
 */
#include <algorithm>
#include <cstring>

#include "emulator/ICdbHandler.h"

// The CDB is cut to 16 bytes, and a null buffer forces the length to 0 whatever the caller passed.
ScsiExchange::ScsiExchange(const uint8_t* cdb, uint8_t cdbLength, ScsiDataPhase phase,
                           uint8_t* data, uint64_t length, uint32_t timeoutMs)
    : m_cdbLength(std::min<uint8_t>(cdbLength, 16)),
      m_phase(phase),
      m_data(data),
      m_length(data != nullptr ? length : 0),
      m_timeoutMs(timeoutMs) {
    if (cdb != nullptr) std::memcpy(m_cdb.data(), cdb, m_cdbLength);
}

std::vector<uint8_t> ScsiExchange::DataOut() const {
    if (m_phase != ScsiDataPhase::ToDevice || m_data == nullptr) return {};
    return std::vector<uint8_t>(m_data, m_data + m_length);
}

uint64_t ScsiExchange::DataIn(const uint8_t* bytes, uint64_t count) {
    if (m_phase != ScsiDataPhase::FromDevice || m_data == nullptr || bytes == nullptr) return 0;
    // The drive continues where an earlier DataIn of this command stopped.
    const uint64_t offset = m_dataIn.size();
    if (offset >= m_length) return 0;
    // With a 512-byte buffer already holding 500 bytes, a call with 20 moves 12.
    const uint64_t moved = std::min<uint64_t>(count, m_length - offset);
    std::memcpy(m_data + offset, bytes, moved);
    m_dataIn.insert(m_dataIn.end(), bytes, bytes + moved);
    return moved;
}
