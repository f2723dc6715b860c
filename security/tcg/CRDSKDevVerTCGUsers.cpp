// The TCG set: the password, the user name and mode, the first set-up and the
// User authorities.

#include <cstring>

#include "security/tcg/CRDSKDevVerTCG.h"
#include "security/tcg/TCGUidTable.h"
#include "security/tcg/TcgSecretText.h"
#include "support/crypto/Random.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"

namespace {

// Manages who can open the drive: the Admin1 password, the master user name, the User authorities
// and the first set-up. Changes mostly follow one pattern: open a session on an SP with a
// password, start a transaction, run the steps until one fails, and hand the outcome to
// FinishTransaction, whose answer becomes the result. Until a password is set, Admin1 carries the
// drive's MSID, so those paths log in with it. The RDSK mode is written last in the same
// transaction, so it does not run ahead of the locking state it describes.
const char kModule[] = "RDSKLIBvTCG";

// A name as it goes to the drive: at most 128 bytes in a 129-byte zero-filled buffer.
struct NameBuffer {
    explicit NameBuffer(const char* name) {
        if (name != nullptr) std::strncpy(bytes, name, sizeof(bytes) - 1);
    }
    char bytes[129] = {};
};

}  // namespace

// ---------------------------------------------------------------- passwords

bool CRDSKDevVerTCG::RDSK_ValidateUserPassword(const char* password) {
    // Opening an Admin1 session is itself the check, and nothing is changed on the drive. Any
    // failure to open it, not just a wrong password, gives false. The session is closed at once so
    // that later calls can open their own.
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
    // Unlocking makes sense only while the shadow MBR is enabled and still shown in place of the
    // real data. Checking first avoids spending a password attempt on a drive in another state.
    if (!(m_tcgDevice->GetMBREnabled() == 1 && m_tcgDevice->GetMBRDone() != 1)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Lock state is invalid");
        return false;
    }
    const PasswordBuffer pin(password);
    if (!StartTCGSessionAndTransaction(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, pin.Text()))
        return false;
    bool ok = false;
    // MBRDone 1 makes the drive show its real contents instead of the shadow MBR, and clearing the
    // locks then allows access to them. Both sit in one transaction, so a failure of the second
    // does not leave the first in force.
    if (m_tcgDevice->SetMBRDone(1) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
    else if (m_tcgDevice->ChangeLockedStatus(0, 0) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to change Lock status");
    else
        ok = SetRDSKMode(kModeProtected);
    ok = FinishTransaction(ok);
    return ok;
}

// Turns protection on for a drive that has none, hence the refusal when the shadow MBR is already
// enabled. The login uses the MSID because Admin1 has no user password yet.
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
    // The new password, the locking settings and the mode share one transaction. If a later step
    // fails, Admin1 keeps the MSID and the call can be repeated.
    if (m_tcgDevice->SetPassword(pin.Text()) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "SetPassword failed");
    else if (ChangeLockStatusChange() && SetMBRStatus()) {
        ok = SetRDSKMode(kModeProtected);
        if (!ok) RDSK_DEVLOG(kModule, LOG_ERROR, "SetRDSKMode failed");
    }
    ok = FinishTransaction(ok);
    return ok;
}

// Returns a code instead of a bool: 7 without a device, kMissingArgument for a null password and
// kCheckCondition when the old password does not open the session. A failure of the change itself
// is returned as the drive's own status, except for status 1.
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
    // With the shadow MBR enabled and not yet done the drive is still locked, and it must be
    // unlocked before the password can be removed.
    if (m_tcgDevice->GetMBREnabled() == 1 && m_tcgDevice->GetMBRDone() == 0)
        return PasswordCode::kCheckCondition;
    SecretText msid;
    // The MSID becomes the new Admin1 password below. It is read before the session is opened, so
    // a failed read leaves nothing to close or undo.
    if (!ReadMsid(msid, kMsidReadFailedLog, __func__)) return PasswordCode::kCheckCondition;
    const PasswordBuffer pin(password);
    if (!StartTCGSessionAndTransaction(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, pin.Text()))
        return PasswordCode::kCheckCondition;
    bool ok = false;
    // Undoes what setting a password did: the shadow MBR goes off, the locks are released, locking
    // is disabled, and Admin1 returns to the MSID. That last value is what RDSK_SetUserPassword
    // and the other MSID logins depend on.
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
    // A name kept from an earlier read serves once, and only if the drive has had no exchange
    // since. Any traffic in between could have changed the name, so the count must match exactly;
    // otherwise the record is read again.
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
    // Reading the record needs no password, so the session is opened without an authority. Both
    // ways out below close it.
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
    // An empty password stands for a drive without protection and is replaced by the MSID. On a
    // protected drive this login is refused, so an empty password does not get round the real one.
    if (password[0] == '\0') {
        // Protection is off: Admin1 still carries the MSID.
        SecretText msid;
        if (!ReadMsid(msid, kMsidReadFailedLog, __func__)) return false;
        pin.Assign(msid.c_str());
        msid.Clear();
    }
    if (!StartTCGSessionAndTransaction(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, pin.Text()))
        return false;
    bool ok = m_tcgDevice->SetDataStoreTable(reinterpret_cast<const uint8_t*>(nameBuffer.bytes),
                                             RDSKDataStoreLayout::kUserNameOffset,
                                             128) == TCGDevBase::kStatusSuccess;
    if (!ok) RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to set DataStoreTable");
    ok = FinishTransaction(ok);
    return ok;
}

// Stores the name with the MSID as login, so it works only while Admin1 still carries it. Name and
// mode share a transaction, so kModeUserNoPassword is not recorded without the name.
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
    // Activation must come before the SID password changes: it gives Admin1 the PIN that SID holds
    // at that moment. That is still the MSID, which SetInitialState then uses to log in.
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
                // A zero byte would end the password early when it is passed on as text, so a draw
                // starting with 0 is repeated. Just the first of the four bytes is used. A failed
                // draw ends both loops.
                drawn = FillRandomBytes(draw, sizeof(draw)) == 0;
            } while (drawn && draw[0] == 0);
            bytes[i] = static_cast<char>(draw[0]);
            SecureWipe(draw, sizeof(draw));
        }
        sid.Assign(bytes);
        SecureWipe(bytes, sizeof(bytes));
        // After a failed draw the buffer holds a short password, so this test has to come before
        // the one that sends it.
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

// Prepares the freshly activated Locking SP as Admin1. The steps form a chain in which the first
// failure skips the rest, and kModeNoUser comes last so that it marks a finished set-up. The user
// and DataStore helpers log their own failures, so their branches add no message.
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

// Brings User authorities 0 to 3 to the state that SyncFingerPrintState also keeps: a disabled
// user has an empty name. It runs inside the transaction of SetInitialState and stops at the first
// failure.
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

// Writes the layout marker and the version record at their fixed DataStore offsets. The device
// pointer is borrowed, must not be null, and needs a session with write access, which
// SetInitialState has opened.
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
    // The number is the low byte of the argument and counts from 0, so 0 to 3 are accepted and 4
    // is refused before any login.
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
    // The status is kept until the session has been closed, so a refused enable does not leave the
    // session open. A single change needs no transaction.
    const uint32_t status = m_tcgDevice->EnableUserAuthority(number);
    m_tcgDevice->EndSession();
    if (status != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to enable authority: " << status);
        return false;
    }
    return true;
}

// The same unlock as RDSK_UnlockUserPassword, but logged in as a User authority. It needs that
// user to be enabled, as RDSK_EnableAuthority does, since a disabled authority cannot open a
// session.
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
    // User authorities have consecutive identifiers, so number 2 selects kUser1 + 2, the third
    // user.
    if (!StartTCGSessionAndTransaction(TCGUidTable::kLockingSP, TCGUidTable::kUser1 + number,
                                       pin.Text()))
        return false;
    bool ok = false;
    // The user needs write access to the MBR control, the locking range and the mode. If one of
    // the three is refused, the outcome passed to FinishTransaction is false and the unlock does
    // not count.
    if (m_tcgDevice->SetMBRDone(1) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
    else if (m_tcgDevice->ChangeLockedStatus(0, 0) != TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to change Lock status");
    else
        ok = SetRDSKMode(kModeProtected);
    ok = FinishTransaction(ok);
    return ok;
}
