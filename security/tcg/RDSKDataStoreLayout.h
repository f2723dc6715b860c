#pragma once

#include <cstddef>
#include <cstdint>

// The TCG security set's own record: the first 144 bytes of the Locking SP's
// DataStore table. The rest of the table is not used.
#pragma pack(push, 1)
struct RDSKDataStoreLayout {
    uint8_t layoutMarker[2];  // 0: 16-bit little-endian, 1 once the first set-up wrote it
    uint8_t securityMode;     // 2: DeviceSecurityMode
    uint8_t sAreaStatus;      // 3: 0 while an S-Area write runs, 1 once it completed
    uint8_t sAreaVersion[8];  // 4
    uint8_t tcgVersion[4];    // 12: 32-bit little-endian, 0x00010200
    uint8_t userName[128];    // 16: the name's bytes and zeros; no terminator when full

    static constexpr uint32_t kLayoutMarkerOffset = 0;
    static constexpr uint32_t kSecurityModeOffset = 2;
    static constexpr uint32_t kSAreaStatusOffset = 3;
    static constexpr uint32_t kSAreaVersionOffset = 4;
    static constexpr uint32_t kTcgVersionOffset = 12;
    static constexpr uint32_t kUserNameOffset = 16;
    static constexpr uint16_t kLayoutMarker = 1;
    static constexpr uint32_t kTcgVersion = 0x00010200;
};
#pragma pack(pop)

static_assert(sizeof(RDSKDataStoreLayout) == 144, "the DataStore record is 144 bytes");
static_assert(offsetof(RDSKDataStoreLayout, userName) == RDSKDataStoreLayout::kUserNameOffset,
              "the user name starts at byte 16");

// The security mode byte of the record.
enum DeviceSecurityMode : uint8_t {
    kModeNeverWritten = 0,  // a DataStore the set has not set up
    kModeNoUser = 1,        // set up, no user registered (factory state)
    kModeUserNoPassword = 2,  // user registered, password protection off
    kModeProtected = 3,     // password protection on
    kModeHighestValid = 6,  // 4 to 6 are read as valid but written by nothing
};
