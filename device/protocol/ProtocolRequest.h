#pragma once

#include <cstddef>
#include <cstdint>

// Parameter block of GetDeviceInfo and of the command identifiers that need
// more than one buffer (15, 16, 20, 30 and 31). Callers pass requestSize 40
// with GetDeviceInfo, size 48 (sizeof) with identifiers 15, 20, 30 and 31,
// and the chunk length as size with identifier 16.
struct ProtocolRequest {
    // The command identifier (15 or 20; 0 in a firmware-chunk request), or
    // for identifiers 30 and 31 the private log page index 0 to 6.
    uint8_t code = 0;
    // The drive handle; the handle argument of the call is what is used.
    uint64_t handle = 0;
    // 40 in a GetDeviceInfo request, where it must equal requestSize; 24 in
    // the requests of identifiers 15 and 20; 0 in a firmware-chunk request.
    uint64_t headerLength = 0;
    // The data buffer of the operation.
    void* data = nullptr;
    // Data length in bytes (112 for GetDeviceInfo, 512 for identifiers 30
    // and 31); for identifier 16 the index of the image chunk.
    uint32_t count = 0;
    // GetDeviceInfo: the drive record's devType. Identifier 20: the vendor
    // security set version (1 for set v1.0, 2 for set v1.1).
    uint32_t selector = 0;
    // Identifier 20: 3 sends the last enable step with the DMA protocol.
    uint8_t transferMode = 0;
    // Flag byte of the NVMe vendor enable entry; no caller sets it.
    uint8_t vendorFlag = 0;
};

static_assert(sizeof(ProtocolRequest) == 48, "the request record is 48 bytes");

// Header length that GetDeviceInfo expects (and the requestSize passed with it).
inline constexpr uint32_t kDeviceInfoRequestSize = 40;
// Header length of the requests for identifiers 15 and 20.
inline constexpr uint64_t kCommandRequestHeaderLength = 24;
