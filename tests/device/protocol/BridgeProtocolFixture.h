#pragma once

// One drive behind a USB bridge with the bridge's personality, and the
// protocol over the OS layer that reaches it (protocol -> COSALMac ->
// registry stand-in -> emulated drive): the fixture of the SATA-bridge and
// NVMe-bridge protocol tests, and what they compare on the wire.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device/protocol/CSATProtocol.h"
#include "device/protocol/CSNTProtocol.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/SatBridgePersonality.h"
#include "emulator/SntBridgePersonality.h"
#include "tests/common/FakeSleeper.h"
#include "tests/device/protocol/RecordingEngines.h"

using Bytes = std::vector<uint8_t>;

// The ATA PASS-THROUGH(16) CDB the SATA bridge must carry for these registers.
inline Bytes AtaCdb(uint8_t byte1, uint8_t byte2, uint8_t features, uint8_t count, uint8_t lbaLow,
                    uint8_t lbaMid, uint8_t lbaHigh, uint8_t command) {
    return {0x85, byte1, byte2, 0, features, 0, count, 0, lbaLow, 0, lbaMid, 0, lbaHigh, 0, command, 0};
}
inline Bytes PioIn(uint8_t f, uint8_t c, uint8_t lo, uint8_t mid, uint8_t hi, uint8_t cmd) {
    return AtaCdb(0x08, 0x2E, f, c, lo, mid, hi, cmd);
}
inline Bytes PioOut(uint8_t f, uint8_t c, uint8_t lo, uint8_t mid, uint8_t hi, uint8_t cmd) {
    return AtaCdb(0x0A, 0x26, f, c, lo, mid, hi, cmd);
}

// The SECURITY PROTOCOL IN/OUT CDB the NVMe bridge carries for a transfer of
// length bytes.
inline Bytes SecurityCdb(uint8_t opcode, uint8_t protocol, uint16_t sp, uint32_t length) {
    return {opcode,
            protocol,
            static_cast<uint8_t>(sp >> 8),
            static_cast<uint8_t>(sp),
            0,
            0,
            static_cast<uint8_t>(length >> 24),
            static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length),
            0,
            0};
}

// The two bridges: the personality the drive takes, the protocol that speaks
// to it, and where the emulator puts such a drive.
struct SatBridge {
    using Personality = SatBridgePersonality;
    using Protocol = CSATProtocol;
    static constexpr int kSataDrives = 1;
    static constexpr int kNvmeDrives = 0;
};
struct SntBridge {
    using Personality = SntBridgePersonality;
    using Protocol = CSNTProtocol;
    static constexpr int kSataDrives = 0;
    static constexpr int kNvmeDrives = 1;
};

template <typename Bridge>
class BridgeProtocolFixture : public ::testing::Test {
protected:
    BridgeProtocolFixture()
        : drive(rig.Drive(0)),
          bridge(drive.AddPersonality<typename Bridge::Personality>()),
          protocol(&rig.osal),
          handle(drive.Handle()) {
        drive.SetVendorSecurityTarget(&engine);
    }

    FakeSleeper sleeper;
    EmulatorFixture rig{Bridge::kSataDrives, Bridge::kNvmeDrives};
    EmulatedDrive& drive;
    typename Bridge::Personality& bridge;
    RecordingVendorEngine engine;
    typename Bridge::Protocol protocol;
    uint64_t handle;
};
