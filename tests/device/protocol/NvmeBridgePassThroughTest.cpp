// The USB-NVMe bridge's three-phase pass-through of SCSIProtocol against the
// emulated NVMe bridge: firmware download and commit, the generic steps, and
// the bridge's power-down and reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/protocol/SCSIProtocol.h"
#include "platform/iokit/IORegistry.h"
#include "tests/common/BridgeWire.h"
#include "tests/common/CapturingLogger.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/ScriptedHandler.h"
#include "emulator/SntBridgePersonality.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the value low byte first at byte dword * 4. With dword 10 and 8191 (0x1FFF), byte 40
// becomes 0xFF and byte 41 becomes 0x1F. The entry must already be long enough, as the index is
// not checked.
void PutLe32(Bytes& entry, int dword, uint32_t value) {
    for (int i = 0; i < 4; ++i) entry[dword * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Firmware Image Download (opcode 11h): dword 10 = dwords - 1, dword 11 = offset in dwords.
Bytes DownloadEntry(uint32_t bytes, uint32_t offset) {
    Bytes entry(64, 0);
    entry[0] = 0x11;
    // The size must be a non-zero multiple of 4: 32768 gives 8191, while 0 would wrap round to
    // 0xFFFFFFFF.
    PutLe32(entry, 10, bytes / 4 - 1);
    PutLe32(entry, 11, offset / 4);
    return entry;
}

// Firmware Commit (opcode 10h): commit action 1 into slot 1.
Bytes CommitEntry() {
    Bytes entry(64, 0);
    entry[0] = 0x10;
    // The action sits from bit 3 upwards and the slot in the low bits, which makes 9 here.
    PutLe32(entry, 10, (1u << 3) | 1u);
    return entry;
}

// A repeatable pattern, so a misplaced or swapped piece can be noticed. The product alone would
// repeat every 256 bytes; mixing in i >> 8 makes neighbouring blocks differ: byte 0 is 0, byte 256
// is 1. The whole pattern starts again after 65536 bytes.
Bytes Image(size_t size) {
    Bytes image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 31) ^ (i >> 8));
    return image;
}

// Members are initialised in the order of their declaration, and the first four depend on it: the
// drive comes from the rig, the bridge is attached to the drive, and scsi works on the rig's OS
// layer. Moving a declaration could use a reference before it is bound.
class NvmeBridgeRig : public ::testing::Test {
protected:
    NvmeBridgeRig()
        : rig(0, 1),
          drive(rig.Drive(0)),
          bridge(drive.AddPersonality<SntBridgePersonality>()),
          scsi(&rig.osal) {}
    // Runs after the test body while the members are still alive, so registry references taken
    // during a test must be given back by the calls themselves and not by the destruction of rig
    // or scsi.
    ~NvmeBridgeRig() override { EXPECT_EQ(IORegistry::Instance().LiveReferenceCount(), 0u); }

    EmulatorFixture rig;
    EmulatedDrive& drive;
    SntBridgePersonality& bridge;
    SCSIProtocol scsi;
    ScopedCapturingLogger log;
};

}  // namespace

// One call becomes three commands in a fixed order: the 64-byte entry goes out (80h), the data
// follows (81h), and the 16-byte completion is read back (82h). The 2 in each CDB marks a transfer
// to the drive and stays the same in the completion phase, although that phase itself reads.
TEST_F(NvmeBridgeRig, FirmwareChunkTravelsInThreePhases) {
    Bytes chunk = Image(32768);
    Bytes entry = DownloadEntry(32768, 0);
    ASSERT_EQ(scsi.FWUpdate_ASMNVMePassThru(drive.Handle(), chunk.data(), 32768, entry.data()),
              kOsalSuccess);

    ASSERT_EQ(drive.Trace().size(), 3u);
    const EmulatedCommand& command = drive.Trace()[0];
    EXPECT_EQ(command.cdb, BridgeCdb(0xEA, 0x80, 2, 64));
    EXPECT_EQ(command.direction, kWireOut);
    EXPECT_EQ(command.dataOut, entry);
    const EmulatedCommand& data = drive.Trace()[1];
    // Spelled out byte by byte, so this check does not rest on BridgeCdb. The length stands high
    // byte first: 32768 is 0x8000, with 0x80 in byte 12 and 0x00 in byte 13.
    EXPECT_EQ(data.cdb, Bytes({0xEA, 0x5A, 0x81, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x80, 0x00, 0x00, 0x00}));
    EXPECT_EQ(data.direction, kWireOut);
    EXPECT_EQ(data.dataOut, chunk);
    const EmulatedCommand& done = drive.Trace()[2];
    EXPECT_EQ(done.cdb, BridgeCdb(0xEB, 0x82, 2, 16));
    EXPECT_EQ(done.direction, kWireIn);
    EXPECT_EQ(done.length, 16u);
    for (const EmulatedCommand& c : drive.Trace()) EXPECT_EQ(c.timeoutMs, 30000u);

    // The SSD holds the chunk; the size line is written as the design has it.
    EXPECT_EQ(bridge.FirmwareImage(), chunk);
    EXPECT_TRUE(log->Contains("size to transfer : 0x8000"));
}

TEST_F(NvmeBridgeRig, WholeImageDownloadThenCommit) {
    // 102400 bytes make four pieces, at offsets 0, 32768, 65536 and 98304. The last one has only
    // 4096 bytes, so its entry carries 1023 in dword 10 and 24576 in dword 11.
    Bytes image = Image(3 * 32768 + 4096);
    for (uint32_t offset = 0, index = 0; offset < image.size(); offset += 32768, ++index) {
        const uint32_t size = std::min<uint32_t>(32768, image.size() - offset);
        Bytes entry = DownloadEntry(size, offset);
        ASSERT_EQ(scsi.FWUpdate_ASMNVMePassThru(drive.Handle(), image.data() + offset, size,
                                                entry.data()),
                  kOsalSuccess)
            << "chunk " << index;
    }
    // Drops the twelve download commands so that the indexes below count from the commit. The
    // image collected by the bridge is kept.
    drive.ClearTrace();
    Bytes commit = CommitEntry();
    ASSERT_EQ(scsi.FWUpdate_Commit_ASMNVMePassThru(drive.Handle(), commit.data()), kOsalSuccess);
    EXPECT_EQ(bridge.CommittedImage(), image);
    EXPECT_EQ(bridge.CommitCount(), 1);

    // The commit: entry out, a data phase without data, the completion in.
    ASSERT_EQ(drive.Trace().size(), 3u);
    EXPECT_EQ(drive.Trace()[0].cdb, BridgeCdb(0xEA, 0x80, 0, 64));
    EXPECT_EQ(drive.Trace()[0].dataOut, commit);
    // Even without data the middle phase is sent, with opcode EBh and length 0; the sequence stays
    // at three commands.
    EXPECT_EQ(drive.Trace()[1].cdb, BridgeCdb(0xEB, 0x81, 0, 0));
    EXPECT_EQ(drive.Trace()[1].direction, kWireNone);
    EXPECT_EQ(drive.Trace()[1].length, 0u);
    EXPECT_EQ(drive.Trace()[2].cdb, BridgeCdb(0xEB, 0x82, 0, 16));
    EXPECT_EQ(drive.Trace()[2].direction, kWireIn);
}

// A commit is done when the drive took the image: success, or the image
// waiting for one of three resets; More (2000h) and Do Not Retry (4000h) do
// not change that. Every other status is a failure with its word in the log.
TEST_F(NvmeBridgeRig, CommitAcceptsSuccessAndTheImageWaitingForAReset) {
    struct Case {
        uint16_t status;
        OSALStatus result;
        const char* line;
    };
    const Case cases[] = {
        {0x0000, kOsalSuccess, nullptr},
        {0x4000, kOsalSuccess, nullptr},
        {0x010B, kOsalSuccess, nullptr},  // conventional reset
        {0x410B, kOsalSuccess, nullptr},
        {0x0110, kOsalSuccess, nullptr},  // subsystem reset
        {0x6110, kOsalSuccess, nullptr},
        {0x0111, kOsalSuccess, nullptr},  // controller-level reset
        {0x2111, kOsalSuccess, nullptr},
        {0x0106, kOsalCheckCondition, "Failed to send NVMe passthrough : 0x106"},
        {0x4106, kOsalCheckCondition, "Failed to send NVMe passthrough : 0x4106"},
        {0x010A, kOsalCheckCondition, "Failed to send NVMe passthrough : 0x10a"},
        {0x010C, kOsalCheckCondition, "Failed to send NVMe passthrough : 0x10c"},
        {0x0112, kOsalCheckCondition, "Failed to send NVMe passthrough : 0x112"},
        {0x000B, kOsalCheckCondition, "Failed to send NVMe passthrough : 0xb"},
        {0x020B, kOsalCheckCondition, "Failed to send NVMe passthrough : 0x20b"},
        {0x0002, kOsalCheckCondition, "Failed to send NVMe passthrough : 0x2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Bytes chunk = Image(4096);
        Bytes entry = DownloadEntry(4096, 0);
        ASSERT_EQ(scsi.FWUpdate_ASMNVMePassThru(drive.Handle(), chunk.data(), 4096, entry.data()),
                  kOsalSuccess);
        // A download logs its transfer size, which would break the check for an empty log in the
        // success cases.
        log->Clear();
        bridge.SetCommitStatus(c.status);
        Bytes commit = CommitEntry();
        EXPECT_EQ(scsi.FWUpdate_Commit_ASMNVMePassThru(drive.Handle(), commit.data()), c.result);
        if (c.line) {
            EXPECT_TRUE(log->Contains(c.line));
        } else {
            EXPECT_TRUE(log->Lines().empty());
        }
    }
}

TEST_F(NvmeBridgeRig, RefusedDownloadIsAFailure) {
    // The entry announces 8 KiB but 4 KiB arrive: the SSD answers Invalid Field (0002h).
    Bytes chunk = Image(4096);
    Bytes entry = DownloadEntry(8192, 0);
    // The size argument sets the length of the data phase while the entry goes out as it is, so a
    // mismatch between them is noticed only by the drive. Here the entry says 2047 in dword 10,
    // but 1024 dwords arrive. All phases run, and the failure is read from the completion.
    EXPECT_EQ(scsi.FWUpdate_ASMNVMePassThru(drive.Handle(), chunk.data(), 4096, entry.data()),
              kOsalCheckCondition);
    EXPECT_TRUE(log->Contains("Failed to send NVMe passthrough : 0x2"));
    EXPECT_TRUE(bridge.FirmwareImage().empty());
}

// An error in the first phase must end the sequence, since data or a completion request would have
// no command to belong to. The failed call is itself in the trace, hence a size of 1 and not 0.
// The system error is passed on as the matching OSAL status, not as a general failure.
TEST_F(NvmeBridgeRig, FailedCommandPhaseSendsNothingMore) {
    Bytes chunk = Image(4096);
    Bytes entry = DownloadEntry(4096, 0);
    drive.FailCalls(kIOReturnNoPower);
    EXPECT_EQ(scsi.FWUpdate_ASMNVMePassThru(drive.Handle(), chunk.data(), 4096, entry.data()),
              kOsalNoPower);
    EXPECT_EQ(drive.Trace().size(), 1u);
    EXPECT_TRUE(log->Contains("Failed to send NVMe passthrough"));

    drive.ClearTrace();
    Bytes commit = CommitEntry();
    // Armed again for the commit, which must stop after its first phase just like the download.
    drive.FailCalls(kIOReturnNoDevice);
    EXPECT_EQ(scsi.FWUpdate_Commit_ASMNVMePassThru(drive.Handle(), commit.data()), kOsalNoDevice);
    EXPECT_EQ(drive.Trace().size(), 1u);
    EXPECT_EQ(bridge.CommitCount(), 0);
}

// A CHECK CONDITION in the data phase does not always end the download. With key 0 and asc 0 the
// completion is still fetched, giving three commands, and its status decides. An illegal request
// stops after two, and so does a missing sense, because without it nothing shows that the
// condition was harmless.
TEST(NvmeBridgeDataPhase, SenseDecidesWhetherTheDownloadGoesOn) {
    struct Case {
        const char* name;
        Bytes sense;
        OSALStatus result;
        size_t commands;
    };
    const std::vector<Case> cases = {
        {"illegal request", ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x26, 0), 2, 2},
        {"no sense data", {}, 2, 2},
        {"key 0 asc 0", ScsiSense::Fixed(ScsiSense::kNoSense, 0, 0), 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorFixture rig(0, 1);
        // Each case has its own rig, so no handler from an earlier case is left to answer. The
        // lambda holds the case by reference, which is valid because the rig is gone before the
        // loop moves on.
        EmulatedDrive& drive = rig.Drive(0);
        // The data phase (EAh 5Ah 81h) ends in CHECK CONDITION with the case's sense;
        // the command and completion phases are taken with a good completion.
        drive.AddPersonality<ScriptedHandler>([&c](EmulatedDrive&, ScsiExchange& x, ScsiResult& r) {
            // Returning false leaves commands other than the bridge's own to the rest of the
            // emulation.
            if (x.Cdb(1) != 0x5A) return false;
            if (x.Cdb(2) == 0x81)
                r.CheckCondition(c.sense);
            else
                r.Good();
            // Only the completion phase returns data. Sixteen zero bytes mean status 0, so a
            // download that gets this far succeeds.
            if (x.Cdb(2) == 0x82) x.DataIn(Bytes(16, 0));
            return true;
        });
        SCSIProtocol scsi(&rig.osal);
        Bytes chunk = Image(512);
        Bytes entry = DownloadEntry(512, 0);
        EXPECT_EQ(scsi.FWUpdate_ASMNVMePassThru(drive.Handle(), chunk.data(), 512, entry.data()),
                  c.result);
        EXPECT_EQ(drive.Trace().size(), c.commands);
    }
}

TEST_F(NvmeBridgeRig, CompletionPhaseTagIsNotAStatus) {
    // The emulated bridge sets the phase tag (bit 0 of byte 14) on every completion.
    Bytes chunk = Image(512);
    Bytes entry = DownloadEntry(512, 0);
    ASSERT_EQ(scsi.FWUpdate_ASMNVMePassThru(drive.Handle(), chunk.data(), 512, entry.data()),
              kOsalSuccess);
    ASSERT_EQ(drive.Trace().size(), 3u);
    // With the tag set, bytes 14 and 15 read as at least 1 even on success. The status must be
    // shifted right by one before it is compared, or every good download would count as failed.
    EXPECT_EQ(drive.Trace()[2].dataIn[14] & 1, 1);
}

// Each step has three ids in the order no data, from the drive, to the drive: 32 to 34 for step 1,
// 35 to 37 for step 2 and 38 to 40 for step 3. The distance from the first id becomes the transfer
// kind in the CDB, so 33, 36 and 39 all give 1. The caller must use the same kind in all three
// steps.
TEST_F(NvmeBridgeRig, StepsCarryAnIdentifyFromTheDrive) {
    // Identify Controller (opcode 06h, CNS 1), data from the drive: ids 33, 36, 39.
    Bytes entry(64, 0);
    entry[0] = 0x06;
    PutLe32(entry, 10, 1);
    ASSERT_EQ(scsi.NVMeCmd_PassThrough_Step1(drive.Handle(), 33, entry.data(), 64), kOsalSuccess);
    Bytes identify(4096, 0);
    ASSERT_EQ(scsi.NVMeCmd_PassThrough_Step2(drive.Handle(), 36, identify.data(), 4096),
              kOsalSuccess);
    // Filled with FFh so that a step which leaves the buffer untouched cannot pass for status 0
    // below.
    Bytes completion(16, 0xFF);
    ASSERT_EQ(scsi.NVMeCmd_PassThrough_Step3(drive.Handle(), 39, completion.data(), 16),
              kOsalSuccess);

    // The model text starts at byte 24 of the identify data; just its first 21 characters are
    // compared.
    EXPECT_EQ(std::string(identify.begin() + 24, identify.begin() + 45), "KORVANE NVMe SSD K700");
    // The shift removes the phase tag, leaving the status field.
    EXPECT_EQ((completion[14] | completion[15] << 8) >> 1, 0);
    ASSERT_EQ(drive.Trace().size(), 3u);
    EXPECT_EQ(drive.Trace()[0].cdb, BridgeCdb(0xEA, 0x80, 1, 64));
    EXPECT_EQ(drive.Trace()[0].direction, kWireOut);
    EXPECT_EQ(drive.Trace()[0].dataOut, entry);
    // 4096 is 0x1000, so byte 12 is 0x10. Opcode EBh replaces EAh because this data phase reads.
    EXPECT_EQ(drive.Trace()[1].cdb, Bytes({0xEB, 0x5A, 0x81, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}));
    EXPECT_EQ(drive.Trace()[1].direction, kWireIn);
    EXPECT_EQ(drive.Trace()[1].length, 4096u);
    EXPECT_EQ(drive.Trace()[2].cdb, BridgeCdb(0xEB, 0x82, 1, 16));
    EXPECT_EQ(drive.Trace()[2].direction, kWireIn);
    for (const EmulatedCommand& c : drive.Trace()) EXPECT_EQ(c.timeoutMs, 30000u);
}

TEST_F(NvmeBridgeRig, StepsCarryDataToTheDriveAndNoData) {
    // A firmware piece with data to the drive: ids 34, 37, 40.
    Bytes piece = Image(512);
    Bytes entry = DownloadEntry(512, 0);
    ASSERT_EQ(scsi.NVMeCmd_PassThrough_Step1(drive.Handle(), 34, entry.data(), 64), kOsalSuccess);
    ASSERT_EQ(scsi.NVMeCmd_PassThrough_Step2(drive.Handle(), 37, piece.data(), 512), kOsalSuccess);
    Bytes completion(16, 0);
    ASSERT_EQ(scsi.NVMeCmd_PassThrough_Step3(drive.Handle(), 40, completion.data(), 16),
              kOsalSuccess);
    EXPECT_EQ(bridge.FirmwareImage(), piece);
    ASSERT_EQ(drive.Trace().size(), 3u);
    EXPECT_EQ(drive.Trace()[0].cdb, BridgeCdb(0xEA, 0x80, 2, 64));
    EXPECT_EQ(drive.Trace()[1].cdb, BridgeCdb(0xEA, 0x81, 2, 512));
    EXPECT_EQ(drive.Trace()[1].direction, kWireOut);
    EXPECT_EQ(drive.Trace()[1].dataOut, piece);
    EXPECT_EQ(drive.Trace()[2].cdb, BridgeCdb(0xEB, 0x82, 2, 16));

    // Its commit without data: ids 32, 35, 38; the step reports the transport
    // only, the completion is the caller's to read.
    drive.ClearTrace();
    Bytes commit = CommitEntry();
    ASSERT_EQ(scsi.NVMeCmd_PassThrough_Step1(drive.Handle(), 32, commit.data(), 64), kOsalSuccess);
    // Gives step 2 a real address to take, while the length of 0 keeps its bytes from being sent.
    Bytes unused(8, 0);
    ASSERT_EQ(scsi.NVMeCmd_PassThrough_Step2(drive.Handle(), 35, unused.data(), 0), kOsalSuccess);
    ASSERT_EQ(scsi.NVMeCmd_PassThrough_Step3(drive.Handle(), 38, completion.data(), 16),
              kOsalSuccess);
    EXPECT_EQ(bridge.CommittedImage(), piece);
    ASSERT_EQ(drive.Trace().size(), 3u);
    EXPECT_EQ(drive.Trace()[0].cdb, BridgeCdb(0xEA, 0x80, 0, 64));
    EXPECT_EQ(drive.Trace()[1].cdb, BridgeCdb(0xEB, 0x81, 0, 0));
    EXPECT_EQ(drive.Trace()[1].direction, kWireNone);
    EXPECT_EQ(drive.Trace()[1].length, 0u);
    EXPECT_EQ(drive.Trace()[2].cdb, BridgeCdb(0xEB, 0x82, 0, 16));
}

// The ids tried include the direct neighbours of the ranges: 31 and 35 for step 1, 34 and 38 for
// step 2, 37 and 41 for step 3. An id that is valid for another step is refused too. The empty
// trace shows that the check comes before any command is sent.
TEST_F(NvmeBridgeRig, StepOutsideItsRangeSendsNothing) {
    Bytes buffer(64, 0);
    for (uint32_t id : {31u, 35u, 38u, 40u})
        EXPECT_EQ(scsi.NVMeCmd_PassThrough_Step1(drive.Handle(), id, buffer.data(), 64),
                  kOsalBadParameter);
    for (uint32_t id : {32u, 34u, 38u})
        EXPECT_EQ(scsi.NVMeCmd_PassThrough_Step2(drive.Handle(), id, buffer.data(), 64),
                  kOsalBadParameter);
    for (uint32_t id : {37u, 41u, 0u})
        EXPECT_EQ(scsi.NVMeCmd_PassThrough_Step3(drive.Handle(), id, buffer.data(), 16),
                  kOsalBadParameter);
    EXPECT_TRUE(drive.Trace().empty());
}

TEST_F(NvmeBridgeRig, StepFailuresAreLoggedAndPassedOn) {
    Bytes buffer(64, 0);
    // One failure for each of the three steps. Unlike the firmware calls, the steps do not stop
    // each other: the caller has to look at each result and break off the sequence.
    drive.FailCalls(kIOReturnNoDevice, 3);
    EXPECT_EQ(scsi.NVMeCmd_PassThrough_Step1(drive.Handle(), 32, buffer.data(), 64), kOsalNoDevice);
    EXPECT_EQ(scsi.NVMeCmd_PassThrough_Step2(drive.Handle(), 36, buffer.data(), 64), kOsalNoDevice);
    EXPECT_EQ(scsi.NVMeCmd_PassThrough_Step3(drive.Handle(), 38, buffer.data(), 16), kOsalNoDevice);
    EXPECT_TRUE(log->Contains("Failed to send NVMe passthrough Step 1"));
    EXPECT_TRUE(log->Contains("Failed to send NVMe passthrough Step 2"));
    EXPECT_TRUE(log->Contains("Failed to send NVMe passthrough Step 3"));
}

// Both are single commands without the three phases, told apart by 00h and 01h in the CDB. The CDB
// still names a length of 64, but no data moves, so the transfer length is 0. Failures come back
// as false, with the reason left to the log line.
TEST_F(NvmeBridgeRig, PowerDownAndReset) {
    EXPECT_TRUE(scsi._ASM_PowerDownNVMe(drive.Handle()));
    EXPECT_TRUE(scsi._ASM_ResetUSB_NVMeBridge(drive.Handle()));
    ASSERT_EQ(drive.Trace().size(), 2u);
    EXPECT_EQ(drive.Trace()[0].cdb, BridgeCdb(0xEA, 0x00, 0, 64));
    EXPECT_EQ(drive.Trace()[1].cdb, BridgeCdb(0xEA, 0x01, 0, 64));
    for (const EmulatedCommand& c : drive.Trace()) {
        EXPECT_EQ(c.direction, kWireNone);
        EXPECT_EQ(c.length, 0u);
    }
    drive.FailCalls(kIOReturnError, 2);
    EXPECT_FALSE(scsi._ASM_PowerDownNVMe(drive.Handle()));
    EXPECT_FALSE(scsi._ASM_ResetUSB_NVMeBridge(drive.Handle()));
    EXPECT_TRUE(log->Contains("Failed to power down NVMe"));
    EXPECT_TRUE(log->Contains("Failed to reset bridge board"));
}
