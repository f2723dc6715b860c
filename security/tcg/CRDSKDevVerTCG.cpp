// The TCG set: construction, the steps the operations share, the status read
// and the factory operations. The other operations are in the files beside it.

#include "security/tcg/CRDSKDevVerTCG.h"

#include <cstring>

#include "device/model/RDSKModelHolder.h"
#include "device/protocol/IRDSKProtocolInterface.h"
#include "security/tcg/TCGDevGeneral.h"
#include "security/tcg/TCGDevOpal.h"
#include "security/tcg/TCGUidTable.h"
#include "security/tcg/TcgSecretText.h"
#include "support/logging/LogMacros.h"

namespace {

const char kModule[] = "RDSKLIBvTCG";

}  // namespace

CRDSKDevVerTCG::CRDSKDevVerTCG(IRDSKProtocolInterface* protocol, uint64_t deviceHandle)
    : CRDSKDevBase(protocol, deviceHandle), m_tcgProtocol(protocol), m_tcgHandle(deviceHandle) {
    ChooseDevice(nullptr);
}

CRDSKDevVerTCG::CRDSKDevVerTCG(IRDSKProtocolInterface* protocol, uint64_t deviceHandle,
                               const DeviceIdentity& identity)
    : CRDSKDevBase(protocol, deviceHandle), m_tcgProtocol(protocol), m_tcgHandle(deviceHandle) {
    ChooseDevice(&identity);
}

// A general device always runs the discovery first, and its flags decide what follows. It is
// replaced if the drive reports Opal 2, and otherwise stays, also after a failed discovery, so
// m_tcgDevice is never left null.
void CRDSKDevVerTCG::ChooseDevice(const DeviceIdentity* identity) {
    m_tcgDevice =
        std::make_unique<TCGDevGeneral>(m_tcgProtocol, m_tcgHandle, TCGDevBase::kStatusFail);
    // The result of the discovery is read from the device's flags.
    m_tcgDevice->TCG_Discovery0();
    m_sAreaTransportMode = 0;
    const bool discovered = m_tcgDevice->IsIdentified();
    if (discovered && m_tcgDevice->IsOpal2()) {
        // The new device is complete before the assignment destroys the general one, so it can
        // still read from it while being built.
        if (identity != nullptr) {
            // The Opal device starts from what the general one just read.
            m_tcgDevice =
                std::make_unique<TCGDevOpal>(m_tcgProtocol, m_tcgHandle, *m_tcgDevice, *identity);
        } else {
            // Nothing is carried over in this case, so the general device is gone before the Opal
            // device is made.
            m_tcgDevice.reset();
            m_tcgDevice = std::make_unique<TCGDevOpal>(m_tcgProtocol, m_tcgHandle);
        }
    } else if (discovered && identity != nullptr) {
        m_tcgDevice->TakeIdentity(*identity);
    }
    // Without an identity, and after a failed discovery, the first status
    // read identifies and discovers the drive itself.
    m_levelZeroFromConstruction = identity != nullptr && discovered;
    // Taken last, so that it covers whatever construction itself exchanged. If the count is 3 here
    // and still 3 at the first status read, the discovery is reused; at 4 it is repeated.
    m_constructionExchanges = m_tcgDevice->GetExchangeCount();
}

CRDSKDevVerTCG::~CRDSKDevVerTCG() {
    m_tcgDevice.reset();
    // Overwritten before the vector releases its memory, so the contents do not linger there.
    SecureWipe(m_sAreaInfoBuffer);
}

// ---------------------------------------------------------------- shared steps

namespace {
// The TCG method status of an authority that failed too many authentications.
constexpr uint32_t kAuthorityLockedOut = 0x12;
}  // namespace

// The status is kept on success as well as on failure, so a later successful start clears an
// earlier lockout.
uint32_t CRDSKDevVerTCG::StartPasswordSession(uint32_t sp, uint32_t authority,
                                              const char* password) {
    const uint32_t status = m_tcgDevice->StartSession(sp, authority, password);
    m_lastPasswordSessionStatus = status;
    if (status == kAuthorityLockedOut)
        RDSK_DEVLOG(kModule, LOG_ERROR, "The drive has locked the authority out");
    return status;
}

bool CRDSKDevVerTCG::IsPasswordLockedOut() const {
    // Speaks only of sessions opened through StartPasswordSession. Those opened straight on the
    // device, such as the status read's, leave the answer as it was.
    return m_lastPasswordSessionStatus == kAuthorityLockedOut;
}

bool CRDSKDevVerTCG::StartTCGSessionAndTransaction(uint32_t sp, uint32_t authority,
                                                   const char* password) {
    if (StartPasswordSession(sp, authority, password) != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to start session");
        return false;
    }
    if (m_tcgDevice->StartTransaction() != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to start transaction");
        // The session is closed here, so a caller has something to end only after true, and then
        // does it with FinishTransaction.
        m_tcgDevice->EndSession();
        return false;
    }
    return true;
}

// Must follow a successful StartTCGSessionAndTransaction. The result is false after an abort even
// when the drive carried the abort out, so a caller can return it directly as the outcome of the
// whole operation.
bool CRDSKDevVerTCG::FinishTransaction(bool ok) {
    // 0 commits and 1 aborts. The session is ended next in either case.
    const uint32_t ended = m_tcgDevice->EndTransaction(ok ? 0 : 1);
    m_tcgDevice->EndSession();
    if (ok && ended != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to commit transaction: " << ended);
        return false;
    }
    return ok;
}

// On success the MSID is left in the caller's object, and the caller has to clear it.
bool CRDSKDevVerTCG::ReadMsid(SecretText& msid, const char* failureLog, const char* operation) {
    if (m_tcgDevice->GetDefaultPW(msid.text) == TCGDevBase::kStatusSuccess) return true;
    RDSK_LOG_AS(GetDeviceLayerLogger(), operation, kModule, LOG_ERROR, failureLog);
    return false;
}

// What the caller must close depends on kind: FinishTransaction after kWithTransaction, a plain
// EndSession after kSessionOnly. After false neither is due.
bool CRDSKDevVerTCG::StartAdmin1WithMsid(MsidSession kind, const char* readFailureLog,
                                         const char* operation) {
    SecretText msid;
    if (!ReadMsid(msid, readFailureLog, operation)) return false;
    if (kind == MsidSession::kWithTransaction) {
        const bool started = StartTCGSessionAndTransaction(TCGUidTable::kLockingSP,
                                                           TCGUidTable::kAdmin1, msid.c_str());
        // The result is held in a local so that the MSID can be wiped before anything else
        // happens.
        msid.Clear();
        return started;
    }
    // Goes straight to the device, so the status behind IsPasswordLockedOut does not change on
    // this path.
    const uint32_t started =
        m_tcgDevice->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, msid.c_str());
    msid.Clear();
    if (started != TCGDevBase::kStatusSuccess) {
        RDSK_LOG_AS(GetDeviceLayerLogger(), operation, kModule, LOG_ERROR,
                    "Failed to start session");
        return false;
    }
    return true;
}

// Needs an open session with the right to change the locks. A failure of the second step does not
// take back the first; undoing it is left to the caller's transaction.
bool CRDSKDevVerTCG::ChangeLockStatusChange() {
    if (m_tcgDevice->ChangeLockEnabledStatus(1, 1) != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to change LockEnable status");
        return false;
    }
    if (m_tcgDevice->ChangeLockedStatus(0, 0) != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to change Lock status");
        return false;
    }
    return true;
}

// Three access rules are changed one after the other, stopping at the first refusal. Changes
// already made are not reversed here.
bool CRDSKDevVerTCG::SetAccessPermissionForUser() {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (m_tcgDevice->GiveAccessPermissionForUsers(TCGUidTable::kACEMBRControlSetDoneToDOR) !=
        TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Modification of access of DoneToDOR failed");
        return false;
    }
    // The write lock and the read lock have separate access rules, so each needs its own grant.
    if (m_tcgDevice->GiveAccessPermissionForUsers(TCGUidTable::kACELockingGlobalRangeSetWrLocked) !=
        TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Modification of access of Global ACE WRLOCKED failed");
        return false;
    }
    if (m_tcgDevice->GiveAccessPermissionForUsers(TCGUidTable::kACELockingGlobalRangeSetRdLocked) !=
        TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Modification of access of Global ACE RDLOCKED failed");
        return false;
    }
    return true;
}

// An enabled shadow MBR hides the start of the disk until Done is set. Setting both leaves
// protection on and the drive usable, which the status read reports as kSecurityUnlocked.
bool CRDSKDevVerTCG::SetMBRStatus() {
    if (m_tcgDevice->SetMBREnable(1) != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "SetMBREnable failed");
        return false;
    }
    if (m_tcgDevice->SetMBRDone(1) != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "SetMBRDone failed");
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::SetRDSKMode(uint32_t mode) {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    // Only the low byte is stored: 0x103 would be written as 0x03.
    const uint8_t value = static_cast<uint8_t>(mode & 0xFF);
    // One byte is written at its offset, so the rest of the record keeps its contents. A session
    // must already be open.
    if (m_tcgDevice->SetDataStoreTable(&value, RDSKDataStoreLayout::kSecurityModeOffset, 1) !=
        TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

// Reads the whole record from offset 0 and needs an open session. The caller's mode is written
// only on success.
bool CRDSKDevVerTCG::GetRDSKMode(uint8_t& mode) {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    RDSKDataStoreLayout record{};
    if (m_tcgDevice->GetDataFromDataStoreTable(reinterpret_cast<uint8_t*>(&record), 0,
                                               sizeof(record)) != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    // A byte above the highest valid mode is refused rather than handed on as a mode.
    if (record.securityMode > kModeHighestValid) return false;
    mode = record.securityMode;
    return true;
}

// ---------------------------------------------------------------- status

bool CRDSKDevVerTCG::RDSK_GetCurrentStatus(DeviceStatusBlock* status, RDSKModelHolder* model) {
    if (status == nullptr || model == nullptr || !m_tcgDevice) return false;
    // The caller's block changes only when the whole refresh succeeded.
    DeviceStatusBlock block;
    // Starting from the caller's values keeps the fields that this refresh does not set.
    std::memcpy(&block, status, sizeof(block));
    // Dropped before anything can fail, so a failed refresh leaves no old name to be served.
    m_statusNameKept = false;
    // Checked before the stack reset, whose exchanges change nothing the
    // discovery reports.
    const bool levelZeroCurrent =
        m_levelZeroFromConstruction && m_tcgDevice->GetExchangeCount() == m_constructionExchanges;
    // Good for one refresh only, whatever its outcome. Later ones ask the drive again.
    m_levelZeroFromConstruction = false;
    if (m_stackResetPending) {
        // Once: a failed reset is logged and the refresh goes on.
        m_stackResetPending = false;
        if (m_tcgDevice->StackReset() != TCGDevBase::kStatusSuccess)
            RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to reset the TCG stack");
    }
    // UpdateDeviceInfo is skipped entirely while the discovery of construction still holds.
    if (!levelZeroCurrent && !m_tcgDevice->UpdateDeviceInfo()) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    const uint8_t lockingEnabled = m_tcgDevice->GetLockingEnabled();
    const uint8_t mbrEnabled = m_tcgDevice->GetMBREnabled();
    const uint8_t mbrDone = m_tcgDevice->GetMBRDone();
    RDSKDataStoreLayout record{};
    // The record is read only while locking is enabled. Otherwise it stays zero-filled, and the
    // name and layout marker used below are zeros.
    if (lockingEnabled == 1) {
        // No authority and no password are given, so the status can be read without the user's
        // secret.
        if (m_tcgDevice->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kNoAuthority,
                                      nullptr) != TCGDevBase::kStatusSuccess) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to start session");
            return false;
        }
        if (m_tcgDevice->GetDataFromDataStoreTable(reinterpret_cast<uint8_t*>(&record), 0,
                                                   sizeof(record)) != TCGDevBase::kStatusSuccess) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to get datastore table");
            m_tcgDevice->EndSession();
            return false;
        }
        block.fingerprintSensor = model->HasFingerPrintSensor() ? 1 : 0;
        // Runs before EndSession because the name operations it uses need the open session. Its
        // result is not checked, so a sensor problem does not fail the refresh.
        if (block.fingerprintSensor) RDSK_UpdateFingerPrintInfo(&block);
        m_tcgDevice->EndSession();
        std::memcpy(m_statusName, record.userName, sizeof(m_statusName));
        m_statusNameKept = true;
        // Counted after EndSession, so the exchanges of this session do not make the kept name
        // look outdated.
        m_statusNameExchanges = m_tcgDevice->GetExchangeCount();

        // An enabled shadow MBR outweighs the stored mode: enabled 1 and done 0 give
        // kSecurityLocked whatever the record says. Only without it does the mode byte count, and
        // a value above kModeNoUser becomes kSecurityOff.
        if (mbrEnabled == 1)
            block.securityState = mbrDone == 1 ? kSecurityUnlocked : kSecurityLocked;
        else
            block.securityState = record.securityMode <= kModeNoUser
                                      ? record.securityMode
                                      : static_cast<uint8_t>(kSecurityOff);
        std::memcpy(block.specVersion, record.tcgVersion, sizeof(block.specVersion));
        std::memcpy(block.sAreaVersion, record.sAreaVersion, sizeof(block.sAreaVersion));
        block.sAreaStatus = record.sAreaStatus;
    } else {
        // With locking not enabled there is no record to go by, so fixed values stand in for the
        // state and both versions.
        block.securityState = kSecurityNotActivated;
        const uint8_t version[4] = {0x00, 0x02, 0x01, 0x00};
        std::memcpy(block.specVersion, version, sizeof(version));
        std::memset(block.sAreaVersion, 0, sizeof(block.sAreaVersion));
        block.sAreaStatus = 0;
    }
    std::memcpy(block.userName, record.userName, sizeof(block.userName));
    block.rsaFlag = 1;

    // Low byte first: the bytes 0x34 0x12 would give 0x1234, whatever the byte order of the host.
    const uint16_t marker =
        static_cast<uint16_t>(record.layoutMarker[0] | (record.layoutMarker[1] << 8));
    // Also low byte first: the bytes 00 02 01 00 give 0x00010200.
    const uint32_t version = uint32_t(block.specVersion[0]) | uint32_t(block.specVersion[1]) << 8 |
                             uint32_t(block.specVersion[2]) << 16 |
                             uint32_t(block.specVersion[3]) << 24;
    // All three must agree. A mismatch only clears the flag and is logged; the refresh itself
    // still succeeds.
    if (model->IsTCGModel() && marker == RDSKDataStoreLayout::kLayoutMarker &&
        version == RDSKDataStoreLayout::kTcgVersion) {
        block.versionSupported = 1;
    } else {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Errors on TCG supporting");
        block.versionSupported = 0;
    }
    block.relinkFlag = model->IsRelinkRequired() ? 1 : 0;
    // The only write to the caller's block. Each earlier return leaves it untouched.
    std::memcpy(status, &block, sizeof(block));
    return true;
}

// ---------------------------------------------------------------- factory operations

bool CRDSKDevVerTCG::RDSK_ChangeToFactoryMode() {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    // The MSID opens Admin1 only while it is still that authority's PIN, so this fails once a user
    // password is set.
    if (!StartAdmin1WithMsid(MsidSession::kSessionOnly, kDefaultPwReadFailedLog, __func__))
        return false;
    const bool ok = SetRDSKMode(kModeNoUser);
    // Ended whether or not the mode was written, with the result already held in ok.
    m_tcgDevice->EndSession();
    return ok;
}

// Only the PSID counts here. A successful revert returns the drive to its factory state, and the
// user's data is lost with it.
bool CRDSKDevVerTCG::RDSK_FactoryReset(const std::string&, const std::string& psid,
                                       RDSKModelHolder*) {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    SecretText copy;
    copy.text = psid;
    const uint32_t started =
        m_tcgDevice->StartSession(TCGUidTable::kAdminSP, TCGUidTable::kPSID, copy.c_str());
    // Wipes the local copy as soon as the session start has returned. The caller's own text is not
    // touched.
    copy.Clear();
    if (started != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to start session");
        return false;
    }
    // A successful revert ends the session on the drive: no end is sent.
    if (m_tcgDevice->RevertTPer() != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "failed to revert TPer");
        // After a refused revert the session is still open and has to be ended here.
        m_tcgDevice->EndSession();
        return false;
    }
    return true;
}
