/*
 * Runs the TCG operations of a drive as method calls in packets. An operation builds a TCGCommand,
 * _SendCommand stamps it with the numbers of m_session and the base ComID, ExecuteTCGCommand sends
 * it and polls for the answer, and _ParseTCGStatus finds the method status among the tokens of
 * m_response. Results must be read from m_response before the next exchange overwrites it. Table
 * operations need StartSession before them and EndSession after them, while the reads of the
 * properties and of the MSID make a session record of their own. Properties and MSID are then
 * cached in the object.
 */
#include "security/tcg/TCGDevOpal.h"

#include <cstring>
#include <memory>

#include "security/tcg/TCGCommand.h"
#include "security/tcg/TCGUidTable.h"
#include "security/tcg/TcgSecretText.h"
#include "support/clock/Sleeper.h"
#include "support/logging/LogMacros.h"

namespace {

// Assembles four bytes, highest first, whatever the byte order of the host: 00 00 08 00 gives
// 2048. The widening comes before the shift, since a byte of 0x80 or more shifted by 24 as a plain
// int would reach the sign bit.
uint32_t ReadBigEndian32(const uint8_t* at) {
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
}

// The inverse of ReadBigEndian32. Session numbers are kept as the bytes a packet carries, so
// 0x12345678 becomes 12 34 56 78 and 255 becomes 00 00 00 FF.
std::array<uint8_t, 4> WireOrder(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// Appends StartName, a name given as a byte sequence, an unsigned value, EndName.
void AddNamedProperty(TCGCommand& command, const char* name, uint64_t value) {
    command.AddToken(TCGCommand::kStartName);
    // A length of 0 makes AddByteSequence measure the zero-terminated name itself.
    command.AddByteSequence(name, 0);
    command.AddUint(value);
    command.AddToken(TCGCommand::kEndName);
}

// The Set method on one column of one row; addValue appends the column's value:
// F8, object, Set, F0 F2 01 F0 F2 column <value> F3 F1 F3 F1, F9, status list
template <typename AddValue>
std::unique_ptr<TCGCommand> SetColumnCommand(uint32_t object, uint8_t column, AddValue addValue) {
    // The argument true has the command open with the F8 call token, which is why the builders
    // that pass it do not add that token themselves.
    auto command = std::make_unique<TCGCommand>(true);
    command->AddUid(object);
    command->AddMethodUid(TCGUidTable::kSet);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kStartName);
    // Name 01 is the Values argument of Set. Where, name 00, is left out because the object's UID
    // already addresses a single row.
    command->AddToken(0x01);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kStartName);
    // The column goes in as a raw token, which stands for its own number only as a tiny atom, 0 to
    // 63. A higher column would need AddUint.
    command->AddToken(column);
    // Runs between the column number and its EndName, so addValue must append exactly one value:
    // an atom, or a whole list as SetAceCommand does.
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

// Asks the drive for everything itself: identity, level-0 state and properties. Virtual calls made
// on the way resolve to this class while its constructor runs, so a derived class could not change
// them here.
TCGDevOpal::TCGDevOpal(IRDSKProtocolInterface* protocol, uint64_t handle)
    : TCGDevBase(protocol, handle) {
    Init();
}

// Starts from an identity and a level-0 state read elsewhere and asks the drive just for its
// properties. Both are taken over before GetProperties, whose command travels on the base ComID
// that comes with the level-0 state. A failure is logged and construction goes on; a property that
// was not read counts as 0, unknown.
TCGDevOpal::TCGDevOpal(IRDSKProtocolInterface* protocol, uint64_t handle,
                       const TCGDevBase& discovered, const DeviceIdentity& identity)
    : TCGDevBase(protocol, handle) {
    TakeIdentity(identity);
    TakeLevelZeroState(discovered);
    const uint32_t status = GetProperties();
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] failed to get properties" << status);
}

// Wipes the cached MSID while the string still exists. Nothing is sent to the drive here, so an
// open session has to be ended with EndSession beforehand.
TCGDevOpal::~TCGDevOpal() { SecretText::Wipe(m_defaultPassword); }

// The order matters: the discovery inside UpdateDeviceInfo finds the base ComID on which
// GetProperties then sends.
void TCGDevOpal::Init() {
    // A failed identification or discovery is logged there; start-up goes on.
    UpdateDeviceInfo();
    const uint32_t status = GetProperties();
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] failed to get properties" << status);
}

// Tells the drive which sizes the host can handle and stores the limits the drive announces in
// m_tperProperties. It works with a temporary session record and drops it on success and failure
// alike, so a call during an open session would lose that session's numbers.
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
    // The host announces one packet, one subpacket and one method per ComPacket. The token limit
    // of 4040 stays below the packet limit of 4076, which leaves room for what surrounds a token.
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

    // Emptied before the send, so that ExecuteTCGCommand applies no MaxComPacketSize from an
    // earlier answer to this command, and so that a failed call leaves no old limits behind.
    m_tperProperties.clear();
    uint32_t status = _SendCommand(command.get());
    if (status == kStatusSuccess) {
        // The TPer's properties come first, each a name (byte sequence) and a
        // value; the echo of the host's list begins with the name 0, where
        // the walk stops.
        size_t position = 0;
        // Example: with F2, name, 2048, F3 at positions 7 to 10, the name is read at 8 and the
        // value at 9. The step of 3 lands on the F3, which the type check then passes over.
        while (position < m_response.GetTokenCount()) {
            if (m_response.GetTokenType(position) != TCGCommand::kStartName) {
                ++position;
                continue;
            }
            if (m_response.GetTokenType(position + 1) != TCGResponse::kTypeByteSequence) break;
            uint32_t value = 0;
            status = m_response.GetUint32(value, position + 2);
            // A value that GetUint32 does not deliver gets no entry, so GetTPerProperty reports it
            // as unknown and not as a wrong limit.
            if (status == kStatusSuccess)
                m_tperProperties[m_response.GetString(position + 1)] = value;
            position += 3;
        }
    }
    // Left in place, the record with its zero numbers would pass for an open session in HasSession
    // and in the null checks of the table operations.
    m_session.reset();
    return status;
}

// True means that an answer arrived and was parsed into m_response, not that the method succeeded;
// judging that is left to _ParseTCGStatus. After false, m_response may still hold the answer to an
// earlier command.
bool TCGDevOpal::ExecuteTCGCommand(TCGCommand* command, uint8_t securityProtocol) {
    if (command == nullptr || command->GetCommandBuffer() == nullptr) return false;
    // A command that lost a value on the way is never sent.
    if (command->HasFailed()) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] command is incomplete, not sent");
        return false;
    }

    // Nor is one the drive said it cannot take.
    const uint64_t maxComPacket = GetTPerProperty("MaxComPacketSize");
    // A limit of 0 means that none is known, and the command goes out unchecked. With an announced
    // limit of 2048, a transfer of 2560 bytes stops here before any exchange, while one of exactly
    // 2048 passes.
    if (maxComPacket != 0 && command->GetTransferLength() > maxComPacket) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR,
                    "[Error] command of " << command->GetTransferLength()
                                          << " bytes exceeds MaxComPacketSize " << maxComPacket);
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
        // Cleared before each receive, so that bytes left by one poll cannot be parsed as the tail
        // of a shorter answer from the next.
        std::memset(response, 0, size);
        received = SendSecurityCmd(false, securityProtocol, m_baseComId, response, size);
        if (!received) break;
        const uint32_t outstanding = ReadBigEndian32(response + 8);
        const uint32_t minTransfer = ReadBigEndian32(response + 12);
        // Example: outstanding 512 with minimum 0 polls again. Outstanding 0, or outstanding 512
        // with minimum 512, leaves the loop and goes to the parser.
        if (outstanding == 0 || minTransfer != 0) break;
        // Tested after the receive and before the pause, so at least one receive takes place and
        // no pause follows the last one. The time limit is looked at between receives and does not
        // interrupt one that is under way.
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

// Stamps the session numbers and the ComID at each send, so a command built once can be sent
// again. Without a session record it answers 12 before any exchange, which covers callers that
// have no check of their own, such as SetMBRTable.
uint32_t TCGDevOpal::_SendCommand(TCGCommand* command) {
    if (command == nullptr || m_session == nullptr) return kStatusInvalidParameter;
    command->SetSessionAndComId(m_session->hostSessionNumber, m_session->tperSessionNumber,
                                m_baseComId);
    // Becomes true again only after a parsed answer. The status 63 alone does not tell whether
    // m_response belongs to this command, and EndSessionTheDriveMayHaveOpened has to know.
    m_answerParsed = false;
    if (!ExecuteTCGCommand(command, kSecurityProtocolTcg)) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to exec cmd ");
        return kStatusFail;
    }
    m_answerParsed = true;
    return _ParseTCGStatus();
}

// Reduces the parsed answer to one status. 63 stands for an answer in which no status could be
// found, so it cannot be told apart from the 63 that _SendCommand gives for a failed exchange.
uint32_t TCGDevOpal::_ParseTCGStatus() {
    const uint32_t comPacketLength = m_response.GetComPacketLength();
    const uint32_t packetLength = m_response.GetPacketLength();
    const uint32_t subPacketLength = m_response.GetSubPacketLength();
    // A zero length on any of the three levels counts as an answer without payload, so the tokens
    // are not looked at.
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
        // Example: the MSID answer F0 F0 F2 03 PIN F3 F1 F1 F9 F0 00 00 00 F1 has 14 tokens. Token
        // 13 is F1 and token 9 is F0, so the status is token 10, here 0. Counting from the end
        // works however long the result in front of the list is.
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

// Fills the MSID cache first and then opens the session asked for. Once the cache holds a value,
// the first step causes no exchange. When the MSID cannot be read, no session is opened and the
// status of that read is returned.
uint32_t TCGDevOpal::StartSession(uint32_t sp, uint32_t authority, const char* password) {
    // The MSID is fetched before the session opens: its read needs a session
    // of its own.
    std::string defaultPassword;
    const uint32_t status = GetDefaultPW(defaultPassword);
    // This copy is not used further; the call was made for its status and for the cache.
    SecretText::Wipe(defaultPassword);
    if (status != kStatusSuccess) return status;
    // The user's password goes to the drive as given.
    return _StartSession(sp, authority, password);
}

// Leaves m_session with both numbers of the answer on success and null on failure. A null password
// leaves out challenge and authority together, which gives an unauthenticated session and makes
// the authority argument irrelevant. An empty password still sends both.
uint32_t TCGDevOpal::_StartSession(uint32_t sp, uint32_t authority, const char* password) {
    // The StartSession call itself travels with session numbers 0.
    m_session = std::make_unique<TCGSession>();
    auto command = std::make_unique<TCGCommand>(true);
    // F8, SMUID, StartSession, F0, HostSessionID 81 FF, SPID, Write 01,
    // [F2 00 HostChallenge F3 F2 03 HostSigningAuthority F3], F1, F9, status list
    command->AddUid(TCGUidTable::kSessionManager);
    command->AddMethodUid(TCGUidTable::kStartSession);
    command->AddToken(TCGCommand::kStartList);
    command->AddUint(kHostSessionNumber);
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

    m_answerParsed = false;
    uint32_t status = _SendCommand(command.get());
    // A drive busy with another session (another host's, or one that will
    // time out) is asked again after a pause, a bounded number of times.
    for (uint32_t retry = 1; status == kStatusSpBusy && retry <= kSpBusyRetries; ++retry) {
        // With n retries allowed, the command goes out at most n + 1 times. Any status other than
        // SP busy, success included, ends the loop at once.
        RDSK_DEVLOG("TCGOpal", LOG_INFO, "SP busy, session start " << retry << " retried");
        SleepMs(kSpBusyPauseMs);
        m_answerParsed = false;
        status = _SendCommand(command.get());
    }
    // The command that carries the password is given up before the answer is examined; the steps
    // below work on m_response and m_session.
    command.reset();
    // No session record outlives a failed start; a session the drive may
    // have opened all the same is ended, or the drive stays busy.
    if (status != kStatusSuccess) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to send command");
        EndSessionTheDriveMayHaveOpened();
        return status;
    }
    // SyncSession: F8, SMUID, SyncSession, F0, host session number, TPer
    // session number, F1, ...
    if (m_response.GetTokenCount() <= 4) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Resp size is invalid");
        EndSessionTheDriveMayHaveOpened();
        return kStatusResponseOverflow;
    }
    // Token 0 is F8, tokens 1 and 2 are the two UIDs and token 3 is F0, so the numbers are tokens
    // 4 and 5. The count check above vouches for token 4; token 5 depends on the status of its own
    // read.
    uint32_t hostSession = 0;
    uint32_t tperSession = 0;
    status = m_response.GetUint32(hostSession, 4);
    if (status == kStatusSuccess) status = m_response.GetUint32(tperSession, 5);
    if (status != kStatusSuccess) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] TCG status error: " << status);
        EndSessionTheDriveMayHaveOpened();
        return status;
    }
    // From here on _SendCommand stamps these numbers in place of the zeros, which ties the
    // following commands to this session.
    m_session->hostSessionNumber = WireOrder(hostSession);
    m_session->tperSessionNumber = WireOrder(tperSession);
    return kStatusSuccess;
}

// Cleans up after a failed start. The exchange in here overwrites m_response, so the caller keeps
// the status it wants to return in a local variable.
void TCGDevOpal::EndSessionTheDriveMayHaveOpened() {
    // The drive opened a session when its answer is a call (SyncSession)
    // carrying a TPer session number; the host number is the one sent.
    uint32_t tperSession = 0;
    // m_answerParsed is tested first. Without it, an older SyncSession still held in m_response
    // could be taken for the answer to this start, and the wrong session would be ended. Six
    // tokens are required because the TPer number is token 5.
    if (m_answerParsed && m_response.GetTokenCount() >= 6 &&
        m_response.GetTokenType(0) == TCGCommand::kCall &&
        m_response.GetTokenType(5) == TCGResponse::kTypeUnsignedInteger &&
        m_response.GetUint32(tperSession, 5) == kStatusSuccess) {
        // The record made for the start still holds zeros; _EndSession needs one with the real
        // numbers, or its packet would not address the session in question.
        m_session = std::make_unique<TCGSession>();
        m_session->hostSessionNumber = WireOrder(kHostSessionNumber);
        m_session->tperSessionNumber = WireOrder(tperSession);
        _EndSession();
    }
    m_session.reset();
}

// Reports success even when the drive did not confirm the end, since the host's record is gone
// either way and a second call would have nothing to send.
uint32_t TCGDevOpal::EndSession() {
    _EndSession();
    return kStatusSuccess;
}

// The drive's reply replaces m_response, so results have to be taken out before this call. A reply
// that begins with EndOfSession passes _ParseTCGStatus without a status list. The record is
// dropped even when the exchange fails.
void TCGDevOpal::_EndSession() {
    // The end of a session: the EndOfSession token alone, no status list.
    auto command = std::make_unique<TCGCommand>(false);
    command->AddToken(TCGCommand::kEndOfSession);
    command->SetCommandHeader();
    if (_SendCommand(command.get()) != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to end session");
    m_session.reset();
}

// Hands out a copy of the cached MSID and reads it from the drive when the cache is empty. That
// read replaces m_session and leaves it null, so with an empty cache this must not be called in
// the middle of a session. On failure the caller's string is unchanged.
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

// Fills the cache behind GetDefaultPW by opening a session, reading one column and closing again.
// The ways out after a successful start go through _EndSession, because StartSession opens the
// next session right afterwards.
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
    // The old value goes first, so a read that failed with a long enough answer leaves the cache
    // empty and the next GetDefaultPW asks the drive again.
    SecretText::Wipe(m_defaultPassword);
    if (status == kStatusSuccess &&
        m_response.GetTokenType(4) == TCGResponse::kTypeByteSequence)
        m_defaultPassword = m_response.GetString(4);
    // Has to follow GetString, because the closing exchange replaces the tokens from which the PIN
    // was read.
    _EndSession();
    return status;
}

// Reads a span of columns of one row and leaves the answer in m_response for the caller. With
// first and last equal, the answer begins F0 F0 F2 column value, so callers find the column number
// at token 3 and the value at token 4.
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
    // Names 03 and 04 are the first and last column of the cell block. GetRowsCommand puts 01 and
    // 02, the first and last row, in the same place.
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

// Writes a zero-terminated text, a PIN or a common name, into one column of the open session's SP.
// A null text is refused with 63 before anything is built, while an empty text is sent as an empty
// value.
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

// The TCGUint wrapper keeps numbers apart from texts: a plain literal 0 would convert to a null
// text pointer and pick the overload above.
uint32_t TCGDevOpal::SetTableInfoByUID(uint32_t object, uint8_t column, TCGUint value) {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    // The value: the smallest unsigned atom (a tiny atom for 0 and 1).
    const auto command = SetColumnCommand(
        object, column, [value](TCGCommand& set) { set.AddUint(value.value); });
    const uint32_t status = _SendCommand(command.get());
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to set table: " << status);
    return status;
}

// ---------------------------------------------------------------------------
// Locking SP set-up, MBR and DataStore

namespace {

// F8, object, method, F0 F0 F2 01 first F3 F2 02 last F3 F1 F1, F9, status list:
// the Get of a byte table's rows first to last.
std::unique_ptr<TCGCommand> GetRowsCommand(uint32_t object, uint64_t first, uint64_t last) {
    // A row of a byte table is one byte and last is inclusive, so 512 bytes from offset 1024 are
    // rows 1024 to 1535. Both bounds have 64 bits, so that offset plus length cannot wrap near the
    // top of the 32-bit offsets.
    auto command = std::make_unique<TCGCommand>(true);
    command->AddUid(object);
    command->AddMethodUid(TCGUidTable::kGet);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kStartName);
    command->AddToken(0x01);
    command->AddUint(first);
    command->AddToken(TCGCommand::kEndName);
    command->AddToken(TCGCommand::kStartName);
    command->AddToken(0x02);
    command->AddUint(last);
    command->AddToken(TCGCommand::kEndName);
    command->AddToken(TCGCommand::kEndList);
    command->AddToken(TCGCommand::kEndList);
    command->AddToken(TCGCommand::kEndOfData);
    command->AddStatusList();
    command->SetCommandHeader();
    return command;
}

// F8, object, Set, F0 F2 00 offset F3 F2 01 <value> F3 F1, F9, status list:
// the Set of a byte table's rows from an offset.
template <typename AddValue>
std::unique_ptr<TCGCommand> SetRowsCommand(uint32_t object, uint32_t offset, AddValue addValue) {
    auto command = std::make_unique<TCGCommand>(true);
    command->AddUid(object);
    command->AddMethodUid(TCGUidTable::kSet);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kStartName);
    // Name 00 is Where, here the first row to write, and name 01 is Values. No last row is given;
    // it follows from the number of bytes addValue appends.
    command->AddToken(0x00);
    command->AddUint(offset);
    command->AddToken(TCGCommand::kEndName);
    command->AddToken(TCGCommand::kStartName);
    command->AddToken(0x01);
    addValue(*command);
    command->AddToken(TCGCommand::kEndName);
    command->AddToken(TCGCommand::kEndList);
    command->AddToken(TCGCommand::kEndOfData);
    command->AddStatusList();
    command->SetCommandHeader();
    return command;
}

// F2, half-UID, value, F3: one term of a BooleanExpr.
void AddAceTerm(TCGCommand& command, uint32_t halfUid, uint32_t authority) {
    // The half-UID stands where a name would and tells how to read the value after it: as an
    // authority here, as an operator in AddOrTerm.
    command.AddToken(TCGCommand::kStartName);
    command.AddHalfUid(halfUid);
    command.AddUid(authority);
    command.AddToken(TCGCommand::kEndName);
}

// Combines the two results before it in the postfix expression, so it must be appended after both
// of its operands.
void AddOrTerm(TCGCommand& command) {
    command.AddToken(TCGCommand::kStartName);
    command.AddHalfUid(TCGUidTable::kHalfBooleanACE);
    command.AddToken(0x01);  // Boolean_ACE 1: OR
    command.AddToken(TCGCommand::kEndName);
}

// The Set of an ACE's BooleanExpr (column 3); addTerms appends the list's terms.
template <typename AddTerms>
std::unique_ptr<TCGCommand> SetAceCommand(uint32_t ace, AddTerms addTerms) {
    // The column's value is a list, so the terms get an F0 and F1 of their own. Capturing addTerms
    // by reference works because SetColumnCommand calls the lambda before it returns.
    return SetColumnCommand(ace, 0x03, [&addTerms](TCGCommand& set) {
        set.AddToken(TCGCommand::kStartList);
        addTerms(set);
        set.AddToken(TCGCommand::kEndList);
    });
}

}  // namespace

// Reads column 6 of the Locking SP's row and succeeds for one state alone. Token 3 must be 6 and
// token 4 must be 8; a state of 9, for instance, gives 63. The session it needs is checked by
// GetTableInfoByUID.
uint32_t TCGDevOpal::ConfirmLifeCycleIsManufactInActive() {
    uint32_t status = GetTableInfoByUID(TCGUidTable::kLockingSP, 6, 6);
    if (status != kStatusSuccess) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to get table");
        return status;
    }
    if (m_response.GetTokenCount() <= 4) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Invalid resp size");
        return kStatusFail;
    }
    // The column number is read along with the value, so that an 8 from some other column does not
    // count as the life cycle.
    uint8_t column = 0;
    status = m_response.GetUint8(column, 3);
    if (status != kStatusSuccess) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to get lifeCycle");
        return status;
    }
    uint8_t lifeCycle = 0;
    status = m_response.GetUint8(lifeCycle, 4);
    if (status != kStatusSuccess) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to get manuf-inactive");
        return status;
    }
    // LifeCycleState 8: Manufactured-Inactive.
    if (column != 6 || lifeCycle != 8) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Token value is invalid");
        return kStatusFail;
    }
    return kStatusSuccess;
}

// The state is confirmed first, so an SP in another state is reported without Activate being sent.
// Both exchanges run in the caller's session and leave it open.
uint32_t TCGDevOpal::ActivateLockingSP() {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Session is null");
        return kStatusFail;
    }
    uint32_t status = ConfirmLifeCycleIsManufactInActive();
    if (status != kStatusSuccess) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed in Confirming Life Cycle.");
        return status;
    }
    // F8, Locking SP, Activate, F0 F1, F9, status list
    auto command = std::make_unique<TCGCommand>(true);
    command->AddUid(TCGUidTable::kLockingSP);
    command->AddMethodUid(TCGUidTable::kActivate);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kEndList);
    command->AddToken(TCGCommand::kEndOfData);
    command->AddStatusList();
    command->SetCommandHeader();
    status = _SendCommand(command.get());
    if (status != kStatusSuccess) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to ActivateLockingSP");
        return status;
    }
    return kStatusSuccess;
}

// Writes the PIN column of the SID's row. The cached MSID comes from a different row, kCPinMSID,
// and is not touched by this.
uint32_t TCGDevOpal::SetSIDPassword(const char* password) {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session i null");
        return kStatusFail;
    }
    const PasswordBuffer pin(password);
    const uint32_t status = SetTableInfoByUID(TCGUidTable::kCPinSID, 3, pin.Text());
    if (status != kStatusSuccess) RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to set table");
    return status;
}

// Has no session check of its own; without a session _SendCommand answers 12, where most
// operations here answer 63.
uint32_t TCGDevOpal::GiveACE_Anybody(uint32_t ace) {
    // BooleanExpr: the single authority Anybody; the previous expression is replaced.
    const auto command = SetAceCommand(ace, [](TCGCommand& set) {
        AddAceTerm(set, TCGUidTable::kHalfAuthorityObjectRef, TCGUidTable::kAnybody);
    });
    const uint32_t status = _SendCommand(command.get());
    if (status != kStatusSuccess) RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to set table");
    return status;
}

uint32_t TCGDevOpal::GiveACE_Anybody() {
    // The Sets go out in the order of this table, and the first failure ends the loop. ACEs
    // changed before it stay changed unless the caller has wrapped the call in a transaction and
    // aborts it.
    static const struct {
        uint32_t ace;
        const char* failure;
    } kAces[] = {
        {TCGUidTable::kACEDataStoreGetAll, "[Error] Failed to give ACE to datatable"},
        {TCGUidTable::kACEUser1SetCommonName,
         "[Error] Failed to give ACE to user 1 set common name"},
        {TCGUidTable::kACEUser2SetCommonName,
         "[Error] Failed to give ACE to user 2 set common name"},
        {TCGUidTable::kACEUser3SetCommonName,
         "[Error] Failed to give ACE to user 3 set common name"},
        {TCGUidTable::kACEUser4SetCommonName,
         "[Error] Failed to give ACE to user 4 set common name"},
        {TCGUidTable::kACEAuthorityGetAll,
         "[Error] Failed to give ACE to autority table get all"},
    };
    for (const auto& entry : kAces) {
        const uint32_t status = GiveACE_Anybody(entry.ace);
        if (status != kStatusSuccess) {
            RDSK_DEVLOG("TCGOpal", LOG_ERROR, entry.failure);
            return status;
        }
    }
    return kStatusSuccess;
}

// The user number counts from 0 because it is added to the index of User1: 0 is User1 and 3 is
// User4. This relies on the users following one another in TCGUidTable. Column 5 holds the Enabled
// flag.
uint32_t TCGDevOpal::GetUserEnabled(uint8_t& enabled, uint8_t user) {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    const uint32_t status = GetTableInfoByUID(TCGUidTable::kUser1 + user, 5, 5);
    if (status != kStatusSuccess) return status;
    if (m_response.GetTokenCount() < 5) return kStatusFail;
    m_response.GetBytes(&enabled, 1, 4);
    return kStatusSuccess;
}

// The buffer needs room for 32 bytes, and no terminator is written. A caller who wants a text
// clears 33 bytes beforehand, so that a zero remains even behind a name of full length.
uint32_t TCGDevOpal::GetUserCommonName(uint8_t* buffer, uint8_t user) {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    const uint32_t status = GetTableInfoByUID(TCGUidTable::kUser1 + user, 2, 2);
    if (status != kStatusSuccess) return status;
    if (m_response.GetTokenCount() < 5) return kStatusFail;
    // The caller's zero fill ends the text.
    m_response.GetBytes(buffer, 32, 4);
    return kStatusSuccess;
}

// Writes column 2, the one GetUserCommonName reads, with the same numbering of users from 0. A
// null name is refused further down, in SetTableInfoByUID.
uint32_t TCGDevOpal::SetUserCommonName(const char* name, uint8_t user) {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    const uint32_t status = SetTableInfoByUID(TCGUidTable::kUser1 + user, 2, name);
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to set user common name: " << status);
    return status;
}

// Bad arguments and a missing session give 12 here, whereas SetDataStoreTable answers 63 for the
// same cases.
uint32_t TCGDevOpal::GetDataFromDataStoreTable(uint8_t* buffer, uint32_t offset,
                                               uint16_t length) {
    if (buffer == nullptr) return kStatusInvalidParameter;
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusInvalidParameter;
    }
    // With no bytes to read, the last row would lie before the first, and at offset 0 the
    // subtraction would wrap to the largest 64-bit number.
    if (length == 0) return kStatusInvalidParameter;
    const auto command =
        GetRowsCommand(TCGUidTable::kDataStoreTable, offset, uint64_t(offset) + length - 1);
    const uint32_t status = _SendCommand(command.get());
    if (status != kStatusSuccess) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to send getTable command");
        return status;
    }
    // F0 <bytes> F1 ...: at most 'length' bytes, whatever the drive sent.
    if (m_response.GetBytes(buffer, length, 1) != kStatusSuccess) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to parsing");
        return kStatusFail;
    }
    return kStatusSuccess;
}

// A length of 0 does not mean "write nothing": the data then counts as zero-terminated text, so 61
// 62 00 is written as two bytes. Binary data must come with its length, or it would be cut at its
// first zero.
uint32_t TCGDevOpal::SetDataStoreTable(const uint8_t* data, uint32_t offset, uint16_t length) {
    if (data == nullptr) return kStatusFail;
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    // A value that cannot be one medium atom is refused here: a Set without
    // its value must not reach the drive.
    const size_t count = length != 0 ? length : std::strlen(reinterpret_cast<const char*>(data));
    if (count > TCGCommand::kMaxByteSequence) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] DataStore write too long: " << count);
        return kStatusFail;
    }
    const auto command = SetRowsCommand(TCGUidTable::kDataStoreTable, offset,
                                        [data, length](TCGCommand& set) {
                                            // Passes the length as given and not the count, since
                                            // AddByteSequence measures the text itself when it
                                            // gets 0.
                                            set.AddByteSequence(data, length);
                                        });
    const uint32_t status = _SendCommand(command.get());
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to set table: " << status);
    return status;
}

// Writes one stretch of the MBR table in a single Set. An announced MaxComPacketSize limits the
// transfer further in ExecuteTCGCommand, so a large image has to be split by the caller, with the
// offset moved on by the size of each part.
uint32_t TCGDevOpal::SetMBRTable(const std::vector<uint8_t>& data, uint32_t offset) {
    // The long atom whatever the size: E2, the size in 3 bytes, the data.
    if (data.size() > 0xFFFFFF) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to send command");
        return kStatusFail;
    }
    const auto command = SetRowsCommand(TCGUidTable::kMBRTable, offset, [&data](TCGCommand& set) {
        const size_t n = data.size();
        // Example: 1024 bytes give E2 00 04 00. Three size bytes reach up to 16777215, the bound
        // checked above.
        set.AddBytes({0xE2, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        set.AddBytes(data);
    });
    const uint32_t status = _SendCommand(command.get());
    if (status != kStatusSuccess) RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to send command");
    return status;
}

// The size of the buffer on entry is the number of bytes asked for, and it is not resized. An
// empty one is refused because it has no last row. The bytes arrive as token 1, behind the opening
// F0.
uint32_t TCGDevOpal::GetMBRTable(std::vector<uint8_t>& buffer, uint32_t offset) {
    if (buffer.empty()) return kStatusFail;
    const auto command =
        GetRowsCommand(TCGUidTable::kMBRTable, offset, uint64_t(offset) + buffer.size() - 1);
    const uint32_t status = _SendCommand(command.get());
    if (status != kStatusSuccess) return status;
    if (m_response.GetTokenCount() < 2) return kStatusFail;
    m_response.GetBytes(buffer.data(), buffer.size(), 1);
    return kStatusSuccess;
}

// Narrows SetTableInfoByUID to one-byte numbers for the two MBR control flags; the session check
// happens there and gives 63.
uint32_t TCGDevOpal::SetLockingSP(uint32_t object, uint8_t column, uint8_t value) {
    const uint32_t status = SetTableInfoByUID(object, column, TCGUint{value});
    if (status != kStatusSuccess) RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Failed to Set locking sp");
    return status;
}

// Column 2 of the MBR control row is Done and column 1, written by SetMBREnable, is Enable. Each
// Set touches its own column, so changing one flag keeps the other.
uint32_t TCGDevOpal::SetMBRDone(uint8_t value) {
    const uint32_t status = SetLockingSP(TCGUidTable::kMBRControl, 2, value);
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR,
                    "Failed to SetMBRDone: " << unsigned(value) << "with Error: " << status);
    return status;
}

uint32_t TCGDevOpal::SetMBREnable(uint8_t value) {
    const uint32_t status = SetLockingSP(TCGUidTable::kMBRControl, 1, value);
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to Set MBR Enable with Error: " << status);
    return status;
}

// ---------------------------------------------------------------------------
// Passwords, authorities and locking

uint32_t TCGDevOpal::SetPassword(const char* password) {
    if (password == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Invalid Parameter");
        return kStatusFail;
    }
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    // Both admins get the same PIN, Admin1 first. If that Set fails, Admin2 is left alone and 63
    // replaces the drive's status. If the second fails, its own status is returned and Admin1
    // already has the new PIN, so the two differ unless the caller aborts a surrounding
    // transaction.
    const PasswordBuffer pin(password);
    if (SetTableInfoByUID(TCGUidTable::kCPinAdmin1, 3, pin.Text()) != kStatusSuccess) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to set admin1 C-PIn");
        return kStatusFail;
    }
    const uint32_t status = SetTableInfoByUID(TCGUidTable::kCPinAdmin2, 3, pin.Text());
    if (status != kStatusSuccess) RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to Set admin2 C-Pin");
    return status;
}

namespace {

// F8, Locking_GlobalRange, Set, F0 F2 01 F0 F2 c1 v1 F3 F2 c2 v2 F3 F1 F3 F1, F9, status list
std::unique_ptr<TCGCommand> GlobalRangeCommand(uint8_t firstColumn, uint8_t first,
                                               uint8_t second) {
    auto command = std::make_unique<TCGCommand>(true);
    command->AddUid(TCGUidTable::kLockingGlobalRange);
    command->AddMethodUid(TCGUidTable::kSet);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kStartName);
    command->AddToken(0x01);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kStartName);
    command->AddToken(firstColumn);
    command->AddUint(first);
    command->AddToken(TCGCommand::kEndName);
    command->AddToken(TCGCommand::kStartName);
    // The two columns are neighbours: a first column of 7 writes 7 and 8, a first column of 5
    // writes 5 and 6. Both travel in one Set, so read and write flags reach the drive in the same
    // method.
    command->AddToken(static_cast<uint8_t>(firstColumn + 1));
    command->AddUint(second);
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

// 1 locks and 0 unlocks the global range for reading and for writing. The drive honours these
// flags only where the matching flag of ChangeLockEnabledStatus is set.
uint32_t TCGDevOpal::ChangeLockedStatus(uint8_t readLocked, uint8_t writeLocked) {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] Session is null");
        return kStatusFail;
    }
    // 7 ReadLocked, 8 WriteLocked
    const auto command = GlobalRangeCommand(7, readLocked, writeLocked);
    const uint32_t status = _SendCommand(command.get());
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to set global range locked status");
    return status;
}

// Switches locking as such on or off and leaves the locked flags in columns 7 and 8 as they are.
uint32_t TCGDevOpal::ChangeLockEnabledStatus(uint8_t readLockEnabled, uint8_t writeLockEnabled) {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    // 5 ReadLockEnabled, 6 WriteLockEnabled
    const auto command = GlobalRangeCommand(5, readLockEnabled, writeLockEnabled);
    const uint32_t status = _SendCommand(command.get());
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to set global range lock enabled status");
    return status;
}

// Sends a transaction token with its status byte and takes an identical reply as the drive's
// consent.
uint32_t TCGDevOpal::TransactionCommand(uint8_t token, uint8_t value) {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    auto command = std::make_unique<TCGCommand>(false);
    command->AddToken(token);
    command->AddToken(value);
    command->SetCommandHeader();
    // The drive echoes a transaction packet byte for byte; its method status
    // is not what decides.
    _SendCommand(command.get());
    // An echo holds two tokens and no status list, so _ParseTCGStatus answers 63 for it even when
    // all went well; this is why the result above is not used. The comparison covers the whole
    // transfer, with the session numbers and the ComID that _SendCommand wrote into it.
    const uint16_t length = command->GetTransferLength();
    if (std::memcmp(command->GetCommandBuffer(), command->GetResponseBuffer(), length) != 0) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to Transaction command");
        return kStatusFail;
    }
    return kStatusSuccess;
}

// Changes sent between this call and EndTransaction are kept or undone together, so the session
// must stay open in between.
uint32_t TCGDevOpal::StartTransaction() {
    return TransactionCommand(TCGCommand::kStartTransaction, 0x00);
}

// 0 commits the changes. Any other value is reduced to 01, abort, so that 5 does not reach the
// drive as an unknown status.
uint32_t TCGDevOpal::EndTransaction(uint8_t abort) {
    return TransactionCommand(TCGCommand::kEndTransaction, abort != 0 ? 0x01 : 0x00);
}

// After a failure the session is still open and the caller has to end it. After a success it is
// gone; a later EndSession then sends nothing and still returns 0.
uint32_t TCGDevOpal::RevertTPer() {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    // F8, Admin SP, Revert, F0 F1, F9, status list
    auto command = std::make_unique<TCGCommand>(true);
    command->AddUid(TCGUidTable::kAdminSP);
    command->AddMethodUid(TCGUidTable::kRevert);
    command->AddToken(TCGCommand::kStartList);
    command->AddToken(TCGCommand::kEndList);
    command->AddToken(TCGCommand::kEndOfData);
    command->AddStatusList();
    command->SetCommandHeader();
    const uint32_t status = _SendCommand(command.get());
    if (status != kStatusSuccess) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to send command");
        return status;
    }
    // A successful revert ends the session on the drive.
    m_session.reset();
    return kStatusSuccess;
}

// Replaces the whole expression of the ACE, so access given to Anybody on the same ACE before ends
// with this.
uint32_t TCGDevOpal::GiveAccessPermissionForUsers(uint32_t ace) {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    // User1 User2 OR User3 User4 OR OR (postfix): any of the four users.
    const auto command = SetAceCommand(ace, [](TCGCommand& set) {
        AddAceTerm(set, TCGUidTable::kHalfAuthorityObjectRef, TCGUidTable::kUser1);
        AddAceTerm(set, TCGUidTable::kHalfAuthorityObjectRef, TCGUidTable::kUser2);
        AddOrTerm(set);
        AddAceTerm(set, TCGUidTable::kHalfAuthorityObjectRef, TCGUidTable::kUser3);
        AddAceTerm(set, TCGUidTable::kHalfAuthorityObjectRef, TCGUidTable::kUser4);
        AddOrTerm(set);
        // The two pairs have become two results, and this OR leaves one. Four operands need three
        // operators; with one fewer the expression would not come down to a single result.
        AddOrTerm(set);
    });
    const uint32_t status = _SendCommand(command.get());
    if (status != kStatusSuccess)
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to give access permissions");
    return status;
}

// Users count from 0 as in GetUserEnabled, and the same column 5 is written. Any enable value
// other than 0 goes out as 1.
uint32_t TCGDevOpal::_ChangeAuthority(uint8_t user, uint8_t enable) {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    const uint32_t status =
        SetTableInfoByUID(TCGUidTable::kUser1 + user, 5, TCGUint{enable != 0 ? 1u : 0u});
    if (status != kStatusSuccess) RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to change authority");
    return status;
}

uint32_t TCGDevOpal::EnableUserAuthority(uint8_t user) { return _ChangeAuthority(user, 1); }

uint32_t TCGDevOpal::DisableUserAuthority(uint8_t user) { return _ChangeAuthority(user, 0); }

// Enables the authority alone; its PIN is set separately by SetPassword.
uint32_t TCGDevOpal::EnableAdmin2() {
    if (m_session == nullptr) {
        RDSK_DEVLOG("TCGOpal", LOG_ERROR, "[Error] session is null");
        return kStatusFail;
    }
    const uint32_t status = SetTableInfoByUID(TCGUidTable::kAdmin2, 5, TCGUint{1});
    if (status != kStatusSuccess) RDSK_DEVLOG("TCGOpal", LOG_ERROR, "Failed to enable Admin2 ");
    return status;
}

// Uses find because operator[] would insert missing names and does not work on a const map. Names
// must match the drive's spelling exactly, and a property announced as 0 looks the same as an
// unknown one.
uint64_t TCGDevOpal::GetTPerProperty(const std::string& name) const {
    auto it = m_tperProperties.find(name);
    return it == m_tperProperties.end() ? 0 : it->second;
}
