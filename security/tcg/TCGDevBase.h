#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "security/tcg/TCGResponse.h"
#include "security/tcg/TCGSession.h"
#include "security/tcg/TCGUidTable.h"

class IRDSKProtocolInterface;
class TCGCommand;
struct DeviceIdentity;

// The abstract TCG device of one drive: the link to the drive (protocol and
// handle, not owned), its identity texts, the level-0 discovery state (the
// Locking feature bits and the Opal base ComID), the answer of the last TCG
// command and the open session. It implements what needs no session:
// identification, level-0 discovery and the raw security send and receive.
//
// Every TCG operation returns a TCG status: 0 success, the drive's method
// status, or the device's own 12, 17 and 63. Passwords are zero-terminated
// texts; a null password means "none".
class TCGDevBase {
public:
    static constexpr uint32_t kStatusSuccess = 0;
    static constexpr uint32_t kStatusInvalidParameter = 12;
    static constexpr uint32_t kStatusResponseOverflow = 17;
    static constexpr uint32_t kStatusFail = 63;

    static constexpr uint32_t kDiscoveryBufferSize = 2048;
    static constexpr uint8_t kSecurityProtocolTcg = 1;
    static constexpr uint8_t kSecurityProtocolComIdManagement = 2;
    // Receives of a STACK_RESET answer while the drive has none yet, and the
    // pause between them.
    static constexpr uint32_t kStackResetPolls = 20;
    static constexpr uint32_t kStackResetPollPauseMs = 50;

    TCGDevBase(IRDSKProtocolInterface* protocol, uint64_t handle);
    virtual ~TCGDevBase();
    TCGDevBase(const TCGDevBase&) = delete;
    TCGDevBase& operator=(const TCGDevBase&) = delete;

    // --- The TCG operations of the security set (slots 2 to 28) ---
    virtual uint32_t GetDefaultPW(std::string& password) = 0;
    virtual uint32_t SetMBRDone(uint8_t value) = 0;
    virtual uint32_t SetMBREnable(uint8_t value) = 0;
    virtual uint32_t GetDataFromDataStoreTable(uint8_t* buffer, uint32_t offset,
                                               uint16_t length) = 0;
    virtual uint32_t SetDataStoreTable(const uint8_t* data, uint32_t offset, uint16_t length) = 0;
    virtual uint32_t GetUserEnabled(uint8_t& enabled, uint8_t user) = 0;
    virtual uint32_t SetUserCommonName(const char* name, uint8_t user) = 0;
    virtual uint32_t GetUserCommonName(uint8_t* buffer, uint8_t user) = 0;
    virtual uint32_t SetPassword(const char* password) = 0;
    virtual uint32_t ConfirmLifeCycleIsManufactInActive() = 0;
    virtual uint32_t ActivateLockingSP() = 0;
    virtual uint32_t SetSIDPassword(const char* password) = 0;
    virtual uint32_t GiveACE_Anybody() = 0;
    // SP and authority are TCGUidTable object indexes.
    virtual uint32_t StartSession(uint32_t sp, uint32_t authority, const char* password) = 0;
    virtual uint32_t EndSession() = 0;
    virtual uint32_t SetMBRTable(const std::vector<uint8_t>& data, uint32_t offset) = 0;
    virtual uint32_t GetMBRTable(std::vector<uint8_t>& buffer, uint32_t offset) = 0;
    virtual uint32_t ChangeLockedStatus(uint8_t readLocked, uint8_t writeLocked) = 0;
    virtual uint32_t ChangeLockEnabledStatus(uint8_t readLockEnabled,
                                             uint8_t writeLockEnabled) = 0;
    virtual uint32_t StartTransaction() = 0;
    virtual uint32_t EndTransaction(uint8_t abort) = 0;
    virtual uint32_t RevertTPer() = 0;
    virtual uint32_t GiveAccessPermissionForUsers(uint32_t ace) = 0;
    virtual uint32_t EnableUserAuthority(uint8_t user) = 0;
    virtual uint32_t DisableUserAuthority(uint8_t user) = 0;
    virtual uint32_t EnableAdmin2() = 0;
    // A value the drive announced in its Properties answer, 0 when unknown.
    virtual uint64_t GetTPerProperty(const std::string& /*name*/) const { return 0; }
    // IF-SEND of the command, IF-RECV of its answer, tokenizing into GetResponse().
    virtual bool ExecuteTCGCommand(TCGCommand* command, uint8_t securityProtocol) = 0;

    // --- Identification and level-0 discovery ---
    // Identity and level-0 state afresh; false when either failed.
    bool UpdateDeviceInfo();
    bool Identify();
    bool TCG_Discovery0();
    // The identity of an identification the host made already (the device
    // manager's, moments before), kept as Identify keeps its own.
    void TakeIdentity(const DeviceIdentity& identity);
    // The level-0 state of another device of the same drive whose discovery
    // has just run, so that the drive is not asked the same again.
    void TakeLevelZeroState(const TCGDevBase& discovered);
    // STACK_RESET of the base ComID (ComID management, security protocol 2):
    // the drive ends every session on the ComID, whoever opened it, and
    // aborts their transactions. Only for a moment when no session of ours
    // can be live on the drive. Status 0 when the drive reports success.
    uint32_t StackReset();
    // One security command through the drive protocol (send: IF-SEND, else IF-RECV).
    bool SendSecurityCmd(bool send, uint8_t securityProtocol, uint16_t spSpecific, void* buffer,
                         uint32_t length);

    // --- State for the security set ---
    bool IsIdentified() const { return m_identified; }
    uint8_t GetLockingEnabled() const { return m_lockingEnabled; }
    uint8_t GetMBREnabled() const { return m_mbrEnabled; }
    uint8_t GetMBRDone() const { return m_mbrDone; }
    bool IsOpal2() const { return m_opal2; }
    uint16_t GetBaseComId() const { return m_baseComId; }
    const char* GetModelText() const { return m_model; }
    const char* GetFirmwareRevision() const { return m_firmware; }
    const char* GetSerialNumber() const { return m_serial; }
    const char* GetBridgeVersion() const { return m_bridgeVersion; }
    const TCGResponse& GetResponse() const { return m_response; }
    bool HasSession() const { return m_session != nullptr; }
    // Security commands this device sent or received so far, answered or
    // not: what it read earlier is current while this count stands still.
    uint64_t GetExchangeCount() const { return m_exchanges; }

protected:
    IRDSKProtocolInterface* m_protocol;
    uint64_t m_handle;
    bool m_identified = false;
    uint8_t m_lockingEnabled = 0;
    uint8_t m_mbrDone = 0;
    uint8_t m_mbrEnabled = 0;
    bool m_opal2 = false;
    uint16_t m_baseComId = 0;
    char m_model[41] = {};
    char m_firmware[9] = {};
    char m_serial[21] = {};
    char m_bridgeVersion[16] = {};
    TCGResponse m_response;
    std::unique_ptr<TCGSession> m_session;

private:
    void ClearDeviceInfo();

    uint64_t m_exchanges = 0;

    alignas(1024) uint8_t m_discovery[kDiscoveryBufferSize] = {};
};
