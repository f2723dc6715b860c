#pragma once

// The security command set of a drive: the interface of every set (vendor
// sets 1.0 and 1.1, TCG Opal) and the concrete base of the vendor sets.
//
// The base carries what all vendor sets share: the status page read into the
// status block, the master user name, the plain user password write, factory
// mode, the vendor factory reset, and the S-Area image written and verified
// in pieces. Every operation the base does not support answers false (or the
// code 4 for the two int slots).
//
// The set talks to the drive in 512-byte vendor blocks through the drive
// protocol's ExecuteCommandById; it keeps no state but the S-Area info block
// of the last image write.

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "device/protocol/ProtocolCommandId.h"
#include "security/vendor/DeviceStatusBlock.h"

class IRDSKProtocolInterface;
class RDSKModelHolder;
class VendorBlock;

// Progress of an image update in per cent; may be empty.
using UpdateProgressCallback = std::function<void(unsigned)>;

// Int codes of RDSK_DeleteUserPassword and RDSK_ChangeUserPassword; any
// other value is the OSALStatus of the failed drive command.
namespace PasswordCode {
constexpr int kDone = 0;
constexpr int kCheckCondition = 2;  // also: the password cannot be hashed or encrypted
constexpr int kNotSupported = 4;
constexpr int kMissingArgument = 5;
}  // namespace PasswordCode

class CRDSKDevBase {
public:
    // The protocol is borrowed: the drive object owns it and outlives the set.
    CRDSKDevBase(IRDSKProtocolInterface* protocol, uint64_t deviceHandle);
    virtual ~CRDSKDevBase();
    CRDSKDevBase(const CRDSKDevBase&) = delete;
    CRDSKDevBase& operator=(const CRDSKDevBase&) = delete;

    // Password texts reach the drive as at most 32 bytes, names as at most 128.
    virtual bool RDSK_ValidateUserPassword(const char* password);                             // 2
    virtual bool RDSK_UnlockUserPassword(const char* password);                               // 3
    virtual int RDSK_DeleteUserPassword(const char* password);                                // 4
    virtual bool RDSK_SetMasterUserNameWithPassword(const char* name, const char* password);  // 5
    virtual int RDSK_ChangeUserPassword(const char* oldPassword, const char* newPassword);    // 6
    virtual bool RDSK_SetSAreaInfoStart(uint8_t mode, uint32_t length);                       // 7
    virtual bool RDSK_SetSAreaInfoEnd(const uint32_t* value);                                 // 8
    virtual bool RDSK_SetSAreaInfoComplete(const uint8_t* version);                           // 9
    virtual bool RDSK_CalculateSAreaWriteAuthKey(std::vector<uint8_t>& key);                  // 10
    virtual bool RDSK_VUEnableCommand();                                                      // 11
    virtual bool RDSK_SetUserPassword(const char* password);                                  // 12
    virtual bool RDSK_GetCurrentStatus(DeviceStatusBlock* status, RDSKModelHolder* model);    // 13
    // Fills the caller's 128-byte buffer with the name, zero-terminated.
    virtual bool RDSK_GetMasterUserName(char* name);  // 14
    virtual bool RDSK_SetSAreaInfoWrite(uint32_t length, std::istream& file,
                                        UpdateProgressCallback progress, uint32_t diskValue);  // 15
    virtual bool RDSK_SAreaInfoVerify(uint32_t length, std::istream& file,
                                      UpdateProgressCallback progress, uint32_t diskValue);  // 16
    virtual bool RDSK_SetMasterUserNameInFactoryMode(const char* name);                      // 17
    virtual bool RDSK_InitTCGDevice();                                                       // 18
    virtual bool RDSK_StartFingerPrintManagement();                                          // 19
    virtual bool RDSK_EndFingerPrintManagement();                                            // 20
    virtual bool RDSK_SetFingerPrintInfo(uint32_t slot, const char* name);                   // 21
    virtual bool RDSK_StartScanFingerPrint(uint32_t slot);                                   // 22
    virtual bool RDSK_GetFingerPrintStatus(uint32_t* status);                                // 23
    virtual bool RDSK_DeleteFingerPrint(uint32_t slot);                                      // 24
    virtual bool RDSK_UpdateFingerPrintInfo(DeviceStatusBlock* status);                      // 25
    virtual bool RDSK_CancelFingerPrintProc();                                               // 26
    virtual bool RDSK_FPSensorCalibration();                                                 // 27
    virtual bool RDSK_FPGetTouch(uint32_t timeLimitSeconds);                                 // 28
    virtual bool RDSK_FPGetCOSVersion(char* version);                                        // 29
    virtual bool RDSK_ChangeToFactoryMode();                                                 // 30
    virtual bool RDSK_FactoryReset(const std::string& serial, const std::string& key,
                                   RDSKModelHolder* model);                        // 31
    virtual bool RDSK_EnableAuthority(uint32_t user, const char* admin1Password);  // 32
    virtual bool RDSK_UnlockRDSKWithUser(uint32_t user, const char* password);     // 33
    virtual bool RDSK_FPSetCCMKey();                                               // 34
    virtual bool RDSK_FPVerifyCCMKey();                                            // 35

    // The last password the set gave the drive was refused because the drive
    // has locked the authority out after too many failed tries: even the
    // right password is refused until the drive is power-cycled.
    virtual bool IsPasswordLockedOut() const { return false; }

protected:
    // Sends one block (or request) and returns the drive protocol's status.
    int Execute(uint32_t commandId, void* buffer, uint32_t size);
    int Execute(uint32_t commandId, VendorBlock& block);
    // The vendor-command enable request with the set's version and transfer mode.
    int SendVendorEnable(uint32_t setVersion, uint8_t transferMode);
    // Called before every command this set sends to the drive.
    virtual void OnDriveCommand(uint32_t /*commandId*/) {}

    IRDSKProtocolInterface* m_protocol;
    uint64_t m_deviceHandle;
    // The 258-byte SAreaInfoBlock of the last image that RDSK_SetSAreaInfoWrite opened.
    std::vector<uint8_t> m_sAreaInfo;
};
