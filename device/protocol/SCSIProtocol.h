#pragma once

#include <cstdint>

#include "device/osal/COSALIf.h"
#include "device/osal/OSALStatus.h"
#include "device/protocol/AtaRegisterBlock.h"

// Time-out of every SCSI command built here, in seconds.
constexpr uint32_t kScsiDefaultTimeoutSeconds = 30;
// Sense buffer handed with the commands that evaluate sense data.
constexpr uint8_t kScsiSenseBufferSize = 32;

// SECURITY PROTOCOL IN / OUT operation codes.
constexpr uint8_t kScsiSecurityProtocolIn = 0xA2;
constexpr uint8_t kScsiSecurityProtocolOut = 0xB5;

// The SCSI command builders shared by both drive protocols: each operation
// builds one CDB and sends it with exactly one COSALIf::SendSCSICommand call
// (the bridge's NVMe pass-through sends one call per phase). No state is kept
// between commands. The OS layer is not owned.
class SCSIProtocol {
public:
    explicit SCSIProtocol(COSALIf* osal) : m_osal(osal) {}
    ~SCSIProtocol() = default;

    COSALIf* GetOSAL() const { return m_osal; }

    // Standard and bridge-board vendor commands; each returns the OS layer's
    // status unchanged. The INQUIRY allocation length is 16 bits: a longer
    // length is refused (kOsalBadParameter) without sending.
    OSALStatus Inquiry(uint64_t handle, void* buffer, uint32_t length);
    OSALStatus InquiryVpd(uint64_t handle, void* buffer, uint32_t length, uint8_t evpd,
                          uint8_t page);
    OSALStatus ReadBBConfig(uint64_t handle, void* buffer, uint32_t length);
    OSALStatus WriteBBConfig(uint64_t handle, void* buffer, uint32_t length);
    OSALStatus WriteBBImage(uint64_t handle, void* buffer, uint32_t length);
    OSALStatus ReadBBData(uint64_t handle, void* buffer, uint32_t length);
    OSALStatus ReadBBVersion(uint64_t handle, void* buffer, uint32_t length);
    OSALStatus SendRelinkCommand(uint64_t handle);

    // SECURITY PROTOCOL IN (0xA2) or OUT (0xB5). 2 without sending for a null
    // buffer or a zero length; a check condition is judged by EvalARDforSCSI.
    OSALStatus SecurityProtocolCommand(uint64_t handle, uint8_t opcode, uint8_t securityProtocol,
                                       uint16_t spSpecific, uint8_t inc512, void* buffer,
                                       uint32_t length);

    // Verdict on SCSI sense data: 0 no error, 2 error (also for no sense data
    // or an unknown format).
    static OSALStatus EvalARDforSCSI(const uint8_t* sense);

    // ATA PASS-THROUGH(16) with CK_COND set: count x 512 bytes, the given
    // time-out and a 32-byte sense buffer; a check condition is judged by EvalARDforSAT.
    OSALStatus AtaPassThrough16(uint64_t handle, const AtaRegisterBlock& registers,
                                const AtaExtRegisterBlock* extended, void* buffer, AtaPassKind kind,
                                uint16_t timeoutSeconds, bool dma);

    // Verdict on the ATA status the bridge returns in the sense data: 0 or 2.
    // When out is given it receives response code, sense key, ASC and ASCQ.
    static OSALStatus EvalARDforSAT(const uint8_t* sense, uint8_t* out = nullptr);

    // WRITE BUFFER(10) of one chunk at offset chunkIndex x length.
    OSALStatus WriteBuffer(uint64_t handle, uint32_t chunkIndex, void* buffer, uint32_t length,
                           uint8_t mode);

    // The USB-NVMe bridge's three-phase pass-through of one NVMe admin command
    // (64-byte submission entry): with data to the drive (firmware image download) ...
    OSALStatus FWUpdate_ASMNVMePassThru(uint64_t handle, void* data, uint32_t dataSize,
                                        const uint8_t* submissionEntry);
    // ... and without data (firmware commit; besides success the completions
    // 0x10B, 0x110 and 0x111, the image taken and waiting for a reset, are
    // accepted with the More and Do Not Retry bits ignored).
    OSALStatus FWUpdate_Commit_ASMNVMePassThru(uint64_t handle, const uint8_t* submissionEntry);

    // The generic three steps, reached through command identifiers 32-34, 35-37 and 38-40.
    OSALStatus NVMeCmd_PassThrough_Step1(uint64_t handle, uint32_t commandId, void* buffer,
                                         uint32_t length);
    OSALStatus NVMeCmd_PassThrough_Step2(uint64_t handle, uint32_t commandId, void* buffer,
                                         uint32_t length);
    OSALStatus NVMeCmd_PassThrough_Step3(uint64_t handle, uint32_t commandId, void* buffer,
                                         uint32_t length);

    bool _ASM_PowerDownNVMe(uint64_t handle);
    bool _ASM_ResetUSB_NVMeBridge(uint64_t handle);

private:
    OSALStatus Send(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength, void* buffer,
                    uint64_t length, uint8_t direction, uint32_t timeoutSeconds, uint8_t* sense,
                    uint8_t senseLength);

    // The first and last phases of the bridge's NVMe pass-through, shared by
    // the firmware download and commit: the submission entry to the bridge
    // (the NVMe command's data direction in the CDB), and the drive's 16-byte
    // completion, whose status word (phase tag dropped) lands in word.
    OSALStatus SendBridgeEntry(uint64_t handle, const uint8_t* submissionEntry,
                               uint8_t nvmeDirection);
    OSALStatus ReceiveBridgeCompletion(uint64_t handle, uint8_t nvmeDirection, uint16_t& word);

    COSALIf* m_osal;
};
