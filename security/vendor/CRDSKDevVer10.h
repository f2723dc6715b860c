#pragma once

#include "security/vendor/CRDSKDevBase.h"

// Vendor security set 1.0: the user password travels in plain form.
class CRDSKDevVer10 : public CRDSKDevBase {
public:
    using CRDSKDevBase::CRDSKDevBase;

    bool RDSK_ValidateUserPassword(const char* password) override;
    bool RDSK_UnlockUserPassword(const char* password) override;
    int RDSK_DeleteUserPassword(const char* password) override;
    bool RDSK_SetMasterUserNameWithPassword(const char* name, const char* password) override;
    int RDSK_ChangeUserPassword(const char* oldPassword, const char* newPassword) override;
    // Mode and length are not part of the set 1.0 start block.
    bool RDSK_SetSAreaInfoStart(uint8_t mode, uint32_t length) override;
    bool RDSK_SetSAreaInfoEnd(const uint32_t* value) override;
    // Not supported by set 1.0 drives: always false.
    bool RDSK_SetSAreaInfoComplete(const uint8_t* version) override;
    bool RDSK_CalculateSAreaWriteAuthKey(std::vector<uint8_t>& key) override;
    bool RDSK_VUEnableCommand() override;

private:
    bool SendBlock(uint32_t commandId, VendorBlock& block);
};
