// The SATA-bridge protocol end to end: CSATProtocol -> COSALMac -> registry
// stand-in -> emulated drive with the SAT bridge personality.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "settings/BuildSettings.h"
#include "support/logging/LoggerImp.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/device/protocol/BridgeProtocolFixture.h"

namespace {

// The SATA-bridge drive; the cases both bridges share are in
// BridgeProtocolTest.cpp.
class SatProtocolTest : public BridgeProtocolFixture<SatBridge> {
protected:
    DeviceIdentity Identify(OSALStatus& status) {
        DeviceIdentity identity{};
        ProtocolRequest request;
        request.headerLength = 40;
        request.data = &identity;
        request.count = sizeof(identity);
        status = protocol.GetDeviceInfo(handle, &request, 40);
        return identity;
    }

    SatBridgePersonality& sat = bridge;
};

TEST_F(SatProtocolTest, CommitSendsNothingAndAMissingBufferIsABadParameter) {
    // The SATA drive commits a downloaded image itself: nothing to send.
    ProtocolRequest commit;
    commit.code = 15;
    commit.headerLength = 24;
    EXPECT_EQ(protocol.ExecuteCommandById(handle, 15, &commit, sizeof(commit), 0), 0);
    // A data command without its buffer is a bad parameter, not a crash.
    EXPECT_EQ(protocol.ExecuteCommandById(handle, 1, nullptr, 512, 0), 5);
    EXPECT_EQ(protocol.ExecuteCommandById(handle, 23, nullptr, 36, 0), 5);
    EXPECT_TRUE(drive.Trace().empty());
}

// A bridge that reports the ATA registers in fixed-format sense is judged
// the same way.
TEST_F(SatProtocolTest, FixedFormatAtaStatusIsReadToo) {
    drive.MutableConfig().descriptorSenseForAta = false;
    engine.answers[6] = EngineResult::Refused;
    Bytes block(512, 0x44);
    EXPECT_EQ(protocol.ExecuteCommandById(handle, 2, block.data(), 512, 0), 0);
    EXPECT_EQ(block, RecordingVendorEngine::Pattern(2, 512));
    EXPECT_EQ(drive.Trace().back().sense[0], 0xF0);
    EXPECT_EQ(protocol.ExecuteCommandById(handle, 6, block.data(), 512, 0), 2);
    EXPECT_EQ(drive.Trace().back().sense[0], 0xF0);
}

// A block whose length is not whole sectors reaches the drive zero-padded
// to the next sector instead of losing its tail.
TEST_F(SatProtocolTest, PartialLastSectorIsPaddedNotDropped) {
    Bytes piece(7232);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i % 251 + 1);
    ASSERT_EQ(protocol.ExecuteCommandById(handle, 10, piece.data(), 7232, 0), 0);
    ASSERT_EQ(engine.calls.size(), 1u);
    Bytes expected = piece;
    expected.resize(7680, 0);
    EXPECT_EQ(engine.calls[0].block, expected);
    EXPECT_EQ(drive.Trace()[0].cdb[6], 15);

    // A read of 100 bytes reads one sector and hands over its first 100 bytes.
    Bytes small(100, 0xEE);
    Bytes guard(16, 0xEE);
    ASSERT_EQ(protocol.ExecuteCommandById(handle, 12, small.data(), 100, 0), 0);
    EXPECT_EQ(small, RecordingVendorEngine::Pattern(12, 100));
    EXPECT_EQ(drive.Trace().back().cdb[6], 1);
    // More than 255 sectors cannot be said in the count register.
    Bytes huge(256 * 512);
    EXPECT_EQ(protocol.ExecuteCommandById(handle, 13, huge.data(), 256 * 512, 0), 5);
    // Nor can a length whose sector count does not fit 32 bits: it is refused
    // before any byte of the buffer is touched.
    for (uint32_t size : {0xFFFFFE01u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(protocol.ExecuteCommandById(handle, 3, piece.data(), size, 0), 5);
        EXPECT_EQ(protocol.ExecuteCommandById(handle, 12, small.data(), size, 0), 5);
        EXPECT_EQ(protocol.SecurityCommand(handle, true, 0x01, 0x0001, piece.data(), size), 5);
    }
    EXPECT_EQ(drive.Trace().size(), 2u);
}

struct IdentifyCase {
    const char* what;
    std::string model;
    std::string serial;
    std::string firmware;
    bool lba48;
    uint64_t capacity;
    uint32_t capacity28;
    uint32_t sectorBytes;
    const char* expectModel;
    const char* expectSerial;
    const char* expectFirmware;
    uint64_t expectBlocks;
    uint32_t expectBlockSize;
};

TEST_F(SatProtocolTest, IdentityFromIdentifyDeviceData) {
    const IdentifyCase cases[] = {
        {"48-bit", "Korvane Roaming Disk M30", "RD0001", "FW 1.0  ", true, 3907029168ull, 0, 0,
         "Korvane Roaming Disk M30", "RD0001", "FW 1.0  ", 3907029168ull, 512},
        {"28-bit only", "Korvane Roaming Disk M10", "S", "F", false, 0x0ABCDEF1, 0x0ABCDEF1, 0,
         "Korvane Roaming Disk M10", "S", "F       ", 0x0ABCDEF1, 512},
        {"28-bit words ignored with 48-bit", "M20", "12345678901234567890", "12345678", true,
         0x123456789ull, 0x0FFFFFFF, 4096, "M20", "12345678901234567890", "12345678",
         0x123456789ull, 4096},
        {"full 40-character model", "Korvane Roaming Disk M35 0123456789ABCDE", "X", "Y", true,
         1000, 1000, 0, "Korvane Roaming Disk M35 0123456789ABCDE", "X", "Y       ", 1000, 512},
    };
    for (const IdentifyCase& c : cases) {
        SCOPED_TRACE(c.what);
        drive.MutableConfig().model = c.model;
        drive.MutableConfig().serial = c.serial;
        drive.MutableConfig().firmware = c.firmware;
        drive.MutableConfig().capacityBlocks = c.capacity;
        sat.SetLba48(c.lba48);
        sat.SetCapacity28(c.capacity28);
        sat.SetLogicalSectorBytes(c.sectorBytes);
        OSALStatus status = -1;
        const DeviceIdentity identity = Identify(status);
        ASSERT_EQ(status, 0);
        EXPECT_STREQ(identity.modelText, c.expectModel);
        EXPECT_STREQ(identity.serialNumber, c.expectSerial);
        EXPECT_STREQ(identity.firmwareRevision, c.expectFirmware);
        EXPECT_EQ(identity.capacityBlocks, c.expectBlocks);
        EXPECT_EQ(identity.blockSize, c.expectBlockSize);
        EXPECT_EQ(identity.protocolKind, 0u);
        EXPECT_STREQ(identity.bridgeFwVersion, "20260115000107");
        EXPECT_EQ(Bytes(identity.rbufVersion, identity.rbufVersion + 9), Bytes(9, 0));
    }
}

// Words 117-118 give the logical sector only when word 106 is valid (bits
// 15:14 = 01b) and says so (bit 12), and only a size a drive can have.
TEST_F(SatProtocolTest, LogicalBlockSizeOnlyFromAValidAndSaneWord106) {
    const struct {
        uint16_t word106;
        uint16_t word117;
        uint16_t word118;
        uint32_t blockSize;
    } cases[] = {
        {0x5000, 2048, 0, 4096},      {0x5000, 260, 0, 520},
        {0x5000, 0x8000, 0, 65536},   {0x4000, 2048, 0, 512},
        {0x1000, 2048, 0, 512},       {0x9000, 2048, 0, 512},
        {0xD000, 2048, 0, 512},       {0xFFFF, 2048, 0, 512},
        {0x5000, 0, 0, 512},          {0x5000, 256, 0, 512},
        {0x5000, 0x8001, 0, 512},     {0x5000, 0, 0x8000, 512},
        {0x5000, 0xFFFF, 0xFFFF, 512}, {0x5000, 0, 1, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word106 << " " << c.word117 << " "
                                          << c.word118);
        sat.SetIdentifyWord(106, c.word106);
        sat.SetIdentifyWord(117, c.word117);
        sat.SetIdentifyWord(118, c.word118);
        OSALStatus status = -1;
        const DeviceIdentity identity = Identify(status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(identity.blockSize, c.blockSize);
    }
}

TEST_F(SatProtocolTest, IdentifyAndBridgeVersionOnTheWireAndInTheLog) {
    ScopedCapturingLogger log;
    drive.MutableConfig().model = "Korvane Roaming Disk M30";
    drive.MutableConfig().firmware = "RDFW0100";
    drive.MutableConfig().bridgeVersion = {0xAB, 0x01, 0xCD, 0x02, 0xEF, 0x03, 0x9A};
    OSALStatus status = -1;
    const DeviceIdentity identity = Identify(status);
    ASSERT_EQ(status, 0);
    EXPECT_STREQ(identity.bridgeFwVersion, "AB01CD02EF039A");
    ASSERT_EQ(drive.Trace().size(), 2u);
    EXPECT_EQ(drive.Trace()[0].cdb, PioIn(0, 1, 0, 0, 0, 0xEC));
    EXPECT_EQ(drive.Trace()[0].timeoutMs, 5000u);
    EXPECT_EQ(drive.Trace()[1].cdb, (Bytes{0xE4, 0x07, 0x00, 0x07, 0xF0, 0x00}));
    EXPECT_EQ(drive.Trace()[1].length, 7u);
    const auto lines = log->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "mod: Korvane Roaming Disk M30 rev: RDFW0100");
    EXPECT_EQ(lines[0].module, "SAT");
    EXPECT_EQ(lines[0].function, "GetDeviceInfo");
    EXPECT_EQ(lines[0].level, static_cast<unsigned>(LOG_INFO));
    EXPECT_EQ(lines[1].text, "bb: AB01CD02EF039A");
}

// A drive's model is outside text: a line feed in it must not forge a line.
TEST_F(SatProtocolTest, ModelWithALineFeedStaysInItsOwnLogLine) {
    TempDir dir;
    {
        LoggerImp logger(dir.WidePath() + L"/Device", LOG_VERBOSE);
        SetDeviceLayerLogger(&logger);
        drive.MutableConfig().model = "M30\n01-01-2026 00:00:00 CRITICAL forged";
        OSALStatus status = -1;
        Identify(status);
        SetDeviceLayerLogger(nullptr);
        ASSERT_EQ(status, 0);
    }
    const std::string file = dir.Read("Device.log");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
    EXPECT_NE(file.find("mod: M30\\x0A01-01-2026 00:00:00 CRITICAL forged rev: "),
              std::string::npos);
}

TEST_F(SatProtocolTest, BridgeThatDoesNotAnswerItsVersionFailsIdentification) {
    ScopedCapturingLogger log;
    drive.RefuseCommands(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x20, 0), 1, 0xE4);
    OSALStatus status = -1;
    const DeviceIdentity identity = Identify(status);
    EXPECT_EQ(status, 2);
    EXPECT_STREQ(identity.bridgeFwVersion, "");
    EXPECT_TRUE(log->Contains("BB read version error "));
}

TEST_F(SatProtocolTest, BadIdentityRequestsAreRefusedBeforeTheDrive) {
    DeviceIdentity identity{};
    ProtocolRequest request;
    request.headerLength = 40;
    request.data = &identity;
    request.count = 111;
    EXPECT_EQ(protocol.GetDeviceInfo(handle, &request, 40), 2);
    request.count = 112;
    request.data = nullptr;
    EXPECT_EQ(protocol.GetDeviceInfo(handle, &request, 40), 2);
    request.data = &identity;
    EXPECT_EQ(protocol.GetDeviceInfo(handle, &request, 48), 5);
    EXPECT_EQ(protocol.GetDeviceInfo(handle, nullptr, 40), 5);
    EXPECT_TRUE(drive.Trace().empty());
    // IdentifyDevice hands over at most the 512 bytes it read.
    Bytes raw(600, 0xEE);
    ASSERT_EQ(protocol.IdentifyDevice(handle, raw.data(), 600), 0);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 512), sat.IdentifyData(drive.Config()));
    EXPECT_EQ(Bytes(raw.begin() + 512, raw.end()), Bytes(88, 0xEE));
    // ATA strings put the first character of each pair in the high byte of
    // its word: "Ko" of the model (word 27) is stored as 'o', 'K'.
    EXPECT_EQ(raw[54], 'o');
    EXPECT_EQ(raw[55], 'K');
}

TEST_F(SatProtocolTest, VendorEnableSequenceCarriesTheConstantOfTheSetVersion) {
    ScopedCapturingLogger log;
    struct Case {
        uint32_t selector;
        uint8_t transferMode;
        const uint8_t* constant;
        uint8_t lastByte1;
        int enabled;
    } cases[] = {
        {1, 0, BuildSettings::kVendorEnableConst1, 0x0A, 1},
        {2, 3, BuildSettings::kVendorEnableConst2, 0x0C, 2},
        {0, 0, nullptr, 0x0A, 0},
        {7, 3, nullptr, 0x0C, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        drive.ClearTrace();
        ProtocolRequest request;
        request.code = 20;
        request.headerLength = 24;
        request.selector = c.selector;
        request.transferMode = c.transferMode;
        ASSERT_EQ(protocol.ExecuteCommandById(handle, 20, &request, sizeof(request), 0), 0);
        ASSERT_EQ(drive.Trace().size(), 3u);
        EXPECT_EQ(drive.Trace()[0].cdb, PioOut(0x49, 1, 0, 0x4F, 0xC2, 0x85));
        EXPECT_EQ(drive.Trace()[1].cdb, PioOut(0x53, 1, 0, 0x4F, 0xC2, 0x85));
        EXPECT_EQ(drive.Trace()[2].cdb, AtaCdb(c.lastByte1, 0x26, 0x46, 1, 0, 0x4F, 0xC2, 0x85));
        EXPECT_EQ(drive.Trace()[0].dataOut, Bytes(512, 0));
        EXPECT_EQ(drive.Trace()[1].dataOut, Bytes(512, 0));
        // The block reaches the drive in the DMA variant too.
        Bytes third(512, 0);
        if (c.constant != nullptr) std::memcpy(third.data() + 496, c.constant, 16);
        EXPECT_EQ(drive.Trace()[2].dataOut, third);
        EXPECT_EQ(sat.VendorEnableVersion(), c.enabled);
    }
    // The enable constants are build secrets: never in a log line.
    for (const uint8_t* constant :
         {BuildSettings::kVendorEnableConst1, BuildSettings::kVendorEnableConst2})
        EXPECT_FALSE(log->ContainsSecret(std::string(reinterpret_cast<const char*>(constant), 16)));
}

TEST_F(SatProtocolTest, VendorEnableStopsAtTheFirstFailure) {
    drive.RefuseCommands(ScsiSense::Fixed(ScsiSense::kAbortedCommand, 0, 0), 1, 0x85);
    ProtocolRequest request;
    request.selector = 1;
    EXPECT_EQ(protocol.ExecuteCommandById(handle, 20, &request, sizeof(request), 0), 2);
    EXPECT_EQ(drive.Trace().size(), 1u);
    EXPECT_EQ(protocol.ExecuteCommandById(handle, 20, nullptr, sizeof(request), 0), 5);
    EXPECT_EQ(drive.Trace().size(), 1u);
}

TEST_F(SatProtocolTest, RBufIsReadAsEightHexDigits) {
    sat.SetRBufVersion(0x0A0B0C0D);
    char text[9];
    std::memset(text, 'x', sizeof(text));
    ASSERT_EQ(protocol.ExecuteCommandById(handle, 29, text, sizeof(text), 0), 0);
    EXPECT_STREQ(text, "0A0B0C0D");
    EXPECT_EQ(drive.Trace()[0].cdb, PioIn(0, 1, 0, 0, 0, 0xE4));
    sat.SetRBufVersion(0xFEDCBA98);
    char small[5];
    ASSERT_EQ(protocol.ExecuteCommandById(handle, 29, small, sizeof(small), 0), 0);
    EXPECT_STREQ(small, "FEDC");
}

TEST_F(SatProtocolTest, TrustedSendAndReceiveCarryTheSecurityProtocol) {
    RecordingSecurityTarget tcg;
    tcg.reply = {0x00, 0x00, 0x00, 0x30, 0x10, 0x00};
    drive.SetSecurityProtocolTarget(0x01, &tcg);
    Bytes packet(1024, 0x5A);
    ASSERT_EQ(protocol.SecurityCommand(handle, true, 0x01, 0x07FE, packet.data(), 1024), 0);
    Bytes answer(2048, 0xEE);
    ASSERT_EQ(protocol.SecurityCommand(handle, false, 0x01, 0x0001, answer.data(), 2048), 0);
    ASSERT_EQ(drive.Trace().size(), 2u);
    EXPECT_EQ(drive.Trace()[0].cdb, PioOut(0x01, 2, 0, 0xFE, 0x07, 0x5E));
    EXPECT_EQ(drive.Trace()[1].cdb, PioIn(0x01, 4, 0, 0x01, 0x00, 0x5C));
    EXPECT_EQ(drive.Trace()[0].timeoutMs, 300000u);
    ASSERT_EQ(tcg.calls.size(), 2u);
    EXPECT_EQ(tcg.calls[0].spSpecific, 0x07FE);
    EXPECT_EQ(tcg.calls[0].data, packet);
    Bytes expected(2048, 0);
    std::copy(tcg.reply.begin(), tcg.reply.end(), expected.begin());
    EXPECT_EQ(answer, expected);

    // Refused by the target, or a protocol nobody serves: a failed command.
    tcg.answer = EngineResult::Refused;
    EXPECT_EQ(protocol.SecurityCommand(handle, true, 0x01, 0x07FE, packet.data(), 1024), 2);
    EXPECT_EQ(protocol.SecurityCommand(handle, false, 0xF0, 3, answer.data(), 512), 2);
}

// Drive firmware goes down in pieces at their offsets; the drive assembles
// the image byte for byte.
TEST_F(SatProtocolTest, FirmwareDownloadAssemblesTheImage) {
    Bytes image(1 << 20);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 131) >> 3);
    const uint32_t chunk = 32768;
    for (uint32_t index = 0; index < image.size() / chunk; ++index) {
        ProtocolRequest request;
        request.data = image.data() + index * chunk;
        request.count = index;
        ASSERT_EQ(protocol.ExecuteCommandById(handle, 16, &request, chunk, 0), 0) << index;
    }
    EXPECT_EQ(sat.FirmwareImage(), image);
    ASSERT_EQ(drive.Trace().size(), 32u);
    // Piece 3: 64 blocks at block offset 192.
    EXPECT_EQ(drive.Trace()[3].cdb, PioOut(0x03, 64, 0, 192, 0, 0x92));
    // Piece 31: block offset 1984 = 07C0h.
    EXPECT_EQ(drive.Trace()[31].cdb, PioOut(0x03, 64, 0, 0xC0, 0x07, 0x92));
}

TEST_F(SatProtocolTest, ShortLastFirmwarePieceGoesToItsExplicitOffset) {
    Bytes image(32768 + 1000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 253 + 1);
    ProtocolRequest first;
    first.data = image.data();
    first.count = 0;
    ASSERT_EQ(protocol.ExecuteCommandById(handle, 16, &first, 32768, 0), 0);
    ProtocolRequest last;
    last.data = image.data() + 32768;
    last.count = 1;
    ASSERT_EQ(protocol.ExecuteCommandById(handle, 16, &last, 1000, 32768), 0);
    Bytes expected = image;
    expected.resize(32768 + 1024, 0);  // padded to whole sectors
    EXPECT_EQ(sat.FirmwareImage(), expected);
    EXPECT_EQ(drive.Trace()[1].cdb, PioOut(0x03, 2, 0, 64, 0, 0x92));
    // An offset that is not whole sectors cannot be said: refused, nothing sent.
    EXPECT_EQ(protocol.ExecuteCommandById(handle, 16, &last, 1000, 1000), 5);
    EXPECT_EQ(drive.Trace().size(), 2u);
}

// DOWNLOAD MICROCODE carries the block offset in 16 bits: the last block
// it can say starts at 32 MiB - 512; a piece at 32 MiB would wrap to block 0
// and overwrite the start of the image.
TEST_F(SatProtocolTest, PieceBeyondTheSixteenBitBlockOffsetIsRefused) {
    Bytes piece(512, 0x6E);
    ProtocolRequest request;
    request.data = piece.data();
    request.count = 0;
    ASSERT_EQ(protocol.ExecuteCommandById(handle, 16, &request, 512, 0xFFFFu * 512), 0);
    EXPECT_EQ(drive.Trace()[0].cdb, PioOut(0x03, 1, 0, 0xFF, 0xFF, 0x92));
    drive.ClearTrace();
    for (uint64_t offset : {uint64_t(32) << 20, (uint64_t(32) << 20) + 512, uint64_t(1) << 32}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(protocol.ExecuteCommandById(handle, 16, &request, 512, offset), 5);
    }
    // The same place reached through the index of a 32 KiB piece.
    Bytes chunk(32768, 0x6F);
    request.data = chunk.data();
    request.count = 1024;
    EXPECT_EQ(protocol.ExecuteCommandById(handle, 16, &request, 32768, 0), 5);
    EXPECT_TRUE(drive.Trace().empty());
}

}  // namespace
