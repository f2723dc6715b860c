#pragma once

#include <cstdint>

#include "device/osal/OSALStatus.h"
#include "device/protocol/DeviceIdentity.h"
#include "device/protocol/ProtocolCommandId.h"
#include "device/protocol/ProtocolRequest.h"

// What the security command sets, the drive object and the device manager see
// of a drive: numbered commands with a block, a security-protocol transfer and
// the drive's identity. The protocol behind it (SATA bridge or NVMe bridge)
// turns each into the bridge's SCSI or pass-through commands.
class IRDSKProtocolInterface {
public:
    virtual ~IRDSKProtocolInterface() = default;

    // One numbered command (ProtocolCommandId). bufferOrRequest is the data
    // block of size bytes, or a ProtocolRequest for identifiers 15, 16, 20,
    // 30 and 31. Unknown identifiers answer 5 without touching the drive.
    // For identifier 16 (firmware piece) extra is the piece's byte offset in
    // the image; 0 with a non-zero chunk index means chunk index x size.
    virtual OSALStatus ExecuteCommandById(uint64_t handle, uint32_t commandId,
                                          void* bufferOrRequest, uint32_t size, uint64_t extra) = 0;

    // IF-SEND (send true) or IF-RECV of length bytes for a security protocol
    // (01h TCG, F0h the fingerprint sensor).
    virtual OSALStatus SecurityCommand(uint64_t handle, bool send, uint8_t securityProtocol,
                                       uint16_t spSpecific, void* buffer, uint32_t length) = 0;

    // Fills the DeviceIdentity that request->data points to; requestSize
    // must equal request->headerLength (40).
    virtual OSALStatus GetDeviceInfo(uint64_t handle, ProtocolRequest* request,
                                     uint32_t requestSize) = 0;

    // The drive's raw identify data (ATA IDENTIFY DEVICE, 512 bytes, or the
    // NVMe Identify Controller data, 4096 bytes), at most length bytes.
    virtual OSALStatus IdentifyDevice(uint64_t handle, void* buffer, uint32_t length) = 0;
};
