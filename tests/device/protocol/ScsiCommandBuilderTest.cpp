// The SCSI and bridge-board CDBs of SCSIProtocol as they reach the emulated
// drive, and the sense verdict of EvalARDforSCSI.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device/protocol/SCSIProtocol.h"
#include "platform/iokit/IORegistry.h"
#include "tests/common/BridgeWire.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/SenseBytes.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/ScriptedHandler.h"
#include "emulator/SgDecodeSense.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One emulated drive with a SCSIProtocol on the same emulated OS layer. Tests send through scsi
// and then look at what the drive recorded in its trace.
class ScsiBuilderRig : public ::testing::Test {
protected:
    ScsiBuilderRig() : rig(1), drive(rig.Drive(0)), scsi(&rig.osal) {}
    // This body runs before the members are destroyed, so a registry reference that a command
    // failed to release makes that very test fail, whatever else it checked.
    ~ScsiBuilderRig() override { EXPECT_EQ(IORegistry::Instance().LiveReferenceCount(), 0u); }

    // The drive takes SECURITY PROTOCOL IN/OUT and the NVMe bridge's INQUIRY
    // page FFh with GOOD: the bridge personality is not needed to see the CDB.
    void AcceptSecurityProtocol() {
        drive.AddPersonality<ScriptedHandler>([](EmulatedDrive&, ScsiExchange& x, ScsiResult& r) {
            const bool vpdFF = x.Opcode() == 0x12 && x.Cdb(2) == 0xFF;
            // Returning false leaves every other opcode to the drive's remaining handling, which
            // is why the bridge-board commands and plain INQUIRY still get their usual answers.
            if (x.Opcode() != 0xA2 && x.Opcode() != 0xB5 && !vpdFF) return false;
            r.Good();
            return true;
        });
    }

    // Call it only after a command has reached the drive, since back() needs a non-empty trace.
    // Tests that send several commands clear the trace in between, or the count of one fails.
    const EmulatedCommand& Only() {
        EXPECT_EQ(drive.Trace().size(), 1u);
        return drive.Trace().back();
    }

    EmulatorFixture rig;
    EmulatedDrive& drive;
    SCSIProtocol scsi;
};

}  // namespace

// Each row sends one command through its lambda and compares the CDB bytes, direction, transfer
// length and timeout with fixed values. Multi-byte CDB fields go out high byte first: the length
// 0x124 becomes 01 24 in bytes 3 and 4.
TEST_F(ScsiBuilderRig, CdbGoldens) {
    AcceptSecurityProtocol();
    struct Case {
        const char* name;
        std::function<OSALStatus(SCSIProtocol&, uint64_t, Bytes&)> send;
        // Kept apart from length because the two can differ: SendRelinkCommand takes no buffer
        // from the caller, so its size is 0 while 512 bytes still move.
        size_t bufferSize;
        Bytes cdb;
        uint8_t wireDirection;
        uint64_t length;
    };
    const std::vector<Case> cases = {
        {"Inquiry 0x124",
         [](SCSIProtocol& s, uint64_t h, Bytes& b) { return s.Inquiry(h, b.data(), 0x124); },
         0x124,
         {0x12, 0x00, 0x00, 0x01, 0x24, 0x00},
         kWireIn,
         0x124},
        {"InquiryVpd FFh",
         [](SCSIProtocol& s, uint64_t h, Bytes& b) {
             return s.InquiryVpd(h, b.data(), 4096, 1, 0xFF);
         },
         4096,
         {0x12, 0x01, 0xFF, 0x10, 0x00, 0x00},
         kWireIn,
         4096},
        {"InquiryVpd evpd masked",
         [](SCSIProtocol& s, uint64_t h, Bytes& b) {
             // Only bit 0 of the evpd argument may reach byte 1: 0x03 is passed and 0x01 is
             // expected, so stray bits cannot leak into the CDB.
             return s.InquiryVpd(h, b.data(), 64, 0x03, 0x80);
         },
         64,
         {0x12, 0x01, 0x80, 0x00, 0x40, 0x00},
         kWireIn,
         64},
        {"ReadBBConfig",
         [](SCSIProtocol& s, uint64_t h, Bytes& b) { return s.ReadBBConfig(h, b.data(), 128); },
         128,
         {0xE0, 0, 0, 0, 0, 0},
         kWireIn,
         128},
        {"WriteBBConfig",
         [](SCSIProtocol& s, uint64_t h, Bytes& b) { return s.WriteBBConfig(h, b.data(), 128); },
         128,
         {0xE1, 0, 0, 0, 0, 0},
         kWireOut,
         128},
        {"WriteBBImage",
         [](SCSIProtocol& s, uint64_t h, Bytes& b) { return s.WriteBBImage(h, b.data(), 4096); },
         4096,
         {0xE3, 0, 0, 0, 0, 0},
         kWireOut,
         4096},
        {"ReadBBData 0x12345",
         [](SCSIProtocol& s, uint64_t h, Bytes& b) {
             // The length fills three bytes here, so 0x12345 is split into 01 23 45. A value above
             // 0xFFFF shows that the top byte is not lost.
             return s.ReadBBData(h, b.data(), 0x00012345);
         },
         0x12345,
         {0xE2, 0x00, 0x00, 0x01, 0x23, 0x45},
         kWireIn,
         0x12345},
        {"ReadBBVersion",
         [](SCSIProtocol& s, uint64_t h, Bytes& b) { return s.ReadBBVersion(h, b.data(), 7); },
         7,
         {0xE4, 0x07, 0x00, 0x07, 0xF0, 0x00},
         kWireIn,
         7},
        {"SendRelinkCommand",
         [](SCSIProtocol& s, uint64_t h, Bytes&) { return s.SendRelinkCommand(h); },
         0,
         {0xE8, 0, 0, 0, 0, 0},
         kWireIn,
         512},
        {"Security protocol in",
         [](SCSIProtocol& s, uint64_t h, Bytes& b) {
             // In this 12-byte CDB the protocol is byte 1, the protocol-specific value bytes 2 and
             // 3, and the length bytes 6 to 9: 2048 is 0x800, so 08 lands in byte 8.
             return s.SecurityProtocolCommand(h, 0xA2, 0x01, 0x0001, 0, b.data(), 2048);
         },
         2048,
         {0xA2, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00},
         kWireIn,
         2048},
        {"Security protocol out",
         [](SCSIProtocol& s, uint64_t h, Bytes& b) {
             return s.SecurityProtocolCommand(h, 0xB5, 0xFD, 0x000A, 0, b.data(), 512);
         },
         512,
         {0xB5, 0xFD, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00},
         kWireOut,
         512},
        // With INC_512 the transfer length counts 512-byte blocks.
        {"Security protocol inc512",
         [](SCSIProtocol& s, uint64_t h, Bytes& b) {
             return s.SecurityProtocolCommand(h, 0xA2, 0x01, 0x0100, 1, b.data(), 4);
         },
         2048,
         {0xA2, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00},
         kWireIn,
         2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the trace would grow with each row and Only() would fail from the second
        // row on.
        drive.ClearTrace();
        Bytes buffer(c.bufferSize, 0x5A);
        EXPECT_EQ(c.send(scsi, drive.Handle(), buffer), kOsalSuccess);
        const EmulatedCommand& command = Only();
        EXPECT_EQ(command.cdb, c.cdb);
        EXPECT_EQ(command.direction, c.wireDirection);
        EXPECT_EQ(command.length, c.length);
        EXPECT_EQ(command.timeoutMs, 30000u);
    }
}

TEST_F(ScsiBuilderRig, BridgeBoardCommandsMoveTheirData) {
    Bytes version(7, 0);
    ASSERT_EQ(scsi.ReadBBVersion(drive.Handle(), version.data(), 7), kOsalSuccess);
    EXPECT_EQ(version,
              Bytes(drive.Config().bridgeVersion.begin(), drive.Config().bridgeVersion.end()));

    Bytes config(128);
    // Gives 128 different values, from C0 at index 0 to BF at index 127, so a shifted, swapped or
    // repeated byte shows up in the comparison.
    for (size_t i = 0; i < config.size(); ++i) config[i] = static_cast<uint8_t>(0xC0 ^ i);
    ASSERT_EQ(scsi.WriteBBConfig(drive.Handle(), config.data(), 128), kOsalSuccess);
    EXPECT_EQ(drive.BridgeConfig(), config);
    Bytes readBack(128, 0);
    ASSERT_EQ(scsi.ReadBBConfig(drive.Handle(), readBack.data(), 128), kOsalSuccess);
    EXPECT_EQ(readBack, config);

    Bytes image1(4096, 0x11), image2(1000, 0x22);
    // The WriteBBImage CDB carries no offset, so order is all that places a piece: the drive
    // appends 1000 bytes of 0x22 after 4096 bytes of 0x11, giving 5096 in all.
    ASSERT_EQ(scsi.WriteBBImage(drive.Handle(), image1.data(), 4096), kOsalSuccess);
    ASSERT_EQ(scsi.WriteBBImage(drive.Handle(), image2.data(), 1000), kOsalSuccess);
    Bytes image;
    image.reserve(image1.size() + image2.size());
    image.insert(image.end(), image1.begin(), image1.end());
    image.insert(image.end(), image2.begin(), image2.end());
    EXPECT_EQ(drive.BridgeImage(), image);

    // INQUIRY answers the configured identity, blank-padded.
    Bytes inquiry(36, 0);
    ASSERT_EQ(scsi.Inquiry(drive.Handle(), inquiry.data(), 36), kOsalSuccess);
    // Bytes 8 to 35 are the standard INQUIRY text fields: vendor in 8 characters, product in 16
    // and revision in 4, hence the run of blanks after Disk.
    EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 36),
              "KORVANE Roaming Disk    0100");
}

// The allocation length is a 16-bit field: a longer length would reach the
// drive cut while the OS layer waits for the whole of it.
TEST_F(ScsiBuilderRig, InquiryLengthTheCdbCannotCarryIsRefused) {
    AcceptSecurityProtocol();
    // Large enough for the longest length tried below, so the buffer is never the reason for a
    // refusal.
    Bytes buffer(0x10001, 0);
    ASSERT_EQ(scsi.Inquiry(drive.Handle(), buffer.data(), 0xFFFF), kOsalSuccess);
    EXPECT_EQ(Only().cdb, (Bytes{0x12, 0, 0, 0xFF, 0xFF, 0}));
    EXPECT_EQ(Only().length, 0xFFFFu);
    drive.ClearTrace();
    // Cut to 16 bits these would become 0 and 1. Page FFh is accepted by the handler above, so a
    // command that slipped through would come back as success and also appear in the trace.
    for (uint32_t length : {0x10000u, 0x10001u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(scsi.Inquiry(drive.Handle(), buffer.data(), length), kOsalBadParameter);
        EXPECT_EQ(scsi.InquiryVpd(drive.Handle(), buffer.data(), length, 1, 0xFF),
                  kOsalBadParameter);
    }
    EXPECT_TRUE(drive.Trace().empty());
}

// The caller passes no buffer, yet the command is a 512-byte read on the wire, so
// SendRelinkCommand has to supply the memory itself.
TEST_F(ScsiBuilderRig, RelinkReadsIntoItsOwnScratchBuffer) {
    EXPECT_EQ(scsi.SendRelinkCommand(drive.Handle()), kOsalSuccess);
    EXPECT_EQ(drive.RelinkCount(), 1);
    EXPECT_EQ(Only().dataIn.size(), 512u);
}

TEST_F(ScsiBuilderRig, CommandsWithoutSenseReturnTheOsStatusUnchanged) {
    // A refused bridge-board command comes back as 2, not judged.
    drive.RefuseCommands(ScsiSense::Fixed(ScsiSense::kNoSense, 0, 0), 1, 0xE4);
    Bytes version(7, 0);
    // Key 0 with ASC 0 would count as success if the sense were evaluated, as it is for
    // SecurityProtocolCommand. Getting the check condition back proves that this path does not
    // evaluate it.
    EXPECT_EQ(scsi.ReadBBVersion(drive.Handle(), version.data(), 7), kOsalCheckCondition);
    drive.FailCalls(kIOReturnNoPower);
    EXPECT_EQ(scsi.Inquiry(drive.Handle(), version.data(), 7), kOsalNoPower);
    // Taken while the drive is still present, so the call below uses a once valid handle whose
    // drive has gone and fails at the open.
    const uint64_t handle = drive.Handle();
    drive.Vanish();
    EXPECT_EQ(scsi.SendRelinkCommand(handle), kOsalOpenFailed);
}

// A null buffer and a zero length are each refused with the check-condition status, not the
// bad-parameter one that Inquiry uses for a length it cannot carry. The drive would accept both
// opcodes, so only the early return explains the empty trace.
TEST_F(ScsiBuilderRig, SecurityProtocolWithoutDataSendsNothing) {
    AcceptSecurityProtocol();
    Bytes buffer(512, 0);
    EXPECT_EQ(scsi.SecurityProtocolCommand(drive.Handle(), 0xA2, 1, 1, 0, nullptr, 512),
              kOsalCheckCondition);
    EXPECT_EQ(scsi.SecurityProtocolCommand(drive.Handle(), 0xB5, 1, 1, 0, buffer.data(), 0),
              kOsalCheckCondition);
    EXPECT_TRUE(drive.Trace().empty());
}

// Here a check condition is not final: the sense decides the returned status. Success needs a
// current format with key and ASC both 0; ASCQ does not count, so 00/00/1D still passes. Deferred
// sense and absent sense give 2.
TEST_F(ScsiBuilderRig, SecurityProtocolJudgesTheDrivesSense) {
    struct Case {
        const char* name;
        Bytes sense;
        OSALStatus verdict;
    };
    const uint8_t zero[4] = {0, 0, 0, 0};
    const std::vector<Case> cases = {
        {"fixed, illegal request", ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x24, 0), 2},
        {"fixed, key 0 asc 0", ScsiSense::Fixed(ScsiSense::kNoSense, 0, 0x1D), 0},
        {"fixed with VALID, key 0", ScsiSense::FixedWithInformation(0, 0, 0, zero, zero), 0},
        {"descriptor, data protect", ScsiSense::Descriptor(ScsiSense::kDataProtect, 0x74, 0x71), 2},
        {"descriptor, key 0 asc 0", ScsiSense::Descriptor(ScsiSense::kNoSense, 0, 0), 0},
        {"deferred fixed", ScsiSense::FixedWithInformation(0, 0, 0, zero, zero, true), 2},
        {"no sense data", {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refuses a single command with opcode B5h, which the send below uses up, so each row is
        // judged by its own sense.
        drive.RefuseCommands(c.sense, 1, 0xB5);
        Bytes block(512, 0);
        EXPECT_EQ(scsi.SecurityProtocolCommand(drive.Handle(), 0xB5, 0xFD, 0, 0, block.data(), 512),
                  c.verdict);
    }
    // Transport failures carry no sense and pass through unchanged.
    drive.FailCalls(kIOReturnNoDevice);
    Bytes block(512, 0);
    EXPECT_EQ(scsi.SecurityProtocolCommand(drive.Handle(), 0xA2, 0xFD, 1, 0, block.data(), 512),
              kOsalNoDevice);
}

namespace {

// One sense buffer with the verdict, the log line and the outside decoder's reading expected for
// it. EvalARDforSCSI receives only a pointer, so the buffer must be long enough for every byte it
// reads, up to ASCQ at 13 in the fixed format.
struct EvalCase {
    const char* name;
    Bytes sense;
    OSALStatus verdict;
    const char* logText;    // the line EvalARDforSCSI writes
    const char* decodedAs;  // what sg_decode_sense reads in it (empty: not checked)
};

}  // namespace

// The first byte picks the layout. 70h, also with the VALID bit as F0h, has the key in byte 2, ASC
// in 12 and ASCQ in 13; 72h has them in bytes 1, 2 and 3. Anything else in the table, 71h, 73h or
// 0, is an unknown format and gives 2, even when the key is 0.
TEST(EvalARDforSCSI, DecisionTable) {
    // The log text has no separator after a number and prints hex without leading zeros: for ASC
    // 0Ch the value c runs into the next label, which reads as cascq. The expected strings must
    // keep that form exactly.
    const std::vector<EvalCase> cases = {
        {"fixed 05/24/00", Sense32({{0, 0x70}, {2, 0x05}, {7, 0x0A}, {12, 0x24}}), 2,
         "SENSE INFORMATION sensekey: 5asc: 24ascq: 0", "Illegal Request"},
        {"fixed, only ASCQ set", Sense32({{0, 0x70}, {7, 0x0A}, {13, 0x1D}}), 0,
         "SENSE INFORMATION sensekey: 0asc: 0ascq: 1d", "No Sense"},
        {"fixed with VALID (F0h)", Sense32({{0, 0xF0}, {2, 0x03}, {7, 0x0A}, {12, 0x11}}), 2,
         "SENSE INFORMATION sensekey: 3asc: 11ascq: 0", "Medium Error"},
        {"fixed, ASC without key", Sense32({{0, 0x70}, {7, 0x0A}, {12, 0x0C}}), 2,
         "SENSE INFORMATION sensekey: 0asc: cascq: 0", ""},
        {"descriptor 0B/00/00", Sense32({{0, 0x72}, {1, 0x0B}}), 2,
         "SENSE INFORMATION sensekey: basc: 0ascq: 0", "Aborted Command"},
        {"descriptor 01/00/1D", Sense32({{0, 0x72}, {1, 0x01}, {3, 0x1D}}), 2,
         "SENSE INFORMATION sensekey: 1asc: 0ascq: 1d", "Recovered Error"},
        {"descriptor all clear", Sense32({{0, 0x72}}), 0,
         "SENSE INFORMATION sensekey: 0asc: 0ascq: 0", "No Sense"},
        {"deferred fixed 71h", Sense32({{0, 0x71}, {2, 0x03}, {7, 0x0A}}), 2,
         "Unexpected command error - unknown format", "deferred"},
        {"deferred descriptor 73h", Sense32({{0, 0x73}}), 2,
         "Unexpected command error - unknown format", "deferred"},
        {"all zero", Sense32({}), 2, "Unexpected command error - unknown format", ""},
    };
    for (const EvalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new logger for each row, so the count of one line below covers this call alone.
        ScopedCapturingLogger log;
        EXPECT_EQ(SCSIProtocol::EvalARDforSCSI(c.sense.data()), c.verdict);
        ASSERT_EQ(log->Lines().size(), 1u);
        EXPECT_EQ(log->Lines()[0].text, c.logText);
        EXPECT_EQ(log->Lines()[0].module, "SCSIPROTO");
        EXPECT_EQ(log->Lines()[0].function, "EvalARDforSCSI");
        // The level follows the format, not the verdict: sense that could be decoded is logged at
        // debug level even when the result is 2, and only an unknown format is an error.
        EXPECT_EQ(log->Lines()[0].level,
                  unsigned(std::string(c.logText).rfind("SENSE", 0) == 0 ? LOG_DEBUG : LOG_ERROR));
        if (*c.decodedAs != '\0') {
            std::optional<std::string> decoded = SgDecodeSense(c.sense);
            // Holds no value when the sg_decode_sense tool is not available; the cross-check is
            // then left out while the checks above still count.
            if (decoded) {
                EXPECT_NE(decoded->find(c.decodedAs), std::string::npos) << *decoded;
            }
        }
    }
}

TEST(EvalARDforSCSI, NullSenseIsAnError) {
    ScopedCapturingLogger log;
    EXPECT_EQ(SCSIProtocol::EvalARDforSCSI(nullptr), 2);
    EXPECT_TRUE(log->Contains("Unexpected command error - sense data is empty"));
}

// Covers a decoded sense and a null one, the two paths that write a log line in the tests above,
// to show that the verdict does not depend on a logger being set.
TEST(EvalARDforSCSI, VerdictStandsWithoutALogger) {
    SetDeviceLayerLogger(nullptr);
    Bytes sense = Sense32({{0, 0x70}, {2, 0x05}, {12, 0x24}});
    EXPECT_EQ(SCSIProtocol::EvalARDforSCSI(sense.data()), 2);
    EXPECT_EQ(SCSIProtocol::EvalARDforSCSI(nullptr), 2);
}

// Checks the emulator's own sense builders against an outside decoder, since the refusal tests
// above rely on those bytes being well formed.
TEST(EmulatorSense, BuildersAgreeWithSgDecodeSense) {
    // This must come first: the lines below dereference the result without testing it again.
    if (!SgDecodeSense(ScsiSense::Fixed(0, 0, 0))) GTEST_SKIP() << "sg_decode_sense not installed";
    std::string fixed = *SgDecodeSense(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x24, 0));
    EXPECT_NE(fixed.find("Fixed format, current"), std::string::npos) << fixed;
    EXPECT_NE(fixed.find("Invalid field in cdb"), std::string::npos) << fixed;

    // Key 07h and ASC 27h must each be found in the decoded text, which shows that the builder
    // puts both into their descriptor-format places.
    std::string descriptor =
        *SgDecodeSense(ScsiSense::Descriptor(ScsiSense::kDataProtect, 0x27, 0x00));
    EXPECT_NE(descriptor.find("Descriptor format, current"), std::string::npos) << descriptor;
    EXPECT_NE(descriptor.find("Data Protect"), std::string::npos) << descriptor;
    EXPECT_NE(descriptor.find("Write protected"), std::string::npos) << descriptor;
}
