/*
 * Drives the simulator from the client side by exchanging JSON text messages over a pair of fifos.
 * Simple commands share one request-and-answer path, while a SCSI command runs a longer handshake
 * of its own on the same pipe. Answers are matched to requests by order alone, so a recursive lock
 * keeps each public operation whole and still lets one call another. An operation that does not
 * connect by itself fails until an earlier connect has opened the pipe.
 */
#include "device/osal/ClientSimSession.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/osal/PipeApiHolder.h"
#include "device/osal/SimCOSALIf.h"
#include "device/osal/SimDataMessage.h"
#include "device/osal/SimJsonText.h"

namespace {

// These values travel as CmdID, so they are part of the protocol and cannot be renumbered on this
// side alone.
enum CommandId {
    kCmdPing = 0,
    kCmdDeviceCount = 1,
    kCmdDeviceInfo = 2,
    kCmdDiskSpace = 3,
    kCmdSystemLanguage = 4,
    kCmdScsiCommand = 5,
};

constexpr int kConnectAttempts = 3;
// Answers of commands 0 to 5 (the result data message excepted) fit this buffer.
constexpr uint64_t kAnswerCapacity = 8192;
// The go-ahead and the final message of a SCSI command are short.
constexpr uint64_t kShortMessageCapacity = 64;
// Bound of the result data message announced in the answer: a generous
// JSON cost per data byte and a floor for short transfers.
constexpr uint64_t kResultBytesPerDataByte = 96;
constexpr uint64_t kResultFloor = 64ull * 1024 * 1024;

// Read-only and write-only with synchronous writes.
constexpr int kReadFlags = O_RDONLY | O_SYNC;
constexpr int kWriteFlags = O_WRONLY | O_SYNC;

// Ping compares against this as a JSON string, case included; a JSON boolean true does not pass.
const char kPingAnswer[] = "TRUE";
const char kAckText[] = "ACK";

}  // namespace

// No pipe is opened here; that waits for the first connect. The OS layer receives a reference to
// this session, so it must not outlive it.
ClientSimSession::ClientSimSession(SimChannelConfig config)
    : m_config(std::move(config)),
      m_holder(PipeApiHolder::AcquireInstance()),
      m_osal(std::make_unique<SimCOSALIf>(*this)) {}

// The lock guard is local to the body, so it lets go of the mutex before the members are
// destroyed. The session gives up its own reference to the holder before asking for the shared
// instance to be destroyed.
ClientSimSession::~ClientSimSession() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_pipe && m_holder->IsPipeValid(m_pipe.get())) {
        m_holder->DisconnectPipe(m_pipe.get());
        m_holder->ClosePipe(m_pipe.get());
    }
    m_pipe.reset();
    m_osal.reset();
    m_holder.reset();
    PipeApiHolder::DestroyInstance();
}

// Leaves m_pipe null, which makes the next exchange fail at once instead of using a closed pipe.
// The caller holds the lock.
void ClientSimSession::DropPipe() {
    if (!m_pipe) return;
    m_holder->IsPipeValid(m_pipe.get());
    m_holder->ClosePipe(m_pipe.get());
    m_pipe.reset();
}

// Call DropPipe first: assigning m_pipe frees the old handle object, but PipeHandle has no
// destructor that would close its descriptors.
bool ClientSimSession::OpenSimPipe() {
    m_pipe = m_holder->OpenPipe(m_config.serverToClientFifo, m_config.clientToServerFifo,
                                kReadFlags, kWriteFlags, m_config.openTimeoutMs);
    if (!m_holder->IsPipeValid(m_pipe.get())) return false;
    return m_holder->NotifyServer(m_config.semaphoreName, m_config.notifyDelayMs) &&
           m_holder->ConfirmServer();
}

bool ClientSimSession::ConnectSimulator() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Pinging first lets a live pipe be reused. Without a pipe the first ping fails immediately,
    // the pair is opened, and the second pass pings it. The result of OpenSimPipe can be ignored
    // because the ping of the following pass decides.
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (PingSimulator()) return true;
        DropPipe();
        OpenSimPipe();
    }
    return false;
}

// Takes the lock a second time inside ConnectSimulator, which is why the mutex has to be
// recursive.
SimCOSALIf* ClientSimSession::GetSimOSALIf() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return ConnectSimulator() ? m_osal.get() : nullptr;
}

bool ClientSimSession::SendText(const std::string& text) {
    const std::vector<uint8_t> wide = SimJsonText::Widen(text);
    return m_holder->WriteMessage(m_pipe.get(), wide.data(), wide.size(), nullptr,
                                  static_cast<int32_t>(m_config.replyTimeoutMs));
}

bool ClientSimSession::SendJson(const Json::Value& value) {
    return SendText(SimJsonText::Write(value));
}

bool ClientSimSession::ReceiveText(std::string& text, uint64_t capacity, int32_t timeoutMs) {
    // The full capacity is allocated and zeroed up front, so a capacity announced by the peer must
    // be bounded before it gets here.
    std::vector<uint8_t> buffer(static_cast<size_t>(capacity), 0);
    uint64_t transferred = 0;
    if (!m_holder->ReadMessage(m_pipe.get(), buffer.data(), capacity, &transferred, timeoutMs))
        return false;
    // Narrow gets the whole buffer, not just the bytes transferred; the zero fill is what follows
    // a message shorter than the capacity.
    text = SimJsonText::Narrow(buffer.data(), buffer.size());
    return true;
}

bool ClientSimSession::ReceiveJson(Json::Value& value, uint64_t capacity, int32_t timeoutMs) {
    std::string text;
    return ReceiveText(text, capacity, timeoutMs) && SimJsonText::Parse(text, value);
}

// Sends {"CmdDetails":{"CmdID":n,"CmdData":...}}, leaving CmdData out when data is null, then
// reads one answer. The caller holds the lock. On failure respData is untouched.
bool ClientSimSession::Exchange(int commandId, const Json::Value* data, Json::Value& respData) {
    if (!m_pipe) return false;
    Json::Value request;
    request["CmdDetails"]["CmdID"] = commandId;
    if (data != nullptr) request["CmdDetails"]["CmdData"] = *data;
    Json::Value response;
    if (!SendJson(request) ||
        !ReceiveJson(response, kAnswerCapacity, static_cast<int32_t>(m_config.replyTimeoutMs)))
        return false;
    respData = SimJsonText::Member(SimJsonText::Member(response, "RespDetails"), "RespData");
    return true;
}

bool ClientSimSession::PingSimulator() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Json::Value respData;
    if (!Exchange(kCmdPing, nullptr, respData)) return false;
    return respData.isString() && respData.asString() == kPingAnswer;
}

int ClientSimSession::GetSimSystemLanguage() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!ConnectSimulator()) return -1;
    Json::Value respData;
    if (!Exchange(kCmdSystemLanguage, nullptr, respData) || !respData.isInt()) return -1;
    return respData.asInt();
}

// Does not connect by itself, unlike the language and drive record queries: without an open pipe
// the result is -1.
int ClientSimSession::GetSimDeviceCount() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Json::Value respData;
    if (!Exchange(kCmdDeviceCount, nullptr, respData) || !respData.isInt()) return -1;
    return respData.asInt();
}

std::unique_ptr<DeviceRecord> ClientSimSession::GetSimDeviceInfo(int index) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!ConnectSimulator()) return nullptr;
    Json::Value data(index);
    Json::Value respData;
    if (!Exchange(kCmdDeviceInfo, &data, respData)) return nullptr;

    auto record = std::make_unique<DeviceRecord>();
    record->DriveID = SimJsonText::TextMember(respData, "DriveID");
    uint64_t handle = 0;
    // Parsed as signed, so negative numbers are accepted; after the mask below, -1 is kept as 255
    // and 257 as 1.
    int64_t controller = 0;
    // Numbers the record cannot hold fail the answer rather than become 0.
    if (!SimJsonText::ParseDecimalU64(SimJsonText::TextMember(respData, "phynum"), handle) ||
        !SimJsonText::ParseDecimalI64(SimJsonText::TextMember(respData, "ControllerNum"),
                                      controller))
        return nullptr;
    record->phynum = handle;
    // Only the low 8 bits of the controller number are kept.
    record->ControllerNum = static_cast<int32_t>(static_cast<uint64_t>(controller) & 0xFF);
    record->devType = static_cast<int32_t>(SimJsonText::IntMember(respData, "devType"));
    record->ssdType = static_cast<int32_t>(SimJsonText::IntMember(respData, "ssdType"));
    return record;
}

bool ClientSimSession::GetSimDiskSpace(uint64_t drive, uint64_t& freeBytes, uint64_t& totalBytes) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Json::Value data(static_cast<Json::UInt64>(drive));
    Json::Value respData;
    if (!Exchange(kCmdDiskSpace, &data, respData)) return false;
    // Parsed into locals so that the caller's two values change together or not at all.
    uint64_t freeValue = 0;
    uint64_t totalValue = 0;
    if (!SimJsonText::ParseDecimalU64(SimJsonText::TextMember(respData, "FreeSpace"), freeValue) ||
        !SimJsonText::ParseDecimalU64(SimJsonText::TextMember(respData, "TotalSpace"), totalValue))
        return false;
    freeBytes = freeValue;
    totalBytes = totalValue;
    return true;
}

namespace {

// Stores the members prefix0, prefix1, ... of 'object' into 'out', at most
// 'capacity' of the 'count' announced.
void StoreBytes(const Json::Value& object, const char* prefix, uint64_t count, uint8_t* out,
                uint64_t capacity) {
    // A caller may decline the bytes by passing null.
    if (out == nullptr) return;
    // With 18 bytes announced and room for 14, members 0 to 13 are stored and the rest dropped.
    const uint64_t stored = std::min(count, capacity);
    for (uint64_t i = 0; i < stored; ++i) {
        const std::string name = prefix + std::to_string(i);
        out[i] = static_cast<uint8_t>(SimJsonText::IntMember(object, name.c_str()));
    }
}

}  // namespace

// Messages alternate strictly: request, go-ahead, data, outcome. On success the size, ACK and
// result data follow; on failure the sense answer and ACK. A closing message ends both paths.
// Skipping or reordering a step would leave the two sides reading each other's messages out of
// turn.
OSALStatus ClientSimSession::SendSimScsiCommand(uint64_t handle, const uint8_t* cdb,
                                                uint8_t cdbLength, void* data, uint64_t dataLength,
                                                uint8_t direction, uint32_t timeoutSeconds,
                                                uint8_t* sense, uint8_t senseLength) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Null pointers are accepted only with a zero length. The pipe must already be open, as no
    // connect is tried here.
    if (!m_pipe || (cdb == nullptr && cdbLength > 0) || (data == nullptr && dataLength > 0))
        return kOsalCallFailed;
    const int32_t replyTimeout = static_cast<int32_t>(m_config.replyTimeoutMs);
    uint8_t* bytes = static_cast<uint8_t*>(data);

    // The data message: every byte of the caller's buffer, whatever the direction.
    const std::string dataText = SimDataMessage::EncodeData(bytes, dataLength);

    Json::Value command;
    command["target"] = static_cast<Json::UInt64>(handle);
    command["cdblen"] = cdbLength;
    // Each CDB byte becomes its own member, c0, c1 and so on, the same scheme the sense answer
    // uses with s0, s1.
    for (uint8_t i = 0; i < cdbLength; ++i) command["c" + std::to_string(i)] = cdb[i];
    command["dataSize"] = static_cast<Json::UInt64>(dataLength);
    // Size on the wire: four bytes per character plus a four-byte terminator, so 10 characters
    // give "44".
    command["datastrlen"] = std::to_string(dataText.size() * 4 + 4);
    command["direction"] = direction;
    command["timeout_in_sec"] = timeoutSeconds;
    Json::Value request;
    request["CmdDetails"]["CmdID"] = kCmdScsiCommand;
    request["CmdDetails"]["CmdData"] = command;

    // Only the arrival of the go-ahead matters; its text is not examined.
    std::string shortMessage;
    if (!SendJson(request) || !ReceiveText(shortMessage, kShortMessageCapacity, replyTimeout) ||
        !SendText(dataText))
        return kOsalCallFailed;

    // The drive runs the command now: its own time-out, and the channel's.
    const int64_t commandWait = static_cast<int64_t>(timeoutSeconds) * 1000 + replyTimeout;
    Json::Value outcome;
    // The sum is made in 64 bits and capped, since a wrapped negative time-out would mean waiting
    // without limit. For example, 30 seconds plus a 10000 ms reply time-out gives 40000 ms.
    if (!ReceiveJson(outcome, kAnswerCapacity,
                     static_cast<int32_t>(std::min<int64_t>(commandWait, INT32_MAX))))
        return kOsalCallFailed;
    const int64_t result = SimJsonText::IntMember(SimJsonText::Member(outcome, "RespDetails"), "Result");

    OSALStatus status = kOsalSuccess;
    if (result == 0) {
        Json::Value sizeAnswer;
        if (!ReceiveJson(sizeAnswer, kAnswerCapacity, replyTimeout)) return kOsalCallFailed;
        const Json::Value& sizeData =
            SimJsonText::Member(SimJsonText::Member(sizeAnswer, "RespDetails"), "RespData");
        uint64_t messageBytes = 0;
        // Checked before the announced size is used for an allocation. A 4096-byte transfer gives
        // (4096 + 256) * 96 = 417792, so the 64 MiB floor applies; the per-byte cost takes over
        // from 698795 bytes.
        const uint64_t bound = std::max(kResultFloor, (dataLength + 256) * kResultBytesPerDataByte);
        if (!sizeData.isString() || !SimJsonText::ParseDecimalU64(sizeData.asString(), messageBytes) ||
            messageBytes > bound)
            return kOsalCallFailed;
        std::string resultText;
        SimDataMessage::ResultCounts counts;
        // The ACK has to go out before the result is read. A null sense buffer is passed with
        // length 0, whatever senseLength says.
        if (!SendText(kAckText) || !ReceiveText(resultText, messageBytes, replyTimeout) ||
            !SimDataMessage::ReadResult(resultText, messageBytes, bytes, dataLength, sense,
                                        sense != nullptr ? senseLength : 0, counts))
            return kOsalCallFailed;
        const uint64_t senseCount = counts.senseLength;
        // Data that came with sense: a check condition that still moved data
        // (an ATA pass-through returning its registers).
        if (senseCount > 0) status = kOsalCheckCondition;
    } else {
        Json::Value senseAnswer;
        if (!ReceiveJson(senseAnswer, kAnswerCapacity, replyTimeout)) return kOsalCallFailed;
        const Json::Value& senseData =
            SimJsonText::Member(SimJsonText::Member(senseAnswer, "RespDetails"), "RespData");
        // A negative count is raised to 0, as the cast to unsigned below would turn it into a huge
        // one. The status later follows this announced count, even when the caller took fewer
        // sense bytes or none.
        const int64_t senseCount = std::max<int64_t>(0, SimJsonText::IntMember(senseData, "senselen"));
        StoreBytes(senseData, "s", static_cast<uint64_t>(senseCount), sense, senseLength);
        if (!SendText(kAckText)) return kOsalCallFailed;
        // A failed command is a check condition the protocols judge by its
        // sense data; without sense data it is a failed call.
        status = senseCount > 0 ? kOsalCheckCondition : kOsalCallFailed;
    }
    // Read after failed commands too, so that this message is not mistaken for the answer to the
    // next request. If it does not arrive, the call fails whatever the drive's own outcome was.
    if (!ReceiveText(shortMessage, kShortMessageCapacity, replyTimeout)) return kOsalCallFailed;
    return status;
}
