#pragma once

#include <array>

#include "security/vendor/CRDSKDevVer11.h"

// Vendor security set 1.1 with RSA-protected passwords: the drive receives
// RSA-OAEP-SHA256(password field [|| new password field] || challenge)
// under the 2048-bit public key (exponent 65537) of its salt and key page.
//
// A successful validation keeps its ciphertext for the unlock that follows
// (the drive keeps its challenge until then), but only for the password that
// was validated: the unlock's own password must be the same.
class CRDSKDevVer11RSA : public CRDSKDevVer11 {
public:
    using CRDSKDevVer11::CRDSKDevVer11;
    ~CRDSKDevVer11RSA() override;

    bool RDSK_ValidateUserPassword(const char* password) override;
    bool RDSK_UnlockUserPassword(const char* password) override;
    int RDSK_DeleteUserPassword(const char* password) override;
    bool RDSK_SetMasterUserNameWithPassword(const char* name, const char* password) override;
    int RDSK_ChangeUserPassword(const char* oldPassword, const char* newPassword) override;
    bool RDSK_SetUserPassword(const char* password) override;

    // Fills the 256-byte ciphertext (zero-filled by the caller); the second
    // password may be null. An empty first password leaves it zero.
    bool GetEncPassword(uint8_t* ciphertext, const char* first, const char* second);
    // Encrypts the message under the 256-byte modulus; wipes the message's
    // 'length' bytes before it returns.
    bool GetEncPwdbyOwnRSA(uint8_t* message, uint32_t length, const uint8_t* modulus,
                           uint8_t* ciphertext);

protected:
    // Any command to the drive ends the validation's cache: the unlock reads
    // it before it sends anything, and nothing else may find it afterwards.
    void OnDriveCommand(uint32_t commandId) override;

private:
    // Remembers the ciphertext for this password (as a salted digest).
    void FillCache(const uint8_t* ciphertext, const char* password);
    // True when the cache is valid and holds the ciphertext of this password.
    bool CacheFits(const char* password) const;
    void ClearCache();

    std::array<uint8_t, 256> m_cachedCiphertext{};
    std::array<uint8_t, 16> m_cacheSalt{};
    std::array<uint8_t, 32> m_cachePasswordDigest{};
    bool m_cacheValid = false;
};
