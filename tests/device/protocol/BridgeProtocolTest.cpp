// What the SATA-bridge and the NVMe-bridge protocols do alike, end to end to
// an emulated drive behind each bridge: the vendor blocks and the bridge
// board commands by identifier, the identifiers a bridge has no command for,
// and a refused or unserved block. Each bridge's own wire form comes from its
// row below; the cases only one bridge has are in SatProtocolTest.cpp and
// SntProtocolTest.cpp.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "tests/common/BridgeWire.h"
#include "tests/device/protocol/BridgeProtocolFixture.h"

namespace {

struct VendorCase {
    uint32_t id;
    uint32_t size;
    Bytes cdb;
    bool toDrive;
};

struct BoardCase {
    uint32_t id;
    uint32_t size;
    Bytes cdb;
    uint8_t direction;
};

// The SATA bridge: vendor blocks as ATA PASS-THROUGH with the identifier's
// registers; a refusal is ERR with ABRT in the ATA status return descriptor.
struct SatRows : SatBridge {
    static std::vector<VendorCase> VendorCases() {
        return {
            {0, 512, PioIn(0xD5, 1, 0xC0, 0x4F, 0xC2, 0xB0), false},
            {1, 512, PioIn(0xD5, 1, 0xC8, 0x4F, 0xC2, 0xB0), false},
            {2, 512, PioIn(0xD5, 1, 0xD4, 0x4F, 0xC2, 0xB0), false},
            {3, 512, PioOut(0xD6, 1, 0xC0, 0x4F, 0xC2, 0xB0), true},
            {4, 512, PioOut(0xD6, 1, 0xC1, 0x4F, 0xC2, 0xB0), true},
            {5, 512, PioOut(0x03, 1, 0, 0, 0, 0xF7), true},
            {6, 512, PioOut(0xD6, 1, 0xC6, 0x4F, 0xC2, 0xB0), true},
            {7, 512, PioOut(0xD6, 1, 0xC7, 0x4F, 0xC2, 0xB0), true},
            {9, 512, PioOut(0xD6, 1, 0xCA, 0x4F, 0xC2, 0xB0), true},
            {10, 32768, PioOut(0x04, 64, 0, 0, 0, 0xF7), true},
            {11, 512, PioOut(0xD6, 1, 0xD6, 0x4F, 0xC2, 0xB0), true},
            {12, 512, PioIn(0xD5, 1, 0xD7, 0x4F, 0xC2, 0xB0), false},
            {13, 65536, PioIn(0x05, 128, 0, 0, 0, 0xF7), false},
            {14, 512, PioIn(0xD5, 1, 0xDA, 0x4F, 0xC2, 0xB0), false},
        };
    }
    static bool ReadsTheEngineBlock(uint32_t) { return true; }
    static std::vector<uint32_t> IdsWithoutCommand() {
        return {8u, 17u, 18u, 19u, 32u, 35u, 40u, 41u, 0xFFFFFFFFu};
    }
    static void ExpectRefusalSense(const Bytes& sense) {
        ASSERT_GE(sense.size(), 22u);
        EXPECT_EQ(sense[0], 0x72);
        EXPECT_EQ(sense[8], 0x09);
        EXPECT_EQ(sense[11], 0x04);
        EXPECT_EQ(sense[21] & 0x01, 0x01);
    }
    static std::vector<BoardCase> BoardCases() {
        return {
            {22, 512, {0xE8, 0, 0, 0, 0, 0}, kWireIn},
            {23, 36, {0x12, 0, 0, 0, 36, 0}, kWireIn},
            {24, 128, {0xE0, 0, 0, 0, 0, 0}, kWireIn},
            {25, 128, {0xE1, 0, 0, 0, 0, 0}, kWireOut},
            {26, 4096, {0xE3, 0, 0, 0, 0, 0}, kWireOut},
            {27, 0x120, {0xE2, 0, 0, 0, 0x01, 0x20}, kWireIn},
            {28, 7, {0xE4, 0x07, 0x00, 0x07, 0xF0, 0x00}, kWireIn},
            {21, 512, PioOut(0xC7, 1, 0, 0x4F, 0xC2, 0x8E), kWireOut},
        };
    }
    // Identifier 22 relinked the bridge; 21 wrote one 8Eh vendor block.
    static void ExpectAfterBoardCommands(EmulatedDrive& drive, SatBridgePersonality& sat,
                                         uint8_t) {
        EXPECT_EQ(drive.RelinkCount(), 1);
        EXPECT_EQ(sat.Vendor8EBlocks().size(), 1u);
    }
};

// The NVMe bridge: vendor blocks as SECURITY PROTOCOL IN/OUT of protocol FDh;
// a refusal is CHECK CONDITION with ILLEGAL REQUEST.
struct SntRows : SntBridge {
    static std::vector<VendorCase> VendorCases() {
        const auto in = [](uint16_t sp, uint32_t size) { return SecurityCdb(0xA2, 0xFD, sp, size); };
        const auto out = [](uint16_t sp, uint32_t size) { return SecurityCdb(0xB5, 0xFD, sp, size); };
        return {
            {0, 512, in(0x0001, 512), false},       {1, 512, in(0x000A, 512), false},
            {2, 512, in(0x0009, 512), false},       {3, 512, out(0x0000, 512), true},
            {4, 512, out(0x0002, 512), true},       {5, 512, out(0x0003, 512), true},
            {6, 512, out(0x0006, 512), true},       {7, 512, out(0x0008, 512), true},
            {10, 32768, out(0x0004, 32768), true},  {11, 512, out(0x0007, 512), true},
            {12, 512, in(0x0020, 512), false},      {13, 65536, in(0x0005, 65536), false},
            {14, 512, in(0x000B, 512), false},
        };
    }
    // The status block also carries the drive's identity.
    static bool ReadsTheEngineBlock(uint32_t id) { return id != 1; }
    static std::vector<uint32_t> IdsWithoutCommand() {
        return {8u, 17u, 18u, 19u, 20u, 21u, 22u, 27u, 28u, 41u, 1000u};
    }
    static void ExpectRefusalSense(const Bytes& sense) {
        ASSERT_GE(sense.size(), 14u);
        EXPECT_EQ(sense[2] & 0x0F, 5);
    }
    static std::vector<BoardCase> BoardCases() {
        return {
            {23, 36, {0x12, 0, 0, 0, 36, 0}, kWireIn},
            {24, 128, {0xE0, 0, 0, 0, 0, 0}, kWireIn},
            {25, 128, {0xE1, 0, 0, 0, 0, 0}, kWireOut},
            {26, 1024, {0xE3, 0, 0, 0, 0, 0}, kWireOut},
        };
    }
    // Identifier 26 wrote the bridge's image.
    static void ExpectAfterBoardCommands(EmulatedDrive& drive, SntBridgePersonality&,
                                         uint8_t fill) {
        EXPECT_EQ(drive.BridgeImage(), Bytes(1024, fill));
    }
};

template <typename Rows>
using BridgeProtocolTest = BridgeProtocolFixture<Rows>;

class BridgeName {
public:
    template <typename Rows>
    static std::string GetName(int) {
        return std::is_base_of<SatBridge, Rows>::value ? "Sat" : "Snt";
    }
};

using Bridges = ::testing::Types<SatRows, SntRows>;
TYPED_TEST_SUITE(BridgeProtocolTest, Bridges, BridgeName);

// Each vendor block identifier, as the bytes that reach the drive and what the
// drive's vendor engine gets or gives.
TYPED_TEST(BridgeProtocolTest, VendorBlocksTravelAsTheBridgesCommand) {
    for (const VendorCase& c : TypeParam::VendorCases()) {
        SCOPED_TRACE(c.id);
        this->drive.ClearTrace();
        this->engine.calls.clear();
        Bytes buffer(c.size);
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + c.id);
        const Bytes sent = buffer;
        ASSERT_EQ(this->protocol.ExecuteCommandById(this->handle, c.id, buffer.data(), c.size, 0), 0);
        ASSERT_EQ(this->drive.Trace().size(), 1u);
        const EmulatedCommand& command = this->drive.Trace()[0];
        EXPECT_EQ(command.cdb, c.cdb);
        EXPECT_EQ(command.length, c.size);
        EXPECT_EQ(command.timeoutMs, 30000u);
        EXPECT_EQ(command.direction, c.toDrive ? kWireOut : kWireIn);
        ASSERT_EQ(this->engine.calls.size(), 1u);
        EXPECT_EQ(this->engine.calls[0].commandId, c.id);
        EXPECT_EQ(this->engine.calls[0].toDrive, c.toDrive);
        if (c.toDrive) {
            EXPECT_EQ(this->engine.calls[0].block, sent);
        } else if (TypeParam::ReadsTheEngineBlock(c.id)) {
            EXPECT_EQ(buffer, RecordingVendorEngine::Pattern(c.id, c.size));
        }
    }
}

TYPED_TEST(BridgeProtocolTest, IdentifiersWithoutACommandAnswer5AndSendNothing) {
    Bytes buffer(512);
    for (uint32_t id : TypeParam::IdsWithoutCommand()) {
        SCOPED_TRACE(id);
        EXPECT_EQ(this->protocol.ExecuteCommandById(this->handle, id, buffer.data(), 512, 0), 5);
    }
    EXPECT_TRUE(this->drive.Trace().empty());
}

// A block the drive refuses or does not know is a failed command, in the
// bridge's own sense; the next block goes through again.
TYPED_TEST(BridgeProtocolTest, RefusedBlockIsAFailedCommand) {
    this->engine.answers[11] = EngineResult::Refused;
    this->engine.answers[1] = EngineResult::InvalidCommand;
    Bytes block(512, 0x33);
    EXPECT_EQ(this->protocol.ExecuteCommandById(this->handle, 11, block.data(), 512, 0), 2);
    TypeParam::ExpectRefusalSense(this->drive.Trace().back().sense);
    EXPECT_EQ(this->protocol.ExecuteCommandById(this->handle, 1, block.data(), 512, 0), 2);
    TypeParam::ExpectRefusalSense(this->drive.Trace().back().sense);
    EXPECT_EQ(this->protocol.ExecuteCommandById(this->handle, 3, block.data(), 512, 0), 0);
}

TYPED_TEST(BridgeProtocolTest, DriveWithoutVendorSecurityReadsZerosAndRefusesWrites) {
    this->drive.SetVendorSecurityTarget(nullptr);
    for (uint32_t read : {0u, 1u}) {
        if (!TypeParam::ReadsTheEngineBlock(read)) continue;
        SCOPED_TRACE(read);
        Bytes in(512, 0xAA);
        EXPECT_EQ(this->protocol.ExecuteCommandById(this->handle, read, in.data(), 512, 0), 0);
        EXPECT_EQ(in, Bytes(512, 0));
    }
    Bytes block(512, 0x21);
    EXPECT_EQ(this->protocol.ExecuteCommandById(this->handle, 4, block.data(), 512, 0), 2);
}

TYPED_TEST(BridgeProtocolTest, BridgeBoardCommandsByIdentifier) {
    const uint8_t fill = 0x5C;
    for (const BoardCase& c : TypeParam::BoardCases()) {
        SCOPED_TRACE(c.id);
        this->drive.ClearTrace();
        Bytes buffer(c.size, fill);
        ASSERT_EQ(this->protocol.ExecuteCommandById(this->handle, c.id, buffer.data(), c.size, 0), 0);
        ASSERT_EQ(this->drive.Trace().size(), 1u);
        EXPECT_EQ(this->drive.Trace()[0].cdb, c.cdb);
        EXPECT_EQ(this->drive.Trace()[0].direction, c.direction);
    }
    TypeParam::ExpectAfterBoardCommands(this->drive, this->bridge, fill);
}

}  // namespace
