#pragma once

#include <cstdint>
#include <string>

// Security state of a drive as its status block reports it.
enum DeviceSecurityState : uint8_t {
    kSecurityNotActivated = 0,   // TCG drive whose Locking SP is not activated
    kSecurityNotRegistered = 1,  // factory state, no master user
    kSecurityOff = 2,            // registered, protection off
    kSecurityUnlocked = 3,       // protection on, unlocked
    kSecurityLocked = 4,         // protection on, locked
    kSecurityNeedsUpdate = 6,    // firmware, RBuf or S-Area state needs an update
    kSecurityNoDevice = 7,       // no drive
};

#pragma pack(push, 1)
// The 279-byte status of one drive, as the drive object keeps it.
struct DeviceStatusBlock {
    uint8_t securityState;         // 0: DeviceSecurityState
    uint8_t sAreaStatus;           // 1: the drive's S-Area state byte
    char sAreaVersion[8];          // 2-9: "V......V" when valid
    uint8_t specVersion[4];        // 10-13: packed BCD, first byte least significant
    char userName[128];            // 14-141: zero-terminated master user name
    uint8_t rsaFlag;               // 142: 1 when a set 1.1 drive wants RSA-encrypted passwords
    uint8_t relinkFlag;            // 143: the drive re-attaches after an unlock
    uint8_t versionSupported;      // 144: 1 when the spec version is supported
    uint8_t fingerprintSensor;     // 145: TCG set only
    uint8_t fingerprintCount;      // 146: TCG set only
    char fingerprintNames[4][33];  // 147-278: zero-terminated, slots 0-3
};
#pragma pack(pop)

static_assert(sizeof(DeviceStatusBlock) == 279, "the status block is 279 bytes");

// The user name of a status block. The field may be full without a
// terminating zero, so it is read over at most its 128 bytes.
std::string StatusBlockUserName(const DeviceStatusBlock& status);

// Writes a name into the status block's user-name field: at most 127 bytes,
// a terminating zero, zero bytes behind it.
void SetStatusBlockUserName(DeviceStatusBlock& status, const std::string& name);
