#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "security/tcg/TCGDevBase.h"

// An unsigned value for a table cell, written as the smallest integer atom.
// Explicit, so that neither a text nor a wider integer turns into one unseen.
struct TCGUint {
    explicit TCGUint(uint64_t v) : value(v) {}
    uint64_t value;
};

// The TCG Opal device: the Properties exchange, the exchange of one method
// (IF-SEND of the ComPacket, IF-RECV of the answer with bounded polling, the
// method status), sessions (StartSession, end of session), the drive's MSID
// as its default password, and Get and Set of table cells by UID.
class TCGDevOpal : public TCGDevBase {
public:
    // The IF-RECV polling while the drive reports its answer not ready.
    static constexpr uint32_t kMaxReceivePolls = 2000;
    static constexpr uint64_t kReceiveTimeLimitMs = 20000;
    static constexpr uint32_t kReceivePollPauseMs = 10;
    // StartSession answered SP_BUSY: asked again this many times, after this pause.
    static constexpr uint32_t kStatusSpBusy = 3;
    static constexpr uint32_t kSpBusyRetries = 3;
    static constexpr uint32_t kSpBusyPauseMs = 500;

    // Runs Init: identification, level-0 discovery and Properties.
    TCGDevOpal(IRDSKProtocolInterface* protocol, uint64_t handle);
    // For a drive the host has just identified ('identity') and whose level-0
    // discovery another device has just run ('discovered'): takes both and
    // runs only the Properties exchange.
    TCGDevOpal(IRDSKProtocolInterface* protocol, uint64_t handle, const TCGDevBase& discovered,
               const DeviceIdentity& identity);
    ~TCGDevOpal() override;

    void Init();
    uint32_t GetProperties();

    bool ExecuteTCGCommand(TCGCommand* command, uint8_t securityProtocol) override;
    uint32_t _SendCommand(TCGCommand* command);
    uint32_t _ParseTCGStatus();

    uint32_t StartSession(uint32_t sp, uint32_t authority, const char* password) override;
    uint32_t _StartSession(uint32_t sp, uint32_t authority, const char* password);
    uint32_t EndSession() override;
    void _EndSession();

    uint32_t GetDefaultPW(std::string& password) override;
    uint32_t GetMSIDPassword();

    uint32_t GetTableInfoByUID(uint32_t object, uint16_t firstColumn, uint16_t lastColumn);
    // One column written with a byte sequence (the text up to its zero).
    uint32_t SetTableInfoByUID(uint32_t object, uint8_t column, const char* text);
    // One column written with an unsigned integer atom.
    uint32_t SetTableInfoByUID(uint32_t object, uint8_t column, TCGUint value);
    // A literal 0 or nullptr names neither a text nor a value.
    uint32_t SetTableInfoByUID(uint32_t object, uint8_t column, std::nullptr_t) = delete;
    // One cell of a Locking SP object set to 0 or 1.
    uint32_t SetLockingSP(uint32_t object, uint8_t column, uint8_t value);
    // The BooleanExpr of one ACE set to the single authority Anybody.
    uint32_t GiveACE_Anybody(uint32_t ace);
    uint32_t _ChangeAuthority(uint8_t user, uint8_t enable);

    // A value of the drive's Properties answer ("MaxComPacketSize", ...), or 0
    // when the drive did not announce it.
    uint64_t GetTPerProperty(const std::string& name) const override;

    // Locking SP set-up, MBR, DataStore, passwords, authorities and locking
    // are built on the operations above with the TCG security set.
    uint32_t SetMBRDone(uint8_t value) override;
    uint32_t SetMBREnable(uint8_t value) override;
    uint32_t GetDataFromDataStoreTable(uint8_t* buffer, uint32_t offset,
                                       uint16_t length) override;
    uint32_t SetDataStoreTable(const uint8_t* data, uint32_t offset, uint16_t length) override;
    uint32_t GetUserEnabled(uint8_t& enabled, uint8_t user) override;
    uint32_t SetUserCommonName(const char* name, uint8_t user) override;
    uint32_t GetUserCommonName(uint8_t* buffer, uint8_t user) override;
    uint32_t SetPassword(const char* password) override;
    uint32_t ConfirmLifeCycleIsManufactInActive() override;
    uint32_t ActivateLockingSP() override;
    uint32_t SetSIDPassword(const char* password) override;
    uint32_t GiveACE_Anybody() override;
    uint32_t SetMBRTable(const std::vector<uint8_t>& data, uint32_t offset) override;
    uint32_t GetMBRTable(std::vector<uint8_t>& buffer, uint32_t offset) override;
    uint32_t ChangeLockedStatus(uint8_t readLocked, uint8_t writeLocked) override;
    uint32_t ChangeLockEnabledStatus(uint8_t readLockEnabled, uint8_t writeLockEnabled) override;
    uint32_t StartTransaction() override;
    uint32_t EndTransaction(uint8_t abort) override;
    uint32_t RevertTPer() override;
    uint32_t GiveAccessPermissionForUsers(uint32_t ace) override;
    uint32_t EnableUserAuthority(uint8_t user) override;
    uint32_t DisableUserAuthority(uint8_t user) override;
    uint32_t EnableAdmin2() override;

private:
    static constexpr uint32_t kHostSessionNumber = 255;

    // After a failed StartSession: ends the session the drive's answer says
    // it opened (if any) and drops the record.
    void EndSessionTheDriveMayHaveOpened();
    // StartTransaction and EndTransaction: the token and its value, echoed by the drive.
    uint32_t TransactionCommand(uint8_t token, uint8_t value);

    // The MSID PIN, read once; wiped on destruction.
    std::string m_defaultPassword;
    // The TPer's properties as its Properties answer announced them.
    std::map<std::string, uint64_t> m_tperProperties;
    // The last _SendCommand received and tokenized an answer.
    bool m_answerParsed = false;
};
