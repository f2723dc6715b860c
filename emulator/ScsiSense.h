#pragma once

#include <cstdint>
#include <vector>

// Sense data as a drive returns it with CHECK CONDITION, in the two formats
// a host must read: fixed (70h) and descriptor (72h).
namespace ScsiSense {

constexpr uint8_t kNoSense = 0x0;
constexpr uint8_t kRecoveredError = 0x1;
constexpr uint8_t kNotReady = 0x2;
constexpr uint8_t kMediumError = 0x3;
constexpr uint8_t kHardwareError = 0x4;
constexpr uint8_t kIllegalRequest = 0x5;
constexpr uint8_t kUnitAttention = 0x6;
constexpr uint8_t kDataProtect = 0x7;
constexpr uint8_t kAbortedCommand = 0xB;

// Fixed format, 18 bytes:
//   0 70h (F0h with VALID), 2 sense key, 3-6 INFORMATION, 7 additional length 0Ah,
//   8-11 command-specific information, 12 ASC, 13 ASCQ.
std::vector<uint8_t> Fixed(uint8_t senseKey, uint8_t asc, uint8_t ascq);
std::vector<uint8_t> FixedWithInformation(uint8_t senseKey, uint8_t asc, uint8_t ascq,
                                          const uint8_t information[4],
                                          const uint8_t commandSpecific[4], bool deferred = false);

// Descriptor format: 0 72h (73h deferred), 1 sense key, 2 ASC, 3 ASCQ, 4-6 zero,
// 7 additional length, then the descriptors.
std::vector<uint8_t> Descriptor(uint8_t senseKey, uint8_t asc, uint8_t ascq,
                                const std::vector<uint8_t>& descriptors = {},
                                bool deferred = false);

// The ATA registers a drive hands back after an ATA command.
struct AtaStatusOutput {
    uint8_t error = 0;
    uint8_t count = 0;
    uint8_t lbaLow = 0;
    uint8_t lbaMid = 0;
    uint8_t lbaHigh = 0;
    uint8_t device = 0;
    uint8_t status = 0x50;  // DRDY | DSC
    // High-order bytes of a 48-bit command (EXTEND).
    bool extend = false;
    uint8_t countHigh = 0;
    uint8_t lbaLowHigh = 0;
    uint8_t lbaMidHigh = 0;
    uint8_t lbaHighHigh = 0;
};

constexpr uint8_t kAtaStatusErr = 0x01;
constexpr uint8_t kAtaStatusDf = 0x20;
constexpr uint8_t kAtaErrorAbort = 0x04;

// ATA Status Return descriptor, 14 bytes:
//   0 09h, 1 0Ch, 2 EXTEND (bit 0), 3 ERROR, 4 COUNT(15:8), 5 COUNT(7:0),
//   6 LBA low(15:8), 7 LBA low(7:0), 8 LBA mid(15:8), 9 LBA mid(7:0),
//   10 LBA high(15:8), 11 LBA high(7:0), 12 DEVICE, 13 STATUS.
std::vector<uint8_t> AtaStatusReturnDescriptor(const AtaStatusOutput& registers);

// The whole sense of an ATA PASS-THROUGH with CK_COND set: ATA PASS THROUGH
// INFORMATION AVAILABLE (00h/1Dh) with RECOVERED ERROR when the command went
// well, ABORTED COMMAND when STATUS shows ERR or DF; descriptor format with
// the status return descriptor, or fixed format with the registers in
// INFORMATION (ERROR, STATUS, DEVICE, COUNT) and VALID set unless told not to.
std::vector<uint8_t> AtaPassThroughStatus(const AtaStatusOutput& registers, bool descriptorFormat,
                                          bool fixedValid = true);

}  // namespace ScsiSense
