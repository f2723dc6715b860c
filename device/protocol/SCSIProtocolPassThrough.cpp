// The pass-through half of SCSIProtocol: ATA PASS-THROUGH(16) with the ATA
// status the bridge returns, WRITE BUFFER, and the USB-NVMe bridge's vendor
// CDBs that carry one NVMe admin command in three phases.
#include <cstring>

#include "device/osal/ScsiCommand.h"
#include "device/protocol/SCSIProtocol.h"
#include "support/logging/LogMacros.h"

namespace {

constexpr char kModule[] = "SCSIPROTO";

constexpr uint32_t kAtaBlockSize = 512;
constexpr uint32_t kNvmeEntrySize = 64;
constexpr uint32_t kNvmeCompletionSize = 16;
// Completion status word (phase tag dropped): bits 0-7 status code, 8-10
// status code type, 13 More, 14 Do Not Retry.
constexpr uint16_t kStatusMoreAndDoNotRetry = 0x6000;
// The firmware commit answers that took the image and wait for a reset
// (status code type 1): 0Bh conventional reset, 10h subsystem reset, 11h
// controller-level reset. Which reset the drive asks for does not change
// that the image is committed.
constexpr uint16_t kCommitNeedsConventionalReset = 0x10B;
constexpr uint16_t kCommitNeedsSubsystemReset = 0x110;
constexpr uint16_t kCommitNeedsControllerReset = 0x111;

// Bridge phases (CDB byte 2) and host roles (byte 0).
constexpr uint8_t kBridgeHostSends = 0xEA;
constexpr uint8_t kBridgeHostReceives = 0xEB;
constexpr uint8_t kBridgeSignature = 0x5A;
constexpr uint8_t kPhaseCommand = 0x80;
constexpr uint8_t kPhaseData = 0x81;
constexpr uint8_t kPhaseCompletion = 0x82;
constexpr uint8_t kPhasePowerDown = 0x00;
constexpr uint8_t kPhaseResetBridge = 0x01;

// NVMe data directions as the bridge's byte 4 carries them.
constexpr uint8_t kNvmeNoData = 0;
constexpr uint8_t kNvmeFromDrive = 1;
constexpr uint8_t kNvmeToDrive = 2;

// The 16-byte vendor CDB of the USB-NVMe bridge:
// cdb[0]      EAh host sends, EBh host receives
// cdb[1]      5Ah
// cdb[2]      phase: 80h command, 81h data, 82h completion; 00h power down, 01h reset
// cdb[3]      0
// cdb[4]      data direction of the NVMe command: 0 none, 1 from the drive, 2 to the drive
// cdb[5..9]   0
// cdb[10..13] transfer length of this phase (big-endian)
// cdb[14..15] 0
struct BridgeNvmeCdb {
    uint8_t bytes[16];
    BridgeNvmeCdb(uint8_t role, uint8_t phase, uint8_t nvmeDirection, uint32_t length) {
        std::memset(bytes, 0, sizeof(bytes));
        bytes[0] = role;
        bytes[1] = kBridgeSignature;
        bytes[2] = phase;
        bytes[4] = nvmeDirection;
        bytes[10] = static_cast<uint8_t>(length >> 24);
        bytes[11] = static_cast<uint8_t>(length >> 16);
        bytes[12] = static_cast<uint8_t>(length >> 8);
        bytes[13] = static_cast<uint8_t>(length);
    }
};

// Status word of a 16-byte NVMe completion: bytes 14-15 little-endian, phase tag dropped.
uint16_t CompletionStatus(const uint8_t* completion) {
    return static_cast<uint16_t>((completion[14] | (completion[15] << 8)) >> 1);
}

// True when a firmware commit's completion word says the image was taken:
// success, or one of the resets it waits for, whatever More and Do Not Retry say.
bool CommitTookTheImage(uint16_t word) {
    const uint16_t status = word & ~kStatusMoreAndDoNotRetry;
    return status == 0 || status == kCommitNeedsConventionalReset ||
           status == kCommitNeedsSubsystemReset || status == kCommitNeedsControllerReset;
}

}  // namespace

OSALStatus SCSIProtocol::AtaPassThrough16(uint64_t handle, const AtaRegisterBlock& registers,
                                          const AtaExtRegisterBlock* extended, void* buffer,
                                          AtaPassKind kind, uint16_t timeoutSeconds, bool dma) {
    // Byte 1: multiple count 0, ATA protocol in bits 4-1, EXTEND in bit 0.
    // Byte 2: OFF_LINE 0, CK_COND (20h), T_DIR (08h, from the drive), BYT_BLOK (04h),
    //         T_LENGTH in bits 1-0 (2: length in the count field).
    uint8_t protocolByte = 0x06;  // protocol 3, non-data
    uint8_t flagsByte = 0x2C;     // CK_COND, T_DIR, BYT_BLOK, no transfer
    // The direction the OS layer moves the data: the caller's view, 1 in, 2 out.
    uint8_t direction = kScsiDirNone;
    switch (kind) {
        case kAtaPassNonData:
            protocolByte = 0x06;
            flagsByte = 0x2E;
            break;
        case kAtaPassPioIn:
            protocolByte = dma ? 0x14 : 0x08;  // protocol 10 UDMA in, or 4 PIO in
            flagsByte = 0x2E;
            direction = kScsiDirIn;
            break;
        case kAtaPassPioOut:
            protocolByte = dma ? 0x16 : 0x0A;  // protocol 11 UDMA out, or 5 PIO out
            flagsByte = 0x26;
            direction = kScsiDirOut;
            break;
        case kAtaPassDma:
            protocolByte = 0x0C;  // protocol 6, DMA
            flagsByte = 0x26;
            // The CDB announces count x 512 bytes to the drive: the block must
            // travel as data out, or the drive never receives it.
            direction = kScsiDirOut;
            break;
        default:
            break;
    }

    // cdb[0]  85h ATA PASS-THROUGH(16)
    // cdb[1]  protocol | EXTEND          cdb[2]  flags
    // cdb[3]  features (15:8)            cdb[4]  features (7:0)
    // cdb[5]  count (15:8)               cdb[6]  count (7:0)
    // cdb[7]  LBA low (15:8)             cdb[8]  LBA low (7:0)
    // cdb[9]  LBA mid (15:8)             cdb[10] LBA mid (7:0)
    // cdb[11] LBA high (15:8), never sent cdb[12] LBA high (7:0)
    // cdb[13] device                     cdb[14] command          cdb[15] control 0
    uint8_t cdb[16];
    std::memset(cdb, 0, sizeof(cdb));
    cdb[0] = 0x85;
    cdb[1] = protocolByte;
    cdb[2] = flagsByte;
    if (extended != nullptr) {
        cdb[1] |= 0x01;
        cdb[3] = extended->features;
        cdb[5] = extended->count;
        cdb[7] = extended->lbaLow;
        cdb[9] = extended->lbaMid;
    }
    cdb[4] = registers.features;
    cdb[6] = registers.count;
    cdb[8] = registers.lbaLow;
    cdb[10] = registers.lbaMid;
    cdb[12] = registers.lbaHigh;
    cdb[13] = registers.device;
    cdb[14] = registers.command;

    const uint64_t length = uint64_t(registers.count) * kAtaBlockSize;
    uint8_t sense[kScsiSenseBufferSize];
    std::memset(sense, 0, sizeof(sense));
    OSALStatus status = Send(handle, cdb, sizeof(cdb), buffer, length, direction, timeoutSeconds,
                             sense, sizeof(sense));
    if (status != kOsalCheckCondition) return status;
    // CK_COND makes the bridge end every command with the ATA registers in the sense data.
    return EvalARDforSAT(sense);
}

OSALStatus SCSIProtocol::EvalARDforSAT(const uint8_t* sense, uint8_t* out) {
    if (sense == nullptr) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Unexpected command error - sense data is empty");
        return kOsalCheckCondition;
    }
    const uint8_t responseCode = sense[0] & 0x7F;
    if (out != nullptr) {
        out[0] = sense[0];
        out[1] = out[2] = out[3] = 0;
        if (responseCode == 0x72) {
            out[1] = sense[1] & 0x0F;
            out[2] = sense[2];
            out[3] = sense[3];
        } else if (responseCode == 0x70) {
            out[1] = sense[2] & 0x0F;
            out[2] = sense[12];
            out[3] = sense[13];
        }
    }

    constexpr uint8_t kStatusErrOrDf = 0x01 | 0x20;
    if (responseCode == 0x72) {
        // The first descriptor must be the ATA Status Return descriptor (09h, length 0Ch):
        // its ERROR field is sense byte 11, its STATUS field sense byte 21.
        if (sense[8] != 0x09 || sense[9] != 0x0C) return kOsalCheckCondition;
        return (sense[11] != 0 && (sense[21] & kStatusErrOrDf) != 0) ? kOsalCheckCondition
                                                                     : kOsalSuccess;
    }
    if (responseCode == 0x70) {
        if ((sense[0] & 0x80) != 0) {
            // VALID: INFORMATION holds ERROR (byte 3) and STATUS (byte 4).
            return (sense[3] != 0 && (sense[4] & kStatusErrOrDf) != 0) ? kOsalCheckCondition
                                                                       : kOsalSuccess;
        }
        const uint8_t senseKey = sense[2] & 0x0F;
        const uint8_t asc = sense[12];
        if (senseKey == 0 && asc == 0) return kOsalSuccess;
        RDSK_DEVLOG(kModule, LOG_ERROR,
                    "command error sense key:" << std::hex << unsigned(senseKey)
                                               << " sense code:" << unsigned(asc));
        return kOsalCheckCondition;
    }
    // A check condition without readable sense proves nothing went well: a
    // refused block or a failed firmware chunk must not pass as done.
    if (sense[0] == 0)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Unexpected command error - sense data is empty");
    else
        RDSK_DEVLOG(kModule, LOG_ERROR, "Unexpected command error - unknown format");
    return kOsalCheckCondition;
}

OSALStatus SCSIProtocol::WriteBuffer(uint64_t handle, uint32_t chunkIndex, void* buffer,
                                     uint32_t length, uint8_t mode) {
    // The offset and the length are 24-bit fields: a chunk beyond them would
    // land at a wrapped offset and overwrite earlier data.
    const uint64_t offset = uint64_t(chunkIndex) * length;
    if (length > 0xFFFFFF || offset > 0xFFFFFF) {
        RDSK_DEVLOG(
            kModule, LOG_ERROR,
            "Write buffer chunk out of range, index " << chunkIndex << " length " << length);
        return kOsalBadParameter;
    }
    // cdb[0] 3Bh WRITE BUFFER(10)    cdb[1] mode    cdb[2] buffer id 0
    // cdb[3..5] buffer offset (24 bits)  cdb[6..8] parameter list length (24 bits)  cdb[9] 0
    uint8_t cdb[10];
    std::memset(cdb, 0, sizeof(cdb));
    cdb[0] = 0x3B;
    cdb[1] = mode;
    cdb[3] = static_cast<uint8_t>(offset >> 16);
    cdb[4] = static_cast<uint8_t>(offset >> 8);
    cdb[5] = static_cast<uint8_t>(offset);
    cdb[6] = static_cast<uint8_t>(length >> 16);
    cdb[7] = static_cast<uint8_t>(length >> 8);
    cdb[8] = static_cast<uint8_t>(length);

    uint8_t sense[kScsiSenseBufferSize];
    std::memset(sense, 0, sizeof(sense));
    OSALStatus status =
        Send(handle, cdb, sizeof(cdb), buffer, length, length == 0 ? kScsiDirNone : kScsiDirOut,
             kScsiDefaultTimeoutSeconds, sense, sizeof(sense));
    if (status == kOsalSuccess) return kOsalSuccess;
    if (status != kOsalCheckCondition) return status;
    return EvalARDforSCSI(sense);
}

OSALStatus SCSIProtocol::SendBridgeEntry(uint64_t handle, const uint8_t* submissionEntry,
                                         uint8_t nvmeDirection) {
    // Command phase: the 64-byte submission entry to the bridge.
    uint8_t entry[kNvmeEntrySize];
    std::memcpy(entry, submissionEntry, sizeof(entry));
    BridgeNvmeCdb command(kBridgeHostSends, kPhaseCommand, nvmeDirection, kNvmeEntrySize);
    return Send(handle, command.bytes, 16, entry, sizeof(entry), kScsiDirOut,
                kScsiDefaultTimeoutSeconds, nullptr, 0);
}

OSALStatus SCSIProtocol::ReceiveBridgeCompletion(uint64_t handle, uint8_t nvmeDirection,
                                                 uint16_t& word) {
    // Completion phase: the 16-byte NVMe completion from the drive.
    uint8_t completion[kNvmeCompletionSize];
    std::memset(completion, 0, sizeof(completion));
    BridgeNvmeCdb done(kBridgeHostReceives, kPhaseCompletion, nvmeDirection, kNvmeCompletionSize);
    const OSALStatus status = Send(handle, done.bytes, 16, completion, sizeof(completion),
                                   kScsiDirIn, kScsiDefaultTimeoutSeconds, nullptr, 0);
    if (status == kOsalSuccess) word = CompletionStatus(completion);
    return status;
}

OSALStatus SCSIProtocol::FWUpdate_ASMNVMePassThru(uint64_t handle, void* data, uint32_t dataSize,
                                                  const uint8_t* submissionEntry) {
    if (submissionEntry == nullptr) return kOsalBadParameter;
    OSALStatus status = SendBridgeEntry(handle, submissionEntry, kNvmeToDrive);
    if (status != kOsalSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send NVMe passthrough");
        return status;
    }

    RDSK_DEVLOG(kModule, LOG_ERROR, "size to transfer : 0x" << std::hex << dataSize);

    // Data phase: the image bytes to the drive.
    BridgeNvmeCdb dataPhase(kBridgeHostSends, kPhaseData, kNvmeToDrive, dataSize);
    uint8_t sense[kScsiSenseBufferSize];
    std::memset(sense, 0, sizeof(sense));
    status = Send(handle, dataPhase.bytes, 16, data, dataSize, kScsiDirOut,
                  kScsiDefaultTimeoutSeconds, sense, sizeof(sense));
    if (status != kOsalSuccess) {
        if (status != kOsalCheckCondition) {
            // The data never reached the drive; there is no sense to judge.
            RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send NVMe passthrough");
            return status;
        }
        if (EvalARDforSCSI(sense) != kOsalSuccess) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send NVMe passthrough");
            return kOsalCheckCondition;
        }
    }

    uint16_t word = 0;
    status = ReceiveBridgeCompletion(handle, kNvmeToDrive, word);
    if (status != kOsalSuccess) return status;
    if (word == 0) return kOsalSuccess;
    RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send NVMe passthrough : 0x" << std::hex << word);
    return kOsalCheckCondition;
}

OSALStatus SCSIProtocol::FWUpdate_Commit_ASMNVMePassThru(uint64_t handle,
                                                         const uint8_t* submissionEntry) {
    if (submissionEntry == nullptr) return kOsalBadParameter;
    OSALStatus status = SendBridgeEntry(handle, submissionEntry, kNvmeNoData);
    if (status != kOsalSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send NVMe passthrough");
        return status;
    }

    // Data phase without data: the bridge runs the command.
    BridgeNvmeCdb dataPhase(kBridgeHostReceives, kPhaseData, kNvmeNoData, 0);
    status = Send(handle, dataPhase.bytes, 16, nullptr, 0, kScsiDirNone, kScsiDefaultTimeoutSeconds,
                  nullptr, 0);
    if (status != kOsalSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send NVMe passthrough");
        return status;
    }

    uint16_t word = 0;
    status = ReceiveBridgeCompletion(handle, kNvmeNoData, word);
    if (status != kOsalSuccess) return status;
    if (CommitTookTheImage(word)) return kOsalSuccess;
    RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send NVMe passthrough : 0x" << std::hex << word);
    return kOsalCheckCondition;
}

OSALStatus SCSIProtocol::NVMeCmd_PassThrough_Step1(uint64_t handle, uint32_t commandId,
                                                   void* buffer, uint32_t length) {
    if (commandId < 32 || commandId > 34) return kOsalBadParameter;
    const uint8_t nvmeDirection = static_cast<uint8_t>(commandId - 32);
    BridgeNvmeCdb cdb(kBridgeHostSends, kPhaseCommand, nvmeDirection, length);
    OSALStatus status = Send(handle, cdb.bytes, 16, buffer, length, kScsiDirOut,
                             kScsiDefaultTimeoutSeconds, nullptr, 0);
    if (status != kOsalSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send NVMe passthrough Step 1");
    return status;
}

OSALStatus SCSIProtocol::NVMeCmd_PassThrough_Step2(uint64_t handle, uint32_t commandId,
                                                   void* buffer, uint32_t length) {
    if (commandId < 35 || commandId > 37) return kOsalBadParameter;
    const uint8_t nvmeDirection = static_cast<uint8_t>(commandId - 35);
    OSALStatus status;
    if (nvmeDirection == kNvmeNoData) {
        BridgeNvmeCdb cdb(kBridgeHostReceives, kPhaseData, kNvmeNoData, length);
        status = Send(handle, cdb.bytes, 16, nullptr, 0, kScsiDirNone, kScsiDefaultTimeoutSeconds,
                      nullptr, 0);
    } else if (nvmeDirection == kNvmeFromDrive) {
        BridgeNvmeCdb cdb(kBridgeHostReceives, kPhaseData, kNvmeFromDrive, length);
        status = Send(handle, cdb.bytes, 16, buffer, length, kScsiDirIn, kScsiDefaultTimeoutSeconds,
                      nullptr, 0);
    } else {
        BridgeNvmeCdb cdb(kBridgeHostSends, kPhaseData, kNvmeToDrive, length);
        status = Send(handle, cdb.bytes, 16, buffer, length, kScsiDirOut,
                      kScsiDefaultTimeoutSeconds, nullptr, 0);
    }
    if (status != kOsalSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send NVMe passthrough Step 2");
    return status;
}

OSALStatus SCSIProtocol::NVMeCmd_PassThrough_Step3(uint64_t handle, uint32_t commandId,
                                                   void* buffer, uint32_t length) {
    if (commandId < 38 || commandId > 40) return kOsalBadParameter;
    const uint8_t nvmeDirection = static_cast<uint8_t>(commandId - 38);
    BridgeNvmeCdb cdb(kBridgeHostReceives, kPhaseCompletion, nvmeDirection, length);
    OSALStatus status = Send(handle, cdb.bytes, 16, buffer, length, kScsiDirIn,
                             kScsiDefaultTimeoutSeconds, nullptr, 0);
    if (status != kOsalSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send NVMe passthrough Step 3");
    return status;
}

bool SCSIProtocol::_ASM_PowerDownNVMe(uint64_t handle) {
    BridgeNvmeCdb cdb(kBridgeHostSends, kPhasePowerDown, kNvmeNoData, kNvmeEntrySize);
    OSALStatus status = Send(handle, cdb.bytes, 16, nullptr, 0, kScsiDirNone,
                             kScsiDefaultTimeoutSeconds, nullptr, 0);
    if (status != kOsalSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to power down NVMe");
        return false;
    }
    return true;
}

bool SCSIProtocol::_ASM_ResetUSB_NVMeBridge(uint64_t handle) {
    BridgeNvmeCdb cdb(kBridgeHostSends, kPhaseResetBridge, kNvmeNoData, kNvmeEntrySize);
    OSALStatus status = Send(handle, cdb.bytes, 16, nullptr, 0, kScsiDirNone,
                             kScsiDefaultTimeoutSeconds, nullptr, 0);
    if (status != kOsalSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to reset bridge board");
        return false;
    }
    return true;
}
