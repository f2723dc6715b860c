#pragma once

#include "security/vendor/CRDSKDevBase.h"

// Vendor security set 1.1, common part of the hashed and the RSA-protected
// password classes: the S-Area control steps around an image write, the
// S-Area write key and the vendor-command enable. The password slots belong
// to the two concrete classes.
class CRDSKDevVer11 : public CRDSKDevBase {
public:
    using CRDSKDevBase::CRDSKDevBase;

    bool RDSK_ValidateUserPassword(const char* password) override = 0;
    bool RDSK_UnlockUserPassword(const char* password) override = 0;
    int RDSK_DeleteUserPassword(const char* password) override = 0;
    bool RDSK_SetMasterUserNameWithPassword(const char* name, const char* password) override = 0;
    int RDSK_ChangeUserPassword(const char* oldPassword, const char* newPassword) override = 0;

    // mode: 1 write, 0 verification; the length travels in whole MiB.
    bool RDSK_SetSAreaInfoStart(uint8_t mode, uint32_t length) override;
    // The value is not part of the set 1.1 end block (it may be null).
    bool RDSK_SetSAreaInfoEnd(const uint32_t* value) override;
    // Sends the 8-byte version with the info block of the last image write.
    bool RDSK_SetSAreaInfoComplete(const uint8_t* version) override;
    // key: at least 32 bytes; receives SHA-256(S-Area key prefix || challenge).
    bool RDSK_CalculateSAreaWriteAuthKey(std::vector<uint8_t>& key) override;
    bool RDSK_VUEnableCommand() override;
    // Set 1.1 drives do not return their S-Area: true at once.
    bool RDSK_SAreaInfoVerify(uint32_t length, std::istream& file, UpdateProgressCallback progress,
                              uint32_t diskValue) override;
};
