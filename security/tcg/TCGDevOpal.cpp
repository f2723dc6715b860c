#include "security/tcg/TCGDevOpal.h"

#include <cstring>
#include <memory>

#include "security/tcg/TCGCommand.h"
#include "security/tcg/TCGUidTable.h"
#include "support/clock/Sleeper.h"
#include "support/logging/LogMacros.h"

namespace {

void WipeString(std::string& text) {
    volatile char* wipe = text.empty() ? nullptr : &text[0];
    for (size_t i = 0; i < text.size(); ++i) wipe[i] = 0;
    text.clear();
}

uint32_t ReadBigEndian32(const uint8_t* at) {
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
}

std::array<uint8_t, 4> WireOrder(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// Appends StartName, a name given as a byte sequence, an unsigned value, EndName.
void AddNamedProperty(TCGCommand& command, const char* name, uint64_t value) {
    command.AddToken(TCGCommand::kStartName);
    command.AddByteSequence(name, 0);
    command.AddUint(value);
    command.AddToken(TCGCommand::kEndName);
}

// The Set method on one column of one row; addValue appends the column's value:
// F8, object, Set, F0 F2 01 F0 F2 column <value> F3 F1 F3 F1, F9, status list
template <typename AddValue>
std::unique_ptr<TCGCommand> SetColumnCommand(uint32_t object, uint8_t column, AddValue addValue) {
    auto command = std::make_unique<TCGCommand>(true);
    command->AddUid(object);
    command->AddMethodUid(TCGUidTable::kSet);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kStartName);
    command->AddToken(0x01);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kStartName);
    command->AddToken(column);
    addValue(*command);
    command->AddToken(TCGCommand::kEndName);
    command->AddToken(TCGCommand::kEndList);
    command->AddToken(TCGCommand::kEndName);
    command->AddToken(TCGCommand::kEndList);
    command->AddToken(TCGCommand::kEndOfData);
    command->AddStatusList();
    command->SetCommandHeader();
    return command;
}

}  // namespace

TCGDevOpal::TCGDevOpal(IRDSKProtocolInterface* protocol, uint64_t handle)
    : TCGDevBase(protocol, handle) {
    Init();
}

TCGDevOpal::~TCGDevOpal() { WipeString(m_defaultPassword); }

void TCGDevOpal::Init() {
    // A failed identification or discovery is logged there; start-up goes on.
    UpdateDeviceInfo();
    const uint32_t status = GetProperties();
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] failed to get properties" << status);
}

uint32_t TCGDevOpal::GetProperties() {
    // Session Manager calls carry TPer and host session number 0.
    m_session = std::make_unique<TCGSession>();
    auto command = std::make_unique<TCGCommand>(true);
    // F8, SMUID, Properties, F0, F2 00 (HostProperties) F0 ... F1 F3, F1, F9, status list
    command->AddUid(TCGUidTable::kSessionManager);
    command->AddMethodUid(TCGUidTable::kProperties);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kStartName);
    command->AddToken(0x00);
    command->AddToken(TCGCommand::kStartList);
    AddNamedProperty(*command, "MaxComPacketSize", TCGCommand::kResponseBufferSize);
    AddNamedProperty(*command, "MaxResponseComPacketSize", TCGCommand::kResponseBufferSize);
    AddNamedProperty(*command, "MaxPacketSize", 4076);
    AddNamedProperty(*command, "MaxIndTokenSize", 4040);
    AddNamedProperty(*command, "MaxPackets", 1);
    AddNamedProperty(*command, "MaxSubpackets", 1);
    AddNamedProperty(*command, "MaxMethods", 1);
    command->AddToken(TCGCommand::kEndList);
    command->AddToken(TCGCommand::kEndName);
    command->AddToken(TCGCommand::kEndList);
    command->AddToken(TCGCommand::kEndOfData);
    command->AddStatusList();
    command->SetCommandHeader();

    uint32_t status = _SendCommand(command.get());
    if (status == kStatusSuccess) {
        // The TPer's properties come first, each a name (byte sequence) and a
        // value; the echo of the host's list begins with the name 0, where
        // the walk stops.
        size_t position = 0;
        while (position < m_response.GetTokenCount()) {
            if (m_response.GetTokenType(position) != TCGCommand::kStartName) {
                ++position;
                continue;
            }
            if (m_response.GetTokenType(position + 1) != TCGResponse::kTypeByteSequence) break;
            uint32_t value = 0;
            status = m_response.GetUint32(value, position + 2);
            position += 3;
        }
    }
    m_session.reset();
    return status;
}

bool TCGDevOpal::ExecuteTCGCommand(TCGCommand* command, uint8_t securityProtocol) {
    if (command == nullptr || command->GetCommandBuffer() == nullptr) return false;
    // A command that lost a value on the way is never sent.
    if (command->HasFailed()) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] command is incomplete, not sent");
        return false;
    }

    if (!SendSecurityCmd(true, securityProtocol, m_baseComId, command->GetCommandBuffer(),
                         command->GetTransferLength())) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to IF_SEND " << 0);
        return false;
    }

    // Receive until the answer is ready: a ComPacket with OutstandingData
    // (bytes 8-11) not 0 and MinTransfer (bytes 12-15) 0 says "not yet".
    // The polling is bounded in count and in time.
    uint8_t* response = command->GetResponseBuffer();
    const uint32_t size = command->GetResponseBufferSize();
    const uint64_t start = NowMs();
    bool received = false;
    for (uint32_t poll = 1;; ++poll) {
        std::memset(response, 0, size);
        received = SendSecurityCmd(false, securityProtocol, m_baseComId, response, size);
        if (!received) break;
        const uint32_t outstanding = ReadBigEndian32(response + 8);
        const uint32_t minTransfer = ReadBigEndian32(response + 12);
        if (outstanding == 0 || minTransfer != 0) break;
        if (poll >= kMaxReceivePolls || NowMs() - start >= kReceiveTimeLimitMs) {
            RDSK_DEVLOG("TCGOpal", LOG_ERROR,
                        "[Error] answer not ready after " << poll << " receives");
            received = false;
            break;
        }
        SleepMs(kReceivePollPauseMs);
    }
    if (!received) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to IF_RECV " << 0);
        return false;
    }
    if (!m_response.Parse(response, size)) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] answer is malformed");
        return false;
    }
    return true;
}

uint32_t TCGDevOpal::_SendCommand(TCGCommand* command) {
    if (command == nullptr || m_session == nullptr) return kStatusInvalidParameter;
    command->SetSessionAndComId(m_session->hostSessionNumber, m_session->tperSessionNumber,
                                m_baseComId);
    if (!ExecuteTCGCommand(command, kSecurityProtocolTcg)) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to exec cmd ");
        return kStatusFail;
    }
    return _ParseTCGStatus();
}

uint32_t TCGDevOpal::_ParseTCGStatus() {
    const uint32_t comPacketLength = m_response.GetComPacketLength();
    const uint32_t packetLength = m_response.GetPacketLength();
    const uint32_t subPacketLength = m_response.GetSubPacketLength();
    if (comPacketLength == 0 || packetLength == 0 || subPacketLength == 0) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR,
                    "[Error] packet length is 0 " << comPacketLength << " " << packetLength << " "
                                                  << subPacketLength);
        return kStatusFail;
    }
    const size_t count = m_response.GetTokenCount();
    // An answer that begins with EndOfSession is a success.
    if (count >= 1 && m_response.GetTokenType(0) == TCGCommand::kEndOfSession)
        return kStatusSuccess;
    // The method status list closes the answer: F0 status 00 00 F1.
    if (count >= 5 && m_response.GetTokenType(count - 1) == TCGCommand::kEndList &&
        m_response.GetTokenType(count - 5) == TCGCommand::kStartList) {
        uint64_t status = 0;
        const uint32_t read = m_response.GetUint(status, count - 4);
        if (read != kStatusSuccess) {
            RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] status code error: " << read);
            return read;
        }
        return static_cast<uint32_t>(status & 0xFF);
    }
    RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] No status code");
    return kStatusFail;
}

uint32_t TCGDevOpal::StartSession(uint32_t sp, uint32_t authority, const char* password) {
    // The MSID is fetched before the session opens: its read needs a session
    // of its own.
    std::string defaultPassword;
    const uint32_t status = GetDefaultPW(defaultPassword);
    WipeString(defaultPassword);
    if (status != kStatusSuccess) return status;
    // The user's password goes to the drive as given.
    return _StartSession(sp, authority, password);
}

uint32_t TCGDevOpal::_StartSession(uint32_t sp, uint32_t authority, const char* password) {
    // The StartSession call itself travels with session numbers 0.
    m_session = std::make_unique<TCGSession>();
    auto command = std::make_unique<TCGCommand>(true);
    // F8, SMUID, StartSession, F0, HostSessionID 81 FF, SPID, Write 01,
    // [F2 00 HostChallenge F3 F2 03 HostSigningAuthority F3], F1, F9, status list
    command->AddUid(TCGUidTable::kSessionManager);
    command->AddMethodUid(TCGUidTable::kStartSession);
    command->AddToken(TCGCommand::kStartList);
    command->AddUint(255);
    command->AddUid(sp);
    command->AddToken(0x01);
    if (password != nullptr) {
        command->AddToken(TCGCommand::kStartName);
        command->AddToken(0x00);
        // The password's text length (an empty one is the empty sequence A0).
        command->AddByteSequence(password, 0);
        command->AddToken(TCGCommand::kEndName);
        command->AddToken(TCGCommand::kStartName);
        command->AddToken(0x03);
        command->AddUid(authority);
        command->AddToken(TCGCommand::kEndName);
    }
    command->AddToken(TCGCommand::kEndList);
    command->AddToken(TCGCommand::kEndOfData);
    command->AddStatusList();
    command->SetCommandHeader();

    uint32_t status = _SendCommand(command.get());
    command.reset();
    // No session record outlives a failed start.
    if (status != kStatusSuccess) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to send command");
        m_session.reset();
        return status;
    }
    // SyncSession: F8, SMUID, SyncSession, F0, host session number, TPer
    // session number, F1, ...
    if (m_response.GetTokenCount() <= 4) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Resp size is invalid");
        m_session.reset();
        return kStatusResponseOverflow;
    }
    uint32_t hostSession = 0;
    uint32_t tperSession = 0;
    status = m_response.GetUint32(hostSession, 4);
    if (status == kStatusSuccess) status = m_response.GetUint32(tperSession, 5);
    if (status != kStatusSuccess) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] TCG status error: " << status);
        m_session.reset();
        return status;
    }
    m_session->hostSessionNumber = WireOrder(hostSession);
    m_session->tperSessionNumber = WireOrder(tperSession);
    return kStatusSuccess;
}

uint32_t TCGDevOpal::EndSession() {
    _EndSession();
    return kStatusSuccess;
}

void TCGDevOpal::_EndSession() {
    // The end of a session: the EndOfSession token alone, no status list.
    auto command = std::make_unique<TCGCommand>(false);
    command->AddToken(TCGCommand::kEndOfSession);
    command->SetCommandHeader();
    if (_SendCommand(command.get()) != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to end session");
    m_session.reset();
}

uint32_t TCGDevOpal::GetDefaultPW(std::string& password) {
    if (m_defaultPassword.empty()) {
        const uint32_t status = GetMSIDPassword();
        if (status != kStatusSuccess) {
            RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to get MSID password");
            return status;
        }
    }
    password = m_defaultPassword;
    return kStatusSuccess;
}

uint32_t TCGDevOpal::GetMSIDPassword() {
    // An unauthenticated session to the Admin SP of its own.
    uint32_t status = _StartSession(TCGUidTable::kAdminSP, TCGUidTable::kNoAuthority, nullptr);
    if (status != kStatusSuccess) {
        _EndSession();
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to start session");
        return status;
    }
    // C_PIN_MSID, column 3 (PIN): F0 F0 F2 03 <PIN> F3 F1 F1 ...
    status = GetTableInfoByUID(TCGUidTable::kCPinMSID, 3, 3);
    if (status != kStatusSuccess) RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to get table");
    if (m_response.GetTokenCount() < 5) {
        _EndSession();
        return kStatusFail;
    }
    WipeString(m_defaultPassword);
    if (status == kStatusSuccess &&
        m_response.GetTokenType(4) == TCGResponse::kTypeByteSequence)
        m_defaultPassword = m_response.GetString(4);
    _EndSession();
    return status;
}

uint32_t TCGDevOpal::GetTableInfoByUID(uint32_t object, uint16_t firstColumn,
                                       uint16_t lastColumn) {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    // F8, object, Get, F0 F0 F2 03 first F3 F2 04 last F3 F1 F1, F9, status list
    auto command = std::make_unique<TCGCommand>(true);
    command->AddUid(object);
    command->AddMethodUid(TCGUidTable::kGet);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kStartName);
    command->AddToken(0x03);
    command->AddUint(firstColumn);
    command->AddToken(TCGCommand::kEndName);
    command->AddToken(TCGCommand::kStartName);
    command->AddToken(0x04);
    command->AddUint(lastColumn);
    command->AddToken(TCGCommand::kEndName);
    command->AddToken(TCGCommand::kEndList);
    command->AddToken(TCGCommand::kEndList);
    command->AddToken(TCGCommand::kEndOfData);
    command->AddStatusList();
    command->SetCommandHeader();
    const uint32_t status = _SendCommand(command.get());
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to send getTable command: " << status);
    return status;
}

uint32_t TCGDevOpal::SetTableInfoByUID(uint32_t object, uint8_t column, const char* text) {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    if (text == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Invalid Parameter");
        return kStatusFail;
    }
    // The value: the text as a byte sequence.
    const auto command =
        SetColumnCommand(object, column, [text](TCGCommand& set) { set.AddByteSequence(text, 0); });
    const uint32_t status = _SendCommand(command.get());
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to set table: " << status);
    return status;
}

uint32_t TCGDevOpal::SetTableInfoByUID(uint32_t object, uint8_t column, uint8_t value) {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    // The value: one tiny atom.
    const auto command =
        SetColumnCommand(object, column, [value](TCGCommand& set) { set.AddToken(value); });
    const uint32_t status = _SendCommand(command.get());
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to set table: " << status);
    return status;
}

// ---------------------------------------------------------------------------
// The operations below come with the Locking SP set-up, the MBR and DataStore
// access, and the password, authority and locking operations of the TCG
// security set. Until they are built they refuse without drive traffic.

uint32_t TCGDevOpal::SetMBRDone(uint8_t) { return kStatusFail; }
uint32_t TCGDevOpal::SetMBREnable(uint8_t) { return kStatusFail; }
uint32_t TCGDevOpal::GetDataFromDataStoreTable(uint8_t*, uint32_t, uint16_t) { return kStatusFail; }
uint32_t TCGDevOpal::SetDataStoreTable(const uint8_t*, uint32_t, uint16_t) { return kStatusFail; }
uint32_t TCGDevOpal::GetUserEnabled(uint8_t&, uint8_t) { return kStatusFail; }
uint32_t TCGDevOpal::SetUserCommonName(const char*, uint8_t) { return kStatusFail; }
uint32_t TCGDevOpal::GetUserCommonName(uint8_t*, uint8_t) { return kStatusFail; }
uint32_t TCGDevOpal::SetPassword(const char*) { return kStatusFail; }
uint32_t TCGDevOpal::ConfirmLifeCycleIsManufactInActive() { return kStatusFail; }
uint32_t TCGDevOpal::ActivateLockingSP() { return kStatusFail; }
uint32_t TCGDevOpal::SetSIDPassword(const char*) { return kStatusFail; }
uint32_t TCGDevOpal::GiveACE_Anybody() { return kStatusFail; }
uint32_t TCGDevOpal::SetMBRTable(const std::vector<uint8_t>&, uint32_t) { return kStatusFail; }
uint32_t TCGDevOpal::GetMBRTable(std::vector<uint8_t>&, uint32_t) { return kStatusFail; }
uint32_t TCGDevOpal::ChangeLockedStatus(uint8_t, uint8_t) { return kStatusFail; }
uint32_t TCGDevOpal::ChangeLockEnabledStatus(uint8_t, uint8_t) { return kStatusFail; }
uint32_t TCGDevOpal::StartTransaction() { return kStatusFail; }
uint32_t TCGDevOpal::EndTransaction(uint8_t) { return kStatusFail; }
uint32_t TCGDevOpal::RevertTPer() { return kStatusFail; }
uint32_t TCGDevOpal::GiveAccessPermissionForUsers(uint32_t) { return kStatusFail; }
uint32_t TCGDevOpal::EnableUserAuthority(uint8_t) { return kStatusFail; }
uint32_t TCGDevOpal::DisableUserAuthority(uint8_t) { return kStatusFail; }
uint32_t TCGDevOpal::EnableAdmin2() { return kStatusFail; }
