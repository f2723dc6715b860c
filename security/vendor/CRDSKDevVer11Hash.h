#pragma once

#include "security/vendor/CRDSKDevVer11.h"

// Vendor security set 1.1 with hashed passwords: the drive receives
// SHA-256(SHA-256(password field || salt) || challenge), the salt and the
// challenge read from the drive just before.
class CRDSKDevVer11Hash : public CRDSKDevVer11 {
public:
    using CRDSKDevVer11::CRDSKDevVer11;

    bool RDSK_ValidateUserPassword(const char* password) override;
    bool RDSK_UnlockUserPassword(const char* password) override;
    int RDSK_DeleteUserPassword(const char* password) override;
    bool RDSK_SetMasterUserNameWithPassword(const char* name, const char* password) override;
    // Only the old password is hashed; the new one travels in plain form.
    int RDSK_ChangeUserPassword(const char* oldPassword, const char* newPassword) override;

    // Writes the 32-byte digest into 'digest' (sized 32 by the caller). An
    // empty password leaves the digest as the caller filled it (zero).
    bool CalculateHashedPassword(const char* password, std::vector<uint8_t>& digest);

private:
    // Validation and unlock share one block form: the digest at 32-63.
    // Returns the drive protocol's status, or -1 when no digest was made.
    int SendDigestBlock(uint32_t commandId, const char* password);
};
