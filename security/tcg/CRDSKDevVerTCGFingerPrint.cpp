// The TCG set: the fingerprint sensor, spoken to through security protocol F0h.

#include <algorithm>
#include <cstring>

#include "device/protocol/IRDSKProtocolInterface.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "security/tcg/TCGUidTable.h"
#include "security/tcg/TcgLe32.h"
#include "support/clock/Sleeper.h"
#include "support/logging/LogMacros.h"

namespace {

// Drives a fingerprint sensor through the drive's security protocol and keeps the fingerprint
// names in the User authorities of the Locking SP. Sensor requests go out through SensorCommand
// and are then polled: scan, delete and cancel are judged by a status word, the others by a result
// block that repeats the sub-command number. A scan returns as soon as it is accepted and leaves
// the polling to the caller, while delete and cancel wait here. Names and enabled flags travel
// through m_tcgDevice instead, in a session the caller can open and close around them.
const char kModule[] = "RDSKLIBvTCG";

constexpr uint8_t kSensorProtocol = 0xF0;
// The number is sent as the protocol-specific value and is also what the sensor echoes in its
// result block. ParseResult tests 7 to 10 as one range, so a new number placed there would inherit
// that range's success rule.
constexpr uint16_t kSubScan = 1, kSubDelete = 2, kSubStatus = 3, kSubCosVersion = 4, kSubCancel = 5,
                   kSubResult = 6, kSubCalibration = 7, kSubTouch = 8, kSubSetCcmKey = 9,
                   kSubVerifyCcmKey = 10;
constexpr uint32_t kSensorWaitSeconds = 30;

}  // namespace

// One transfer in either direction: send true passes the buffer to the sensor, false fills it. A
// missing protocol object gives false, the same as a transfer that returns non-zero, so callers
// cannot tell the two apart.
bool CRDSKDevVerTCG::SensorCommand(bool send, uint16_t subCommand, void* buffer, uint32_t length) {
    OnDriveCommand(subCommand);
    return m_tcgProtocol != nullptr &&
           m_tcgProtocol->SecurityCommand(m_tcgHandle, send, kSensorProtocol, subCommand, buffer,
                                          length) == 0;
}

bool CRDSKDevVerTCG::ReadStatusWord(uint64_t& word) {
    uint8_t bytes[8] = {};
    if (!SensorCommand(false, kSubStatus, bytes, sizeof(bytes))) return false;
    word = 0;
    // The word arrives lowest byte first, so the loop starts at the highest byte and shifts down
    // to the lowest: 42 00 00 00 00 00 00 00 becomes 0x42.
    for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
    return true;
}

// Sub-commands that carry 8 zero bytes and are answered by a result block.
bool CRDSKDevVerTCG::SendSensorCommand(uint16_t subCommand) {
    uint8_t block[8] = {};
    return SensorCommand(true, subCommand, block, sizeof(block));
}

// The session is opened without an authority or password. On success it stays open, so the caller
// must pair this with RDSK_EndFingerPrintManagement.
bool CRDSKDevVerTCG::RDSK_StartFingerPrintManagement() {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (m_tcgDevice->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kNoAuthority, nullptr) !=
        TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "failed to start session");
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::RDSK_EndFingerPrintManagement() {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (m_tcgDevice->EndSession() != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::RDSK_SetFingerPrintInfo(uint32_t slot, const char* name) {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    // Only the low byte of the slot goes to the drive as the user number. A null name is stored as
    // an empty one, which clears the name.
    const uint8_t number = static_cast<uint8_t>(slot & 0xFF);
    if (m_tcgDevice->SetUserCommonName(name != nullptr ? name : "", number) !=
        TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(
            kModule, LOG_ERROR,
            "failed to set finger print name at " << slot << " " << (name != nullptr ? name : ""));
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::RDSK_StartScanFingerPrint(uint32_t slot) {
    // Forgets the last status of an earlier scan, so that RDSK_GetFingerPrintStatus does not take
    // this scan's first word for a repeat of it.
    m_lastFingerPrintStatus = kInitialFingerPrintStatus;
    uint8_t block[8] = {};
    PutLe32(block, slot);
    return SensorCommand(true, kSubScan, block, sizeof(block));
}

// Reports changes rather than the current state: a word equal to the previous one yields 0 and
// still returns true. Reads of 0x10, 0x10, 0x42 give the caller 0x10, 0, 0x42. The comparison uses
// the full 64 bits, but the caller gets the low 32.
bool CRDSKDevVerTCG::RDSK_GetFingerPrintStatus(uint32_t* status) {
    if (status == nullptr) return false;
    uint64_t word = 0;
    if (!ReadStatusWord(word)) return false;
    if (word == m_lastFingerPrintStatus) {
        *status = 0;
        return true;
    }
    RDSK_DEVLOG(kModule, LOG_DEBUG, "FP Status: 0x" << std::hex << word);
    m_lastFingerPrintStatus = word;
    *status = static_cast<uint32_t>(word & 0xFFFFFFFFu);
    return true;
}

bool CRDSKDevVerTCG::RDSK_DeleteFingerPrint(uint32_t slot) {
    uint8_t block[8] = {};
    PutLe32(block, slot);
    if (!SensorCommand(true, kSubDelete, block, sizeof(block))) return false;
    return _WaitCommandSuccess();
}

bool CRDSKDevVerTCG::RDSK_CancelFingerPrintProc() {
    uint8_t block[512] = {};
    if (!SensorCommand(true, kSubCancel, block, sizeof(block))) return false;
    return _WaitCommandSuccess();
}

// Polls the status word until it is 0x40 or 0x42. Any other word just means another read, so a
// refusal by the sensor shows up as a time-out, while a failed transfer ends the wait at once. It
// reads past m_lastFingerPrintStatus without updating it.
bool CRDSKDevVerTCG::_WaitCommandSuccess() {
    // The limit is a count of reads, so m_pollIntervalMs must not be 0 and the time spent in
    // transfers is not counted. An interval of 200 ms gives 30000 / 200 = 150 reads with 149
    // sleeps between them.
    const uint32_t reads = (kSensorWaitSeconds * 1000u) / m_pollIntervalMs;
    for (uint32_t read = 1;; ++read) {
        uint64_t word = 0;
        if (!ReadStatusWord(word)) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send command");
            return false;
        }
        if (word == 0x40 || word == 0x42) return true;
        if (read >= reads) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "30 seconds time out");
            return false;
        }
        SleepMs(m_pollIntervalMs);
    }
}

bool CRDSKDevVerTCG::RDSK_FPSensorCalibration() {
    if (!SendSensorCommand(kSubCalibration)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send Calibration cmd");
        return false;
    }
    return _FPGetResult(kSubCalibration, nullptr, kSensorWaitSeconds);
}

bool CRDSKDevVerTCG::RDSK_FPGetCOSVersion(char* version) {
    if (!SendSensorCommand(kSubCosVersion)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send COS Ver cmd");
        return false;
    }
    return _FPGetResult(kSubCosVersion, version, kSensorWaitSeconds);
}

bool CRDSKDevVerTCG::RDSK_FPSetCCMKey() {
    if (!SendSensorCommand(kSubSetCcmKey)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send set CCM key cmd");
        return false;
    }
    return _FPGetResult(kSubSetCcmKey, nullptr, kSensorWaitSeconds);
}

bool CRDSKDevVerTCG::RDSK_FPVerifyCCMKey() {
    if (!SendSensorCommand(kSubVerifyCcmKey)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send verify CCM key cmd");
        return false;
    }
    return _FPGetResult(kSubVerifyCcmKey, nullptr, kSensorWaitSeconds);
}

// A touch that does not come in time is cancelled, so the sensor is not left waiting for a finger.
// The method returns false even when the cancel succeeds, and the cancel may itself wait up to the
// sensor limit.
bool CRDSKDevVerTCG::RDSK_FPGetTouch(uint32_t timeLimitSeconds) {
    if (!SendSensorCommand(kSubTouch)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to send get Finger Touch cmd");
        return false;
    }
    if (_FPGetResult(kSubTouch, nullptr, timeLimitSeconds)) return true;
    RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to get result");
    if (!RDSK_CancelFingerPrintProc()) RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to cancel FP");
    return false;
}

bool CRDSKDevVerTCG::_FPGetResult(uint16_t subCommand, char* out, uint32_t seconds) {
    // At least one read, whatever the time limit.
    uint32_t reads = (seconds * 1000u) / m_pollIntervalMs;
    if (reads == 0) reads = 1;
    for (uint32_t read = 1;; ++read) {
        // Bytes 0-1 repeat the sub-command, 2-3 give the data length and 4-13 hold the data, with
        // the low byte first in both numbers.
        uint8_t block[14] = {};
        if (!SensorCommand(false, kSubResult, block, sizeof(block))) return false;
        const uint16_t answered = static_cast<uint16_t>(block[0] | (block[1] << 8));
        // A different number means the answer to this command is not there yet, so the block is
        // dropped and read again after a pause.
        if (answered == subCommand) return ParseResult(block, subCommand, out);
        if (read >= reads) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "30 seconds time out, Need to be reconnected");
            return false;
        }
        SleepMs(m_pollIntervalMs);
    }
}

bool CRDSKDevVerTCG::ParseResult(const uint8_t* block, uint16_t subCommand, char* out) {
    const uint8_t* data = block + 4;
    if (subCommand >= kSubCalibration && subCommand <= kSubVerifyCcmKey) {
        // For these four commands the transfer succeeding says nothing about the operation: data
        // byte 0 must be 1. Otherwise the first four data bytes are logged as a signed number, low
        // byte first, so FE FF FF FF reads as -2.
        if (data[0] == 1) return true;
        const int32_t error =
            static_cast<int32_t>(uint32_t(data[0]) | uint32_t(data[1]) << 8 |
                                 uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
        RDSK_DEVLOG(kModule, LOG_ERROR,
                    "Command is success, but failed to operate with error" << error);
        return false;
    }
    if (subCommand == kSubCosVersion) {
        if (out != nullptr) {
            size_t length = static_cast<size_t>(block[2] | (block[3] << 8));
            // The block has room for 10 data bytes after its 4-byte head, so a claimed length of
            // 12 is cut to 10. No terminator is added: the caller's buffer needs 10 bytes and
            // should be zeroed beforehand if it is read as text.
            if (length > 10) length = 10;
            std::memcpy(out, data, length);
        }
        return true;
    }
    return false;
}

// Reads four User authorities and repairs names that disagree with the enabled flag. Names keep
// their slot position: with slots 0 and 2 enabled the count is 2 and the names sit at 0 and 2.
// Entries of disabled slots are left as they were, and a failed read stops with the count reached
// so far.
bool CRDSKDevVerTCG::RDSK_UpdateFingerPrintInfo(DeviceStatusBlock* status) {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (status == nullptr) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Wrong parameter");
        return false;
    }
    status->fingerprintCount = 0;
    for (uint8_t slot = 0; slot < 4; ++slot) {
        uint8_t enabled = 0;
        if (m_tcgDevice->GetUserEnabled(enabled, slot) != TCGDevBase::kStatusSuccess) {
            RDSK_DEVLOG(kModule, LOG_ERROR,
                        "Failed to get user enabled for user " << unsigned(slot));
            return false;
        }
        char name[33] = {};
        if (m_tcgDevice->GetUserCommonName(reinterpret_cast<uint8_t*>(name), slot) !=
            TCGDevBase::kStatusSuccess) {
            RDSK_DEVLOG(kModule, LOG_ERROR,
                        "Failed to get common name for user " << unsigned(slot));
            return false;
        }
        // Must run before the copy below, since it may write a default name into this buffer.
        SyncFingerPrintState(slot, enabled != 0, name);
        if (enabled != 0) {
            std::memset(status->fingerprintNames[slot], 0, sizeof(status->fingerprintNames[slot]));
            std::memcpy(status->fingerprintNames[slot], name, strnlen(name, 32));
            ++status->fingerprintCount;
        }
    }
    return true;
}

// An enabled slot without a name gets a default, slot 0 becoming "Fingerprint 1", and a disabled
// slot loses its leftover name on the drive. The buffer must hold 33 bytes. A failed write is only
// logged, so the caller's listing still goes on.
void CRDSKDevVerTCG::SyncFingerPrintState(uint8_t slot, bool enabled, char* name) {
    uint32_t result = TCGDevBase::kStatusSuccess;
    if (enabled && name[0] == '\0') {
        std::snprintf(name, 33, "Fingerprint %d", slot + 1);
        result = m_tcgDevice->SetUserCommonName(name, slot);
    } else if (!enabled && name[0] != '\0') {
        result = m_tcgDevice->SetUserCommonName("", slot);
    }
    if (result != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to set common name for user " << unsigned(slot));
}
