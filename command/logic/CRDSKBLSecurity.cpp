// First registration and the security changes of a drive. No log line here
// carries a user name or a password.
#include "command/logic/CRDSKBL.h"
#include "device/drive/CRDSKev.h"
#include "security/vendor/DeviceStatusBlock.h"
#include "support/logging/LogMacros.h"

namespace {
const char* const kModule = "RDSKBL";
// What the drive answers when it refuses the password it was given.
const int kDriveRefusedPassword = 2;
}  // namespace

// A drive that locked its authority out refuses even the right password:
// that is the generic failure, never the wrong-password code.
static int32_t RefusedPasswordCode(CRDSKev* drive) {
    return drive->IsPasswordLockedOut() ? OPR_FAILED : OPR_WRONG_PASSWORD;
}

// Runs the steps as one else-if chain: the first that fails sets the code and the later ones are
// not tried. Steps already done are not undone, so a failure code can come back with the new name
// or password already set on the drive.
int32_t CRDSKBL::SetUserRegistrationRespInformation(uint16_t index, const std::string& userName,
                                                    const WipingText& password, bool& relinked) {
    CRDSKev* drive = DriveAt(index);
    if (drive == nullptr) return OPR_FAILED;
    // Becomes true only for an M10 model whose RelinkOpr succeeded; other models succeed with it
    // false.
    relinked = false;
    if (userName.empty()) {
        RDSK_LOG(kModule, LOG_INFO, "Wrong user name");
        return OPR_FAILED;
    }
    int32_t code = OPR_OK;
    // The password is optional. The status is refreshed before the name and state are compared, so
    // the comparison is with what the drive reports after the change. Without a password the state
    // must be kSecurityOff, with one kSecurityUnlocked.
    if (!drive->RDSK_SetMasterUserNameInFactoryMode(userName.c_str()))
        code = OPR_NAME_REFUSED;
    else if (!password.empty() && !drive->RDSK_SetUserPassword(password.c_str()))
        code = OPR_PASSWORD_REFUSED;
    else if (!drive->RDSK_UpdateCurrentStatus())
        code = OPR_STATUS_FAILED;
    else if (drive->GetUserName() != userName)
        code = OPR_NAME_MISMATCH;
    else if (drive->GetSecurityState() != (password.empty() ? kSecurityOff : kSecurityUnlocked))
        code = OPR_WRONG_STATE;
    else if (drive->IsM10Model()) {
        // A failed relink fails the whole registration with its own code, although name, password
        // and state have passed by then.
        code = RelinkOpr(index);
        relinked = code == OPR_OK;
    }
    if (code != OPR_OK) {
        RDSK_LOG(kModule, LOG_ERROR, "Failure on setting RDSK Info ErrorCode " << code);
        return code;
    }
    RDSK_LOG(kModule, LOG_INFO, "Successfully done for configuring the userinfo");
    return OPR_OK;
}

// Hands the password to the drive together with the name and does not test it for being empty. The
// drive gives one yes or no for both, so a wrong password also comes back as OPR_NAME_REFUSED, not
// as OPR_WRONG_PASSWORD.
int32_t CRDSKBL::ChangeMasterUserName(uint16_t index, const std::string& userName,
                                      const WipingText& password) {
    if (userName.empty()) {
        RDSK_LOG(kModule, LOG_INFO, "Empty username is given");
        return OPR_FAILED;
    }
    CRDSKev* drive = DriveAt(index);
    if (drive == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK is null");
        return OPR_FAILED;
    }
    int32_t code = OPR_OK;
    // Success needs more than the drive's yes: after a refresh the name read back must equal the
    // one asked for.
    if (!drive->RDSK_SetMasterUserNameWithPassword(userName.c_str(), password.c_str()))
        code = OPR_NAME_REFUSED;
    else if (!drive->RDSK_UpdateCurrentStatus())
        code = OPR_STATUS_FAILED;
    else if (drive->GetUserName() != userName)
        code = OPR_NAME_MISMATCH;
    if (code != OPR_OK) {
        RDSK_LOG(kModule, LOG_ERROR, "Failure on changing username ErrorCode " << code);
        return code;
    }
    RDSK_LOG(kModule, LOG_INFO, "Successfully done for changing username");
    return OPR_OK;
}

int32_t CRDSKBL::SetMasterUserPassword(uint16_t index, const WipingText& newPassword) {
    // An empty password is no way to remove one; DeleteMasterUserPassword does that and asks for
    // the current password.
    if (newPassword.empty()) {
        RDSK_LOG(kModule, LOG_INFO, "Empty password is given");
        return OPR_FAILED;
    }
    CRDSKev* drive = DriveAt(index);
    if (drive == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK is null");
        return OPR_FAILED;
    }
    int32_t code = OPR_OK;
    // A drive that accepts the password must then report kSecurityUnlocked. Any other state gives
    // OPR_WRONG_STATE, and the drive is not marked as validated.
    if (!drive->RDSK_SetUserPassword(newPassword.c_str()))
        code = OPR_PASSWORD_REFUSED;
    else if (!drive->RDSK_UpdateCurrentStatus())
        code = OPR_STATUS_FAILED;
    else if (drive->GetSecurityState() != kSecurityUnlocked)
        code = OPR_WRONG_STATE;
    if (code != OPR_OK) {
        RDSK_LOG(kModule, LOG_ERROR, "Failure on setting Password ErrorCode " << code);
        return code;
    }
    // The set-up wizard goes from here straight to the enrolment.
    MarkValidated(drive);
    RDSK_LOG(kModule, LOG_INFO, "Successfully done for configuring Password");
    return OPR_OK;
}

// Unlike the other changes here, this one relies on the drive's answer alone, with no refresh or
// state check after it.
int32_t CRDSKBL::ChangeMasterUserPassword(uint16_t index, const WipingText& password,
                                          const WipingText& newPassword) {
    if (password.empty() || newPassword.empty()) {
        RDSK_LOG(kModule, LOG_INFO, "Wrong password");
        return OPR_FAILED;
    }
    CRDSKev* drive = DriveAt(index);
    if (drive == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK is null");
        return OPR_FAILED;
    }
    const int answer = drive->RDSK_ChangeUserPassword(password.c_str(), newPassword.c_str());
    if (answer == 0) {
        // The drive has accepted the current password, so this counts as giving it and fingerprint
        // operations pass their check without asking again.
        MarkValidated(drive);
        RDSK_LOG(kModule, LOG_INFO, "Successfully done for chaning Password");
        return OPR_OK;
    }
    // Answer 2 is looked at further: OPR_WRONG_PASSWORD normally, OPR_FAILED when the drive is
    // locked out. Another non-zero answer, such as 1, gives OPR_CHANGE_REFUSED.
    const int32_t code =
        answer == kDriveRefusedPassword ? RefusedPasswordCode(drive) : OPR_CHANGE_REFUSED;
    RDSK_LOG(kModule, LOG_ERROR, "Failure on changing Password ErrorCode " << code);
    return code;
}

// Removes the fingerprints first and the password after them, and stops at the first failure. A
// success means that the drive reports kSecurityOff and that its validated mark is gone.
int32_t CRDSKBL::DeleteMasterUserPassword(uint16_t index, const WipingText& password) {
    if (password.empty()) {
        RDSK_LOG(kModule, LOG_INFO, "Empty password is given");
        return OPR_FAILED;
    }
    CRDSKev* drive = DriveAt(index);
    if (drive == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK is null");
        return OPR_FAILED;
    }
    int32_t code = OPR_OK;
    // The password is tried before the prints are deleted, so a wrong one doesn't cost the user
    // the enrolled fingers. Without a sensor or without prints this part is skipped, and the
    // removal below is the first to test the password.
    if (drive->HasFingerPrintSensor() && drive->GetFingerPrintCount() != 0) {
        if (!drive->RDSK_ValidateUserPassword(password.c_str()))
            code = RefusedPasswordCode(drive);
        else if (!drive->DeleteAllFingerPrints())
            code = OPR_FP_DELETION_FAILED;
    }
    // Reached with OPR_OK only when no fingerprints were left to delete or all were deleted. A
    // failure above keeps the password in place.
    if (code == OPR_OK) {
        const int answer = drive->RDSK_DeleteUserPassword(password.c_str());
        if (answer == kDriveRefusedPassword)
            code = RefusedPasswordCode(drive);
        else if (answer != 0)
            code = OPR_REMOVAL_REFUSED;
        else if (!drive->RDSK_UpdateCurrentStatus())
            code = OPR_STATUS_FAILED;
        else if (drive->GetSecurityState() != kSecurityOff)
            code = OPR_WRONG_STATE;
    }
    // The validated mark is cleared only past this point, so a failed removal leaves it as it was.
    if (code != OPR_OK) {
        RDSK_LOG(kModule, LOG_ERROR, "Failure on deleting Password ErrorCode " << code);
        return code;
    }
    // Without a password there is nothing left to have validated.
    ClearValidated(drive);
    RDSK_LOG(kModule, LOG_INFO, "Successfully done for deleting Password");
    return OPR_OK;
}

// The unlocked drive with a sensor whose password the user has just given:
// null, with the operation's code in *code, when there is none, the drive is
// locked or the password is wrong. A locked drive is refused before its
// password is tried: these modes change the sensor, never unlock.
static CRDSKev* SensorDriveWithPassword(CRDSKev* drive, const WipingText& password, int32_t* code) {
    *code = OPR_FAILED;
    // The checks go from those that cost nothing to the password attempt, so a drive without a
    // sensor never has its password tried.
    if (drive == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "RDSK is null");
        return nullptr;
    }
    if (!drive->HasFingerPrintSensor()) {
        RDSK_LOG(kModule, LOG_ERROR, "This RDSK not support finger print");
        return nullptr;
    }
    if (drive->GetSecurityState() == kSecurityLocked) {
        RDSK_LOG(kModule, LOG_ERROR, "This RDSK is locked");
        return nullptr;
    }
    if (!drive->RDSK_ValidateUserPassword(password.c_str())) {
        RDSK_LOG(kModule, LOG_ERROR, "Wrong Password");
        *code = RefusedPasswordCode(drive);
        return nullptr;
    }
    *code = OPR_OK;
    return drive;
}

// Opens the way for StartScanFingerPrint, which refuses a drive that is not marked as validated.
int32_t CRDSKBL::ReadyToEnrollFingerPrint(uint16_t index, const WipingText& password) {
    int32_t code = OPR_OK;
    CRDSKev* drive = SensorDriveWithPassword(DriveAt(index), password, &code);
    if (drive == nullptr) return code;
    MarkValidated(drive);
    // Ends a capture that may still be running from before, so that the enrolment starts afresh. A
    // failed cancel is only logged: the password was right, and the answer stays OPR_OK.
    if (!drive->RDSK_CancelFingerPrintProc())
        RDSK_LOG(kModule, LOG_ERROR, "Failure on Canceling before Enroll");
    return OPR_OK;
}

int32_t CRDSKBL::DeleteAllFingerPrint(uint16_t index, const WipingText& password) {
    int32_t code = OPR_OK;
    CRDSKev* drive = SensorDriveWithPassword(DriveAt(index), password, &code);
    if (drive == nullptr) return code;
    // Marked before the deletion, so the mark stays even if a later step fails; it records the
    // accepted password, not the outcome.
    MarkValidated(drive);
    if (!drive->DeleteAllFingerPrints()) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to delete finger print");
        return OPR_FAILED;
    }
    // By now the prints are deleted, so OPR_FAILED from this step does not mean that they are
    // still on the drive.
    if (!drive->RDSK_UpdateCurrentStatus()) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to update rdsk status");
        return OPR_FAILED;
    }
    return OPR_OK;
}
