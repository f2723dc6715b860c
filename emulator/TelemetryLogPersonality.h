#pragma once

#include <cstdint>
#include <vector>

#include "emulator/EmulatedDrive.h"
#include "emulator/ICdbHandler.h"

// The NVMe SSD's telemetry host-initiated log (Get Log Page, log 07h) behind
// the USB-NVMe bridge's three-phase pass-through (EAh/EBh 5Ah). Added before
// the SntBridgePersonality, it takes the exchanges whose submission entry is
// a Get Log Page and leaves every other one to the bridge.
//
// A read with log-specific field 1 makes a new snapshot; every read returns
// the 512-byte block at its log page offset of the current snapshot. Block 0
// is the header (bytes 12-13: the last block of data area 3, little-endian);
// block k of snapshot s is filled with Pattern(s, k, i).
class TelemetryLogPersonality : public ICdbHandler {
public:
    struct Read {
        uint32_t dword10;
        uint64_t offset;
    };

    explicit TelemetryLogPersonality(uint16_t dataBlocks = 0) : m_dataBlocks(dataBlocks) {}

    bool Handle(EmulatedDrive& drive, ScsiExchange& exchange, ScsiResult& result) override;

    void SetDataBlocks(uint16_t blocks) { m_dataBlocks = blocks; }
    // How many snapshots the drive made, and every Get Log Page it ran.
    uint32_t Snapshots() const { return m_snapshot; }
    const std::vector<Read>& Reads() const { return m_reads; }

    static uint8_t Pattern(uint32_t snapshot, uint64_t block, size_t index) {
        return static_cast<uint8_t>(snapshot * 37 + block * 11 + index);
    }
    // The block as snapshot s holds it.
    std::vector<uint8_t> Block(uint32_t snapshot, uint64_t block) const;

private:
    uint16_t m_dataBlocks;
    uint32_t m_snapshot = 0;
    std::vector<Read> m_reads;
    std::vector<uint8_t> m_pending;  // the submission entry of the exchange in progress
    uint16_t m_status = 0;
};
