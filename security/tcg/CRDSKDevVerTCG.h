#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "security/tcg/RDSKDataStoreLayout.h"
#include "security/tcg/TCGDevBase.h"
#include "security/vendor/CRDSKDevBase.h"

class IRDSKProtocolInterface;
struct SecretText;

// The security command set of the drives that speak TCG Opal. Construction
// runs level-0 discovery through a general TCG device and replaces it with an
// Opal device when the drive reports the Opal SSC V2.00 feature; otherwise the
// general device stays and every TCG operation fails with status 63.
//
// Password protection is kept in step across four things: the PIN of Admin1
// and Admin2 of the Locking SP (the user's password, or the MSID while
// protection is off), the global range's read and write locks, the shadow MBR
// (enabled while protection is on, Done once unlocked) and the security mode
// byte of the set's DataStore record.
//
// Every operation that opens a session ends it on every path, except where a
// session is kept open on purpose across calls (fingerprint management, the
// S-Area write, a successful PSID revert).
class CRDSKDevVerTCG : public CRDSKDevBase {
public:
    static constexpr uint32_t kSAreaChunkSize = 32768;
    static constexpr uint8_t kPollIntervalMs = 100;
    static constexpr uint64_t kInitialFingerPrintStatus = 15;

    CRDSKDevVerTCG(IRDSKProtocolInterface* protocol, uint64_t deviceHandle);
    // For a drive the host has just identified ('identity', the device
    // manager's identification): the Opal device takes that identity and
    // the construction's discovery instead of asking the drive again, and
    // the first status read takes them as current, so long as no other
    // security command reached the drive in between.
    CRDSKDevVerTCG(IRDSKProtocolInterface* protocol, uint64_t deviceHandle,
                   const DeviceIdentity& identity);
    ~CRDSKDevVerTCG() override;

    // --- Passwords and lock state ---
    bool RDSK_ValidateUserPassword(const char* password) override;                             // 2
    bool RDSK_UnlockUserPassword(const char* password) override;                               // 3
    int RDSK_DeleteUserPassword(const char* password) override;                                // 4
    bool RDSK_SetMasterUserNameWithPassword(const char* name, const char* password) override;  // 5
    int RDSK_ChangeUserPassword(const char* oldPassword, const char* newPassword) override;    // 6
    bool RDSK_SetUserPassword(const char* password) override;                                  // 12
    // --- Status, name and mode ---
    bool RDSK_GetCurrentStatus(DeviceStatusBlock* status, RDSKModelHolder* model) override;  // 13
    // The name lives in the DataStore record the status read reads, in a
    // session to the same SP as the same authority (Anybody): right after a
    // status read, with no security command in between, it is the name that
    // read got, and the drive is not asked again.
    bool RDSK_GetMasterUserName(char* name) override;                     // 14
    bool RDSK_SetMasterUserNameInFactoryMode(const char* name) override;  // 17
    // --- S-Area and factory operations ---
    // mode: 1 for a write, 0 for a verification.
    bool RDSK_SetSAreaInfoStart(uint8_t mode, uint32_t length) override;       // 7
    bool RDSK_SetSAreaInfoEnd(const uint32_t* value) override;                 // 8
    bool RDSK_SetSAreaInfoComplete(const uint8_t* version) override;           // 9
    bool RDSK_CalculateSAreaWriteAuthKey(std::vector<uint8_t>& key) override;  // 10
    bool RDSK_VUEnableCommand() override;                                      // 11
    bool RDSK_SetSAreaInfoWrite(uint32_t length, std::istream& file,
                                UpdateProgressCallback progress,
                                uint32_t diskValue) override;  // 15
    bool RDSK_SAreaInfoVerify(uint32_t length, std::istream& file, UpdateProgressCallback progress,
                              uint32_t diskValue) override;  // 16
    bool RDSK_ChangeToFactoryMode() override;                // 30
    // Reverts the drive with its PSID (the second text); the others are not used.
    bool RDSK_FactoryReset(const std::string& serial, const std::string& psid,
                           RDSKModelHolder* model) override;  // 31

    // --- Fingerprint operations ---
    // The sensor commands (scan, status, delete, cancel, calibration, touch,
    // versions, CCM key) need no TCG session. The name operations (21, 25)
    // run inside a management session (19 ... 20) or the status refresh's.
    bool RDSK_StartFingerPrintManagement() override;                         // 19
    bool RDSK_EndFingerPrintManagement() override;                           // 20
    bool RDSK_SetFingerPrintInfo(uint32_t slot, const char* name) override;  // 21
    bool RDSK_StartScanFingerPrint(uint32_t slot) override;                  // 22
    bool RDSK_GetFingerPrintStatus(uint32_t* status) override;               // 23
    bool RDSK_DeleteFingerPrint(uint32_t slot) override;                     // 24
    bool RDSK_UpdateFingerPrintInfo(DeviceStatusBlock* status) override;     // 25
    bool RDSK_CancelFingerPrintProc() override;                              // 26
    bool RDSK_FPSensorCalibration() override;                                // 27
    bool RDSK_FPGetTouch(uint32_t timeLimitSeconds) override;                // 28
    // At least 10 bytes, or null.
    bool RDSK_FPGetCOSVersion(char* version) override;  // 29
    bool RDSK_FPSetCCMKey() override;                   // 34
    bool RDSK_FPVerifyCCMKey() override;                // 35

    // The sensor reported the end of its command within 30 seconds.
    bool _WaitCommandSuccess();
    // The result of 'subCommand' arrived within 'seconds' and reports success.
    bool _FPGetResult(uint16_t subCommand, char* out, uint32_t seconds);
    // A 14-byte result block of 'subCommand'.
    static bool ParseResult(const uint8_t* block, uint16_t subCommand, char* out);
    // Makes the drive's names agree with the enabled flags.
    void SyncFingerPrintState(uint8_t slot, bool enabled, char* name);

    // The S-Area steps of the two transports.
    bool _StartSAreaInfoViaTCG();
    bool _StartSAreaInfoViaVUC(uint8_t kind, uint32_t length);
    bool LoadSAreaInfoBlock(std::istream& file);
    bool _UpdateSAreaViaVUC(uint32_t length, std::istream& file,
                            const UpdateProgressCallback& progress, uint32_t diskValue);
    bool _UpdateSAreaViaTCG(uint32_t length, std::istream& file,
                            const UpdateProgressCallback& progress, uint32_t diskValue);
    bool _EndSAreaInfoViaVUC();
    bool _EndSAreaInfoViaTCG();
    bool _CompleteSAreaInfoViaVUC(const uint8_t* version);
    bool _CompleteSAreaInfoViaTCG(const uint8_t* version);
    // The bytes of one MBR-table write, so that its ComPacket stays within
    // the MaxComPacketSize the drive announced.
    uint32_t MbrChunkSize() const;

    // --- First set-up and the User authorities ---
    bool RDSK_InitTCGDevice() override;                                             // 18
    bool RDSK_EnableAuthority(uint32_t user, const char* admin1Password) override;  // 32
    // User numbers 0-3 select User1-User4; 4 or more is refused.
    bool RDSK_UnlockRDSKWithUser(uint32_t user, const char* password) override;  // 33

    // Opens a session to 'sp' as 'authority' and starts a transaction; on a
    // refused transaction the session is ended. True with both open.
    bool StartTCGSessionAndTransaction(uint32_t sp, uint32_t authority, const char* password);
    // Locking on for reads and writes, the global range left unlocked.
    bool ChangeLockStatusChange();
    // Users 1-4 may set MBR Done and the global range's read and write locks.
    bool SetAccessPermissionForUser();
    // The Admin SP part of the first set-up: Locking SP activated, SID
    // password random, in one transaction.
    bool ActivateLockingSP_N_SetSIDPwd(const char* msid);
    // The Locking SP part: access rights, Admin2, the users, the record.
    bool SetInitialState(const char* msid);
    bool AuthorityInitializationForAllUsers();
    static bool SetDataStoreTableValuesForTCG(TCGDevBase* device);
    // MBR enabled and done.
    bool SetMBRStatus();
    // The low byte of 'mode' into the record's security mode.
    bool SetRDSKMode(uint32_t mode);
    bool GetRDSKMode(uint8_t& mode);

    // The first status refresh sends a STACK_RESET before anything else, so
    // that a session left open on the drive (by an application killed while
    // it held one) no longer blocks every session start. Only for a set made
    // when no session of ours can be live on the drive: the first time this
    // run of the application sees the drive.
    void ResetStackAtFirstRefresh() { m_stackResetPending = true; }

    // The last session start with a password met AUTHORITY_LOCKED_OUT.
    bool IsPasswordLockedOut() const override;

    // The device chosen at construction (never null).
    TCGDevBase* GetTCGDevice() const { return m_tcgDevice.get(); }

private:
    // Level-0 discovery through a general device, replaced by an Opal device
    // when the drive reports Opal SSC V2.00; 'identity' (may be null) is the
    // host's identification of the drive, handed to the device.
    void ChooseDevice(const DeviceIdentity* identity);
    // StartSession with a password; its status is kept for IsPasswordLockedOut.
    uint32_t StartPasswordSession(uint32_t sp, uint32_t authority, const char* password);
    // What a failed MSID read logs: the password operations have always said
    // the first, every other operation the second.
    static constexpr const char* kMsidReadFailedLog = "Failed to get defualt password";
    static constexpr const char* kDefaultPwReadFailedLog = "Failed to get default PW";
    // Reads the drive's MSID into 'msid'; logs 'failureLog' when the drive
    // does not give it. The shared steps log under the name of 'operation',
    // the operation they serve.
    bool ReadMsid(SecretText& msid, const char* failureLog, const char* operation);
    enum class MsidSession { kSessionOnly, kWithTransaction };
    // Opens a session to Admin1 of the Locking SP with the MSID, and a
    // transaction with it when asked ('readFailureLog' is logged when the
    // MSID cannot be read). The MSID is wiped before this returns, whatever
    // the outcome. True with the session (and transaction) open.
    bool StartAdmin1WithMsid(MsidSession kind, const char* readFailureLog, const char* operation);
    // Ends a transaction opened by StartTCGSessionAndTransaction (commit when
    // 'ok') and the session. True only when 'ok' and the drive committed: a
    // drive that refuses the commit has undone every step.
    bool FinishTransaction(bool ok);
    // One fingerprint sensor command (security protocol F0h); true when carried out.
    bool SensorCommand(bool send, uint16_t subCommand, void* buffer, uint32_t length);
    bool ReadStatusWord(uint64_t& word);
    bool SendSensorCommand(uint16_t subCommand);

    std::unique_ptr<TCGDevBase> m_tcgDevice;
    IRDSKProtocolInterface* m_tcgProtocol;
    uint64_t m_tcgHandle;
    uint32_t m_sAreaChunkSize = kSAreaChunkSize;
    uint8_t m_pollIntervalMs = kPollIntervalMs;
    std::vector<uint8_t> m_sAreaInfoBuffer;
    uint8_t m_verifyOnly = 0;
    uint64_t m_lastFingerPrintStatus = kInitialFingerPrintStatus;
    uint32_t m_sAreaTransportMode = 0;
    bool m_stackResetPending = false;
    // The identification and discovery of construction serve the first
    // status read while the TCG device's exchange count is still this one.
    bool m_levelZeroFromConstruction = false;
    uint64_t m_constructionExchanges = 0;
    // The master user name of the last status read's DataStore record, good
    // for a name read while the TCG device's exchange count is still this one.
    bool m_statusNameKept = false;
    uint64_t m_statusNameExchanges = 0;
    uint8_t m_statusName[sizeof(RDSKDataStoreLayout::userName)] = {};
    // The status of the last session start with a password.
    uint32_t m_lastPasswordSessionStatus = TCGDevBase::kStatusSuccess;
};
