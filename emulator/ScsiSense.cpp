/*
 * Builds the sense bytes that go with CHECK CONDITION, in fixed or descriptor format.
 * AtaPassThroughStatus picks the sense key from the ATA STATUS register, then packs the registers
 * through the lower-level builders of the chosen format. The functions share no state and can be
 * called in any order.
 */
#include "emulator/ScsiSense.h"

#include <algorithm>
#include <cstring>

namespace ScsiSense {

std::vector<uint8_t> Fixed(uint8_t senseKey, uint8_t asc, uint8_t ascq) {
    const uint8_t zero[4] = {0, 0, 0, 0};
    std::vector<uint8_t> sense = FixedWithInformation(senseKey, asc, ascq, zero, zero);
    sense[0] = 0x70;  // no INFORMATION: VALID clear
    return sense;
}

std::vector<uint8_t> FixedWithInformation(uint8_t senseKey, uint8_t asc, uint8_t ascq,
                                          const uint8_t information[4],
                                          const uint8_t commandSpecific[4], bool deferred) {
    std::vector<uint8_t> sense(18, 0);
    // Bit 7 is VALID, so current sense starts with F0h and deferred sense with F1h.
    sense[0] = static_cast<uint8_t>(0x80 | (deferred ? 0x71 : 0x70));
    sense[2] = senseKey & 0x0F;
    std::memcpy(&sense[3], information, 4);
    // Ten bytes follow byte 7, which makes 8 + 10 = 18 in all.
    sense[7] = 0x0A;
    std::memcpy(&sense[8], commandSpecific, 4);
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

std::vector<uint8_t> Descriptor(uint8_t senseKey, uint8_t asc, uint8_t ascq,
                                const std::vector<uint8_t>& descriptors, bool deferred) {
    std::vector<uint8_t> sense(8 + descriptors.size(), 0);
    sense[0] = deferred ? 0x73 : 0x72;
    sense[1] = senseKey & 0x0F;
    sense[2] = asc;
    sense[3] = ascq;
    // The length counts what follows byte 7: one 14-byte ATA descriptor gives 14 here and 22 bytes
    // of sense. The field is one byte wide, so the descriptors must total at most 255 bytes.
    sense[7] = static_cast<uint8_t>(descriptors.size());
    std::copy(descriptors.begin(), descriptors.end(), sense.begin() + 8);
    return sense;
}

std::vector<uint8_t> AtaStatusReturnDescriptor(const AtaStatusOutput& r) {
    return {0x09,         0x0C,          static_cast<uint8_t>(r.extend ? 1 : 0),
            r.error,      r.countHigh,   r.count,
            r.lbaLowHigh, r.lbaLow,      r.lbaMidHigh,
            r.lbaMid,     r.lbaHighHigh, r.lbaHigh,
            r.device,     r.status};
}

std::vector<uint8_t> AtaPassThroughStatus(const AtaStatusOutput& registers, bool descriptorFormat,
                                          bool fixedValid) {
    // Either bit marks a failure: STATUS 51h gives ABORTED COMMAND, 50h gives RECOVERED ERROR.
    const bool failed = (registers.status & (kAtaStatusErr | kAtaStatusDf)) != 0;
    const uint8_t key = failed ? kAbortedCommand : kRecoveredError;
    // ATA PASS THROUGH INFORMATION AVAILABLE: the registers follow in either case.
    const uint8_t ascq = 0x1D;
    if (descriptorFormat) return Descriptor(key, 0x00, ascq, AtaStatusReturnDescriptor(registers));
    // Fixed format: INFORMATION = ERROR, STATUS, DEVICE, COUNT(7:0); the
    // command-specific bytes = EXTEND (bit 7), LBA high, mid and low (7:0).
    const uint8_t information[4] = {registers.error, registers.status, registers.device,
                                    registers.count};
    // The high-order bytes of a 48-bit command have no place here; the descriptor format carries
    // them.
    const uint8_t commandSpecific[4] = {static_cast<uint8_t>(registers.extend ? 0x80 : 0),
                                        registers.lbaHigh, registers.lbaMid, registers.lbaLow};
    std::vector<uint8_t> sense =
        FixedWithInformation(key, 0x00, ascq, information, commandSpecific);
    // Turns F0h into 70h; the registers stay in the INFORMATION bytes.
    if (!fixedValid) sense[0] &= 0x7F;
    return sense;
}

}  // namespace ScsiSense
