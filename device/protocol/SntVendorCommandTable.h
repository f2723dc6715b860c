#pragma once

#include <cstdint>

// How the NVMe bridge carries the vendor security block exchanges
// (identifiers 0 to 14): SECURITY PROTOCOL IN (A2h) or OUT (B5h) with the
// vendor security protocol FDh and this security-protocol-specific value.
// Opcode 0 marks an identifier that does not travel this way (8 is not
// carried; 9 is the bridge's relink CDB).
struct SntVendorCommand {
    uint8_t opcode;
    uint16_t spSpecific;
};

inline constexpr uint8_t kSntSecurityProtocolIn = 0xA2;
inline constexpr uint8_t kSntSecurityProtocolOut = 0xB5;
inline constexpr uint8_t kSntVendorSecurityProtocol = 0xFD;
inline constexpr uint8_t kSntPrivateLogProtocol = 0xFC;

inline constexpr SntVendorCommand SntVendorCommandTable[15] = {
    {kSntSecurityProtocolIn, 0x0001},   // 0 master user-name block
    {kSntSecurityProtocolIn, 0x000A},   // 1 status block
    {kSntSecurityProtocolIn, 0x0009},   // 2 current random number
    {kSntSecurityProtocolOut, 0x0000},  // 3 user password, factory user name
    {kSntSecurityProtocolOut, 0x0002},  // 4 security request blocks
    {kSntSecurityProtocolOut, 0x0003},  // 5 S-Area information start, end, complete
    {kSntSecurityProtocolOut, 0x0006},  // 6 unlock block
    {kSntSecurityProtocolOut, 0x0008},  // 7 factory mode, factory reset
    {0x00, 0x0000},                     // 8 not carried
    {0x00, 0x0000},                     // 9 relink CDB E8h, not a security command
    {kSntSecurityProtocolOut, 0x0004},  // 10 S-Area information write
    {kSntSecurityProtocolOut, 0x0007},  // 11 password validation block
    {kSntSecurityProtocolIn, 0x0020},   // 12 password salt or public key
    {kSntSecurityProtocolIn, 0x0005},   // 13 S-Area information verify
    {kSntSecurityProtocolIn, 0x000B},   // 14 S-Area write-key input
};

// The vendor information block: SECURITY PROTOCOL IN, FDh, 000Ah, 512 bytes.
inline constexpr uint16_t kSntVendorInfoSpSpecific = 0x000A;

// Private log pages 0 to 6 (protocol FCh).
inline constexpr uint16_t kSntPrivateLogSpSpecific[7] = {0x0051, 0x0052, 0x0053, 0x0054,
                                                         0x0055, 0x0055, 0x0056};
