#include "device/protocol/SCSIProtocol.h"

#include <cstring>

#include "device/osal/ScsiDirection.h"
#include "support/logging/LogMacros.h"

namespace {

constexpr char kModule[] = "SCSIPROTO";

// The INQUIRY allocation length field is 16 bits wide.
constexpr uint32_t kInquiryMaxAllocationLength = 0xFFFF;

// Big-endian stores of the CDB's multi-byte fields.
void PutBe16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

void PutBe32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// A six-byte vendor CDB of the bridge board: opcode, then zeros.
struct SixByteCdb {
    uint8_t bytes[6] = {0, 0, 0, 0, 0, 0};
    explicit SixByteCdb(uint8_t opcode) { bytes[0] = opcode; }
};

}  // namespace

OSALStatus SCSIProtocol::Send(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength, void* buffer,
                              uint64_t length, uint8_t direction, uint32_t timeoutSeconds,
                              uint8_t* sense, uint8_t senseLength) {
    if (m_osal == nullptr) return kOsalBadParameter;
    return m_osal->SendSCSICommand(handle, cdb, cdbLength, buffer, length, direction,
                                   timeoutSeconds, sense, senseLength);
}

OSALStatus SCSIProtocol::Inquiry(uint64_t handle, void* buffer, uint32_t length) {
    // 12 00 00 L1 L0 00: standard INQUIRY, allocation length in bytes 3-4.
    // A longer length cannot be said: the drive would send less than the OS
    // layer waits for, so it is refused.
    if (length > kInquiryMaxAllocationLength) return kOsalBadParameter;
    uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, 0x00, 0x00};
    PutBe16(&cdb[3], length);
    return Send(handle, cdb, sizeof(cdb), buffer, length, kScsiDirIn, kScsiDefaultTimeoutSeconds,
                nullptr, 0);
}

OSALStatus SCSIProtocol::InquiryVpd(uint64_t handle, void* buffer, uint32_t length, uint8_t evpd,
                                    uint8_t page) {
    // 12, EVPD (bit 0), page code, L1, L0, 00.
    if (length > kInquiryMaxAllocationLength) return kOsalBadParameter;
    uint8_t cdb[6] = {0x12, static_cast<uint8_t>(evpd & 1), page, 0x00, 0x00, 0x00};
    PutBe16(&cdb[3], length);
    return Send(handle, cdb, sizeof(cdb), buffer, length, kScsiDirIn, kScsiDefaultTimeoutSeconds,
                nullptr, 0);
}

OSALStatus SCSIProtocol::ReadBBConfig(uint64_t handle, void* buffer, uint32_t length) {
    // E0 00 00 00 00 00: the bridge board's configuration block to the host.
    SixByteCdb cdb(0xE0);
    return Send(handle, cdb.bytes, 6, buffer, length, kScsiDirIn, kScsiDefaultTimeoutSeconds,
                nullptr, 0);
}

OSALStatus SCSIProtocol::WriteBBConfig(uint64_t handle, void* buffer, uint32_t length) {
    // E1 00 00 00 00 00: a new configuration block to the bridge board.
    SixByteCdb cdb(0xE1);
    return Send(handle, cdb.bytes, 6, buffer, length, kScsiDirOut, kScsiDefaultTimeoutSeconds,
                nullptr, 0);
}

OSALStatus SCSIProtocol::WriteBBImage(uint64_t handle, void* buffer, uint32_t length) {
    // E3 00 00 00 00 00: bridge-board firmware image bytes to the bridge.
    SixByteCdb cdb(0xE3);
    return Send(handle, cdb.bytes, 6, buffer, length, kScsiDirOut, kScsiDefaultTimeoutSeconds,
                nullptr, 0);
}

OSALStatus SCSIProtocol::ReadBBData(uint64_t handle, void* buffer, uint32_t length) {
    // E2 00 L3 L2 L1 L0: length as 32 bits in bytes 2-5.
    uint8_t cdb[6] = {0xE2, 0x00, 0x00, 0x00, 0x00, 0x00};
    PutBe32(&cdb[2], length);
    return Send(handle, cdb, sizeof(cdb), buffer, length, kScsiDirIn, kScsiDefaultTimeoutSeconds,
                nullptr, 0);
}

OSALStatus SCSIProtocol::ReadBBVersion(uint64_t handle, void* buffer, uint32_t length) {
    // E4 07 00 07 F0 00: fixed CDB; the bridge answers its 7-byte firmware version.
    uint8_t cdb[6] = {0xE4, 0x07, 0x00, 0x07, 0xF0, 0x00};
    return Send(handle, cdb, sizeof(cdb), buffer, length, kScsiDirIn, kScsiDefaultTimeoutSeconds,
                nullptr, 0);
}

OSALStatus SCSIProtocol::SendRelinkCommand(uint64_t handle) {
    // E8 00 00 00 00 00: the bridge drops and re-attaches the drive; the 512
    // bytes it returns carry nothing the host needs.
    SixByteCdb cdb(0xE8);
    uint8_t scratch[512];
    std::memset(scratch, 0, sizeof(scratch));
    return Send(handle, cdb.bytes, 6, scratch, sizeof(scratch), kScsiDirIn,
                kScsiDefaultTimeoutSeconds, nullptr, 0);
}

OSALStatus SCSIProtocol::SecurityProtocolCommand(uint64_t handle, uint8_t opcode,
                                                 uint8_t securityProtocol, uint16_t spSpecific,
                                                 uint8_t inc512, void* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) return kOsalCheckCondition;

    // SECURITY PROTOCOL IN (A2h) / OUT (B5h), 12 bytes:
    // cdb[0]     operation code
    // cdb[1]     security protocol
    // cdb[2..3]  security protocol specific (big-endian)
    // cdb[4]     INC_512 as given by the caller
    // cdb[5]     0
    // cdb[6..9]  transfer length (big-endian)
    // cdb[10..11] 0
    uint8_t cdb[12];
    std::memset(cdb, 0, sizeof(cdb));
    cdb[0] = opcode;
    cdb[1] = securityProtocol;
    PutBe16(&cdb[2], spSpecific);
    cdb[4] = inc512;
    PutBe32(&cdb[6], length);

    uint64_t dataLength = inc512 == 0 ? length : uint64_t(length) * 512u * inc512;
    uint8_t direction = opcode == kScsiSecurityProtocolIn ? kScsiDirIn : kScsiDirOut;
    uint8_t sense[kScsiSenseBufferSize];
    std::memset(sense, 0, sizeof(sense));
    OSALStatus status = Send(handle, cdb, sizeof(cdb), buffer, dataLength, direction,
                             kScsiDefaultTimeoutSeconds, sense, sizeof(sense));
    if (status == kOsalSuccess) return kOsalSuccess;
    // Transport failures carry no sense; only a check condition is judged.
    if (status != kOsalCheckCondition) return status;
    return EvalARDforSCSI(sense);
}

OSALStatus SCSIProtocol::EvalARDforSCSI(const uint8_t* sense) {
    if (sense == nullptr) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Unexpected command error - sense data is empty");
        return kOsalCheckCondition;
    }
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    const uint8_t responseCode = sense[0] & 0x7F;
    if (responseCode == 0x72) {
        // Descriptor format: key, ASC and ASCQ in bytes 1-3.
        senseKey = sense[1] & 0x0F;
        asc = sense[2];
        ascq = sense[3];
    } else if (responseCode == 0x70) {
        // Fixed format: key in byte 2, ASC and ASCQ in bytes 12-13.
        senseKey = sense[2] & 0x0F;
        asc = sense[12];
        ascq = sense[13];
    } else {
        // Deferred errors (71h, 73h) and anything else cannot be read as this command's answer.
        RDSK_DEVLOG(kModule, LOG_ERROR, "Unexpected command error - unknown format");
        return kOsalCheckCondition;
    }
    RDSK_DEVLOG(kModule, LOG_DEBUG,
                "SENSE INFORMATION " << std::hex << "sensekey: " << unsigned(senseKey)
                                     << "asc: " << unsigned(asc) << "ascq: " << unsigned(ascq));
    return (senseKey != 0 || asc != 0) ? kOsalCheckCondition : kOsalSuccess;
}
