#pragma once

// One connected drive as the rest of the application sees it: its OS
// record, its identity and its security status, the drive's protocol, model
// and security command set (all owned), and the operations the command
// layer asks of a drive. Cached data is answered here; security operations
// go to the security set; image updates, private pages and NVMe
// pass-through talk to the drive through the protocol.
//
// Threads: commands run on the command worker, one at a time; the main
// thread reads cached data meanwhile. The status block and the identity's
// RBuf field are guarded by the drive's own mutex: every writer (set choice,
// status refresh, user and fingerprint names, the re-read after an S-Area
// update) replaces them under it, every cached read copies under it. The
// rest of the identity and the record are written only by InitInfo, before
// the device manager publishes the object.

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/drive/CountingProtocol.h"
#include "device/model/RDSKModelHolder.h"
#include "device/osal/COSALIf.h"
#include "device/osal/DeviceRecord.h"
#include "device/osal/OSALStatus.h"
#include "device/protocol/DeviceIdentity.h"
#include "device/protocol/IRDSKProtocolInterface.h"
#include "security/vendor/CRDSKDevBase.h"
#include "security/vendor/DeviceStatusBlock.h"

// Reads a firmware file (decrypting it) into a vector: (output, output
// length, key, key length, path); may be empty.
using ImageDecryptCallback = std::function<bool(std::vector<uint8_t>&, uint32_t&, const uint8_t*,
                                                uint32_t, const std::wstring&)>;

// True when the status block's spec version is packed BCD and at least 1.1.1
// (bytes 01 01 01 00, first byte least significant).
bool SpecVersionAtLeast111(const DeviceStatusBlock& status);

// The security command sets a drive object can be given.
enum class SecuritySetKind {
    StatusReader,  // the plain vendor base, only to read the first status page
    Tcg,
    Ver10,
    Ver11Hash,
    Ver11RSA,
};

class CRDSKev {
public:
    CRDSKev();
    virtual ~CRDSKev();
    CRDSKev(const CRDSKev&) = delete;
    CRDSKev& operator=(const CRDSKev&) = delete;

    // Set before InitInfo by the device manager when this run of the
    // application has not seen the drive before: no session of ours can be
    // live on it, so the TCG set may reset the drive's sessions at its first
    // status refresh.
    void SetFirstSightSinceStart(bool first) { m_firstSightSinceStart = first; }

    virtual bool InitInfo(uint8_t index, const DeviceIdentity* identity,
                          const DeviceRecord* record, COSALIf* osal);

    // --- cached data -------------------------------------------------------
    virtual void SetUserName(const std::string& name);
    virtual std::string GetUserName();
    virtual DeviceSecurityState GetSecurityState();
    virtual uint8_t GetSAreaStatus();
    virtual std::vector<uint8_t> GetSAreaVersion();
    virtual std::vector<uint8_t> GetExtraVersionBytes();
    virtual uint8_t GetDeviceIndex();
    virtual uint64_t GetDeviceHandle();
    virtual std::string GetDevicePath();
    virtual std::string GetDeviceInstanceId();
    virtual uint64_t GetCapacity();
    virtual std::string GetProductName();
    virtual std::string GetFirmwareRevision();
    virtual std::string GetBridgeVersion();
    virtual std::string GetSerialNumber();
    virtual uint8_t GetFingerPrintCount();
    virtual std::string GetFingerPrintName(uint8_t index);
    virtual bool IsRelinkRequired();
    virtual bool IsDeviceVersionSupported();
    virtual bool HasFingerPrintSensor();
    virtual bool IsM10Model();
    virtual bool IsTCGModel();

    // --- security ------------------------------------------------------------
    virtual bool RDSK_ValidateUserPassword(const char* password);
    // The last password was refused because the drive locked its authority
    // out (too many failed tries): not a wrong password.
    virtual bool IsPasswordLockedOut();
    virtual bool RDSK_UnlockUserPassword(const char* password);
    virtual bool RDSK_SetMasterUserNameWithPassword(const char* name, const char* password);
    virtual bool RDSK_SetUserPassword(const char* password);
    virtual bool RDSK_UpdateCurrentStatus();
    // Fills the caller's 128-byte buffer, zero-terminated.
    virtual bool RDSK_GetMasterUserName(char* name);
    virtual bool RDSK_SetMasterUserNameInFactoryMode(const char* name);
    virtual bool RDSK_ChangeToFactoryMode();
    virtual bool RDSK_FactoryReset(const std::string& serial, const std::string& key);
    virtual bool RDSK_PrivateReadCommand(ProtocolRequest* request, uint32_t size);
    virtual bool RDSK_PrivateWriteCommand(ProtocolRequest* request, uint32_t size);

    // --- image updates -------------------------------------------------------
    virtual bool RDSK_ExecuteBBFWUpdate(const uint8_t* key, uint32_t keyLength,
                                        const std::wstring* path, UpdateProgressCallback progress,
                                        bool versionCheck, ImageDecryptCallback decrypt);
    virtual bool RDSK_ExecuteDeviceFWUpdate(const uint8_t* key, uint32_t keyLength,
                                            const std::wstring* path,
                                            UpdateProgressCallback progress, bool versionCheck,
                                            ImageDecryptCallback decrypt);
    virtual bool RDSK_ExecuteSAreaUpdate(const uint8_t* key, uint32_t keyLength,
                                         const std::wstring* path, UpdateProgressCallback progress,
                                         bool versionCheck, ImageDecryptCallback decrypt);

    // --- maintenance reads ---------------------------------------------------
    virtual bool RDSK_GetBBFWVersion(char* version, uint32_t size);
    virtual bool RDSK_GetDeviceRBuf(uint8_t* buffer, uint32_t size);
    virtual bool RDSK_GetCurrRandomNo(uint64_t* value);

    // --- fingerprints --------------------------------------------------------
    virtual bool RDSK_InitTCGDevice();
    virtual bool RDSK_StartFingerPrintManagement();
    virtual bool RDSK_EndFingerPrintManagement();
    virtual bool RDSK_StartScanFingerPrint(uint32_t slot);
    virtual bool RDSK_GetFingerPrintStatus(uint32_t* status);
    virtual bool RDSK_DeleteFingerPrint(uint32_t slot);
    virtual bool DeleteAllFingerPrints();
    virtual bool SetFingerPrintName(uint8_t slot, const std::string& name);
    virtual bool RDSK_CancelFingerPrintProc();
    virtual bool RDSK_FPSensorCalibration();
    virtual bool RDSK_FPGetTouch(uint32_t timeLimitSeconds);
    virtual bool RDSK_FPGetCOSVersion(char* version);
    virtual bool RDSK_FPSetCCMKey();
    virtual bool RDSK_FPVerifyCCMKey();

    // --- NVMe pass-through and telemetry -------------------------------------
    // direction: 0 none, 1 drive to host, 2 host to drive.
    virtual bool RDSK_NVMePassThrough(int direction, std::vector<uint8_t>& data,
                                      std::vector<uint8_t>& command,
                                      std::vector<uint8_t>& completion);
    virtual bool RDSK_SendNVMeCmd(int direction, const std::wstring& path, uint32_t dataSize,
                                  std::vector<uint8_t>& command, std::vector<uint8_t>& completion);
    virtual bool RDSK_GetTelemetry(const std::wstring& path);

    virtual bool RDSK_EnableAuthority(uint32_t user, const char* admin1Password);
    virtual bool RDSK_UnlockRDSKWithUser(uint32_t user, const char* password);
    virtual int RDSK_DeleteUserPassword(const char* password);
    virtual int RDSK_ChangeUserPassword(const char* oldPassword, const char* newPassword);
    virtual OSALStatus RelinkBridge();

    // --- non-virtual ---------------------------------------------------------
    // kind 0 SATA bridge, 1 NVMe bridge.
    bool SetProtocol(int protocolKind, COSALIf* osal);
    bool SetUniqueOpr();
    bool IsBBVersionValid(const DeviceIdentity& identity) const;
    std::string GetDefaultName();
    bool RDSK_ExecuteFWCommit();
    bool SAreaBinaryUpdate(uint32_t length, std::istream& file, UpdateProgressCallback progress,
                           uint32_t diskValue);
    bool SAreaVerification(uint32_t length, std::istream& file, UpdateProgressCallback progress,
                           uint32_t diskValue);

    // A copy of the whole status block, taken under the drive's mutex.
    DeviceStatusBlock GetStatusSnapshot();

protected:
    // The security set of one kind over the drive's protocol and handle. The
    // drive object owns what it returns; null when the set cannot be made.
    virtual std::unique_ptr<CRDSKDevBase> MakeSecuritySet(SecuritySetKind kind);

    IRDSKProtocolInterface* Protocol() const { return m_protocol.get(); }
    CRDSKDevBase* SecuritySet() const { return m_securitySet.get(); }
    RDSKModelHolder& Model() const { return *m_modelHolder; }

private:
    // Thin senders of the protocol commands the image updates use; a fixed
    // length answers 3 for any other length.
    OSALStatus SendInquiry(uint8_t* buffer, uint32_t size);
    OSALStatus SendBridgeConfig(uint8_t* buffer, uint32_t size);
    OSALStatus SendBridgeImage(uint8_t* buffer, uint32_t size);
    OSALStatus SendFirmwarePiece(uint8_t* piece, uint32_t size, uint32_t index, uint64_t offset);

    // Reads a bridge or drive firmware file, through the decrypt callback
    // when there is one.
    bool ReadFirmwareFile(const uint8_t* key, uint32_t keyLength, const std::wstring& path,
                          const ImageDecryptCallback& decrypt, std::vector<uint8_t>& image);
    // GetSAreaInfo: checks the image file's size and trailer; the image
    // length and the 8-byte version on success.
    bool GetSAreaInfo(std::ifstream& file, uint32_t& length, uint8_t (&version)[8]);

    // Replaces the status block and the identity's RBuf field in one step;
    // 'rbufRead' says whether the field now holds a text the drive gave.
    void StoreStatus(const DeviceStatusBlock& status, const uint8_t* rbuf, size_t rbufLength,
                     bool rbufRead = false);

    bool m_initialised = false;
    bool m_firstSightSinceStart = false;
    uint8_t m_index = 0;
    DeviceRecord m_record;
    DeviceIdentity m_identity{};
    DeviceStatusBlock m_status{};
    // Declared so that they go in the reverse order: the security set, then
    // the model holder, then the protocol both of them use.
    std::unique_ptr<CountingProtocol> m_protocol;
    std::unique_ptr<RDSKModelHolder> m_modelHolder;
    std::unique_ptr<CRDSKDevBase> m_securitySet;
    // The RBuf field holds the text the last status refresh read from the
    // drive. Until then (and after a failed read) it holds raw identity bytes
    // or zeros, which must not pass for a drive code.
    bool m_rbufRead = false;
    // The status the set choice read from the drive, as the set gave it.
    // The status refresh that follows the enumeration takes it in place of
    // a second read of the same, so long as nothing was sent to the drive
    // since (the protocol's call count still this one); used once.
    std::optional<DeviceStatusBlock> m_chosenSetStatus;
    uint64_t m_chosenSetStatusCalls = 0;
    // Guards m_status, m_identity.rbufVersion and m_rbufRead.
    mutable std::mutex m_statusLock;
};
