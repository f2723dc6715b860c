#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// The 112-byte identity block that GetDeviceInfo fills and the drive object
// keeps. The caller hands it in zero-filled.
struct DeviceIdentity {
    // Up to 40 characters, zero-terminated, trailing blanks removed.
    char modelText[41];
    // Up to 8 characters, zero-terminated (the SAT protocol keeps trailing
    // blanks, the SNT protocol removes them).
    char firmwareRevision[9];
    // Up to 20 characters, zero-terminated, trailing blanks removed.
    char serialNumber[21];
    // 14 uppercase hexadecimal digits (7 bytes), zero-terminated; empty when not read.
    char bridgeFwVersion[15];
    // Raw bytes from the NVMe identity source (zero on SAT), replaced by the
    // 8-digit RBuf text and its terminator when the drive's status is refreshed.
    uint8_t rbufVersion[9];
    uint8_t reserved;
    uint64_t capacityBlocks;
    uint32_t blockSize;
    // 0 SAT (SATA bridge), 1 SNT (NVMe bridge).
    uint32_t protocolKind;
};

static_assert(sizeof(DeviceIdentity) == 112, "the identity block is 112 bytes");
static_assert(offsetof(DeviceIdentity, firmwareRevision) == 41, "identity layout");
static_assert(offsetof(DeviceIdentity, serialNumber) == 50, "identity layout");
static_assert(offsetof(DeviceIdentity, bridgeFwVersion) == 71, "identity layout");
static_assert(offsetof(DeviceIdentity, rbufVersion) == 86, "identity layout");
static_assert(offsetof(DeviceIdentity, capacityBlocks) == 96, "identity layout");
static_assert(offsetof(DeviceIdentity, blockSize) == 104, "identity layout");
static_assert(offsetof(DeviceIdentity, protocolKind) == 108, "identity layout");

inline constexpr uint32_t kProtocolKindSat = 0;
inline constexpr uint32_t kProtocolKindSnt = 1;

// Puts text into one of the text fields, cut to fit, zero-terminated.
inline void SetIdentityText(char* field, size_t fieldSize, const std::string& text) {
    const size_t n = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The bridge's 7 version bytes as 14 uppercase hexadecimal digits.
inline void SetBridgeFwVersion(DeviceIdentity& identity, const uint8_t (&version)[7]) {
    for (size_t i = 0; i < sizeof(version); ++i)
        std::snprintf(identity.bridgeFwVersion + 2 * i, 3, "%02X", version[i]);
}
