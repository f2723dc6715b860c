// The one shape of a private-log read or write, whichever bridge carries it:
// a 512-byte block for the request codes 0 to 6, zero-filled so that a drive
// answering fewer bytes leaves zeros rather than stack bytes, and wiped after.
#pragma once

#include <cstdint>
#include <cstring>

#include "device/osal/OSALStatus.h"
#include "device/protocol/ProtocolRequest.h"
#include "support/crypto/SecureWipe.h"

inline constexpr uint32_t kPrivateLogBlockSize = 512;
inline constexpr uint32_t kPrivateLogLastCode = 6;

// transfer(block) moves the block to or from the drive and returns its status.
template <typename Transfer>
OSALStatus TransferPrivateLogBlock(bool write, ProtocolRequest* request, uint32_t size,
                                   Transfer transfer) {
    if (request == nullptr || size != sizeof(ProtocolRequest) ||
        request->count != kPrivateLogBlockSize || request->data == nullptr ||
        request->code > kPrivateLogLastCode)
        return kOsalBadParameter;
    uint8_t block[kPrivateLogBlockSize] = {};
    if (write) std::memcpy(block, request->data, sizeof(block));
    const OSALStatus status = transfer(block);
    if (!write && status == kOsalSuccess) std::memcpy(request->data, block, sizeof(block));
    SecureWipe(block, sizeof(block));
    return status;
}
