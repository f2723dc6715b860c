// ATA PASS-THROUGH(16) for the SATA bridge, with the ATA status the bridge
// returns in the sense data, and WRITE BUFFER for its firmware pieces.
#include <algorithm>
#include <cstring>

#include "device/osal/ScsiDirection.h"
#include "device/protocol/SCSIProtocol.h"
#include "support/logging/LogMacros.h"

namespace {

constexpr char kModule[] = "SCSIPROTO";

constexpr uint32_t kAtaBlockSize = 512;

// ATA STATUS with ERR or DF, and a non-zero ERROR: the ATA command failed.
bool AtaRegistersFailed(uint8_t error, uint8_t status) {
    constexpr uint8_t kStatusErrOrDf = 0x01 | 0x20;
    return error != 0 && (status & kStatusErrOrDf) != 0;
}

// Offset of the ATA Status Return descriptor in descriptor-format sense
// data, searched within the additional sense length and the sense buffer;
// 0 when there is none.
size_t FindAtaStatusDescriptor(const uint8_t* sense) {
    const size_t end = std::min<size_t>(8u + sense[7], kScsiSenseBufferSize);
    size_t offset = 8;
    while (offset + 1 < end) {
        if (sense[offset] == 0x09 && sense[offset + 1] == 0x0C) return offset;
        offset += 2u + sense[offset + 1];
    }
    return 0;
}

// When the ATA registers cannot be read: no error (key and ASC 0), or
// RECOVERED ERROR with ATA PASS-THROUGH INFORMATION AVAILABLE, is a success.
bool SenseKeySaysSuccess(uint8_t senseKey, uint8_t asc, uint8_t ascq) {
    return (senseKey == 0 && asc == 0) || (senseKey == 0x01 && asc == 0x00 && ascq == 0x1D);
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

    if (responseCode == 0x72) {
        // The ATA Status Return descriptor (09h, length 0Ch): ERROR at its
        // byte 3, STATUS at its byte 13. Bridges put other descriptors ahead
        // of it, so the list is searched.
        const size_t offset = FindAtaStatusDescriptor(sense);
        if (offset == 0) return kOsalCheckCondition;
        const uint8_t error = sense[offset + 3];
        const uint8_t status =
            offset + 13 < kScsiSenseBufferSize ? sense[offset + 13] : uint8_t(0);
        // A completed ATA command reports at least one status bit: a STATUS
        // of 0 did not arrive (autosense cut short, or the descriptor
        // reaches past the sense buffer). The sense key then decides.
        if (status != 0)
            return AtaRegistersFailed(error, status) ? kOsalCheckCondition : kOsalSuccess;
    } else if (responseCode == 0x70) {
        // INFORMATION holds ERROR (byte 3) and STATUS (byte 4) when VALID is
        // set, and also when the ASC says ATA PASS-THROUGH INFORMATION
        // AVAILABLE (00h/1Dh): many bridges leave VALID clear.
        const bool registers = (sense[0] & 0x80) != 0 || (sense[12] == 0x00 && sense[13] == 0x1D);
        if (registers)
            return AtaRegistersFailed(sense[3], sense[4]) ? kOsalCheckCondition : kOsalSuccess;
    }
    if (responseCode == 0x72 || responseCode == 0x70) {
        const bool descriptor = responseCode == 0x72;
        const uint8_t senseKey = sense[descriptor ? 1 : 2] & 0x0F;
        const uint8_t asc = sense[descriptor ? 2 : 12];
        const uint8_t ascq = sense[descriptor ? 3 : 13];
        if (SenseKeySaysSuccess(senseKey, asc, ascq)) return kOsalSuccess;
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
