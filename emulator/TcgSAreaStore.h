#pragma once

// The S-Area of a TCG drive as its vendor path takes it (the security set
// writes the image with vendor commands, not ComPackets): command 5 carries
// 512-byte control blocks (byte 0: 1 start, with the length in MiB at 16-19
// and the kind at 32; 2 end; 3 complete, with the 8-byte version at 48 and
// the 258-byte info block at 56), command 10 the image chunks in order.
//
//   TcgSAreaStore sArea;
//   drive.SetVendorSecurityTarget(&sArea);   // behind the NVMe bridge

#include <array>
#include <cstdint>
#include <vector>

#include "emulator/EmulatorTargets.h"

class TcgSAreaStore : public IVendorSecurityTarget {
public:
    static constexpr uint32_t kCmdControl = 5;
    static constexpr uint32_t kCmdChunk = 10;

    EngineResult BlockOut(uint32_t commandId, const std::vector<uint8_t>& block) override;
    EngineResult BlockIn(uint32_t commandId, std::vector<uint8_t>& block) override;

    // The chunk with this index (0 first) since the last start is refused.
    void FailChunk(uint32_t index) { m_failChunk = index; }
    // The control block of this kind is refused.
    void FailControl(uint8_t kind) { m_failControl = kind; }

    const std::vector<uint8_t>& Image() const { return m_image; }
    const std::vector<uint32_t>& ChunkSizes() const { return m_chunkSizes; }
    // Control blocks in order, by kind (1 start, 2 end, 3 complete).
    const std::vector<uint8_t>& Controls() const { return m_controls; }
    uint32_t AnnouncedMiB() const { return m_announcedMiB; }
    uint8_t StartKind() const { return m_startKind; }
    bool Writing() const { return m_writing; }
    bool Completed() const { return m_completed; }
    const std::array<uint8_t, 8>& Version() const { return m_version; }
    const std::vector<uint8_t>& Info() const { return m_info; }

private:
    std::vector<uint8_t> m_image;
    std::vector<uint32_t> m_chunkSizes;
    std::vector<uint8_t> m_controls;
    uint32_t m_announcedMiB = 0;
    uint8_t m_startKind = 0;
    bool m_writing = false;
    bool m_completed = false;
    std::array<uint8_t, 8> m_version{};
    std::vector<uint8_t> m_info;
    uint32_t m_failChunk = UINT32_MAX;
    uint8_t m_failControl = 0;
};
