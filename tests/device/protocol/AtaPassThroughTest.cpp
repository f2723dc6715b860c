// ATA PASS-THROUGH(16) and WRITE BUFFER of SCSIProtocol as they reach the
// emulated drive, and the ATA status verdict of EvalARDforSAT.
#include <gtest/gtest.h>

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

// A SATA bridge reduced to what these tests look at: it takes ATA
// PASS-THROUGH(16), keeps the block the host sent, answers a data-in with a
// pattern, and ends every command (CK_COND is set) with the ATA registers
// the test chose.
class AtaRig : public ::testing::Test {
protected:
    // Members initialise in declaration order, and this relies on it: drive is a reference into
    // rig, and scsi is given the address of rig's OS layer, so rig has to be declared first. The
    // handler captures this and reads answer and answerGood at each command, which lets a test
    // change them between two sends.
    AtaRig() : rig(1), drive(rig.Drive(0)), scsi(&rig.osal) {
        drive.AddPersonality<ScriptedHandler>(
            [this](EmulatedDrive& d, ScsiExchange& x, ScsiResult& r) {
                // Returning false declines the command, so only opcode 85h gets the rig's pattern
                // and status.
                if (x.Opcode() != 0x85) return false;
                received = x.DataOut();
                // The pattern is offered whatever the direction of the command. Its length comes
                // from the exchange, so a command of length 0 gets an empty one.
                Bytes pattern(x.Length());
                for (size_t i = 0; i < pattern.size(); ++i)
                    pattern[i] = static_cast<uint8_t>(i ^ 0xA5);
                x.DataIn(pattern);
                // GOOD carries no ATA registers. The other branch returns them as sense, even for
                // a command that succeeded.
                if (answerGood)
                    r.Good();
                else
                    d.AnswerAtaStatus(r, answer);
                return true;
            });
    }
    // This body runs before the members are destroyed, so the count is taken while rig and scsi
    // still exist: a nonzero value means a command kept a registry reference, not that teardown is
    // still to come.
    ~AtaRig() override { EXPECT_EQ(IORegistry::Instance().LiveReferenceCount(), 0u); }

    // Takes the extended block last so that most calls can omit it, while AtaPassThrough16 expects
    // it right after the registers. A null ext selects the form without EXTEND.
    OSALStatus Send(const AtaRegisterBlock& regs, AtaPassKind kind, void* buffer,
                    uint16_t timeout = 30, bool dma = false,
                    const AtaExtRegisterBlock* ext = nullptr) {
        return scsi.AtaPassThrough16(drive.Handle(), regs, ext, buffer, kind, timeout, dma);
    }

    EmulatorFixture rig;
    EmulatedDrive& drive;
    SCSIProtocol scsi;
    ScsiSense::AtaStatusOutput answer;  // DRDY|DSC, no error
    bool answerGood = false;
    // Data out of the latest command only; each ATA PASS-THROUGH(16) overwrites it.
    Bytes received;
};

// In register order: features, count, LBA low, mid, high, device, command. They land in CDB bytes
// 4, 6, 8, 10, 12, 13 and 14. The tests below also send these registers as PIO out, since the rig
// never interprets them and looks only at the transfer.
const AtaRegisterBlock kSmartReadLog = {0xD5, 0x01, 0x80, 0x4F, 0xC2, 0x00, 0xB0};

}  // namespace

TEST_F(AtaRig, CdbGoldens) {
    struct Case {
        const char* name;
        AtaRegisterBlock regs;
        AtaPassKind kind;
        // Turns a PIO kind into UDMA and leaves the direction alone: CDB byte 1 goes from 08h to
        // 14h for data in and from 0Ah to 16h for data out.
        bool dma;
        uint16_t timeout;
        bool extended;
        Bytes cdb;
        uint8_t wireDirection;
        // Count register times 512, so count 40h gives 32768. The kind 4 row keeps 512 although
        // its direction is none: the length follows the count, not the direction.
        uint64_t length;
    };
    // Byte 1 is the SAT protocol number shifted left by one, with EXTEND in bit 0: PIO in is 4, so
    // 08h, or 09h when extended. Byte 2 combines CK_COND (20h), T_DIR for data in (08h), BYT_BLOK
    // (04h) and the length taken from the count (02h). That makes 2Eh for data in, 26h for data
    // out and 2Ch for kind 4, which names no length.
    const std::vector<Case> cases = {
        {"SMART READ LOG, PIO in",
         kSmartReadLog,
         kAtaPassPioIn,
         false,
         30,
         false,
         {0x85, 0x08, 0x2E, 0x00, 0xD5, 0x00, 0x01, 0x00, 0x80, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xB0,
          0x00},
         kWireIn,
         512},
        {"PIO out",
         {0xD6, 0x01, 0xC1, 0x4F, 0xC2, 0x00, 0xB0},
         kAtaPassPioOut,
         false,
         30,
         false,
         {0x85, 0x0A, 0x26, 0x00, 0xD6, 0x00, 0x01, 0x00, 0xC1, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xB0,
          0x00},
         kWireOut,
         512},
        {"non-data, count 0",
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE7},
         kAtaPassNonData,
         false,
         5,
         false,
         {0x85, 0x06, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE7,
          0x00},
         kWireNone,
         0},
        {"UDMA in",
         kSmartReadLog,
         kAtaPassPioIn,
         true,
         30,
         false,
         {0x85, 0x14, 0x2E, 0x00, 0xD5, 0x00, 0x01, 0x00, 0x80, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xB0,
          0x00},
         kWireIn,
         512},
        {"UDMA out, 64 blocks, 300 s",
         {0x03, 0x40, 0x01, 0x00, 0x00, 0x00, 0x92},
         kAtaPassPioOut,
         true,
         300,
         false,
         {0x85, 0x16, 0x26, 0x00, 0x03, 0x00, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x92,
          0x00},
         kWireOut,
         64 * 512},
        // The DMA enable step: the block it announces travels as data out.
        {"DMA",
         {0x46, 0x01, 0x00, 0x4F, 0xC2, 0x00, 0x85},
         kAtaPassDma,
         false,
         30,
         false,
         {0x85, 0x0C, 0x26, 0x00, 0x46, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0x85,
          0x00},
         kWireOut,
         512},
        {"kind 4: no transfer",
         {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xE0},
         4,
         false,
         30,
         false,
         {0x85, 0x06, 0x2C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0,
          0x00},
         kWireNone,
         512},
        // An extended block sets EXTEND and fills the high bytes; byte 11 stays 0.
        {"extended",
         {0x00, 0x01, 0xA0, 0x02, 0x00, 0x40, 0x2F},
         kAtaPassPioIn,
         false,
         30,
         true,
         {0x85, 0x09, 0x2E, 0x11, 0x00, 0x22, 0x01, 0x33, 0xA0, 0x44, 0x02, 0x00, 0x00, 0x40, 0x2F,
          0x00},
         kWireIn,
         512},
    };
    // Four different values, so a swapped pair shows up in the CDB: 11h goes to byte 3, 22h to
    // byte 5, 33h to byte 7 and 44h to byte 9.
    const AtaExtRegisterBlock ext = {0x11, 0x22, 0x33, 0x44};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, Trace()[0] would still be the first row's command.
        drive.ClearTrace();
        // Sized for the largest row, 64 blocks; the other rows use only its start.
        Bytes buffer(64 * 512, 0x3C);
        EXPECT_EQ(
            Send(c.regs, c.kind, buffer.data(), c.timeout, c.dma, c.extended ? &ext : nullptr),
            kOsalSuccess);
        // The next line indexes the trace, so an empty one has to end the test here instead of
        // being read.
        ASSERT_EQ(drive.Trace().size(), 1u);
        const EmulatedCommand& command = drive.Trace()[0];
        EXPECT_EQ(command.cdb, c.cdb);
        EXPECT_EQ(command.direction, c.wireDirection);
        EXPECT_EQ(command.length, c.length);
        // The caller gives seconds and the drive sees milliseconds. 300 s becomes 300000, more
        // than 16 bits hold, so the product is formed as unsigned int.
        EXPECT_EQ(command.timeoutMs, c.timeout * 1000u);
        // The buffer is read after the call, so this also requires that a data-out command leaves
        // the caller's bytes as they were.
        if (c.wireDirection == kWireOut)
            EXPECT_EQ(command.dataOut, Bytes(buffer.begin(), buffer.begin() + c.length));
        else
            EXPECT_TRUE(command.dataOut.empty());
    }
}

TEST_F(AtaRig, DmaEnableBlockReachesTheDrive) {
    // Last 16 bytes of the block carry the enable constant; the rest is zero.
    Bytes block(512, 0);
    // Bytes 496 to 511 become F0h to FFh. They are all different, so a shifted or shortened tail
    // would not compare equal.
    for (int i = 0; i < 16; ++i) block[496 + i] = static_cast<uint8_t>(0xF0 + i);
    EXPECT_EQ(Send({0x46, 0x01, 0x00, 0x4F, 0xC2, 0x00, 0x85}, kAtaPassDma, block.data()),
              kOsalSuccess);
    EXPECT_EQ(received, block);
}

TEST_F(AtaRig, DataInLandsInTheCallersBuffer) {
    Bytes buffer(512, 0);
    // The rig ends this command with ATA registers in sense data, not with GOOD, so success here
    // also means that the data phase is kept when a status block follows it.
    ASSERT_EQ(Send(kSmartReadLog, kAtaPassPioIn, buffer.data()), kOsalSuccess);
    EXPECT_EQ(buffer[0], 0xA5);
    // 511 is 1FFh; XOR A5h gives 15Ah and the cast keeps 5Ah. The buffer started as zeros, so the
    // first and last byte together show that the whole block arrived.
    EXPECT_EQ(buffer[511], static_cast<uint8_t>(511 ^ 0xA5));
}

TEST_F(AtaRig, VerdictOnWhatTheBridgeAnswers) {
    struct Case {
        const char* name;
        uint8_t status;
        uint8_t error;
        bool descriptor;
        OSALStatus verdict;
    };
    // A command fails only when STATUS has ERR (01h) or DF (20h) and ERROR is nonzero as well: 51h
    // with 04h gives 2, while 51h with 00h and 50h with 04h both give 0.
    const Case cases[] = {
        {"descriptor, good", 0x50, 0x00, true, 0},
        {"descriptor, ERR and ABRT", 0x51, 0x04, true, 2},
        {"descriptor, DF and ABRT", 0x60, 0x04, true, 2},
        {"descriptor, ERR without error bits", 0x51, 0x00, true, 0},
        {"descriptor, error bits without ERR or DF", 0x50, 0x04, true, 0},
        {"fixed, good", 0x50, 0x00, false, 0},
        {"fixed, ERR and ABRT", 0x51, 0x04, false, 2},
        {"fixed, DF and ABRT", 0x61, 0x10, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration lasts from one command to the next, so each row sets the format again.
        drive.MutableConfig().descriptorSenseForAta = c.descriptor;
        answer.status = c.status;
        answer.error = c.error;
        Bytes block(512, 0);
        EXPECT_EQ(Send(kSmartReadLog, kAtaPassPioOut, block.data()), c.verdict);
    }
}

// How real bridges word the ATA status: fixed format without VALID, sense
// cut to 18 bytes, the status descriptor behind another descriptor. Every
// form must read a good command as done and a failed one as failed.
TEST_F(AtaRig, BridgesThatWordTheStatusTheirOwnWay) {
    // Sense Key Specific (02h, 8 bytes) and Information (00h, 12 bytes) descriptors.
    const Bytes senseKeySpecific = {0x02, 0x06, 0, 0, 0x80, 0x00, 0x10, 0};
    const Bytes information = {0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    struct Bridge {
        const char* name;
        bool descriptor;
        // Selects response code F0h (VALID set) or 70h for fixed sense. The descriptor rows leave
        // it true, as their format has no such bit.
        bool fixedValid;
        // Placed between the 8-byte sense header and the ATA status descriptor, which moves the
        // ATA registers back by its size.
        Bytes before;
        // Number of sense bytes the bridge delivers in the 18-byte rows; 0 in the rows that are
        // not cut.
        size_t autosense;
    };
    // STATUS is byte 13 of its descriptor and the descriptors start at sense byte 8. Alone it is
    // byte 8 + 13 = 21, behind the 8-byte descriptor 29, and behind the 12-byte one 33. A fixed
    // offset would therefore read the wrong byte in the later rows.
    const Bridge bridges[] = {
        {"fixed with VALID", false, true, {}, 0},
        {"fixed without VALID", false, false, {}, 0},
        {"fixed with VALID, 18 bytes", false, true, {}, 18},
        {"fixed without VALID, 18 bytes", false, false, {}, 18},
        {"descriptor", true, true, {}, 0},
        // STATUS (sense byte 21) does not arrive: the sense key decides.
        {"descriptor, 18 bytes", true, true, {}, 18},
        {"descriptor after sense key specific", true, true, senseKeySpecific, 0},
        {"descriptor after sense key specific, 18 bytes", true, true, senseKeySpecific, 18},
        // STATUS would be sense byte 33, past the 32-byte sense buffer.
        {"descriptor after information", true, true, information, 0},
    };
    for (const Bridge& bridge : bridges) {
        SCOPED_TRACE(bridge.name);
        EmulatedDriveConfig& config = drive.MutableConfig();
        config.descriptorSenseForAta = bridge.descriptor;
        config.fixedAtaSenseValid = bridge.fixedValid;
        config.descriptorsBeforeAtaStatus = bridge.before;
        config.autosenseLength = bridge.autosense;
        // Both outcomes run on each bridge, so a decoder that gives one constant verdict for a
        // form it cannot read fails one of the two.
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(fails ? "failed command" : "good command");
            answer.status = fails ? 0x51 : 0x50;
            answer.error = fails ? 0x04 : 0x00;
            Bytes block(512, 0);
            EXPECT_EQ(Send(kSmartReadLog, kAtaPassPioOut, block.data()),
                      fails ? kOsalCheckCondition : kOsalSuccess);
        }
    }
}

TEST_F(AtaRig, CheckConditionWithoutReadableSenseIsAFailure) {
    // A refused write whose sense is lost must not pass as done.
    {
        // Each block has its own logger, so the message of the first refusal cannot satisfy the
        // check of the second.
        ScopedCapturingLogger log;
        // The empty list is the sense data: the command ends in an error and nothing tells why.
        drive.RefuseCommands({}, 1, 0x85);
        Bytes block(512, 0);
        EXPECT_EQ(Send(kSmartReadLog, kAtaPassPioOut, block.data()), kOsalCheckCondition);
        EXPECT_TRUE(log->Contains("Unexpected command error - sense data is empty"));
        EXPECT_EQ(log->Lines().back().module, "SCSIPROTO");
        EXPECT_EQ(log->Lines().back().level, unsigned(LOG_ERROR));
    }
    {
        ScopedCapturingLogger log;
        const uint8_t zero[4] = {0, 0, 0, 0};
        // This time sense data is present, but in a format the decoder does not accept. It has to
        // take the unknown format path and still count as a failed command.
        drive.RefuseCommands(ScsiSense::FixedWithInformation(3, 0x11, 0, zero, zero, true), 1,
                             0x85);
        Bytes block(512, 0);
        EXPECT_EQ(Send(kSmartReadLog, kAtaPassPioOut, block.data()), kOsalCheckCondition);
        EXPECT_TRUE(log->Contains("Unexpected command error - unknown format"));
    }
}

TEST_F(AtaRig, GoodStatusAndTransportFailuresPassThrough) {
    // With GOOD there are no ATA registers to judge, so success has to come from the SCSI status
    // alone.
    answerGood = true;
    Bytes block(512, 0);
    EXPECT_EQ(Send(kSmartReadLog, kAtaPassPioIn, block.data()), kOsalSuccess);
    // An IOKit error means that no verdict from the drive exists. It keeps its own code, so a
    // caller can tell a lost drive from a command the drive refused.
    drive.FailCalls(kIOReturnNoPower);
    EXPECT_EQ(Send(kSmartReadLog, kAtaPassPioIn, block.data()), kOsalNoPower);
    drive.FailCalls(kIOReturnNoDevice);
    EXPECT_EQ(Send(kSmartReadLog, kAtaPassPioIn, block.data()), kOsalNoDevice);
    // Taken before the drive vanishes, so the call below uses the handle of a drive that existed.
    // That is why it bypasses Send, which asks the drive for its handle each time.
    const uint64_t handle = drive.Handle();
    drive.Vanish();
    EXPECT_EQ(scsi.AtaPassThrough16(handle, kSmartReadLog, nullptr, block.data(), kAtaPassPioIn, 30,
                                    false),
              kOsalOpenFailed);
}

namespace {

// The ATA Status Return descriptor at offset 8: ERROR at sense byte 11, STATUS at 21.
Bytes DescriptorSense(uint8_t key, uint8_t ascq, uint8_t error, uint8_t status) {
    // Pairs of offset and value. Byte 7 counts what follows the header: 0Eh is 14, the 2-byte
    // descriptor head plus the 0Ch bytes named in byte 9, so STATUS at 21 is the last byte
    // counted. ASC (byte 2) is not listed and is expected as 00h.
    return Sense32({{0, 0x72},
                    {1, key},
                    {3, ascq},
                    {7, 0x0E},
                    {8, 0x09},
                    {9, 0x0C},
                    {11, error},
                    {13, 0x01},
                    {21, status}});
}

}  // namespace

TEST(EvalARDforSAT, DecisionTable) {
    struct Case {
        const char* name;
        Bytes sense;
        OSALStatus verdict;
        Bytes out;            // response code, sense key, ASC, ASCQ
        const char* logText;  // empty: no line
    };
    // ATA registers that can be read outrank the sense key: fixed sense with key 1 gives 2 for
    // ERROR 04h and STATUS 51h, but 0 for STATUS 50h. The key decides when they are absent or not
    // delivered. For a rejected response code only that code is reported: the 71h row has key 3
    // and ASC 11h in its sense, yet the other three output bytes are 0.
    const std::vector<Case> cases = {
        {"descriptor, status 50h",
         DescriptorSense(0x01, 0x1D, 0x00, 0x50),
         0,
         {0x72, 0x01, 0x00, 0x1D},
         ""},
        {"descriptor, error 04h status 51h",
         DescriptorSense(0x0B, 0x00, 0x04, 0x51),
         2,
         {0x72, 0x0B, 0x00, 0x00},
         ""},
        {"descriptor, DF",
         DescriptorSense(0x0B, 0x00, 0x04, 0x60),
         2,
         {0x72, 0x0B, 0x00, 0x00},
         ""},
        {"descriptor, ERR but ERROR 0",
         DescriptorSense(0x01, 0x1D, 0x00, 0x51),
         0,
         {0x72, 0x01, 0x00, 0x1D},
         ""},
        {"descriptor, no ATA status descriptor",
         Sense32({{0, 0x72}, {1, 0x01}, {7, 0x0C}, {8, 0x00}, {9, 0x0A}}),
         2,
         {0x72, 0x01, 0x00, 0x00},
         ""},
        {"descriptor, ATA status after a sense key specific descriptor",
         Sense32({{0, 0x72}, {1, 0x0B}, {7, 0x16}, {8, 0x02}, {9, 0x06},
                  {16, 0x09}, {17, 0x0C}, {19, 0x04}, {29, 0x51}}),
         2,
         {0x72, 0x0B, 0x00, 0x00},
         ""},
        {"descriptor, STATUS not delivered, recovered error 00h/1Dh",
         Sense32({{0, 0x72}, {1, 0x01}, {3, 0x1D}, {7, 0x0E}, {8, 0x09}, {9, 0x0C}}),
         0,
         {0x72, 0x01, 0x00, 0x1D},
         ""},
        {"descriptor, STATUS not delivered, aborted command",
         Sense32({{0, 0x72}, {1, 0x0B}, {3, 0x1D}, {7, 0x0E}, {8, 0x09}, {9, 0x0C}, {11, 0x04}}),
         2,
         {0x72, 0x0B, 0x00, 0x1D},
         "command error sense key:b sense code:0"},
        {"fixed without VALID, 00h/1Dh, error 04h status 51h",
         Sense32({{0, 0x70}, {2, 0x0B}, {3, 0x04}, {4, 0x51}, {7, 0x0A}, {13, 0x1D}}),
         2,
         {0x70, 0x0B, 0x00, 0x1D},
         ""},
        {"fixed without VALID, 00h/1Dh, status 50h",
         Sense32({{0, 0x70}, {2, 0x01}, {4, 0x50}, {7, 0x0A}, {13, 0x1D}}),
         0,
         {0x70, 0x01, 0x00, 0x1D},
         ""},
        {"fixed VALID, error 04h status 51h",
         Sense32({{0, 0xF0}, {2, 0x01}, {3, 0x04}, {4, 0x51}, {7, 0x0A}, {13, 0x1D}}),
         2,
         {0xF0, 0x01, 0x00, 0x1D},
         ""},
        {"fixed VALID, status 50h",
         Sense32({{0, 0xF0}, {2, 0x01}, {3, 0x00}, {4, 0x50}, {7, 0x0A}, {13, 0x1D}}),
         0,
         {0xF0, 0x01, 0x00, 0x1D},
         ""},
        {"fixed, key 0 asc 0",
         Sense32({{0, 0x70}, {7, 0x0A}, {13, 0x1D}}),
         0,
         {0x70, 0x00, 0x00, 0x1D},
         ""},
        {"fixed, illegal request",
         Sense32({{0, 0x70}, {2, 0x05}, {7, 0x0A}, {12, 0x24}}),
         2,
         {0x70, 0x05, 0x24, 0x00},
         "command error sense key:5 sense code:24"},
        {"fixed, hex in the line",
         Sense32({{0, 0x70}, {2, 0x0B}, {7, 0x0A}, {12, 0x4B}}),
         2,
         {0x70, 0x0B, 0x4B, 0x00},
         "command error sense key:b sense code:4b"},
        // A check condition without sense data is not a success.
        {"empty",
         Sense32({}),
         2,
         {0x00, 0x00, 0x00, 0x00},
         "Unexpected command error - sense data is empty"},
        {"deferred 71h",
         Sense32({{0, 0x71}, {2, 0x03}, {12, 0x11}}),
         2,
         {0x71, 0x00, 0x00, 0x00},
         "Unexpected command error - unknown format"},
        {"vendor format 7Fh",
         Sense32({{0, 0x7F}}),
         2,
         {0x7F, 0x00, 0x00, 0x00},
         "Unexpected command error - unknown format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapturingLogger log;
        // No row expects EEh, so an output byte the function leaves unwritten shows up in the
        // comparison.
        Bytes out(4, 0xEE);
        // Only a pointer is passed, no length, so the sense has to be the full 32-byte buffer even
        // when few of its bytes are set.
        EXPECT_EQ(SCSIProtocol::EvalARDforSAT(c.sense.data(), out.data()), c.verdict);
        EXPECT_EQ(out, c.out);
        // Without the output the verdict is the same.
        EXPECT_EQ(SCSIProtocol::EvalARDforSAT(c.sense.data()), c.verdict);
        // Both calls above write to this log, so an empty text demands silence from each of them.
        // Otherwise the line of the first call is compared in full.
        if (*c.logText == '\0') {
            EXPECT_TRUE(log->Lines().empty());
        } else {
            ASSERT_FALSE(log->Lines().empty());
            EXPECT_EQ(log->Lines()[0].text, c.logText);
            EXPECT_EQ(log->Lines()[0].level, unsigned(LOG_ERROR));
            EXPECT_EQ(log->Lines()[0].function, "EvalARDforSAT");
        }
    }
    // A null pointer counts as missing sense data, which is a failure like the empty row.
    EXPECT_EQ(SCSIProtocol::EvalARDforSAT(nullptr), 2);
}

TEST(EvalARDforSAT, EmulatorStatusReturnReadsTheSameInSgDecodeSense) {
    ScsiSense::AtaStatusOutput failed;
    failed.status = 0x51;
    failed.error = 0x04;
    failed.count = 0x01;
    for (bool descriptor : {true, false}) {
        SCOPED_TRACE(descriptor ? "descriptor" : "fixed");
        Bytes sense = ScsiSense::AtaPassThroughStatus(failed, descriptor);
        // Pads to the size EvalARDforSAT may read, as it cannot be told where the sense ends.
        sense.resize(32, 0);
        EXPECT_EQ(SCSIProtocol::EvalARDforSAT(sense.data()), 2);
        std::optional<std::string> decoded = SgDecodeSense(sense);
        // The verdict is checked above this line, because GTEST_SKIP leaves the test at once when
        // the tool is not there.
        if (!decoded) GTEST_SKIP() << "sg_decode_sense not installed";
        EXPECT_NE(decoded->find("error=0x4"), std::string::npos) << *decoded;
        EXPECT_NE(decoded->find("status=0x51"), std::string::npos) << *decoded;
        EXPECT_NE(decoded->find("Aborted Command"), std::string::npos) << *decoded;
    }
    // Left at its defaults, which stand for a command that ended well: STATUS 50h and no error
    // bits.
    ScsiSense::AtaStatusOutput good;
    Bytes sense = ScsiSense::AtaPassThroughStatus(good, true);
    sense.resize(32, 0);
    EXPECT_EQ(SCSIProtocol::EvalARDforSAT(sense.data()), 0);
    std::optional<std::string> decoded = SgDecodeSense(sense);
    if (decoded) {
        EXPECT_NE(decoded->find("ATA pass through information available"), std::string::npos)
            << *decoded;
        EXPECT_NE(decoded->find("status=0x50"), std::string::npos) << *decoded;
    }
}

// The bridge forms the emulator builds are sense data sg_decode_sense reads
// the same way: the status descriptor behind another one, fixed without VALID.
TEST(EvalARDforSAT, BridgeFormsReadTheSameInSgDecodeSense) {
    ScsiSense::AtaStatusOutput failed;
    failed.status = 0x51;
    failed.error = 0x04;
    Bytes descriptor = ScsiSense::AtaPassThroughStatus(failed, true);
    const Bytes senseKeySpecific = {0x02, 0x06, 0, 0, 0x80, 0x00, 0x10, 0};
    // Offset 8 is the end of the sense header, so the new descriptor becomes the first one and the
    // ATA status moves from byte 8 to byte 16.
    descriptor.insert(descriptor.begin() + 8, senseKeySpecific.begin(), senseKeySpecific.end());
    // The additional length has to grow with the insertion, 0Eh + 8 = 16h, or a reader that walks
    // the descriptors by length would stop before STATUS, now at byte 29.
    descriptor[7] = static_cast<uint8_t>(descriptor[7] + senseKeySpecific.size());
    const Bytes fixed = ScsiSense::AtaPassThroughStatus(failed, false, false);
    // Confirms that the VALID bit is clear, without which the loop would not exercise the form
    // meant here.
    EXPECT_EQ(fixed[0], 0x70);
    // sense is a copy, so the padding does not reach descriptor, which is decoded once more after
    // the loop at its own length.
    for (Bytes sense : {descriptor, fixed}) {
        sense.resize(32, 0);
        EXPECT_EQ(SCSIProtocol::EvalARDforSAT(sense.data()), kOsalCheckCondition);
        std::optional<std::string> decoded = SgDecodeSense(sense);
        if (!decoded) GTEST_SKIP() << "sg_decode_sense not installed";
        EXPECT_NE(decoded->find("Aborted Command"), std::string::npos) << *decoded;
        EXPECT_NE(decoded->find("ATA pass through information available"), std::string::npos)
            << *decoded;
    }
    std::optional<std::string> decoded = SgDecodeSense(descriptor);
    // The loop has already skipped the test if the tool is missing, so no result here is a real
    // failure.
    ASSERT_TRUE(decoded);
    EXPECT_NE(decoded->find("status=0x51"), std::string::npos) << *decoded;
}

TEST(WriteBuffer, ChunksGoToTheirOffsets) {
    EmulatorFixture rig(1);
    EmulatedDrive& drive = rig.Drive(0);
    SCSIProtocol scsi(&rig.osal);
    Bytes chunk(4096, 0x77);
    // The second argument is a chunk index, not an offset. Index 2 times 4096 is 2000h, found in
    // CDB bytes 3 to 5; the length 1000h is in bytes 6 to 8 and the mode 07h in byte 1.
    ASSERT_EQ(scsi.WriteBuffer(drive.Handle(), 2, chunk.data(), 4096, 0x07), kOsalSuccess);
    ASSERT_EQ(drive.Trace().size(), 1u);
    EXPECT_EQ(drive.Trace()[0].cdb,
              Bytes({0x3B, 0x07, 0x00, 0x00, 0x20, 0x00, 0x00, 0x10, 0x00, 0x00}));
    EXPECT_EQ(drive.Trace()[0].direction, kWireOut);
    // WriteBuffer takes no timeout from its caller; 30 s is its own.
    EXPECT_EQ(drive.Trace()[0].timeoutMs, 30000u);
    ASSERT_EQ(drive.BufferWrites().size(), 1u);
    EXPECT_EQ(drive.BufferWrites()[0].offset, 0x2000u);
    EXPECT_EQ(drive.BufferWrites()[0].bytes, chunk);

    // Length 0: no data phase.
    ASSERT_EQ(scsi.WriteBuffer(drive.Handle(), 0, chunk.data(), 0, 0x0F), kOsalSuccess);
    // The trace was not cleared, so the second command is at index 1.
    EXPECT_EQ(drive.Trace()[1].direction, kWireNone);
    EXPECT_EQ(drive.Trace()[1].cdb, Bytes({0x3B, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The offset field has 24 bits. 512 * 32768 is 1000000h, one more than fits, while 511 * 32768 is
// FF8000h and its chunk ends exactly at the limit.
TEST(WriteBuffer, OffsetBeyondTwentyFourBitsIsRefused) {
    EmulatorFixture rig(1);
    SCSIProtocol scsi(&rig.osal);
    Bytes chunk(32768, 0);
    // Chunk 512 of 32 KiB would start at 16 MiB and wrap to offset 0.
    EXPECT_EQ(scsi.WriteBuffer(rig.Drive(0).Handle(), 512, chunk.data(), 32768, 0x07),
              kOsalBadParameter);
    // The refusal comes before anything is sent; a wrapped offset would overwrite the start of the
    // buffer.
    EXPECT_TRUE(rig.Drive(0).Trace().empty());
    // The last chunk that fits goes through.
    EXPECT_EQ(scsi.WriteBuffer(rig.Drive(0).Handle(), 511, chunk.data(), 32768, 0x07),
              kOsalSuccess);
}

TEST(WriteBuffer, RefusalIsJudgedFromTheSense) {
    EmulatorFixture rig(1);
    SCSIProtocol scsi(&rig.osal);
    Bytes chunk(512, 0);
    rig.Drive(0).RefuseCommands(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x26, 0));
    EXPECT_EQ(scsi.WriteBuffer(rig.Drive(0).Handle(), 0, chunk.data(), 512, 0x07), 2);
    // Sense key 0 with code 0 reports no error, so the command counts as done although the drive
    // ended it with a check condition.
    rig.Drive(0).RefuseCommands(ScsiSense::Fixed(ScsiSense::kNoSense, 0, 0));
    EXPECT_EQ(scsi.WriteBuffer(rig.Drive(0).Handle(), 0, chunk.data(), 512, 0x07), 0);
    // No sense data at all is not the same as sense key 0: nothing says that the write was done,
    // so it is a failure.
    rig.Drive(0).RefuseCommands({});
    EXPECT_EQ(scsi.WriteBuffer(rig.Drive(0).Handle(), 0, chunk.data(), 512, 0x07), 2);
}
