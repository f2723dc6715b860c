// The drive object's factory, private-page, maintenance-read and
// fingerprint operations.

#include <cstdio>
#include <cstring>

#include "device/drive/CRDSKev.h"
#include "support/logging/LogMacros.h"

namespace {

// Carries small drive requests either straight to the protocol object or through the security set.
// The protocol reads check their arguments, send one command for the drive's handle and give a
// result back only on success. The fingerprint operations work on the security set instead, where
// a management session has to be started before names are changed and ended afterwards. They share
// the cached status block, which supplies the slot names and takes the refreshed ones under its
// lock.
constexpr char kModule[] = "RDSK_DEV";
constexpr uint32_t kBridgeVersionLength = 7;
// Two hex digits for each of the 7 version bytes plus the terminator: 2 * 7 + 1 = 15.
constexpr uint32_t kBridgeVersionText = 15;
constexpr uint32_t kRandomBlock = 512;
constexpr int kFingerprintSlots = 4;

}  // namespace

bool CRDSKev::RDSK_ChangeToFactoryMode() {
    return m_securitySet && m_securitySet->RDSK_ChangeToFactoryMode();
}

bool CRDSKev::RDSK_FactoryReset(const std::string& serial, const std::string& key) {
    if (!m_securitySet) return false;
    const std::string serialCopy = serial;
    const std::string keyCopy = key;
    return m_securitySet->RDSK_FactoryReset(serialCopy, keyCopy, m_modelHolder.get());
}

bool CRDSKev::RDSK_PrivateReadCommand(ProtocolRequest* request, uint32_t size) {
    // The size must match the request structure exactly, so a caller built around another layout
    // is turned away before the command is sent.
    if (request == nullptr || size != sizeof(ProtocolRequest) || !m_protocol) return false;
    if (m_protocol->ExecuteCommandById(m_record.phynum, kCmdPrivateRead, request, size, 0) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Command failed");
        return false;
    }
    return true;
}

bool CRDSKev::RDSK_PrivateWriteCommand(ProtocolRequest* request, uint32_t size) {
    if (request == nullptr || size != sizeof(ProtocolRequest) || !m_protocol) return false;
    if (m_protocol->ExecuteCommandById(m_record.phynum, kCmdPrivateWrite, request, size, 0) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Command failed");
        return false;
    }
    return true;
}

bool CRDSKev::RDSK_GetBBFWVersion(char* version, uint32_t size) {
    if (version == nullptr || size < kBridgeVersionText || !m_protocol) return false;
    uint8_t bytes[kBridgeVersionLength] = {};
    if (m_protocol->ExecuteCommandById(m_record.phynum, kCmdReadBBVersion, bytes, sizeof bytes,
                                       0) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Command failed");
        return false;
    }
    // Each call writes two digits and a NUL, and the next call overwrites that NUL. Bytes 01 A2
    // become "01A2", and the last NUL lands at index 14, the 15th byte.
    for (uint32_t i = 0; i < kBridgeVersionLength; ++i)
        std::snprintf(version + 2 * i, 3, "%02X", bytes[i]);
    return true;
}

bool CRDSKev::RDSK_GetCurrRandomNo(uint64_t* value) {
    if (value == nullptr || !m_protocol) return false;
    uint8_t block[kRandomBlock] = {};
    if (m_protocol->ExecuteCommandById(m_record.phynum, kCmdReadRandomNumber, block, sizeof block,
                                       0) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    uint64_t number = 0;
    // The number is the first 8 bytes of the block, low byte first; the rest is ignored. The
    // caller's value is written only after the command succeeded.
    for (int i = 7; i >= 0; --i) number = number << 8 | block[i];
    *value = number;
    return true;
}

bool CRDSKev::DeleteAllFingerPrints() {
    if (!m_securitySet) return false;
    // The named slots are noted from one snapshot before anything is deleted, so both loops below
    // work on the same set of slots.
    const DeviceStatusBlock status = GetStatusSnapshot();
    bool named[kFingerprintSlots];
    for (int slot = 0; slot < kFingerprintSlots; ++slot)
        named[slot] = status.fingerprintNames[slot][0] != '\0';

    for (int slot = 0; slot < kFingerprintSlots; ++slot)
        if (named[slot] && !m_securitySet->RDSK_DeleteFingerPrint(static_cast<uint32_t>(slot)))
            return false;
    // A failed delete returns before this point, so no session is left open. Once the session has
    // started, the code runs on to the end call even when clearing a name fails.
    if (!m_securitySet->RDSK_StartFingerPrintManagement()) return false;
    bool ok = true;
    for (int slot = 0; slot < kFingerprintSlots && ok; ++slot)
        if (named[slot]) ok = m_securitySet->RDSK_SetFingerPrintInfo(static_cast<uint32_t>(slot), "");
    m_securitySet->RDSK_EndFingerPrintManagement();
    return ok;
}

bool CRDSKev::SetFingerPrintName(uint8_t slot, const std::string& name) {
    if (!m_securitySet || !m_securitySet->RDSK_StartFingerPrintManagement()) return false;
    bool ok = m_securitySet->RDSK_SetFingerPrintInfo(slot, name.c_str());
    if (ok) {
        // The names are read back into a separate block, and only the count and the names are
        // copied from it, so the other cached status fields keep their values.
        DeviceStatusBlock fresh{};
        ok = m_securitySet->RDSK_UpdateFingerPrintInfo(&fresh);
        if (ok) {
            std::lock_guard<std::mutex> guard(m_statusLock);
            m_status.fingerprintCount = fresh.fingerprintCount;
            std::memcpy(m_status.fingerprintNames, fresh.fingerprintNames,
                        sizeof m_status.fingerprintNames);
        }
    }
    m_securitySet->RDSK_EndFingerPrintManagement();
    return ok;
}
