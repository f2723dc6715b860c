#pragma once

#include <cstdint>

#include "device/protocol/IRDSKProtocolInterface.h"
#include "device/protocol/SCSIProtocol.h"

class COSALIf;

// The drive protocol of a SATA SSD behind a USB-SATA bridge: every ATA
// command travels in ATA PASS-THROUGH(16), the bridge-board commands as the
// bridge's vendor CDBs. Holds no state of its own; the OS layer is not owned.
class CSATProtocol : public IRDSKProtocolInterface, public SCSIProtocol {
public:
    explicit CSATProtocol(COSALIf* osal);

    // Identifier 16 (firmware piece): bufferOrRequest is a ProtocolRequest
    // whose data is the piece and whose count is its index, size is its
    // length and extra its byte offset in the image (0 for a later piece:
    // index x size). DOWNLOAD MICROCODE counts in 512-byte blocks, so the
    // offset must be whole blocks and a partial last block is zero-padded.

    OSALStatus ExecuteCommandById(uint64_t handle, uint32_t commandId, void* bufferOrRequest,
                                  uint32_t size, uint64_t extra) override;
    OSALStatus SecurityCommand(uint64_t handle, bool send, uint8_t securityProtocol,
                               uint16_t spSpecific, void* buffer, uint32_t length) override;
    OSALStatus GetDeviceInfo(uint64_t handle, ProtocolRequest* request,
                             uint32_t requestSize) override;
    OSALStatus IdentifyDevice(uint64_t handle, void* buffer, uint32_t length) override;

private:
    // One ATA command with a data transfer in whole 512-byte blocks. A last
    // partial block travels zero-padded (out) or is read whole and cut (in),
    // so no byte of the caller's buffer is dropped or overrun.
    OSALStatus AtaBlockTransfer(uint64_t handle, AtaRegisterBlock regs, void* buffer, uint32_t size,
                                bool toDrive, uint16_t timeoutSeconds, AtaPassKind outKind);
    OSALStatus VendorBlockCommand(uint64_t handle, uint32_t commandId, void* buffer, uint32_t size);
    OSALStatus DownloadMicrocode(uint64_t handle, ProtocolRequest* request, uint32_t size,
                                 uint64_t byteOffset);
    OSALStatus VendorEnableSequence(uint64_t handle, ProtocolRequest* request, uint32_t size);
    OSALStatus ReadRBuf(uint64_t handle, void* buffer, uint32_t size);
    OSALStatus PrivateLog(uint64_t handle, bool write, ProtocolRequest* request, uint32_t size);
};
