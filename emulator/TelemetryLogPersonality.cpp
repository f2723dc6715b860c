/*
 * Answers a Get Log Page for the telemetry log in three steps that share m_pending and m_status.
 * Phase 80h stores the submission entry, 81h runs the read and returns the data, and 82h reports
 * the status and forgets the entry. Returning false passes the exchange on to the next handler.
 */
#include "emulator/TelemetryLogPersonality.h"

namespace {

constexpr size_t kBlock = 512;
constexpr uint8_t kGetLogPage = 0x02;
constexpr uint8_t kTelemetryHostInitiated = 0x07;
constexpr uint16_t kInvalidField = 0x0002;

uint32_t EntryDword(const std::vector<uint8_t>& entry, int dword) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | entry[dword * 4 + i];
    return value;
}

uint32_t Be32(const ScsiExchange& exchange, size_t first) {
    return static_cast<uint32_t>(exchange.Cdb(first)) << 24 |
           static_cast<uint32_t>(exchange.Cdb(first + 1)) << 16 |
           static_cast<uint32_t>(exchange.Cdb(first + 2)) << 8 | exchange.Cdb(first + 3);
}

}  // namespace

std::vector<uint8_t> TelemetryLogPersonality::Block(uint32_t snapshot, uint64_t block) const {
    std::vector<uint8_t> data(kBlock, 0);
    for (size_t i = 0; i < kBlock; ++i) data[i] = Pattern(snapshot, block, i);
    if (block == 0) {
        // Overwrites two pattern bytes, low byte first: 300 blocks (012Ch) are stored as 2C 01.
        data[12] = static_cast<uint8_t>(m_dataBlocks);
        data[13] = static_cast<uint8_t>(m_dataBlocks >> 8);
    }
    return data;
}

bool TelemetryLogPersonality::Handle(EmulatedDrive& /*drive*/, ScsiExchange& exchange,
                                     ScsiResult& result) {
    if ((exchange.Opcode() != 0xEA && exchange.Opcode() != 0xEB) || exchange.Cdb(1) != 0x5A)
        return false;
    const uint8_t phase = exchange.Cdb(2);
    if (phase == 0x80) {
        const std::vector<uint8_t> entry = exchange.DataOut();
        if (entry.size() != 64 || entry[0] != kGetLogPage) {
            // Forgetting the older entry lets the data and completion phases of this other command
            // pass through as well.
            m_pending.clear();
            return false;
        }
        m_pending = entry;
        result.Good();
        return true;
    }
    if (m_pending.empty()) return false;
    if (phase == 0x81) {
        const uint32_t dword10 = EntryDword(m_pending, 10);
        const uint64_t offset =
            static_cast<uint64_t>(EntryDword(m_pending, 13)) << 32 | EntryDword(m_pending, 12);
        m_reads.push_back({dword10, offset});
        std::vector<uint8_t> data;
        m_status = 0;
        // A bad log or offset still ends with good SCSI status; the host learns of the error from
        // the completion entry in phase 82h.
        if ((dword10 & 0xFF) != kTelemetryHostInitiated || offset % kBlock != 0) {
            m_status = kInvalidField;
        } else {
            // Bits 8-14 hold the log-specific field, so dword 10 = 0107h makes a new snapshot
            // before the block is read.
            if (((dword10 >> 8) & 0x7F) == 1) ++m_snapshot;
            data = Block(m_snapshot, offset / kBlock);
        }
        if (exchange.Phase() == ScsiDataPhase::FromDevice) {
            // Pads with zeros or cuts to the transfer length in CDB bytes 10-13.
            data.resize(Be32(exchange, 10), 0);
            exchange.DataIn(data);
        }
        result.Good();
        return true;
    }
    if (phase == 0x82) {
        std::vector<uint8_t> completion(16, 0);
        // Bit 0 is the phase tag and the status starts at bit 1: 0002h becomes 0005h, stored as 05
        // 00.
        const uint16_t word = static_cast<uint16_t>(m_status << 1 | 1);
        completion[14] = static_cast<uint8_t>(word);
        completion[15] = static_cast<uint8_t>(word >> 8);
        exchange.DataIn(completion);
        m_pending.clear();
        result.Good();
        return true;
    }
    return false;
}
