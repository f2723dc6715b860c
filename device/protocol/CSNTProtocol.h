#pragma once

#include <cstdint>

#include "device/protocol/IRDSKProtocolInterface.h"
#include "device/protocol/NVMeProtocol.h"
#include "device/protocol/SCSIProtocol.h"

class COSALIf;

// The drive protocol of an NVMe SSD behind a USB-NVMe bridge: the vendor
// security blocks travel in SECURITY PROTOCOL IN/OUT with protocol FDh, the
// identity comes from the Identify Controller data (the bridge's INQUIRY VPD
// page FFh) or from the vendor information block, and firmware goes down as
// NVMe admin commands through the bridge's pass-through. The OS layer is not
// owned.
class CSNTProtocol : public IRDSKProtocolInterface, public SCSIProtocol, public NVMeProtocol {
public:
    explicit CSNTProtocol(COSALIf* osal);

    // Identifier 16 (firmware piece): bufferOrRequest is a ProtocolRequest
    // whose data is the piece and whose count is the piece's index, size is
    // the piece's length and extra its byte offset in the image. A caller
    // that passes extra 0 for a later piece gets index x size (right when
    // every piece before it has this piece's length). A piece that is not
    // whole dwords is sent zero-padded to the next dword.
    OSALStatus ExecuteCommandById(uint64_t handle, uint32_t commandId, void* bufferOrRequest,
                                  uint32_t size, uint64_t extra) override;
    OSALStatus SecurityCommand(uint64_t handle, bool send, uint8_t securityProtocol,
                               uint16_t spSpecific, void* buffer, uint32_t length) override;
    // request->selector: 0 Identify Controller data, falling back to the
    // vendor information block; 1 Identify only; 2 vendor block only.
    OSALStatus GetDeviceInfo(uint64_t handle, ProtocolRequest* request,
                             uint32_t requestSize) override;
    OSALStatus IdentifyDevice(uint64_t handle, void* buffer, uint32_t length) override;

    OSALStatus GetDeviceInfoViaIdentify(uint64_t handle, DeviceIdentity* identity, uint32_t length);
    OSALStatus GetDeviceInfoViaVUC(uint64_t handle, DeviceIdentity* identity, uint32_t length);

    using NVMeProtocol::FWUpdate_Commit;

private:
    OSALStatus FWUpdate_Device_WriteData(uint64_t handle, ProtocolRequest* request, uint32_t size,
                                         uint64_t byteOffset);
    OSALStatus FWUpdate_Commit(uint64_t handle);
    OSALStatus ReadRBuf(uint64_t handle, void* buffer, uint32_t size);
    OSALStatus PrivateLog(uint64_t handle, bool write, ProtocolRequest* request, uint32_t size);
};
