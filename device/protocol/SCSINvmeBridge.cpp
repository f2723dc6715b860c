// The USB-NVMe bridge's vendor CDBs, which carry one NVMe admin command in
// three phases (command, data, completion), and its power-down and reset.
#include <cstring>

#include "device/osal/ScsiDirection.h"
#include "device/protocol/NvmeCommandRequest.h"
#include "device/protocol/SCSIProtocol.h"
#include "support/logging/LogMacros.h"

namespace {

constexpr char kModule[] = "SCSIPROTO";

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
