/*
 * Keeps what is known about one drive and carries its TCG security traffic. UpdateDeviceInfo
 * clears the record, takes the identity texts through Identify and then lets TCG_Discovery0 read
 * the locking state and base ComID; the order matters because discovery falls back on the model
 * text. StackReset needs that ComID and drops the session record once the drive confirms.
 * Discovery and stack reset go through SendSecurityCmd, while Identify calls the protocol
 * directly.
 */
#include "security/tcg/TCGDevBase.h"

#include <algorithm>
#include <cstring>

#include "device/protocol/DeviceIdentity.h"
#include "device/protocol/IRDSKProtocolInterface.h"
#include "device/protocol/ProtocolRequest.h"
#include "security/tcg/TCGDiscovery0.h"
#include "support/clock/Sleeper.h"
#include "support/logging/LogMacros.h"

namespace {

// A text of a fixed-size field into a zero-filled buffer: at most the
// field's size less one, stopping at its first zero, always terminated.
void CopyFieldText(char* out, size_t outSize, const char* field, size_t fieldSize) {
    std::memset(out, 0, outSize);
    // One output byte is held back, so the zero fill leaves a terminator. Both sizes must be at
    // least 1, or the subtractions wrap.
    const size_t length = strnlen(field, std::min(fieldSize - 1, outSize - 1));
    std::memcpy(out, field, length);
}

}  // namespace

TCGDevBase::TCGDevBase(IRDSKProtocolInterface* protocol, uint64_t handle)
    : m_protocol(protocol), m_handle(handle) {}

TCGDevBase::~TCGDevBase() = default;

void TCGDevBase::ClearDeviceInfo() {
    m_lockingEnabled = 0;
    m_mbrDone = 0;
    m_mbrEnabled = 0;
    m_opal2 = false;
    m_baseComId = 0;
    std::memset(m_model, 0, sizeof(m_model));
    std::memset(m_firmware, 0, sizeof(m_firmware));
    std::memset(m_serial, 0, sizeof(m_serial));
    std::memset(m_bridgeVersion, 0, sizeof(m_bridgeVersion));
}

bool TCGDevBase::UpdateDeviceInfo() {
    ClearDeviceInfo();
    bool ok = Identify();
    // Discovery is skipped when Identify fails. When only discovery fails, the identity texts stay
    // filled although the result is false.
    if (ok) ok = TCG_Discovery0();
    if (!ok) {
        RDSK_DEVLOG("TCGBase", LOG_ERROR, "Failed to update TCG Device info");
        return false;
    }
    return true;
}

bool TCGDevBase::Identify() {
    if (m_protocol == nullptr) {
        RDSK_DEVLOG("TCGBase", LOG_ERROR, "Identify failed on TCGDev");
        return false;
    }
    DeviceIdentity identity;
    // Fields the protocol leaves unwritten then read as empty texts.
    std::memset(&identity, 0, sizeof(identity));
    ProtocolRequest request;
    request.headerLength = kDeviceInfoRequestSize;
    request.data = &identity;
    request.count = sizeof(identity);
    request.selector = 0;  // the protocol chooses its identity source
    if (m_protocol->GetDeviceInfo(m_handle, &request, kDeviceInfoRequestSize) != 0) {
        RDSK_DEVLOG("TCGBase", LOG_ERROR, "Identify failed on TCGDev");
        return false;
    }
    TakeIdentity(identity);
    return true;
}

void TCGDevBase::TakeIdentity(const DeviceIdentity& identity) {
    // The protocol's texts are zero-terminated within their fields; each is
    // cut at its field's end all the same.
    CopyFieldText(m_model, sizeof(m_model), identity.modelText, sizeof(identity.modelText));
    CopyFieldText(m_firmware, sizeof(m_firmware), identity.firmwareRevision,
                  sizeof(identity.firmwareRevision));
    // The serial number is filled with blanks to 20 characters.
    CopyFieldText(m_serial, sizeof(m_serial), identity.serialNumber, sizeof(identity.serialNumber));
    // A 12-character serial gets 8 blanks, one of 20 characters none. The blanks overwrite the
    // first terminator, so m_serial must be longer than 20 bytes for a zero to remain behind them.
    for (size_t i = std::strlen(m_serial); i < 20; ++i) m_serial[i] = ' ';
    CopyFieldText(m_bridgeVersion, sizeof(m_bridgeVersion), identity.bridgeFwVersion,
                  sizeof(identity.bridgeFwVersion));
    m_identified = true;
}

// Copies the discovery results of another object, but not its identity texts, session or raw
// discovery block. m_identified can be turned on here, never off.
void TCGDevBase::TakeLevelZeroState(const TCGDevBase& discovered) {
    m_lockingEnabled = discovered.m_lockingEnabled;
    m_mbrEnabled = discovered.m_mbrEnabled;
    m_mbrDone = discovered.m_mbrDone;
    m_opal2 = discovered.m_opal2;
    m_baseComId = discovered.m_baseComId;
    m_identified = m_identified || discovered.m_identified;
}

bool TCGDevBase::TCG_Discovery0() {
    std::memset(m_discovery, 0, sizeof(m_discovery));
    // Level-0 discovery: IF-RECV, protocol 1, ComID 1.
    if (!SendSecurityCmd(false, kSecurityProtocolTcg, 0x0001, m_discovery, sizeof(m_discovery))) {
        // With ROM in the model text a failed discovery counts as success, and the state fields
        // keep their values. After UpdateDeviceInfo that means a base ComID of 0, which StackReset
        // refuses.
        if (std::strstr(m_model, "ROM") != nullptr) {
            RDSK_DEVLOG("TCGBase", LOG_INFO, "Device is rom mode");
            return true;
        }
        RDSK_DEVLOG("TCGBase", LOG_ERROR, "TCG Discovery failed");
        return false;
    }
    // The state starts from the current members, so a value that Walk leaves alone survives the
    // copy back.
    TCGDiscovery0::State state;
    state.lockingEnabled = m_lockingEnabled;
    state.mbrEnabled = m_mbrEnabled;
    state.mbrDone = m_mbrDone;
    state.opal2 = m_opal2;
    state.baseComId = m_baseComId;
    TCGDiscovery0::Walk(m_discovery, sizeof(m_discovery), state);
    m_lockingEnabled = state.lockingEnabled;
    m_mbrEnabled = state.mbrEnabled;
    m_mbrDone = state.mbrDone;
    m_opal2 = state.opal2;
    m_baseComId = state.baseComId;
    m_identified = true;
    return true;
}

uint32_t TCGDevBase::StackReset() {
    // Only a drive that announced its ComID takes ComID management requests.
    if (m_baseComId == 0) return kStatusFail;
    constexpr uint32_t kStackResetCode = 2;
    auto readBe32 = [](const uint8_t* at) {
        return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
    };
    // ComID, ComID extension 0, request code: the rest of the block is zero.
    std::vector<uint8_t> block(512, 0);
    // The fields are big-endian: for ComID 0x07FE the block begins 07 FE 00 00 00 00 00 02.
    block[0] = static_cast<uint8_t>(m_baseComId >> 8);
    block[1] = static_cast<uint8_t>(m_baseComId);
    block[7] = kStackResetCode;
    if (!SendSecurityCmd(true, kSecurityProtocolComIdManagement, m_baseComId, block.data(),
                         static_cast<uint32_t>(block.size()))) {
        RDSK_DEVLOG("TCGBase", LOG_ERROR, "[Error] STACK_RESET was not taken");
        return kStatusFail;
    }
    // The answer: ComID, extension, request code, 2 reserved bytes, the
    // available data length, then the Success (0) or Failure (1) value. A
    // length of 0 means the drive has no answer yet.
    for (uint32_t poll = 1;; ++poll) {
        // Clearing before each receive keeps the request, or an earlier answer, from being read as
        // the new one.
        std::fill(block.begin(), block.end(), 0);
        if (!SendSecurityCmd(false, kSecurityProtocolComIdManagement, m_baseComId, block.data(),
                             static_cast<uint32_t>(block.size()))) {
            RDSK_DEVLOG("TCGBase", LOG_ERROR, "[Error] STACK_RESET answer was not received");
            return kStatusFail;
        }
        const uint16_t comId = static_cast<uint16_t>(block[0] << 8 | block[1]);
        const uint16_t available = static_cast<uint16_t>(block[10] << 8 | block[11]);
        // The result value takes four bytes, hence the minimum of 4. An answer for another ComID
        // or request counts as not ready and is polled again, whereas a failed receive ends the
        // wait at once.
        if (comId == m_baseComId && readBe32(&block[4]) == kStackResetCode && available >= 4) {
            if (readBe32(&block[12]) != 0) {
                RDSK_DEVLOG("TCGBase", LOG_ERROR, "[Error] STACK_RESET failed on the drive");
                return kStatusFail;
            }
            // Whatever session record was kept, the drive has ended it.
            m_session.reset();
            RDSK_DEVLOG("TCGBase", LOG_INFO, "Sessions of the TCG ComID were reset");
            return kStatusSuccess;
        }
        // Checked after the receive, so no pause follows the last poll: a limit of 3 would mean
        // three receives and two pauses.
        if (poll >= kStackResetPolls) break;
        SleepMs(kStackResetPollPauseMs);
    }
    RDSK_DEVLOG("TCGBase", LOG_ERROR, "[Error] STACK_RESET answer did not come");
    return kStatusFail;
}

// The exchange count includes attempts that fail or find no protocol. A true result only means
// that the protocol call returned 0; the drive's own verdict must be read from the received data,
// as StackReset does.
bool TCGDevBase::SendSecurityCmd(bool send, uint8_t securityProtocol, uint16_t spSpecific,
                                 void* buffer, uint32_t length) {
    ++m_exchanges;
    if (m_protocol == nullptr ||
        m_protocol->SecurityCommand(m_handle, send, securityProtocol, spSpecific, buffer,
                                    length) != 0) {
        RDSK_DEVLOG("TCGBase", LOG_ERROR, "Failed to send TCG command");
        return false;
    }
    return true;
}
