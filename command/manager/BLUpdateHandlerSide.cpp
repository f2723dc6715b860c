/*
 * Adapts the update handler to the interface the command manager calls, and passes the handler's
 * messages back to the message thread. Calls come in through BLUpdateSide and are forwarded to the
 * owned UpdateHandler, which reports through the same object as its UpdateMessageSink. Ids and
 * result codes cross this border as plain numbers without conversion, so compile-time checks hold
 * both sides' constants equal. The message handler is borrowed and has to outlive the object.
 */
#include <memory>

#include "command/events/RDSKEvents.h"
#include "command/logic/BLCommand.h"
#include "command/manager/BLUpdateSide.h"
#include "command/message/RDSK_MessageHandler.h"
#include "update/UpdateHandler.h"

// PostMsg and SendMsg pass the id on unchanged, so a differing number would reach the wrong
// handler or none; the build stops instead.
static_assert(UpdateMsgId::kCheckDone == MSG_UPDATE_CHECK_DONE, "message ids differ");
static_assert(UpdateMsgId::kDownloadProgress == MSG_DOWNLOAD_PROGRESS, "message ids differ");
static_assert(UpdateMsgId::kDownloadDone == MSG_DOWNLOAD_DONE, "message ids differ");
static_assert(UpdateMsgId::kFwUpdateDone == MSG_FW_UPDATE_DONE, "message ids differ");
static_assert(UpdateMsgId::kSwUpdateReady == MSG_SW_UPDATE_READY, "message ids differ");
static_assert(UpdateMsgId::kDriveCommand == MSG_BL_COMMAND, "message ids differ");

// The update handler's results and drive commands, as the command layer
// names them.
static_assert(UpdateResultCode::kDownloadFailed == UPDATE_DOWNLOAD_FAILED, "results differ");
// BLManager::TranslateUpdateResult switches on these numbers, so a mismatch would show a page the
// wrong outcome.
static_assert(UpdateResultCode::kDownloadDone == UPDATE_DOWNLOAD_DONE, "results differ");
static_assert(UpdateResultCode::kFwUpdateFailed == UPDATE_FW_UPDATE_FAILED, "results differ");
static_assert(UpdateResultCode::kFwUpdateDone == UPDATE_FW_UPDATE_DONE, "results differ");
static_assert(UpdateResultCode::kNoConnection == UPDATE_NO_CONNECTION, "results differ");
static_assert(UpdateResultCode::kCheckDone == UPDATE_CHECK_DONE, "results differ");
static_assert(UpdateResultCode::kCheckCancelled == UPDATE_CHECK_CANCELLED, "results differ");
static_assert(UpdateCommandId::kBridgeFirmware == CMD_BBFW_UPDATE, "command ids differ");
static_assert(UpdateCommandId::kFirmware == CMD_FW_UPDATE, "command ids differ");
static_assert(UpdateCommandId::kSArea == CMD_SAREA_UPDATE, "command ids differ");

namespace {

// The update handler behind the command manager's update seam; its messages
// go to the message thread.
class UpdateHandlerSide : public BLUpdateSide, public UpdateMessageSink {
public:
    // The sink pointer is handed out during construction. m_messages is declared before m_handler
    // and so is set first, which lets a message posted from the handler's constructor find it.
    explicit UpdateHandlerSide(RDSK_MessageHandler* messages)
        : m_messages(messages), m_handler(std::make_unique<UpdateHandler>(this)) {}
    // The handler goes first: its threads may still post through this object.
    ~UpdateHandlerSide() override { m_handler.reset(); }

    void PostMsg(int32_t id, const std::string& text) override {
        if (m_messages) m_messages->PostMsg(id, text);
    }
    int32_t SendMsg(int32_t id, const std::string& text) override {
        // Without a message handler the answer is 0, which is also what BLCommBlocker answers for
        // a drive command that did not succeed.
        return m_messages ? m_messages->SendMsg(id, text) : 0;
    }

    // The forwarders use m_handler unchecked, as it exists from construction until the destructor
    // resets it.
    void ResetUpdateCheck() override { m_handler->ResetUpdateCheck(); }
    bool StartUpdateCheck() override { return m_handler->StartUpdateCheck(); }
    bool DownloadAndUpdateExecute(int32_t buttonIdx) override {
        return m_handler->DownloadAndUpdateExecute(buttonIdx);
    }
    bool CancelDownload() override { return m_handler->CancelDownload(); }
    void SetLanguage(RDSKLanguage language) override { m_handler->SetLanguage(language); }
    void DeleteDownloadThread() override { m_handler->DeleteDownloadThread(); }
    bool IsUpdateInProgress() override { return m_handler->IsUpdateInProgress(); }
    int32_t GetTotalUpdateItemCount() override { return m_handler->GetTotalUpdateItemCount(); }
    std::wstring GetSWUpdateItemPath() override { return m_handler->GetSWUpdateItemPath(); }
    bool IsAutoUpdateCheckEnabled() override { return m_handler->IsAutoUpdateCheckEnabled(); }
    void SetAutoUpdateCheck(bool enabled) override { m_handler->SetAutoUpdateCheck(enabled ? 1 : 0); }
    void AddDevice(const UpdateDriveRecord& drive) override {
        // The flag before the drive index is derived from the security state: states 3 and 4 give
        // true, any other, such as 2, gives false. The state itself follows as the last argument.
        m_handler->AddDevice(drive.model, drive.firmware, drive.serial, drive.bridgeVersion,
                             drive.userName, drive.sAreaVersion, drive.extraVersion,
                             drive.securityState == 3 || drive.securityState == 4, drive.driveIndex,
                             drive.securityState);
    }
    std::vector<UpdateItem> GetUpdateItems() override { return m_handler->GetUpdateItems(); }
    void CheckModifyedDevice(const std::vector<UpdateDriveRecord>& connected) override {
        m_handler->CheckModifyedDevice(connected);
    }

private:
    // Not owned. BLManager destroys its update side before the message handler, which keeps this
    // pointer valid for the handler's threads.
    RDSK_MessageHandler* m_messages;
    std::unique_ptr<UpdateHandler> m_handler;
};

}  // namespace

// Has the signature of BLManager::UpdateSideFactory, so it can be given to SetUpdateSideFactory
// before the instance is made. The caller owns the result.
std::unique_ptr<BLUpdateSide> MakeUpdateHandlerSide(RDSK_MessageHandler* messages) {
    return std::make_unique<UpdateHandlerSide>(messages);
}
