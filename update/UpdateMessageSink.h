#pragma once

#include <cstdint>
#include <string>

// Where the update handler sends its reports and its drive commands: the
// command layer's message thread, seen from below through this interface.
class UpdateMessageSink {
public:
    virtual ~UpdateMessageSink() = default;
    // Queued; handled later on the message thread.
    virtual void PostMsg(int32_t id, const std::string& text) = 0;
    // Handled at once on the caller's thread; the handler's answer.
    virtual int32_t SendMsg(int32_t id, const std::string& text) = 0;
};

// Message ids the handler uses (the message thread's numbering).
namespace UpdateMsgId {
constexpr int32_t kCheckDone = 10002;
constexpr int32_t kDownloadProgress = 10003;
constexpr int32_t kDownloadDone = 10005;
constexpr int32_t kFwUpdateDone = 10007;
constexpr int32_t kSwUpdateReady = 10008;
constexpr int32_t kDriveCommand = 20002;
}  // namespace UpdateMsgId

// Results the handler reports in "Result".
namespace UpdateResultCode {
constexpr int32_t kDownloadFailed = 40001;
constexpr int32_t kDownloadDone = 40002;
constexpr int32_t kFwUpdateFailed = 40003;
constexpr int32_t kFwUpdateDone = 40004;
constexpr int32_t kNoConnection = 40005;
constexpr int32_t kCheckDone = 40006;
constexpr int32_t kCheckCancelled = 40007;
}  // namespace UpdateResultCode

// Command ids of the drive commands the handler sends to write an update
// file, by the file's module.
namespace UpdateCommandId {
constexpr int32_t kBridgeFirmware = 5;  // "BBFW"
constexpr int32_t kFirmware = 6;        // "FWUP"
constexpr int32_t kSArea = 7;           // "SAREA"
}  // namespace UpdateCommandId
