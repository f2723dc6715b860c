// Unlocking a drive and telling it to re-attach, and the per-drive mark of a
// password given in this run.
#include <algorithm>

#include "command/logic/CRDSKBL.h"
#include "device/drive/CRDSKev.h"
#include "support/logging/LogMacros.h"

namespace {
const char* const kModule = "RDSKBL";
// The number of tries in total, the first included.
const int kRelinkAttempts = 2;

// A drive that locked its authority out refuses even the right password:
// that is the generic failure, never the wrong-password code.
int32_t RefusedPasswordCode(CRDSKev* drive) {
    return drive->IsPasswordLockedOut() ? OPR_FAILED : OPR_WRONG_PASSWORD;
}

// Validates the password while the disk is still online, so a wrong one ends here without an
// offline step. After that the order is offline, unlock, relink; the first step that fails returns
// its own code and the later ones do not run.
int32_t UnlockSteps(CRDSKBL& bl, CRDSKev* drive, uint16_t index, const WipingText& password) {
    if (drive == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK is null");
        return OPR_FAILED;
    }
    if (!drive->RDSK_ValidateUserPassword(password.c_str())) {
        RDSK_LOG(kModule, LOG_ERROR, "Failure on unlocking during validation");
        // The lockout state is asked for after the refused try, so it can include a lockout that
        // this very try brought about.
        return RefusedPasswordCode(drive);
    }
    if (!bl.OfflineDiskAndWait(drive, CRDSKBL::OfflinePurpose::Unlock)) {
        RDSK_LOG(kModule, LOG_ERROR, "Failure on offline/wait");
        return OPR_OFFLINE_FAILED;
    }
    if (!drive->RDSK_UnlockUserPassword(password.c_str())) {
        RDSK_LOG(kModule, LOG_ERROR, "Failure on Unlock user password");
        return OPR_UNLOCK_REFUSED;
    }
    // RelinkOpr looks the drive up again by index and drops its validated mark before its first
    // try.
    const int32_t relink = bl.RelinkOpr(index);
    if (relink != OPR_OK) {
        RDSK_LOG(kModule, LOG_ERROR, "Failure on Relink" << relink);
        return relink;
    }
    RDSK_LOG(kModule, LOG_INFO, "Successfully done for unlocking device");
    return OPR_OK;
}

}  // namespace

int32_t CRDSKBL::UnlockUserPassword(uint16_t index, const WipingText& password) {
    if (password.empty()) {
        RDSK_LOG(kModule, LOG_INFO, "Wrong password");
        return OPR_FAILED;
    }
    // DriveAt may give null here; UnlockSteps checks for it and returns OPR_FAILED.
    const int32_t code = UnlockSteps(*this, DriveAt(index), index, password);
    if (code != OPR_OK && code != OPR_FAILED)
        RDSK_LOG(kModule, LOG_ERROR, "Failure on unlocking device ErrorCode " << code);
    return code;
}

int32_t CRDSKBL::RelinkOpr(uint16_t index) {
    CRDSKev* drive = DriveAt(index);
    if (drive == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "rdsk is NULL");
        return OPR_RELINK_FAILED;
    }
    // The drive comes back as a new attachment: its password must be given again.
    ClearValidated(drive);
    // RelinkBridge signals success with 0. The log counts 0 and 1, a success on the second try
    // still returns OPR_OK, and the mark stays cleared even when both tries fail.
    for (int attempt = 0; attempt < kRelinkAttempts; ++attempt) {
        if (drive->RelinkBridge() == 0) return OPR_OK;
        RDSK_LOG(kModule, LOG_ERROR, "Relink bb is failed. cnt: " << attempt);
    }
    RDSK_LOG(kModule, LOG_ERROR, "Relinking fails with ErrorCode " << OPR_RELINK_FAILED);
    return OPR_RELINK_FAILED;
}

// Stops after the check: the disk is not taken offline, nothing is relinked, and the validated
// mark is not set here.
int32_t CRDSKBL::ValidatePasswordOnly(uint16_t index, const WipingText& password) {
    CRDSKev* drive = DriveAt(index);
    if (drive == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "RDSK is null");
        return OPR_FAILED;
    }
    return drive->RDSK_ValidateUserPassword(password.c_str()) ? OPR_OK
                                                              : RefusedPasswordCode(drive);
}

// Marks are matched by serial number, not by index, so a mark follows its drive to another index.
// An index without a drive counts as not validated.
bool CRDSKBL::IsDriveValidated(uint16_t index) {
    CRDSKev* drive = DriveAt(index);
    if (drive == nullptr) return false;
    const std::string serial = drive->GetSerialNumber();
    std::lock_guard<std::mutex> guard(m_validatedLock);
    return std::find(m_validatedSerials.begin(), m_validatedSerials.end(), serial) !=
           m_validatedSerials.end();
}

void CRDSKBL::MarkValidated(CRDSKev* drive) {
    if (drive == nullptr) return;
    // The serial is read before the lock is taken, so the lock covers the list work and is not
    // held while the drive is asked.
    const std::string serial = drive->GetSerialNumber();
    std::lock_guard<std::mutex> guard(m_validatedLock);
    // A serial is stored once, however often its drive is marked.
    if (std::find(m_validatedSerials.begin(), m_validatedSerials.end(), serial) ==
        m_validatedSerials.end())
        m_validatedSerials.push_back(serial);
}

void CRDSKBL::ClearValidated(CRDSKev* drive) {
    if (drive == nullptr) return;
    const std::string serial = drive->GetSerialNumber();
    std::lock_guard<std::mutex> guard(m_validatedLock);
    m_validatedSerials.erase(
        std::remove(m_validatedSerials.begin(), m_validatedSerials.end(), serial),
        m_validatedSerials.end());
}

// Keeps the marks whose serial is in the given list and adds none: with marks A and B and the list
// B, C, only B remains. An empty list drops every mark.
void CRDSKBL::KeepValidatedOf(const std::vector<std::string>& serials) {
    std::lock_guard<std::mutex> guard(m_validatedLock);
    m_validatedSerials.erase(
        std::remove_if(m_validatedSerials.begin(), m_validatedSerials.end(),
                       [&](const std::string& serial) {
                           return std::find(serials.begin(), serials.end(), serial) ==
                                  serials.end();
                       }),
        m_validatedSerials.end());
}
