// The NVMe-bridge protocol end to end: CSNTProtocol -> COSALMac -> registry
// stand-in -> emulated drive with the SNT bridge personality.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/model/RDSKModelHolder.h"
#include "tests/common/BridgeWire.h"
#include "tests/common/CapturingLogger.h"
#include "tests/device/protocol/BridgeProtocolFixture.h"

namespace {

uint32_t Dword(const Bytes& entry, int dword) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | entry[dword * 4 + i];
    return value;
}

// The NVMe-bridge drive; the cases both bridges share are in
// BridgeProtocolTest.cpp.
class SntProtocolTest : public BridgeProtocolFixture<SntBridge> {
protected:
    DeviceIdentity Identify(uint32_t selector, OSALStatus& status) {
        DeviceIdentity identity{};
        ProtocolRequest request;
        request.headerLength = 40;
        request.data = &identity;
        request.count = sizeof(identity);
        request.selector = selector;
        status = protocol.GetDeviceInfo(handle, &request, 40);
        return identity;
    }

    OSALStatus SendPiece(const Bytes& image, uint32_t offset, uint32_t size, uint32_t index) {
        ProtocolRequest request;
        request.data = const_cast<uint8_t*>(image.data()) + offset;
        request.count = index;
        return protocol.ExecuteCommandById(handle, 16, &request, size, offset);
    }

    OSALStatus Commit() {
        ProtocolRequest request;
        request.code = 15;
        request.headerLength = 24;
        return protocol.ExecuteCommandById(handle, 15, &request, sizeof(request), 0);
    }

    SntBridgePersonality& snt = bridge;
};

// Identifier 9 is the NVMe bridge's relink CDB.
TEST_F(SntProtocolTest, Identifier9RelinksTheBridge) {
    Bytes buffer(512);
    ASSERT_EQ(protocol.ExecuteCommandById(handle, 9, buffer.data(), 512, 0), 0);
    EXPECT_EQ(drive.Trace()[0].cdb, (Bytes{0xE8, 0, 0, 0, 0, 0}));
    EXPECT_EQ(drive.RelinkCount(), 1);
}

TEST_F(SntProtocolTest, IdentityFromIdentifyControllerWithModelRenames) {
    struct Case {
        const char* reported;
        const char* stored;
        int modelIndex;
        bool fingerprint;
    } cases[] = {
        {"QX_NVMeROM", "Korvane Roaming Disk M40 ROM", 5, false},
        {"QX_NVMeROM                  ", "Korvane Roaming Disk M40 ROM", 5, false},
        {"KORVANE NVMe SSD KP200", "Korvane Roaming Disk M40 Sense", 4, true},
        {"KORVANE NVMe SSD K700", "Korvane Roaming Disk M40 Rugged", 6, false},
        {"KORVANE NVMe SSD KP200a", "Korvane Roaming Disk M40 Rugged", 6, false},
        {"KORVANE NVMe SSD KP200b", "KORVANE NVMe SSD KP200b", 255, false},
        {"Korvane Roaming Disk M50 Rugged", "Korvane Roaming Disk M50 Rugged", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        drive.MutableConfig().model = c.reported;
        OSALStatus status = -1;
        const DeviceIdentity identity = Identify(1, status);
        ASSERT_EQ(status, 0);
        EXPECT_STREQ(identity.modelText, c.stored);
        EXPECT_EQ(identity.protocolKind, 1u);
        RDSKModelHolder holder;
        EXPECT_EQ(holder.CreateModel(identity.modelText, identity.protocolKind),
                  c.modelIndex != 255);
        EXPECT_EQ(holder.GetModelIndex(), c.modelIndex);
        EXPECT_EQ(holder.HasFingerPrintSensor(), c.fingerprint);
    }
}

TEST_F(SntProtocolTest, IdentifyControllerFieldsOnTheWireAndInTheIdentity) {
    ScopedCapturingLogger log;
    drive.MutableConfig().serial = "SN-0042";
    drive.MutableConfig().firmware = "FW12";
    drive.MutableConfig().capacityBlocks = 244190646;
    drive.MutableConfig().blockSize = 4096;
    drive.MutableConfig().bridgeVersion = {0x21, 0x09, 0x01, 0x91, 0x25, 0x02, 0x00};
    snt.SetRBufVersion(0xCAFE0102);
    OSALStatus status = -1;
    const DeviceIdentity identity = Identify(0, status);
    ASSERT_EQ(status, 0);
    EXPECT_STREQ(identity.serialNumber, "SN-0042");
    EXPECT_STREQ(identity.firmwareRevision, "FW12");
    EXPECT_EQ(identity.capacityBlocks, 244190646u);
    EXPECT_EQ(identity.blockSize, 4096u);
    EXPECT_STREQ(identity.bridgeFwVersion, "21090191250200");
    EXPECT_EQ(Bytes(identity.rbufVersion, identity.rbufVersion + 9),
              (Bytes{0xCA, 0xFE, 0x01, 0x02, 0, 0, 0, 0, 0}));
    ASSERT_EQ(drive.Trace().size(), 2u);
    EXPECT_EQ(drive.Trace()[0].cdb, (Bytes{0x12, 0x01, 0xFF, 0x10, 0x00, 0x00}));
    EXPECT_EQ(drive.Trace()[0].length, 4096u);
    EXPECT_EQ(drive.Trace()[1].cdb, (Bytes{0xE4, 0x07, 0x00, 0x07, 0xF0, 0x00}));
    ASSERT_EQ(log->Lines().size(), 1u);
    EXPECT_EQ(log->Lines()[0].text, "mod: Korvane Roaming Disk M40 Rugged rev: FW12");
    EXPECT_EQ(log->Lines()[0].module, "SNT");

    // RBuf (identifier 29) reads the identity again and writes the four bytes as hex.
    char text[9];
    ASSERT_EQ(protocol.ExecuteCommandById(handle, 29, text, sizeof(text), 0), 0);
    EXPECT_STREQ(text, "CAFE0102");
    char small[4];
    ASSERT_EQ(protocol.ExecuteCommandById(handle, 29, small, sizeof(small), 0), 0);
    EXPECT_STREQ(small, "CAF");
}

TEST_F(SntProtocolTest, SelectorChoosesTheIdentitySource) {
    ScopedCapturingLogger log;
    drive.MutableConfig().model = "KORVANE NVMe SSD KP200";
    drive.MutableConfig().serial = "VUC-SERIAL";
    drive.MutableConfig().firmware = "VF01    ";
    drive.MutableConfig().capacityBlocks = 1000000;
    drive.MutableConfig().blockSize = 512;
    snt.SetRBufVersion(0x11223344);
    const Bytes refusal = ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x20, 0);

    // Selector 0, bridge silent on its version: the vendor block answers,
    // without the rename and without a bridge version.
    drive.RefuseCommands(refusal, 1, 0xE4);
    OSALStatus status = -1;
    DeviceIdentity identity = Identify(0, status);
    ASSERT_EQ(status, 0);
    EXPECT_STREQ(identity.modelText, "KORVANE NVMe SSD KP200");
    EXPECT_STREQ(identity.serialNumber, "VUC-SERIAL");
    EXPECT_STREQ(identity.firmwareRevision, "VF01");
    EXPECT_STREQ(identity.bridgeFwVersion, "");
    EXPECT_EQ(identity.capacityBlocks, 1000000u * 512 / 4096);
    EXPECT_EQ(identity.blockSize, 4096u);
    EXPECT_EQ(Bytes(identity.rbufVersion, identity.rbufVersion + 9),
              (Bytes{0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(log->Contains("BB read version error "));
    ASSERT_EQ(drive.Trace().size(), 3u);
    EXPECT_EQ(drive.Trace()[2].cdb, SecurityCdb(0xA2, 0xFD, 0x000A, 512));

    // Selector 1: Identify only, so the same silence fails identification.
    drive.ClearTrace();
    drive.RefuseCommands(refusal, 1, 0xE4);
    Identify(1, status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(drive.Trace().size(), 2u);

    // Selector 2: the vendor block only.
    drive.ClearTrace();
    identity = Identify(2, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(drive.Trace().size(), 1u);
    EXPECT_EQ(drive.Trace()[0].cdb[0], 0xA2);

    // Bad requests.
    drive.ClearTrace();
    Identify(3, status);
    EXPECT_EQ(status, 5);
    DeviceIdentity spare{};
    ProtocolRequest request;
    request.headerLength = 40;
    request.data = &spare;
    request.count = 111;
    EXPECT_EQ(protocol.GetDeviceInfo(handle, &request, 40), 5);
    request.count = 112;
    EXPECT_EQ(protocol.GetDeviceInfo(handle, &request, 48), 5);
    EXPECT_TRUE(drive.Trace().empty());
}

// The firmware road: 1 MiB in 32 KiB pieces through the bridge's
// NVMe pass-through, assembled byte-exact by the drive and committed.
TEST_F(SntProtocolTest, FirmwareDownloadOfOneMebibyteIsAssembledAndCommitted) {
    Bytes image(1 << 20);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    const uint32_t chunk = 32768;
    for (uint32_t index = 0; index < 32; ++index)
        ASSERT_EQ(SendPiece(image, index * chunk, chunk, index), 0) << index;
    EXPECT_EQ(snt.FirmwareImage(), image);
    ASSERT_EQ(Commit(), 0);
    EXPECT_EQ(snt.CommittedImage(), image);
    EXPECT_EQ(snt.CommitCount(), 1);

    // Each piece: command, data and completion phase.
    const auto& trace = drive.Trace();
    ASSERT_EQ(trace.size(), 32u * 3 + 3);
    EXPECT_EQ(trace[9].cdb, BridgeCdb(0xEA, 0x80, 2, 64));
    EXPECT_EQ(trace[10].cdb, BridgeCdb(0xEA, 0x81, 2, 32768));
    EXPECT_EQ(trace[11].cdb, BridgeCdb(0xEB, 0x82, 2, 16));
    // Piece 3 at offset 98304: dword 10 = 8191, dword 11 = 24576.
    const Bytes& entry = trace[9].dataOut;
    ASSERT_EQ(entry.size(), 64u);
    EXPECT_EQ(Dword(entry, 0), 0x11u);
    EXPECT_EQ(Dword(entry, 10), 8191u);
    EXPECT_EQ(Dword(entry, 11), 24576u);
    EXPECT_EQ(snt.DownloadPieces()[3].offset, 98304u);
    // The commit: entry with commit action 1, no data, completion.
    EXPECT_EQ(trace[96].cdb, BridgeCdb(0xEA, 0x80, 0, 64));
    EXPECT_EQ(Dword(trace[96].dataOut, 0), 0x10u);
    EXPECT_EQ(Dword(trace[96].dataOut, 10), 8u);
    EXPECT_EQ(trace[97].cdb, BridgeCdb(0xEB, 0x81, 0, 0));
    EXPECT_EQ(trace[98].cdb, BridgeCdb(0xEB, 0x82, 0, 16));
}

TEST_F(SntProtocolTest, CommitOutcomesFollowTheCompletion) {
    Bytes image(4096, 0x7E);
    // A commit without a downloaded image is refused by the drive.
    EXPECT_EQ(Commit(), 2);
    ASSERT_EQ(SendPiece(image, 0, 4096, 0), 0);
    snt.SetCommitStatus(0x010B);  // activation needs a conventional reset
    EXPECT_EQ(Commit(), 0);
    ASSERT_EQ(SendPiece(image, 0, 4096, 0), 0);
    snt.SetCommitStatus(0x0106);  // invalid firmware slot
    EXPECT_EQ(Commit(), 2);
}

// The entries are built in the protocol's own stack frame: once a piece or
// the commit is sent, the public builders find no request to write into.
TEST_F(SntProtocolTest, FirmwareCommandsLeaveNoRequestForTheBuilders) {
    Bytes image(4096, 0x3C);
    ASSERT_EQ(SendPiece(image, 0, 4096, 0), 0);
    EXPECT_FALSE(protocol.BuildFirmwareImageDownload());
    EXPECT_FALSE(protocol.BuildFirmwareCommit());
    ASSERT_EQ(Commit(), 0);
    EXPECT_FALSE(protocol.BuildIdentifyController());
    EXPECT_FALSE(protocol.BuildFirmwareCommit());
    // A refused piece leaves none either.
    EXPECT_EQ(SendPiece(image, 2, 4, 0), 5);
    EXPECT_FALSE(protocol.BuildFirmwareCommit());
}

// The entry carries the offset in 32 bits: a piece at 4 GiB or beyond would
// land at a wrapped offset and overwrite the start of the image.
TEST_F(SntProtocolTest, PieceBeyondTheEntrysOffsetRangeIsRefused) {
    Bytes image(4096, 0x5D);
    for (uint64_t offset : {uint64_t(1) << 32, (uint64_t(1) << 32) + 4096, uint64_t(1) << 40}) {
        SCOPED_TRACE(offset);
        ProtocolRequest request;
        request.data = image.data();
        request.count = 0;
        EXPECT_EQ(protocol.ExecuteCommandById(handle, 16, &request, 4096, offset), 5);
    }
    // An index whose piece would start past the range is refused the same way.
    ProtocolRequest request;
    request.data = image.data();
    request.count = 1u << 20;
    EXPECT_EQ(protocol.ExecuteCommandById(handle, 16, &request, 4096, 0), 5);
    EXPECT_TRUE(drive.Trace().empty());
    EXPECT_TRUE(snt.FirmwareImage().empty());
}

// A short last piece goes to its own byte offset and keeps its last bytes:
// it is padded to whole dwords instead of losing one to three bytes.
TEST_F(SntProtocolTest, ShortLastPieceKeepsItsOffsetAndItsTail) {
    Bytes image(3 * 32768 + 1001);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 249 + 1);
    for (uint32_t index = 0; index < 3; ++index)
        ASSERT_EQ(SendPiece(image, index * 32768, 32768, index), 0);
    ASSERT_EQ(SendPiece(image, 3 * 32768, 1001, 3), 0);
    Bytes expected = image;
    expected.resize(image.size() + 3, 0);
    EXPECT_EQ(snt.FirmwareImage(), expected);
    const auto& last = snt.DownloadPieces().back();
    EXPECT_EQ(last.offset, 98304u);
    EXPECT_EQ(last.bytes.size(), 1004u);
    const Bytes& entry = drive.Trace()[9].dataOut;
    EXPECT_EQ(Dword(entry, 10), 250u);
    EXPECT_EQ(Dword(entry, 11), 24576u);
    // An offset that is not whole dwords cannot be said: refused, nothing sent.
    drive.ClearTrace();
    EXPECT_EQ(SendPiece(image, 1002, 4, 0), 5);
    EXPECT_TRUE(drive.Trace().empty());
    ProtocolRequest empty;
    EXPECT_EQ(protocol.ExecuteCommandById(handle, 16, &empty, 32768, 0), 5);
    EXPECT_EQ(protocol.ExecuteCommandById(handle, 16, nullptr, 32768, 0), 5);
    EXPECT_TRUE(drive.Trace().empty());
}

TEST_F(SntProtocolTest, SecurityCommandReachesTheTargetOfItsProtocol) {
    RecordingSecurityTarget tcg;
    RecordingSecurityTarget sensor;
    tcg.reply = {0x00, 0x00, 0x00, 0x01};
    sensor.reply = {0x40, 0, 0, 0, 0, 0, 0, 0};
    drive.SetSecurityProtocolTarget(0x01, &tcg);
    drive.SetSecurityProtocolTarget(0xF0, &sensor);
    Bytes packet(2048, 0x3C);
    ASSERT_EQ(protocol.SecurityCommand(handle, true, 0x01, 0x07FE, packet.data(), 2048), 0);
    Bytes status(8, 0xEE);
    ASSERT_EQ(protocol.SecurityCommand(handle, false, 0xF0, 3, status.data(), 8), 0);
    EXPECT_EQ(drive.Trace()[0].cdb, SecurityCdb(0xB5, 0x01, 0x07FE, 2048));
    EXPECT_EQ(drive.Trace()[1].cdb, SecurityCdb(0xA2, 0xF0, 0x0003, 8));
    EXPECT_EQ(drive.Trace()[0].timeoutMs, 30000u);
    ASSERT_EQ(tcg.calls.size(), 1u);
    EXPECT_EQ(tcg.calls[0].data, packet);
    EXPECT_EQ(status, sensor.reply);
    sensor.answer = EngineResult::Refused;
    EXPECT_EQ(protocol.SecurityCommand(handle, true, 0xF0, 1, status.data(), 8), 2);
    EXPECT_EQ(protocol.SecurityCommand(handle, true, 0x03, 1, status.data(), 8), 2);
    EXPECT_EQ(protocol.SecurityCommand(handle, true, 0x01, 1, nullptr, 8), 2);
    // ComID management (protocol 02h) goes to the TPer behind protocol 01h.
    ASSERT_EQ(protocol.SecurityCommand(handle, true, 0x02, 0x07FE, packet.data(), 512), 0);
    ASSERT_EQ(tcg.calls.size(), 2u);
    EXPECT_EQ(tcg.calls[1].protocol, 0x02);
}

// The generic pass-through identifiers run an NVMe Identify through the bridge.
TEST_F(SntProtocolTest, PassThroughStepsByIdentifier) {
    Bytes entry(64, 0);
    entry[0] = 0x06;
    entry[40] = 1;  // CNS 1
    Bytes data(4096, 0);
    Bytes completion(16, 0xEE);
    ASSERT_EQ(protocol.ExecuteCommandById(handle, 33, entry.data(), 64, 0), 0);
    ASSERT_EQ(protocol.ExecuteCommandById(handle, 36, data.data(), 4096, 0), 0);
    ASSERT_EQ(protocol.ExecuteCommandById(handle, 39, completion.data(), 16, 0), 0);
    EXPECT_EQ(drive.Trace()[0].cdb, BridgeCdb(0xEA, 0x80, 1, 64));
    EXPECT_EQ(drive.Trace()[1].cdb, BridgeCdb(0xEB, 0x81, 1, 4096));
    EXPECT_EQ(drive.Trace()[2].cdb, BridgeCdb(0xEB, 0x82, 1, 16));
    EXPECT_EQ(data, snt.IdentifyControllerData(drive.Config()));
    EXPECT_EQ(completion[14] >> 1 | completion[15] << 7, 0);
}

}  // namespace
