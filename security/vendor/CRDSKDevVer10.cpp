/*
 * Carries out the user-password, master-name and S-Area control operations of a vendor set by
 * filling one block per call and sending it with the base's Execute. Passwords go into the block
 * as the caller gave them, at offsets that depend on the operation. Most operations reduce the
 * drive's status to true or false, while delete and change return it as a number. The methods here
 * keep nothing between calls.
 */
#include "security/vendor/CRDSKDevVer10.h"

#include "security/vendor/VendorBlock.h"
#include "support/logging/LogMacros.h"

namespace {

const char kModule[] = "RDSKLIBv10";

// Sub-operations of the password management block (byte 0).
constexpr uint8_t kChangePassword = 1;
constexpr uint8_t kDeletePassword = 2;
constexpr uint8_t kSetNameWithPassword = 4;

}  // namespace

// Any nonzero status becomes false, including the 5 that Execute returns when there is no
// protocol.
bool CRDSKDevVer10::SendBlock(uint32_t commandId, VendorBlock& block) {
    return Execute(commandId, block) == 0;
}

bool CRDSKDevVer10::RDSK_ValidateUserPassword(const char* password) {
    if (password == nullptr) return false;
    VendorBlock block;  // 0-31: the user password
    block.PutText(0, password, 32);
    if (!SendBlock(kCmdWritePasswordValidation, block)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVer10::RDSK_UnlockUserPassword(const char* password) {
    if (password == nullptr) return false;
    VendorBlock block;  // 0-31: the user password
    block.PutText(0, password, 32);
    if (!SendBlock(kCmdWriteUnlockBlock, block)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

int CRDSKDevVer10::RDSK_DeleteUserPassword(const char* password) {
    if (password == nullptr) return PasswordCode::kMissingArgument;
    VendorBlock block;  // byte 0 = 2, 16-47: the password
    // Delete, change and name setting share one command id, so byte 0 tells the drive which is
    // meant.
    block[0] = kDeletePassword;
    block.PutText(16, password, 32);
    // The status is passed on unchanged: 0 equals kDone, and Execute's 5 for a null protocol has
    // the same value as kMissingArgument.
    return Execute(kCmdWriteSecurityRequest, block);
}

bool CRDSKDevVer10::RDSK_SetMasterUserNameWithPassword(const char* name, const char* password) {
    if (name == nullptr || password == nullptr) return false;
    VendorBlock block;  // byte 0 = 4, 16-143: the name, 336-367: the password
    block[0] = kSetNameWithPassword;
    block.PutText(16, name, 128);
    block.PutText(336, password, 32);
    if (!SendBlock(kCmdWriteSecurityRequest, block)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

int CRDSKDevVer10::RDSK_ChangeUserPassword(const char* oldPassword, const char* newPassword) {
    if (oldPassword == nullptr || newPassword == nullptr) return PasswordCode::kMissingArgument;
    VendorBlock block;  // byte 0 = 1, 16-47: the old password, 48-79: the new one
    block[0] = kChangePassword;
    block.PutText(16, oldPassword, 32);
    // The old password's field ends at 16 + 32 = 48, exactly where the new one starts, so neither
    // offset nor length can change alone.
    block.PutText(48, newPassword, 32);
    return Execute(kCmdWriteSecurityRequest, block);
}

// Mode and length are ignored; the block is the same for every image.
bool CRDSKDevVer10::RDSK_SetSAreaInfoStart(uint8_t, uint32_t) {
    VendorBlock block;  // 4-11: the little-endian u64 value 8
    block.PutLe64(4, 8);
    if (!SendBlock(kCmdSAreaInfoControl, block)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVer10::RDSK_SetSAreaInfoEnd(const uint32_t* value) {
    if (value == nullptr) return false;
    VendorBlock block;  // 12-15: the caller's value, little-endian
    // Start and end use the same command but different fields. A value of 0x00012345 is stored as
    // 45 23 01 00 in bytes 12 to 15.
    block.PutLe32(12, *value);
    if (!SendBlock(kCmdSAreaInfoControl, block)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

// Refuses without sending anything to the drive.
bool CRDSKDevVer10::RDSK_SetSAreaInfoComplete(const uint8_t*) {
    RDSK_DEVLOG(kModule, LOG_ERROR, "RDSK spec version failed");
    return false;
}

// The caller's key vector is left untouched.
bool CRDSKDevVer10::RDSK_CalculateSAreaWriteAuthKey(std::vector<uint8_t>&) {
    RDSK_DEVLOG(kModule, LOG_ERROR, "RDSK spec version failed");
    return false;
}

// The base's RDSK_FactoryReset calls this first for models that require it, and false stops the
// reset before its block is sent.
bool CRDSKDevVer10::RDSK_VUEnableCommand() {
    // Set version 1 picks the first enable value; mode 0 sends the last step as PIO.
    if (SendVendorEnable(1, 0) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Command failed");
        return false;
    }
    return true;
}
