#pragma once

#include <cstdint>

// How the SATA bridge carries the vendor security block exchanges
// (identifiers 0 to 14). For a SMART log command the first byte is the SMART
// features (D5h read log, D6h write log) and the second the log address; for
// a vendor ATA command the first byte is the ATA command (F7h) and the second
// its features. Direction 1 reads from the drive, 2 writes to it, 0 marks an
// identifier the bridge does not carry.
struct SatVendorCommand {
    uint8_t first;
    uint8_t second;
    uint8_t direction;
};

inline constexpr uint8_t kSatSmartReadLog = 0xD5;
inline constexpr uint8_t kSatSmartWriteLog = 0xD6;
inline constexpr uint8_t kSatVendorAtaF7 = 0xF7;

inline constexpr SatVendorCommand SatVendorCommandTable[15] = {
    {kSatSmartReadLog, 0xC0, 1},   // 0 master user-name block
    {kSatSmartReadLog, 0xC8, 1},   // 1 status block
    {kSatSmartReadLog, 0xD4, 1},   // 2 current random number
    {kSatSmartWriteLog, 0xC0, 2},  // 3 user password, factory user name
    {kSatSmartWriteLog, 0xC1, 2},  // 4 security request blocks
    {kSatVendorAtaF7, 0x03, 2},    // 5 S-Area information start, end, complete
    {kSatSmartWriteLog, 0xC6, 2},  // 6 unlock block
    {kSatSmartWriteLog, 0xC7, 2},  // 7 factory mode, factory reset
    {0x00, 0x00, 0},               // 8 not carried
    {kSatSmartWriteLog, 0xCA, 2},  // 9 bridge relink
    {kSatVendorAtaF7, 0x04, 2},    // 10 S-Area information write
    {kSatSmartWriteLog, 0xD6, 2},  // 11 password validation block
    {kSatSmartReadLog, 0xD7, 1},   // 12 password salt or public key
    {kSatVendorAtaF7, 0x05, 1},    // 13 S-Area information verify
    {kSatSmartReadLog, 0xDA, 1},   // 14 S-Area write-key input
};
