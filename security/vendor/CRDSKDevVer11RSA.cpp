/*
 * Sends user passwords to the drive encrypted under a public key that the drive supplies.
 * GetEncPassword reads the key page, joins password fields and challenge into one message and has
 * GetEncPwdbyOwnRSA encrypt it; the slot methods place the 256-byte result in their blocks.
 * Validation also stores its ciphertext through FillCache, and an unlock right after it with the
 * same password reuses that instead of reading the page again. This cache is the only state the
 * class itself keeps between calls, and the slot methods clear it, so the validation must directly
 * precede the unlock that is to use it.
 */
#include "security/vendor/CRDSKDevVer11RSA.h"

#include "security/vendor/VendorBlock.h"
#include "support/crypto/DataKey.h"
#include "support/crypto/Random.h"
#include "support/crypto/Rsa.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"

namespace {

const char kModule[] = "RDSKLIBv11";

// Sub-operations of the password management block (byte 0).
constexpr uint8_t kChangePassword = 5;
constexpr uint8_t kDeletePassword = 6;
constexpr uint8_t kSetNameWithPassword = 9;
constexpr uint8_t kSetUserPassword = 2;

constexpr uint32_t kModulusSize = 256;
constexpr uint8_t kPublicExponent[4] = {0x00, 0x01, 0x00, 0x01};

// SHA-256(salt (16) || password field (32, zero-padded))
std::vector<uint8_t> SaltedPasswordDigest(const uint8_t* salt, const char* password) {
    VendorBlock message(48);
    message.PutBytes(0, salt, 16);
    // The same 32-byte cut as in the encrypted message: passwords that agree in their first 32
    // bytes count as equal here, just as they do in what is encrypted.
    message.PutText(16, password, 32);
    std::vector<uint8_t> data(message.Data(), message.Data() + message.Size());
    std::vector<uint8_t> digest(32, 0);
    Sha256OfBuffer(data, digest);
    SecureWipe(data.data(), data.size());
    return digest;
}

// A 256-byte ciphertext buffer that is wiped when it goes.
struct CipherBuffer {
    std::array<uint8_t, 256> bytes{};
    ~CipherBuffer() { SecureWipe(bytes.data(), bytes.size()); }
};

}  // namespace

// Without this the last ciphertext and password digest would stay behind in freed memory.
CRDSKDevVer11RSA::~CRDSKDevVer11RSA() {
    ClearCache();
}

// --- the cache of the last validation ---------------------------------------------------

void CRDSKDevVer11RSA::FillCache(const uint8_t* ciphertext, const char* password) {
    ClearCache();
    // Without a salt nothing is stored: m_cacheValid stays false and the next unlock encrypts
    // afresh. The validation itself still counts as successful.
    if (FillRandomBytes(m_cacheSalt.data(), m_cacheSalt.size()) != 0) return;
    std::vector<uint8_t> digest = SaltedPasswordDigest(m_cacheSalt.data(), password);
    std::copy(digest.begin(), digest.end(), m_cachePasswordDigest.begin());
    SecureWipe(digest.data(), digest.size());
    std::copy(ciphertext, ciphertext + kModulusSize, m_cachedCiphertext.begin());
    // Set last, once salt, digest and ciphertext belong together.
    m_cacheValid = true;
}

bool CRDSKDevVer11RSA::CacheFits(const char* password) const {
    if (!m_cacheValid) return false;
    std::vector<uint8_t> digest = SaltedPasswordDigest(m_cacheSalt.data(), password);
    uint8_t difference = 0;
    // Differences are gathered over all 32 bytes with no early exit, so the running time does not
    // tell where the first mismatch lies. One differing bit, such as 0x41 ^ 0x40 = 0x01, leaves
    // the result nonzero.
    for (size_t i = 0; i < digest.size(); ++i) difference |= digest[i] ^ m_cachePasswordDigest[i];
    SecureWipe(digest.data(), digest.size());
    return difference == 0;
}

// Because a command ends the cache, validation fills it only after its Execute, and the unlock
// copies the ciphertext out before its own.
void CRDSKDevVer11RSA::OnDriveCommand(uint32_t /*commandId*/) { ClearCache(); }

void CRDSKDevVer11RSA::ClearCache() {
    m_cacheValid = false;
    SecureWipe(m_cachedCiphertext.data(), m_cachedCiphertext.size());
    SecureWipe(m_cacheSalt.data(), m_cacheSalt.size());
    SecureWipe(m_cachePasswordDigest.data(), m_cachePasswordDigest.size());
}

// --- encryption -------------------------------------------------------------------------

bool CRDSKDevVer11RSA::GetEncPassword(uint8_t* ciphertext, const char* first, const char* second) {
    if (first == nullptr || ciphertext == nullptr) return false;
    // Succeeds without reading the page; the zeroed CipherBuffer of the slot methods then goes out
    // unchanged.
    if (first[0] == '\0') return true;
    // Salt and key page: 0-31 the challenge, 64-319 the modulus (big-endian).
    VendorBlock page;
    if (Execute(kCmdReadSaltOrPublicKey, page) != 0) {
        RDSK_DEVLOG(kModule, LOG_INFO, "Command failure");
        return false;
    }
    // Message: first field (32) [|| second field (32)] || challenge (32).
    VendorBlock message(96);
    message.PutText(0, first, 32);
    // With one password the message is 32 + 32 = 64 bytes and the rest of the 96-byte buffer is
    // not encrypted; with two it is 32 + 32 + 32 = 96. OAEP with SHA-256 takes at most 256 - 2 *
    // 32 - 2 = 190 bytes under a 256-byte modulus, so both forms fit in one operation.
    uint32_t length = 64;
    if (second != nullptr) {
        message.PutText(32, second, 32);
        message.PutBytes(64, page.Data(), 32);
        length = 96;
    } else {
        message.PutBytes(32, page.Data(), 32);
    }
    if (!GetEncPwdbyOwnRSA(message.Data(), length, page.Data() + 64, ciphertext)) {
        RDSK_DEVLOG(kModule, LOG_INFO, "Enc failure");
        return false;
    }
    return true;
}

bool CRDSKDevVer11RSA::GetEncPwdbyOwnRSA(uint8_t* message, uint32_t length, const uint8_t* modulus,
                                         uint8_t* ciphertext) {
    if (message == nullptr || modulus == nullptr || ciphertext == nullptr) {
        RDSK_DEVLOG(kModule, LOG_INFO, "Wrong data input data");
        return false;
    }
    // An all-zero modulus is no usable key. The plaintext is wiped in this branch too, because its
    // return skips the wipe below.
    bool allZero = true;
    for (uint32_t i = 0; i < kModulusSize; ++i) allZero = allZero && modulus[i] == 0;
    if (allZero) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Modulus is invalid(All 0)\n");
        SecureWipe(message, length);
        return false;
    }
    bool encrypted = false;
    // The padding draws random bytes, which may fail now and then: three tries.
    for (int attempt = 0; attempt < 3 && !encrypted; ++attempt)
        encrypted = RsaEncrypt(kRsaOaepSha256, modulus, kModulusSize, kPublicExponent,
                               sizeof kPublicExponent, message, length, ciphertext, nullptr) >= 0;
    // Wiped only after the last try, since each try reads the plaintext.
    SecureWipe(message, length);
    if (!encrypted) RDSK_DEVLOG(kModule, LOG_INFO, "Error encrypting message\n");
    return encrypted;
}

// --- password slots ---------------------------------------------------------------------

bool CRDSKDevVer11RSA::RDSK_ValidateUserPassword(const char* password) {
    // Cleared before the null check, so a refused or failed validation leaves no older ciphertext
    // for the next unlock.
    ClearCache();
    if (password == nullptr) return false;
    CipherBuffer cipher;
    if (!GetEncPassword(cipher.bytes.data(), password, nullptr)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Calculation hashed password failed");
        return false;
    }
    VendorBlock block;  // 32-287: the ciphertext
    block.PutBytes(32, cipher.bytes.data(), kModulusSize);
    if (Execute(kCmdWritePasswordValidation, block) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    // Only a ciphertext that the drive has accepted is kept.
    FillCache(cipher.bytes.data(), password);
    return true;
}

bool CRDSKDevVer11RSA::RDSK_UnlockUserPassword(const char* password) {
    if (password == nullptr) {
        ClearCache();
        return false;
    }
    // The drive keeps its challenge from the validation to this unlock, so
    // the validated ciphertext can be sent again, but only for the same password.
    CipherBuffer cipher;
    // The cache must be tested before GetEncPassword runs: its page read is a drive command and
    // ends the cache.
    if (CacheFits(password)) {
        cipher.bytes = m_cachedCiphertext;
    } else if (!GetEncPassword(cipher.bytes.data(), password, nullptr)) {
        ClearCache();
        RDSK_DEVLOG(kModule, LOG_ERROR, "Calculation hashed password failed");
        return false;
    }
    // The ciphertext is already copied, so the cache can go before sending; it serves one unlock
    // at most, whatever the drive answers.
    ClearCache();
    VendorBlock block;  // 32-287: the ciphertext
    block.PutBytes(32, cipher.bytes.data(), kModulusSize);
    if (Execute(kCmdWriteUnlockBlock, block) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

int CRDSKDevVer11RSA::RDSK_DeleteUserPassword(const char* password) {
    ClearCache();
    if (password == nullptr) return PasswordCode::kMissingArgument;
    CipherBuffer cipher;
    if (!GetEncPassword(cipher.bytes.data(), password, nullptr)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Calculation hashed password failed");
        return PasswordCode::kCheckCondition;
    }
    VendorBlock block;  // byte 0 = 6, 16-271: the ciphertext
    block[0] = kDeletePassword;
    block.PutBytes(16, cipher.bytes.data(), kModulusSize);
    return Execute(kCmdWriteSecurityRequest, block);
}

bool CRDSKDevVer11RSA::RDSK_SetMasterUserNameWithPassword(const char* name, const char* password) {
    ClearCache();
    if (name == nullptr || password == nullptr) return false;
    CipherBuffer cipher;
    if (!GetEncPassword(cipher.bytes.data(), password, nullptr)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Calculation hashed password failed");
        return false;
    }
    VendorBlock block;  // byte 0 = 9, 16-143: the name, 160-415: the ciphertext
    block[0] = kSetNameWithPassword;
    block.PutText(16, name, 128);
    // The name field ends at 143 and the ciphertext starts at 160; the bytes between them stay
    // zero.
    block.PutBytes(160, cipher.bytes.data(), kModulusSize);
    if (Execute(kCmdWriteSecurityRequest, block) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

int CRDSKDevVer11RSA::RDSK_ChangeUserPassword(const char* oldPassword, const char* newPassword) {
    ClearCache();
    if (oldPassword == nullptr || newPassword == nullptr) return PasswordCode::kMissingArgument;
    CipherBuffer cipher;
    // Both passwords go into one ciphertext, old first, so the block holds neither of them in
    // plain form.
    if (!GetEncPassword(cipher.bytes.data(), oldPassword, newPassword)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Calculation hashed password failed");
        return PasswordCode::kCheckCondition;
    }
    VendorBlock block;  // byte 0 = 5, 16-271: the ciphertext of (old, new)
    block[0] = kChangePassword;
    block.PutBytes(16, cipher.bytes.data(), kModulusSize);
    return Execute(kCmdWriteSecurityRequest, block);
}

bool CRDSKDevVer11RSA::RDSK_SetUserPassword(const char* password) {
    ClearCache();
    if (password == nullptr) return false;
    CipherBuffer cipher;
    if (!GetEncPassword(cipher.bytes.data(), password, nullptr)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Calculation hashed password failed");
        return false;
    }
    VendorBlock block;  // byte 0 = 2, 16-271: the ciphertext
    block[0] = kSetUserPassword;
    block.PutBytes(16, cipher.bytes.data(), kModulusSize);
    // Setting a password goes out with kCmdWritePasswordBlock, unlike delete, naming and change,
    // which use kCmdWriteSecurityRequest; byte 0 names the sub-operation in both.
    if (Execute(kCmdWritePasswordBlock, block) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}
