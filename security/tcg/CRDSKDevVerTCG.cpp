#include "security/tcg/CRDSKDevVerTCG.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <istream>

#include "device/model/RDSKModelHolder.h"
#include "device/protocol/IRDSKProtocolInterface.h"
#include "security/tcg/TCGDevGeneral.h"
#include "security/tcg/TCGDevOpal.h"
#include "security/tcg/TCGUidTable.h"
#include "security/tcg/TcgSecretText.h"
#include "support/clock/Sleeper.h"
#include "support/crypto/Random.h"
#include "support/logging/LogMacros.h"

namespace {

const char kModule[] = "RDSKLIBvTCG";
// What a failed MSID read logs: the password operations have always said the
// first, every other operation the second.
const char kMsidReadFailedLog[] = "Failed to get defualt password";
const char kDefaultPwReadFailedLog[] = "Failed to get default PW";

// A name as it goes to the drive: at most 128 bytes in a 129-byte zero-filled buffer.
struct NameBuffer {
    explicit NameBuffer(const char* name) {
        if (name != nullptr) std::strncpy(bytes, name, sizeof(bytes) - 1);
    }
    char bytes[129] = {};
};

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

void CRDSKDevVerTCG::ChooseDevice(const DeviceIdentity* identity) {
    m_tcgDevice =
        std::make_unique<TCGDevGeneral>(m_tcgProtocol, m_tcgHandle, TCGDevBase::kStatusFail);
    // The result of the discovery is read from the device's flags.
    m_tcgDevice->TCG_Discovery0();
    m_sAreaTransportMode = 0;
    const bool discovered = m_tcgDevice->IsIdentified();
    if (discovered && m_tcgDevice->IsOpal2()) {
        if (identity != nullptr) {
            // The Opal device starts from what the general one just read.
            m_tcgDevice =
                std::make_unique<TCGDevOpal>(m_tcgProtocol, m_tcgHandle, *m_tcgDevice, *identity);
        } else {
            m_tcgDevice.reset();
            m_tcgDevice = std::make_unique<TCGDevOpal>(m_tcgProtocol, m_tcgHandle);
        }
    } else if (discovered && identity != nullptr) {
        m_tcgDevice->TakeIdentity(*identity);
    }
    // Without an identity, and after a failed discovery, the first status
    // read identifies and discovers the drive itself.
    m_levelZeroFromConstruction = identity != nullptr && discovered;
    m_constructionExchanges = m_tcgDevice->GetExchangeCount();
}

CRDSKDevVerTCG::~CRDSKDevVerTCG() {
    m_tcgDevice.reset();
    SecureWipe(m_sAreaInfoBuffer);
}

// ---------------------------------------------------------------- shared steps

namespace {
// The TCG method status of an authority that failed too many authentications.
constexpr uint32_t kAuthorityLockedOut = 0x12;
}  // namespace

uint32_t CRDSKDevVerTCG::StartPasswordSession(uint32_t sp, uint32_t authority,
                                              const char* password) {
    const uint32_t status = m_tcgDevice->StartSession(sp, authority, password);
    m_lastPasswordSessionStatus = status;
    if (status == kAuthorityLockedOut)
        RDSK_DEVLOG(kModule, LOG_ERROR, "The drive has locked the authority out");
    return status;
}

bool CRDSKDevVerTCG::IsPasswordLockedOut() const {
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
        m_tcgDevice->EndSession();
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::FinishTransaction(bool ok) {
    const uint32_t ended = m_tcgDevice->EndTransaction(ok ? 0 : 1);
    m_tcgDevice->EndSession();
    if (ok && ended != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to commit transaction: " << ended);
        return false;
    }
    return ok;
}

bool CRDSKDevVerTCG::ReadMsid(SecretText& msid, const char* failureLog, const char* operation) {
    if (m_tcgDevice->GetDefaultPW(msid.text) == TCGDevBase::kStatusSuccess) return true;
    RDSK_LOG_AS(GetDeviceLayerLogger(), operation, kModule, LOG_ERROR, failureLog);
    return false;
}

bool CRDSKDevVerTCG::StartAdmin1WithMsid(MsidSession kind, const char* readFailureLog,
                                         const char* operation) {
    SecretText msid;
    if (!ReadMsid(msid, readFailureLog, operation)) return false;
    if (kind == MsidSession::kWithTransaction) {
        const bool started = StartTCGSessionAndTransaction(TCGUidTable::kLockingSP,
                                                           TCGUidTable::kAdmin1, msid.c_str());
        msid.Clear();
        return started;
    }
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
    const uint8_t value = static_cast<uint8_t>(mode & 0xFF);
    if (m_tcgDevice->SetDataStoreTable(&value, RDSKDataStoreLayout::kSecurityModeOffset, 1) !=
        TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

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
    if (record.securityMode > kModeHighestValid) return false;
    mode = record.securityMode;
    return true;
}

// ---------------------------------------------------------------- passwords

bool CRDSKDevVerTCG::RDSK_ValidateUserPassword(const char* password) {
    if (password == nullptr || !m_tcgDevice) return false;
    const PasswordBuffer pin(password);
    if (StartPasswordSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, pin.Text()) !=
        TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    m_tcgDevice->EndSession();
    return true;
}

bool CRDSKDevVerTCG::RDSK_UnlockUserPassword(const char* password) {
    if (password == nullptr || !m_tcgDevice) return false;
    if (!(m_tcgDevice->GetMBREnabled() == 1 && m_tcgDevice->GetMBRDone() != 1)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Lock state is invalid");
        return false;
    }
    const PasswordBuffer pin(password);
    if (!StartTCGSessionAndTransaction(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, pin.Text()))
        return false;
    bool ok = false;
    if (m_tcgDevice->SetMBRDone(1) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
    else if (m_tcgDevice->ChangeLockedStatus(0, 0) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to change Lock status");
    else
        ok = SetRDSKMode(kModeProtected);
    ok = FinishTransaction(ok);
    return ok;
}

bool CRDSKDevVerTCG::RDSK_SetUserPassword(const char* password) {
    if (password == nullptr || !m_tcgDevice) return false;
    if (m_tcgDevice->GetMBREnabled() == 1) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Security is enabled");
        return false;
    }
    const PasswordBuffer pin(password);
    if (!StartAdmin1WithMsid(MsidSession::kWithTransaction, kMsidReadFailedLog, __func__))
        return false;
    bool ok = false;
    if (m_tcgDevice->SetPassword(pin.Text()) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "SetPassword failed");
    else if (ChangeLockStatusChange() && SetMBRStatus()) {
        ok = SetRDSKMode(kModeProtected);
        if (!ok) RDSK_DEVLOG(kModule, LOG_ERROR, "SetRDSKMode failed");
    }
    ok = FinishTransaction(ok);
    return ok;
}

int CRDSKDevVerTCG::RDSK_ChangeUserPassword(const char* oldPassword, const char* newPassword) {
    if (!m_tcgDevice) return 7;
    if (oldPassword == nullptr || newPassword == nullptr) return PasswordCode::kMissingArgument;
    const PasswordBuffer current(oldPassword);
    const PasswordBuffer next(newPassword);
    if (!StartTCGSessionAndTransaction(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1,
                                       current.Text()))
        return PasswordCode::kCheckCondition;
    int result = PasswordCode::kDone;
    const uint32_t status = m_tcgDevice->SetPassword(next.Text());
    if (status != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed, err: " << status);
        // NOT_AUTHORIZED reads as the refusal the caller knows.
        result = status == 1 ? PasswordCode::kCheckCondition : static_cast<int>(status);
    }
    // A commit the drive refused left the old password in place.
    if (!FinishTransaction(result == PasswordCode::kDone) && result == PasswordCode::kDone)
        result = static_cast<int>(TCGDevBase::kStatusFail);
    return result;
}

int CRDSKDevVerTCG::RDSK_DeleteUserPassword(const char* password) {
    if (!m_tcgDevice) return 7;
    if (password == nullptr) return PasswordCode::kMissingArgument;
    if (m_tcgDevice->GetMBREnabled() == 1 && m_tcgDevice->GetMBRDone() == 0)
        return PasswordCode::kCheckCondition;
    SecretText msid;
    if (!ReadMsid(msid, kMsidReadFailedLog, __func__)) return PasswordCode::kCheckCondition;
    const PasswordBuffer pin(password);
    if (!StartTCGSessionAndTransaction(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, pin.Text()))
        return PasswordCode::kCheckCondition;
    bool ok = false;
    if (m_tcgDevice->SetMBREnable(0) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
    else if (m_tcgDevice->ChangeLockedStatus(0, 0) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to change Lock status");
    else if (m_tcgDevice->ChangeLockEnabledStatus(0, 0) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to change LockEnableStatus");
    else if (m_tcgDevice->SetPassword(msid.c_str()) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to set password");
    else
        ok = SetRDSKMode(kModeUserNoPassword);
    msid.Clear();
    ok = FinishTransaction(ok);
    return ok ? PasswordCode::kDone : PasswordCode::kCheckCondition;
}

// ---------------------------------------------------------------- name and mode

bool CRDSKDevVerTCG::RDSK_GetMasterUserName(char* name) {
    if (name == nullptr || !m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (m_statusNameKept && m_tcgDevice->GetExchangeCount() == m_statusNameExchanges) {
        m_statusNameKept = false;
        // Exactly 128 bytes: the name up to its first zero, zeros after it.
        const size_t length =
            strnlen(reinterpret_cast<const char*>(m_statusName), sizeof(m_statusName));
        std::memset(name, 0, sizeof(m_statusName));
        std::memcpy(name, m_statusName, length);
        return true;
    }
    m_statusNameKept = false;
    if (m_tcgDevice->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kNoAuthority, nullptr) !=
        TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to start session");
        return false;
    }
    RDSKDataStoreLayout record{};
    if (m_tcgDevice->GetDataFromDataStoreTable(reinterpret_cast<uint8_t*>(&record), 0,
                                               sizeof(record)) != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        m_tcgDevice->EndSession();
        return false;
    }
    // Exactly 128 bytes: the name up to its first zero, zeros after it.
    const size_t length =
        strnlen(reinterpret_cast<const char*>(record.userName), sizeof(record.userName));
    std::memset(name, 0, sizeof(record.userName));
    std::memcpy(name, record.userName, length);
    m_tcgDevice->EndSession();
    return true;
}

bool CRDSKDevVerTCG::RDSK_SetMasterUserNameWithPassword(const char* name, const char* password) {
    if (name == nullptr || password == nullptr || !m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    const NameBuffer nameBuffer(name);
    PasswordBuffer pin(password);
    if (password[0] == '\0') {
        // Protection is off: Admin1 still carries the MSID.
        SecretText msid;
        if (!ReadMsid(msid, kMsidReadFailedLog, __func__)) return false;
        pin.Assign(msid.c_str());
        msid.Clear();
    }
    if (!StartTCGSessionAndTransaction(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, pin.Text()))
        return false;
    bool ok = m_tcgDevice->SetDataStoreTable(
                        reinterpret_cast<const uint8_t*>(nameBuffer.bytes),
                        RDSKDataStoreLayout::kUserNameOffset, 128) == TCGDevBase::kStatusSuccess;
    if (!ok) RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to set DataStoreTable");
    ok = FinishTransaction(ok);
    return ok;
}

bool CRDSKDevVerTCG::RDSK_SetMasterUserNameInFactoryMode(const char* name) {
    if (name == nullptr || !m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (!StartAdmin1WithMsid(MsidSession::kWithTransaction, kMsidReadFailedLog, __func__))
        return false;
    const NameBuffer nameBuffer(name);
    bool ok = false;
    if (m_tcgDevice->SetDataStoreTable(reinterpret_cast<const uint8_t*>(nameBuffer.bytes),
                                       RDSKDataStoreLayout::kUserNameOffset,
                                       128) != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to set DataStoreTable");
    } else {
        ok = SetRDSKMode(kModeUserNoPassword);
        if (!ok) RDSK_DEVLOG(kModule, LOG_ERROR, "SetRDSKMode failed");
    }
    ok = FinishTransaction(ok);
    return ok;
}

// ---------------------------------------------------------------- status

bool CRDSKDevVerTCG::RDSK_GetCurrentStatus(DeviceStatusBlock* status, RDSKModelHolder* model) {
    if (status == nullptr || model == nullptr || !m_tcgDevice) return false;
    // The caller's block changes only when the whole refresh succeeded.
    DeviceStatusBlock block;
    std::memcpy(&block, status, sizeof(block));
    m_statusNameKept = false;
    // Checked before the stack reset, whose exchanges change nothing the
    // discovery reports.
    const bool levelZeroCurrent =
        m_levelZeroFromConstruction && m_tcgDevice->GetExchangeCount() == m_constructionExchanges;
    m_levelZeroFromConstruction = false;
    if (m_stackResetPending) {
        // Once: a failed reset is logged and the refresh goes on.
        m_stackResetPending = false;
        if (m_tcgDevice->StackReset() != TCGDevBase::kStatusSuccess)
            RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to reset the TCG stack");
    }
    if (!levelZeroCurrent && !m_tcgDevice->UpdateDeviceInfo()) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    const uint8_t lockingEnabled = m_tcgDevice->GetLockingEnabled();
    const uint8_t mbrEnabled = m_tcgDevice->GetMBREnabled();
    const uint8_t mbrDone = m_tcgDevice->GetMBRDone();
    RDSKDataStoreLayout record{};
    if (lockingEnabled == 1) {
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
        if (block.fingerprintSensor) RDSK_UpdateFingerPrintInfo(&block);
        m_tcgDevice->EndSession();
        std::memcpy(m_statusName, record.userName, sizeof(m_statusName));
        m_statusNameKept = true;
        m_statusNameExchanges = m_tcgDevice->GetExchangeCount();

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
        block.securityState = kSecurityNotActivated;
        const uint8_t version[4] = {0x00, 0x02, 0x01, 0x00};
        std::memcpy(block.specVersion, version, sizeof(version));
        std::memset(block.sAreaVersion, 0, sizeof(block.sAreaVersion));
        block.sAreaStatus = 0;
    }
    std::memcpy(block.userName, record.userName, sizeof(block.userName));
    block.rsaFlag = 1;

    const uint16_t marker =
        static_cast<uint16_t>(record.layoutMarker[0] | (record.layoutMarker[1] << 8));
    const uint32_t version = uint32_t(block.specVersion[0]) | uint32_t(block.specVersion[1]) << 8 |
                             uint32_t(block.specVersion[2]) << 16 |
                             uint32_t(block.specVersion[3]) << 24;
    if (model->IsTCGModel() && marker == RDSKDataStoreLayout::kLayoutMarker &&
        version == RDSKDataStoreLayout::kTcgVersion) {
        block.versionSupported = 1;
    } else {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Errors on TCG supporting");
        block.versionSupported = 0;
    }
    block.relinkFlag = model->IsRelinkRequired() ? 1 : 0;
    std::memcpy(status, &block, sizeof(block));
    return true;
}

// ---------------------------------------------------------------- first set-up

bool CRDSKDevVerTCG::RDSK_InitTCGDevice() {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    SecretText msid;
    if (!ReadMsid(msid, kDefaultPwReadFailedLog, __func__)) return false;
    bool ok = false;
    if (!ActivateLockingSP_N_SetSIDPwd(msid.c_str()))
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to set SID features");
    else if (!SetInitialState(msid.c_str()))
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to set initial state of RDSK");
    else
        ok = true;
    msid.Clear();
    return ok;
}

bool CRDSKDevVerTCG::ActivateLockingSP_N_SetSIDPwd(const char* msid) {
    // A session whose transaction did not start has been ended already.
    if (!StartTCGSessionAndTransaction(TCGUidTable::kAdminSP, TCGUidTable::kSID, msid))
        return false;
    bool ok = false;
    if (m_tcgDevice->ActivateLockingSP() != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "failed to activate locking sp");
    } else {
        // 32 random bytes, none of them 0: a SID password nobody keeps.
        PasswordBuffer sid(nullptr);
        char bytes[PasswordBuffer::kMaxLength + 1] = {};
        bool drawn = true;
        for (size_t i = 0; i < PasswordBuffer::kMaxLength && drawn; ++i) {
            uint8_t draw[4] = {};
            do {
                drawn = FillRandomBytes(draw, sizeof(draw)) == 0;
            } while (drawn && draw[0] == 0);
            bytes[i] = static_cast<char>(draw[0]);
            SecureWipe(draw, sizeof(draw));
        }
        sid.Assign(bytes);
        SecureWipe(bytes, sizeof(bytes));
        if (!drawn)
            RDSK_DEVLOG(kModule, LOG_ERROR, "failed to draw random bytes");
        else if (m_tcgDevice->SetSIDPassword(sid.Text()) != TCGDevBase::kStatusSuccess)
            RDSK_DEVLOG(kModule, LOG_ERROR, "failed to set s pwd");
        else
            ok = true;
    }
    ok = FinishTransaction(ok);
    return ok;
}

bool CRDSKDevVerTCG::SetInitialState(const char* msid) {
    if (!StartTCGSessionAndTransaction(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, msid))
        return false;
    bool ok = false;
    if (m_tcgDevice->GiveACE_Anybody() != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "failed to give ace to anybody");
    } else if (!SetAccessPermissionForUser()) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Set Access Permission failed");
    } else if (m_tcgDevice->EnableAdmin2() != TCGDevBase::kStatusSuccess) {
    } else if (!AuthorityInitializationForAllUsers()) {
    } else if (!SetDataStoreTableValuesForTCG(m_tcgDevice.get())) {
    } else if (!SetRDSKMode(kModeNoUser)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "SetRDSKMode failed");
    } else {
        ok = true;
    }
    ok = FinishTransaction(ok);
    return ok;
}

bool CRDSKDevVerTCG::AuthorityInitializationForAllUsers() {
    for (uint8_t user = 0; user < 4; ++user) {
        if (m_tcgDevice->SetUserCommonName("", user) != TCGDevBase::kStatusSuccess) {
            RDSK_DEVLOG(
                kModule, LOG_ERROR,
                "failed to set initial user common name information for User " << unsigned(user));
            return false;
        }
        if (m_tcgDevice->DisableUserAuthority(user) != TCGDevBase::kStatusSuccess) {
            RDSK_DEVLOG(kModule, LOG_ERROR,
                        "failed to set initial user auth information for User " << unsigned(user));
            return false;
        }
    }
    return true;
}

bool CRDSKDevVerTCG::SetDataStoreTableValuesForTCG(TCGDevBase* device) {
    const uint8_t marker[2] = {0x01, 0x00};
    if (device->SetDataStoreTable(marker, RDSKDataStoreLayout::kLayoutMarkerOffset,
                                  sizeof(marker)) != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "failed to set tcg st version");
        return false;
    }
    const uint8_t version[4] = {0x00, 0x02, 0x01, 0x00};
    if (device->SetDataStoreTable(version, RDSKDataStoreLayout::kTcgVersionOffset,
                                  sizeof(version)) != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "failed to set tcg spec version");
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::RDSK_EnableAuthority(uint32_t user, const char* admin1Password) {
    if (admin1Password == nullptr || !m_tcgDevice) return false;
    const uint8_t number = static_cast<uint8_t>(user & 0xFF);
    if (number >= 4) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Invalid userId");
        return false;
    }
    const PasswordBuffer pin(admin1Password);
    if (StartPasswordSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, pin.Text()) !=
        TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to start session");
        return false;
    }
    const uint32_t status = m_tcgDevice->EnableUserAuthority(number);
    m_tcgDevice->EndSession();
    if (status != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to enable authority: " << status);
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::RDSK_UnlockRDSKWithUser(uint32_t user, const char* password) {
    if (password == nullptr || !m_tcgDevice) return false;
    const uint8_t number = static_cast<uint8_t>(user & 0xFF);
    if (number >= 4) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Invalid userId");
        return false;
    }
    if (!(m_tcgDevice->GetMBREnabled() == 1 && m_tcgDevice->GetMBRDone() != 1)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Lock state is invalid");
        return false;
    }
    const PasswordBuffer pin(password);
    if (!StartTCGSessionAndTransaction(TCGUidTable::kLockingSP, TCGUidTable::kUser1 + number,
                                       pin.Text()))
        return false;
    bool ok = false;
    if (m_tcgDevice->SetMBRDone(1) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
    else if (m_tcgDevice->ChangeLockedStatus(0, 0) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to change Lock status");
    else
        ok = SetRDSKMode(kModeProtected);
    ok = FinishTransaction(ok);
    return ok;
}

// ---------------------------------------------------------------- fingerprint sensor

namespace {

constexpr uint8_t kSensorProtocol = 0xF0;
constexpr uint16_t kSubScan = 1, kSubDelete = 2, kSubStatus = 3, kSubCosVersion = 4, kSubCancel = 5,
                   kSubResult = 6, kSubCalibration = 7, kSubTouch = 8, kSubSetCcmKey = 9,
                   kSubVerifyCcmKey = 10;
constexpr uint32_t kSensorWaitSeconds = 30;

void PutLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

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
    for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
    return true;
}

// Sub-commands that carry 8 zero bytes and are answered by a result block.
bool CRDSKDevVerTCG::SendSensorCommand(uint16_t subCommand) {
    uint8_t block[8] = {};
    return SensorCommand(true, subCommand, block, sizeof(block));
}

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
    m_lastFingerPrintStatus = kInitialFingerPrintStatus;
    uint8_t block[8] = {};
    PutLe32(block, slot);
    return SensorCommand(true, kSubScan, block, sizeof(block));
}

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

bool CRDSKDevVerTCG::_WaitCommandSuccess() {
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
        uint8_t block[14] = {};
        if (!SensorCommand(false, kSubResult, block, sizeof(block))) return false;
        const uint16_t answered = static_cast<uint16_t>(block[0] | (block[1] << 8));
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
            if (length > 10) length = 10;
            std::memcpy(out, data, length);
        }
        return true;
    }
    return false;
}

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
        SyncFingerPrintState(slot, enabled != 0, name);
        if (enabled != 0) {
            std::memset(status->fingerprintNames[slot], 0, sizeof(status->fingerprintNames[slot]));
            std::memcpy(status->fingerprintNames[slot], name, strnlen(name, 32));
            ++status->fingerprintCount;
        }
    }
    return true;
}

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

// ---------------------------------------------------------------- S-Area

namespace {

constexpr uint32_t kCmdSAreaControl = 5;
constexpr uint32_t kCmdSAreaChunk = 10;
constexpr uint32_t kSAreaInfoSize = 258;
constexpr size_t kDiskValueOffset = 440;  // disk-signature field of a master boot record
// The bytes of an MBR-table Set around its data (headers and tokens), as
// the chunk of 32768 - 106 bytes allows for.
constexpr uint32_t kMbrSetOverhead = 106;

}  // namespace

bool CRDSKDevVerTCG::RDSK_SetSAreaInfoStart(uint8_t mode, uint32_t length) {
    if (m_sAreaTransportMode == 0) {
        if (mode == 0) {
            m_verifyOnly = 1;
            return true;
        }
        m_verifyOnly = 0;
        if (!_StartSAreaInfoViaTCG()) return false;
        if (!_StartSAreaInfoViaVUC(1, length)) {
            m_tcgDevice->EndSession();
            return false;
        }
        return true;
    }
    if (m_sAreaTransportMode == 1) return _StartSAreaInfoViaTCG();
    return false;
}

bool CRDSKDevVerTCG::_StartSAreaInfoViaTCG() {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (!StartAdmin1WithMsid(MsidSession::kSessionOnly, kDefaultPwReadFailedLog, __func__))
        return false;
    const uint8_t writing = 0;
    if (m_tcgDevice->SetDataStoreTable(&writing, RDSKDataStoreLayout::kSAreaStatusOffset, 1) !=
        TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        m_tcgDevice->EndSession();
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::_StartSAreaInfoViaVUC(uint8_t kind, uint32_t length) {
    uint8_t block[512] = {};
    block[0] = 1;
    PutLe32(block + 16, length >> 20);
    block[32] = kind;
    if (Execute(kCmdSAreaControl, block, sizeof(block)) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::LoadSAreaInfoBlock(std::istream& file) {
    file.clear();
    file.seekg(-static_cast<std::streamoff>(kSAreaInfoSize), std::ios::end);
    // Until the block has been read whole and found framed by 'S', none is
    // kept: the completion refuses without one.
    m_sAreaInfoBuffer.assign(kSAreaInfoSize, 0);
    if (!file || !file.read(reinterpret_cast<char*>(m_sAreaInfoBuffer.data()), kSAreaInfoSize) ||
        m_sAreaInfoBuffer.front() != 'S' || m_sAreaInfoBuffer.back() != 'S') {
        m_sAreaInfoBuffer.clear();
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::RDSK_SetSAreaInfoWrite(uint32_t length, std::istream& file,
                                            UpdateProgressCallback progress, uint32_t diskValue) {
    if (!LoadSAreaInfoBlock(file)) return false;
    if (m_sAreaTransportMode == 0) return _UpdateSAreaViaVUC(length, file, progress, diskValue);
    if (m_sAreaTransportMode == 1) return _UpdateSAreaViaTCG(length, file, progress, diskValue);
    return false;
}

namespace {

// The S-Area image in chunks of at most 'chunkSize' bytes, the disk value in
// the first; 'send' writes one chunk at an offset. A stream that ends before
// the image length has been read is a failure.
template <typename Send>
bool StreamSArea(uint32_t length, std::istream& file, const UpdateProgressCallback& progress,
                 uint32_t diskValue, uint32_t chunkSize, Send send) {
    file.clear();
    file.seekg(0, std::ios::beg);
    if (length == 0) return true;
    std::vector<uint8_t> chunk(chunkSize);
    uint32_t written = 0;
    while (written < length) {
        const uint32_t size = std::min(chunkSize, length - written);
        chunk.assign(size, 0);
        file.read(reinterpret_cast<char*>(chunk.data()), size);
        if (static_cast<uint32_t>(file.gcount()) != size) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area image ends early, file pos : " << written);
            return false;
        }
        if (written == 0 && size >= kDiskValueOffset + 4)
            PutLe32(chunk.data() + kDiskValueOffset, diskValue);
        if (!send(chunk, written)) return false;
        written += size;
        if (progress) {
            // the integer part of the single-precision percentage
            const float percent = static_cast<float>(written) / static_cast<float>(length) * 100.0f;
            progress(static_cast<unsigned>(percent));
        }
    }
    return true;
}

}  // namespace

bool CRDSKDevVerTCG::_UpdateSAreaViaVUC(uint32_t length, std::istream& file,
                                        const UpdateProgressCallback& progress,
                                        uint32_t diskValue) {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    return StreamSArea(
        length, file, progress, diskValue, m_sAreaChunkSize,
        [this](std::vector<uint8_t>& chunk, uint32_t position) {
            if (Execute(kCmdSAreaChunk, chunk.data(), static_cast<uint32_t>(chunk.size())) != 0) {
                RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area write failed, file pos : " << position);
                return false;
            }
            return true;
        });
}

uint32_t CRDSKDevVerTCG::MbrChunkSize() const {
    const uint32_t chunk = m_sAreaChunkSize - kMbrSetOverhead;
    const uint64_t maxComPacket =
        m_tcgDevice ? m_tcgDevice->GetTPerProperty("MaxComPacketSize") : 0;
    // The transfer is rounded up to whole 512-byte blocks.
    const uint64_t usable = maxComPacket / 512 * 512;
    if (usable <= kMbrSetOverhead || usable - kMbrSetOverhead >= chunk) return chunk;
    return static_cast<uint32_t>(usable - kMbrSetOverhead);
}

bool CRDSKDevVerTCG::_UpdateSAreaViaTCG(uint32_t length, std::istream& file,
                                        const UpdateProgressCallback& progress,
                                        uint32_t diskValue) {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (m_tcgDevice->StartTransaction() != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to start transaction");
        return false;
    }
    const bool ok = StreamSArea(
        length, file, progress, diskValue, MbrChunkSize(),
        [this](std::vector<uint8_t>& chunk, uint32_t position) {
            if (m_tcgDevice->SetMBRTable(chunk, position) != TCGDevBase::kStatusSuccess) {
                RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to SetMBRTable");
                return false;
            }
            return true;
        });
    const uint32_t ended = m_tcgDevice->EndTransaction(ok ? 0 : 1);
    if (ok && ended != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to commit transaction: " << ended);
        return false;
    }
    return ok;
}

bool CRDSKDevVerTCG::RDSK_SAreaInfoVerify(uint32_t, std::istream&, UpdateProgressCallback,
                                          uint32_t) {
    if (m_sAreaTransportMode > 1) return false;
    // Nothing is read back: the caller must not take this for a verification.
    RDSK_DEVLOG(kModule, LOG_INFO, "S-Area verification is not supported by this set");
    return true;
}

bool CRDSKDevVerTCG::RDSK_SetSAreaInfoEnd(const uint32_t*) {
    if (m_sAreaTransportMode == 0) {
        if (m_verifyOnly != 0) return true;
        const bool ended = _EndSAreaInfoViaVUC();
        const bool closed = _EndSAreaInfoViaTCG();
        return ended && closed;
    }
    if (m_sAreaTransportMode == 1) return _EndSAreaInfoViaTCG();
    return false;
}

bool CRDSKDevVerTCG::_EndSAreaInfoViaVUC() {
    uint8_t block[512] = {};
    block[0] = 2;
    if (Execute(kCmdSAreaControl, block, sizeof(block)) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::_EndSAreaInfoViaTCG() {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (m_tcgDevice->EndSession() != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "failed to close session");
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::RDSK_SetSAreaInfoComplete(const uint8_t* version) {
    if (m_sAreaTransportMode == 0)
        return _CompleteSAreaInfoViaVUC(version) && _CompleteSAreaInfoViaTCG(version);
    if (m_sAreaTransportMode == 1) return _CompleteSAreaInfoViaTCG(version);
    return false;
}

bool CRDSKDevVerTCG::_CompleteSAreaInfoViaVUC(const uint8_t* version) {
    if (version == nullptr) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "RDSK spec version failed");
        return false;
    }
    // Only the info block of an image that was loaded is sent.
    if (m_sAreaInfoBuffer.size() != kSAreaInfoSize) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area info is not loaded");
        return false;
    }
    uint8_t block[512] = {};
    block[0] = 3;
    std::memcpy(block + 48, version, 8);
    std::memcpy(block + 56, m_sAreaInfoBuffer.data(), kSAreaInfoSize);
    const int result = Execute(kCmdSAreaControl, block, sizeof(block));
    SecureWipe(block, sizeof(block));
    if (result != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::_CompleteSAreaInfoViaTCG(const uint8_t* version) {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (version == nullptr) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "RDSK spec version failed");
        return false;
    }
    if (!StartAdmin1WithMsid(MsidSession::kWithTransaction, kDefaultPwReadFailedLog, __func__))
        return false;
    bool ok = false;
    const uint8_t complete = 1;
    if (m_tcgDevice->SetDataStoreTable(&complete, RDSKDataStoreLayout::kSAreaStatusOffset, 1) !=
        TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "failed to set sarea status");
    else if (m_tcgDevice->SetDataStoreTable(version, RDSKDataStoreLayout::kSAreaVersionOffset, 8) !=
             TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "failed to set sarea version");
    else
        ok = true;
    ok = FinishTransaction(ok);
    return ok;
}

bool CRDSKDevVerTCG::RDSK_CalculateSAreaWriteAuthKey(std::vector<uint8_t>&) {
    return true;
}

bool CRDSKDevVerTCG::RDSK_VUEnableCommand() {
    return false;
}

// ---------------------------------------------------------------- factory operations

bool CRDSKDevVerTCG::RDSK_ChangeToFactoryMode() {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (!StartAdmin1WithMsid(MsidSession::kSessionOnly, kDefaultPwReadFailedLog, __func__))
        return false;
    const bool ok = SetRDSKMode(kModeNoUser);
    m_tcgDevice->EndSession();
    return ok;
}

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
    copy.Clear();
    if (started != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to start session");
        return false;
    }
    // A successful revert ends the session on the drive: no end is sent.
    if (m_tcgDevice->RevertTPer() != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "failed to revert TPer");
        m_tcgDevice->EndSession();
        return false;
    }
    return true;
}
