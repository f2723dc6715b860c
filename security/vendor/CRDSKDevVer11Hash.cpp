/*
 * Proves knowledge of the user password to the drive by a digest computed from data the drive
 * supplies. CalculateHashedPassword reads the salt and challenge page and hashes twice; the slot
 * methods put the 32-byte result into a block and send it with Execute. Validation and unlock
 * share SendDigestBlock, since they differ only in the command, while delete, naming and change
 * place the digest at other offsets. The page must be read before the block that depends on it, so
 * an operation with a non-empty password takes two commands. Buffers derived from a password are
 * wiped on the way out.
 */
#include "security/vendor/CRDSKDevVer11Hash.h"

#include "security/vendor/VendorBlock.h"
#include "support/crypto/DataKey.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"

namespace {

const char kModule[] = "RDSKLIBv11";

// Sub-operations of the password management block (byte 0).
constexpr uint8_t kChangePassword = 5;
constexpr uint8_t kDeletePassword = 6;
constexpr uint8_t kSetNameWithPassword = 9;

// SendDigestBlock: the digest could not be computed (no drive status is negative).
constexpr int kNoDigest = -1;

// Holds a digest of a password and wipes it when it goes.
struct DigestBuffer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(32, 0);
    ~DigestBuffer() { SecureWipe(bytes.data(), bytes.size()); }
};

}  // namespace

// Returns false for a null password or a failed page read and leaves 'digest' untouched then. The
// result depends on the challenge just read, so each operation computes it anew instead of keeping
// it.
bool CRDSKDevVer11Hash::CalculateHashedPassword(const char* password,
                                                std::vector<uint8_t>& digest) {
    if (password == nullptr) return false;
    // No command is sent for an empty password: success is reported, and the zeroed DigestBuffer
    // that the methods here pass in goes out as the digest.
    if (password[0] == '\0') return true;
    // Salt and key page: 0-31 the challenge, 48-63 the salt.
    VendorBlock page;
    if (Execute(kCmdReadSaltOrPublicKey, page) != 0) {
        RDSK_DEVLOG(kModule, LOG_INFO, "Command failure");
        return false;
    }
    // inner = SHA-256(password field (32, zero-padded) || salt (16))
    VendorBlock inner(48);
    // A password of 5 bytes fills 0-4 and leaves 5-31 zero; one of 40 bytes is cut to 32. The salt
    // therefore begins at byte 32 either way.
    inner.PutText(0, password, 32);
    inner.PutBytes(32, page.Data() + 48, 16);
    DigestBuffer innerDigest;
    std::vector<uint8_t> innerMessage(inner.Data(), inner.Data() + inner.Size());
    Sha256OfBuffer(innerMessage, innerDigest.bytes);
    SecureWipe(innerMessage.data(), innerMessage.size());

    // digest = SHA-256(inner (32) || challenge (32))
    // Sized for both parts up front: a growing vector would free a copy of
    // the inner digest unwiped, and that digest unlocks the drive like the password.
    std::vector<uint8_t> outer;
    outer.reserve(64);
    outer.assign(innerDigest.bytes.begin(), innerDigest.bytes.end());
    outer.insert(outer.end(), page.Data(), page.Data() + 32);
    // Only the first 32 bytes are written below; a longer buffer keeps its tail.
    if (digest.size() < 32) digest.resize(32);
    DigestBuffer result;
    Sha256OfBuffer(outer, result.bytes);
    SecureWipe(outer.data(), outer.size());
    std::copy(result.bytes.begin(), result.bytes.end(), digest.begin());
    return true;
}

// Keeps a local failure (-1) apart from a drive status, so that the callers can log the two
// differently.
int CRDSKDevVer11Hash::SendDigestBlock(uint32_t commandId, const char* password) {
    DigestBuffer digest;
    if (!CalculateHashedPassword(password, digest.bytes)) return kNoDigest;
    VendorBlock block;  // 32-63: the digest
    block.PutBytes(32, digest.bytes.data(), 32);
    return Execute(commandId, block);
}

bool CRDSKDevVer11Hash::RDSK_ValidateUserPassword(const char* password) {
    if (password == nullptr) return false;
    const int result = SendDigestBlock(kCmdWritePasswordValidation, password);
    if (result == kNoDigest) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Calculation hashed password failed");
        return false;
    }
    if (result != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVer11Hash::RDSK_UnlockUserPassword(const char* password) {
    if (password == nullptr) return false;
    const int result = SendDigestBlock(kCmdWriteUnlockBlock, password);
    if (result == kNoDigest) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Calculation hashed password failed");
        return false;
    }
    if (result != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

int CRDSKDevVer11Hash::RDSK_DeleteUserPassword(const char* password) {
    if (password == nullptr) return PasswordCode::kMissingArgument;
    DigestBuffer digest;
    if (!CalculateHashedPassword(password, digest.bytes)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Calculation hashed password failed");
        return PasswordCode::kCheckCondition;
    }
    VendorBlock block;  // byte 0 = 6, 16-47: the digest
    block[0] = kDeletePassword;
    // The management block carries the digest at 16, not at 32 as the validation and unlock blocks
    // do.
    block.PutBytes(16, digest.bytes.data(), 32);
    // The drive's status is returned as it is, whereas a digest that could not be made was
    // reported above as kCheckCondition.
    return Execute(kCmdWriteSecurityRequest, block);
}

bool CRDSKDevVer11Hash::RDSK_SetMasterUserNameWithPassword(const char* name, const char* password) {
    if (name == nullptr || password == nullptr) return false;
    DigestBuffer digest;
    if (!CalculateHashedPassword(password, digest.bytes)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Calculation hashed password failed");
        return false;
    }
    VendorBlock block;  // byte 0 = 9, 16-143: the name, 336-367: the digest
    block[0] = kSetNameWithPassword;
    block.PutText(16, name, 128);
    block.PutBytes(336, digest.bytes.data(), 32);
    if (Execute(kCmdWriteSecurityRequest, block) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

int CRDSKDevVer11Hash::RDSK_ChangeUserPassword(const char* oldPassword, const char* newPassword) {
    if (oldPassword == nullptr || newPassword == nullptr) return PasswordCode::kMissingArgument;
    DigestBuffer digest;
    if (!CalculateHashedPassword(oldPassword, digest.bytes)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Calculation hashed password failed");
        return PasswordCode::kCheckCondition;
    }
    VendorBlock block;  // byte 0 = 5, 16-47: digest of the old, 48-79: the new password
    block[0] = kChangePassword;
    block.PutBytes(16, digest.bytes.data(), 32);
    // The block starts zeroed, so a shorter new password is zero-padded up to byte 79; the block's
    // destructor wipes the plain text.
    block.PutText(48, newPassword, 32);
    return Execute(kCmdWriteSecurityRequest, block);
}
