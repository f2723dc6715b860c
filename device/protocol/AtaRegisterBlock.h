#pragma once

#include <cstdint>

// The seven ATA registers of a command, in this order.
struct AtaRegisterBlock {
    uint8_t features;
    uint8_t count;
    uint8_t lbaLow;
    uint8_t lbaMid;
    uint8_t lbaHigh;
    uint8_t device;
    uint8_t command;
};

// The previous (high-order) registers of a 48-bit command. Its presence sets
// EXTEND; the high-order LBA high byte is never sent.
struct AtaExtRegisterBlock {
    uint8_t features;
    uint8_t count;
    uint8_t lbaLow;
    uint8_t lbaMid;
};

// ATA protocol and transfer flags of an ATA PASS-THROUGH(16) command.
using AtaPassKind = uint8_t;
constexpr AtaPassKind kAtaPassNonData = 0;
constexpr AtaPassKind kAtaPassPioIn = 1;   // UDMA data-in with the DMA flag
constexpr AtaPassKind kAtaPassPioOut = 2;  // UDMA data-out with the DMA flag
constexpr AtaPassKind kAtaPassDma = 3;     // DMA, data to the drive
// 4 and above: non-data, no transfer.
