/*
 * Splits incoming command text between two owned objects, the drive logic and the optional update
 * side, and carries the answers back over one message thread. SendCommand parses the text and
 * dispatches it by id, while BLCommBlocker takes drive commands sent as messages and holds its
 * caller until BLCommResponse has stored the result. Update reports take a third path:
 * SendEVTMessage turns a message into an event and posts it to the window registered for that id.
 * m_commandLock guards the closing flag and the state of the pending response, and m_windowLock
 * guards the window table. Construction and teardown run in a fixed order, because handlers and
 * worker threads use these objects until they are stopped.
 */
#include "command/manager/BLManager.h"

#include <json/json.h>

#include <sstream>

#include "support/logging/LogMacros.h"

namespace {

const char* const kModule = "BLManager";
// RegisterEventWindow and UnregisterEventWindow walk this range id by id, so an update message
// that SendEVTMessage should receive must have an id between these two bounds.
const int32_t kFirstUpdateMessage = MSG_UPDATE_CHECK_DONE;
const int32_t kLastUpdateMessage = MSG_SW_UPDATE_READY;
// CanAddFingerPrint compares with "less than": a count of 3 still allows one more, a count of 4
// does not.
const uint8_t kMaxFingerPrints = 4;

// Guards the instance pointer and both factories. GetInstance holds it while the constructor runs,
// so a factory must not call GetInstance itself: the mutex is not recursive and the thread would
// block on its own lock.
std::mutex g_instanceLock;
std::unique_ptr<BLManager> g_instance;
BLManager::UpdateSideFactory g_updateFactory;
BLManager::LogicFactory g_logicFactory;

// The parser's error text is dropped; callers learn just whether an object was read.
bool Parse(const std::string& text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream input(text);
    try {
        return Json::parseFromStream(builder, input, &root, &errors) && root.isObject();
    } catch (const std::exception&) {
        return false;  // nested beyond the parser's limit
    }
}

// "CommandDetails"/<key>, or null.
Json::Value Details(const Json::Value& root, const char* key) {
    // A missing or wrongly typed "CommandDetails" ends as a null value, which DataInt turns into
    // 0, so the handlers can chain both helpers without checks in between.
    const Json::Value details = root.get("CommandDetails", Json::Value());
    return details.isObject() ? details.get(key, Json::Value()) : Json::Value();
}

// An integer of the command data; absent, null or of another type reads as 0.
int32_t DataInt(const Json::Value& data, const char* key) {
    // Looking up a key in a value such as a number or an array makes jsoncpp throw, hence the type
    // test first.
    if (!data.isObject()) return 0;
    const Json::Value value = data.get(key, Json::Value());
    // isInt also checks the 32-bit range: 7 gives 7, while "7" in quotes, 2.5 and 3000000000 all
    // give 0.
    return value.isInt() ? value.asInt() : 0;
}

}  // namespace

// ------------------------------------------------------------ instance

BLManager* BLManager::GetInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) g_instance.reset(new BLManager());
    return g_instance.get();
}

void BLManager::ReleaseInstance() {
    // The pointer is moved out under the lock but destroyed after it is released. Destruction
    // waits for threads, and holding the lock through that wait would block any thread that calls
    // GetInstance meanwhile. With no instance, the reset does nothing.
    std::unique_ptr<BLManager> instance;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        instance = std::move(g_instance);
    }
    instance.reset();
}

void BLManager::SetUpdateSideFactory(UpdateSideFactory factory) {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    g_updateFactory = std::move(factory);
}

void BLManager::SetLogicFactoryForTesting(LogicFactory factory) {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    g_logicFactory = std::move(factory);
}

// Runs under g_instanceLock, taken by GetInstance, which makes reading the factories here sound.
// The message handler comes first because the update side is built with a pointer to it. The
// command handlers are registered after both sides are in place, so BLCommBlocker does not meet a
// half-built m_logic.
BLManager::BLManager() {
    m_messages = std::make_unique<RDSK_MessageHandler>();
    m_messages->Run();
    m_logic = g_logicFactory ? g_logicFactory() : std::make_unique<CRDSKBL>();
    if (g_updateFactory) m_update = g_updateFactory(m_messages.get());
    InitMsgHandlers();
    m_lastRequestCode = 0;
    m_lastResult = 0;
    m_responseArrived = false;
}

void BLManager::Close() {
    {
        // BLCommBlocker tests the flag under the same lock, so a blocking command either got in
        // before this point and gets its answer, or is refused. The lock is released before the
        // download thread is stopped, since BLCommResponse needs it to wake a waiting command.
        std::lock_guard<std::mutex> guard(m_commandLock);
        m_closing = true;
    }
    // The download thread may be waiting in BLCommBlocker for a drive command:
    // the worker and the message thread are still here to answer it.
    if (m_update) m_update->DeleteDownloadThread();
}

// The order matters. The logic goes while the message handler still exists, because a running
// command may answer to it, and the update side goes before the handler whose raw pointer it was
// given. The message thread is stopped explicitly: left to member order, m_messages would be
// destroyed last, after the window table and the locks its handlers use.
BLManager::~BLManager() {
    Close();
    m_logic.reset();  // waits for a running drive command
    m_update.reset();
    m_messages.reset();  // stops and joins the message thread
}

void BLManager::InitMsgHandlers() {
    // The lambdas capture this, so the message thread has to be joined before the object's members
    // go, as the destructor does.
    m_messages->RegisterMsgHandler(
        MSG_BL_COMMAND, [this](int32_t id, std::string text) { return BLCommBlocker(id, text); });
    m_messages->RegisterMsgHandler(
        MSG_BL_RESPONSE, [this](int32_t id, std::string text) { return BLCommResponse(id, text); });
}

// ------------------------------------------------------------ commands

bool BLManager::SendCommand(const std::string& text, RDSKEventTarget destination,
                            ProgressFunction progress) {
    // Read once: the worker runs the command as read here, and its passwords
    // are in no parsed copy of the text.
    DriveCommand command;
    // An object without an integer id is refused here too, since there would be nothing to
    // dispatch on.
    if (!ParseDriveCommand(text, command) || !command.hasId) {
        RDSK_LOG(kModule, LOG_ERROR, "Command refused: no integer CommandID");
        return false;
    }
    const int32_t commandId = command.commandId;
    // Only the id is logged: command data can carry passwords and keys.
    RDSK_LOG(kModule, LOG_DEBUG, "Command " << commandId);
    {
        // The lock covers just the test of the flag. It is not held during the dispatch, so a long
        // call into either side does not keep BLCommResponse from storing a result.
        std::lock_guard<std::mutex> guard(m_commandLock);
        if (m_closing) return false;
    }
    switch (commandId) {
        case CMD_UPDATE_CHECK:
            if (!m_update) return false;
            // Reset, refill, start: the drives are added after the old check state is reset and
            // before the new check begins, so the check works on the drives connected now.
            m_update->ResetUpdateCheck();
            GetDeviceListInfo();
            return m_update->StartUpdateCheck();
        case CMD_DOWNLOAD_AND_UPDATE:
            if (!m_update) return false;
            return m_update->DownloadAndUpdateExecute(command.buttonIdx);
        case CMD_CANCEL_DOWNLOAD:
            if (!m_update) return false;
            return m_update->CancelDownload();
        default:
            if (!m_logic) return false;
            // The parsed command is moved, not copied, so its password texts are handed on rather
            // than duplicated. Nothing may read command after this call.
            return m_logic->ExecuteCommand(std::move(command), std::move(destination),
                                           std::move(progress));
    }
}

void BLManager::RegisterEventWindow(RDSKEventTarget window) {
    std::lock_guard<std::mutex> guard(m_windowLock);
    for (int32_t id = kFirstUpdateMessage; id <= kLastUpdateMessage; ++id) {
        // emplace leaves an existing entry alone, so a second window takes over only after
        // UnregisterEventWindow has removed the first.
        m_windows.emplace(id, window);
        m_messages->RegisterMsgHandler(
            id, [this](int32_t msgId, std::string text) { return SendEVTMessage(msgId, text); });
    }
}

void BLManager::UnregisterEventWindow() {
    std::lock_guard<std::mutex> guard(m_windowLock);
    // The message handlers stay registered; with its entry gone, SendEVTMessage finds no window
    // and drops the event.
    for (int32_t id = kFirstUpdateMessage; id <= kLastUpdateMessage; ++id) m_windows.erase(id);
}

void BLManager::SetLanguage(RDSKLanguage language) {
    if (m_update) m_update->SetLanguage(language);
}

// ------------------------------------------------------------ handlers

int32_t BLManager::BLCommBlocker(int32_t /*id*/, const std::string& text) {
    std::unique_lock<std::mutex> lock(m_commandLock);
    if (m_closing) {
        RDSK_LOG(kModule, LOG_ERROR, "Fail to execute BL command");
        return 0;
    }
    // Cleared before the command starts, as a flag left from the previous command would end the
    // wait at once. The lock stays held from here until wait releases it, so even a very fast
    // response cannot be stored before the flag is cleared or slip past the wait.
    m_responseArrived = false;
    if (!m_logic || !m_logic->ExecuteCommand(text, m_messages.get())) {
        RDSK_LOG(kModule, LOG_ERROR, "Fail to execute BL command");
        return 0;
    }
    // The predicate keeps a spurious wakeup from being taken for the response.
    m_commandCond.wait(lock, [this] { return m_responseArrived; });
    return m_lastResult == 0 ? 1 : 0;
}

int32_t BLManager::BLCommResponse(int32_t /*id*/, const std::string& text) {
    Json::Value root;
    Parse(text, root);
    const Json::Value data = Details(root, "CommandData");
    {
        // Result and flag change together under the lock, so the woken thread reads the result
        // that belongs to its command.
        std::lock_guard<std::mutex> guard(m_commandLock);
        m_lastRequestCode = DataInt(data, "ReqMsg");
        m_lastResult = DataInt(data, "Result");
        m_responseArrived = true;
    }
    m_commandCond.notify_one();
    return 0;
}

// For a result outside the table, code keeps the value the caller gave it.
bool BLManager::TranslateUpdateResult(int32_t result, int32_t& code) {
    switch (result) {
        case UPDATE_DOWNLOAD_FAILED:
            code = UPDATE_CODE_DOWNLOAD_FAILED;
            return true;
        case UPDATE_DOWNLOAD_DONE:
            code = UPDATE_CODE_DOWNLOAD_DONE;
            return true;
        case UPDATE_FW_UPDATE_FAILED:
            code = UPDATE_CODE_FW_UPDATE_FAILED;
            return true;
        case UPDATE_FW_UPDATE_DONE:
            code = UPDATE_CODE_FW_UPDATE_DONE;
            return true;
        case UPDATE_NO_CONNECTION:
            code = UPDATE_CODE_NO_CONNECTION;
            return true;
        case UPDATE_CHECK_DONE:
            code = UPDATE_CODE_CHECK_DONE;
            return true;
        case UPDATE_CHECK_CANCELLED:
            code = UPDATE_CODE_CHECK_CANCELLED;
            return true;
        case UPDATE_RESULT_NONE:
            code = UPDATE_CODE_NO_RESULT;
            return true;
        default:
            return false;
    }
}

int32_t BLManager::SendEVTMessage(int32_t id, const std::string& text) {
    Json::Value root;
    Parse(text, root);
    const Json::Value data = Details(root, "CommandData");
    const int32_t buttonIdx = DataInt(data, "ButtonIdx");
    // Both fields are read for every message, but a progress message carries its value in
    // "Progress" and its result is not used.
    const int32_t result = DataInt(data, "Result");

    int32_t eventId = 0;
    bool progress = false;
    switch (id) {
        case MSG_UPDATE_CHECK_DONE:
            eventId = EVT_UPDATE_CHECK_DONE;
            break;
        case MSG_DOWNLOAD_PROGRESS:
            eventId = EVT_DOWNLOAD_PROGRESS;
            progress = true;
            break;
        case MSG_UPDATE_PROGRESS:
            eventId = EVT_UPDATE_PROGRESS;
            progress = true;
            break;
        case MSG_DOWNLOAD_DONE:
            eventId = EVT_DOWNLOAD_DONE;
            break;
        case MSG_FW_UPDATE_DONE:
            eventId = EVT_FW_UPDATE_DONE;
            break;
        case MSG_SW_UPDATE_READY:
            eventId = EVT_SW_UPDATE_READY;
            break;
        default:
            RDSK_LOG(kModule, LOG_ERROR, "Not supported command");
            return 0;
    }

    std::unique_ptr<UpdateEventData> block;
    // Progress goes through untranslated: MSG_DOWNLOAD_PROGRESS with ButtonIdx 2 and Progress 40
    // becomes EVT_DOWNLOAD_PROGRESS with the pair 2, 40. Other messages carry a translated result
    // code. When the result is unknown the block stays empty and the event is still posted, so a
    // receiver has to expect a null block.
    if (progress) {
        block.reset(new UpdateEventData{buttonIdx, DataInt(data, "Progress")});
    } else {
        int32_t code = 0;
        if (TranslateUpdateResult(result, code))
            block.reset(new UpdateEventData{buttonIdx, code});
        else
            RDSK_LOG(kModule, LOG_ERROR, "Not supported result");
    }

    // Posted under the lock, so a window that has unregistered gets nothing more.
    std::lock_guard<std::mutex> guard(m_windowLock);
    // PostUpdate runs with m_windowLock held, so it must not register or unregister a window on
    // this thread.
    auto found = m_windows.find(id);
    if (found != m_windows.end() && found->second)
        found->second->PostUpdate(eventId, std::move(block));
    return 0;
}

// ------------------------------------------------------------ queries

bool BLManager::CheckFWUpdateRecord(const std::string& serial, const std::string& firmware) {
    // The queries below forward to the logic or the update side and answer a fixed fallback when
    // that object is absent. The update side is absent whenever no factory was set before the
    // instance was made.
    return m_logic ? m_logic->CheckFWUpdateRecord(serial, firmware) : false;
}
bool BLManager::CanAddFingerPrint(int32_t index) {
    return m_logic ? m_logic->GetCurRDSKFingerPrintCnt(index) < kMaxFingerPrints : false;
}
void BLManager::SetFingerPrintScanState(int32_t value) {
    if (m_logic) m_logic->SetFingerPrintScanState(value);
}
bool BLManager::IsFingerPrintScanning() {
    return m_logic ? m_logic->IsFingerPrintScanning() : false;
}
std::string BLManager::GetCurRDSKFingerPrintName(uint8_t slot, int32_t index) {
    return m_logic ? m_logic->GetCurRDSKFingerPrintName(slot, index) : std::string();
}
uint8_t BLManager::GetCurRDSKFingerPrintCnt(int32_t index) {
    return m_logic ? m_logic->GetCurRDSKFingerPrintCnt(index) : 0;
}
uint64_t BLManager::GetDevSize() {
    return m_logic ? m_logic->GetDevSize() : 0;
}
int32_t BLManager::GetDevSecurityState(int32_t index) {
    return m_logic ? m_logic->GetDevSecurityState(index) : 7;
}
std::string BLManager::GetDevName(int32_t index) {
    return m_logic ? m_logic->GetDevName(index) : std::string();
}
bool BLManager::GetDevInfo(RDSKDevInfo& info, int32_t index) {
    return m_logic ? m_logic->GetDevInfo(info, index) : false;
}
int32_t BLManager::GetCurOprRDSKIdx() {
    return m_logic ? m_logic->GetCurOprRDSKIdx() : -1;
}
bool BLManager::SetCurOprRDSKIdx(int32_t index) {
    return m_logic ? m_logic->SetCurOprRDSKIdx(index) : false;
}
uint16_t BLManager::GetDevCount() {
    return m_logic ? m_logic->GetDevCount() : 0;
}
bool BLManager::IsFingerPrintSupported(int32_t index) {
    return m_logic ? m_logic->IsFingerPrintSupported(index) : false;
}
bool BLManager::IsDeviceVersionSupported(int32_t index) {
    return m_logic ? m_logic->IsDeviceVersionSupported(index) : false;
}
bool BLManager::GetVolumeSpace(uint64_t& freeBytes, uint64_t& totalBytes) {
    return m_logic ? m_logic->GetVolumeSpace(freeBytes, totalBytes) : false;
}
void BLManager::DeleteDownloadThread() {
    // Unlike Close, this leaves m_closing alone, so later commands are still accepted.
    if (m_update) m_update->DeleteDownloadThread();
}
bool BLManager::IsUpdateInProgress() {
    return m_update ? m_update->IsUpdateInProgress() : false;
}
int32_t BLManager::GetTotalUpdateItemCount() {
    return m_update ? m_update->GetTotalUpdateItemCount() : 0;
}
std::wstring BLManager::GetSWUpdateItemPath() {
    return m_update ? m_update->GetSWUpdateItemPath() : std::wstring();
}
bool BLManager::IsAutoUpdateCheckEnabled() {
    return m_update ? m_update->IsAutoUpdateCheckEnabled() : false;
}
void BLManager::SetAutoUpdateCheck(bool enabled) {
    if (m_update) m_update->SetAutoUpdateCheck(enabled);
}
std::vector<UpdateItem> BLManager::GetUpdateItems() {
    return m_update ? m_update->GetUpdateItems() : std::vector<UpdateItem>();
}

// ------------------------------------------------------------ update drive list

std::vector<UpdateDriveRecord> BLManager::ConnectedDrives() {
    // Uses m_logic unchecked; both callers test it first.
    std::vector<UpdateDriveRecord> drives;
    const int32_t count = m_logic->GetDevCount();
    for (int32_t index = 0; index < count; ++index) {
        RDSKDevInfo info;
        // An unreadable drive is skipped without renumbering the rest: of three drives with the
        // middle one unreadable, the records carry indexes 0 and 2. driveIndex, not the position
        // in the vector, identifies the drive to the logic.
        if (!m_logic->GetDevInfo(info, index)) continue;
        UpdateDriveRecord drive;
        drive.model = info.productName;
        drive.firmware = info.firmwareRevision;
        drive.serial = info.serialNumber;
        drive.bridgeVersion = info.bridgeVersion;
        drive.userName = m_logic->GetDevName(index);
        drive.sAreaVersion = info.sAreaVersion;
        drive.extraVersion = info.extraVersionBytes;
        drive.securityState = m_logic->GetDevSecurityState(index);
        drive.driveIndex = index;
        drives.push_back(drive);
    }
    return drives;
}

void BLManager::GetDeviceListInfo() {
    if (!m_logic) {
        RDSK_LOG(kModule, LOG_ERROR, "DevBL is not available");
        return;
    }
    if (!m_update) {
        RDSK_LOG(kModule, LOG_ERROR, "UpdateBL is not available");
        return;
    }
    for (const UpdateDriveRecord& drive : ConnectedDrives()) m_update->AddDevice(drive);
}

void BLManager::CheckModifyedDevice() {
    if (!m_logic || !m_update) return;
    // The whole list goes over in one call, because a drive that is gone can be recognised only by
    // its absence from it.
    m_update->CheckModifyedDevice(ConnectedDrives());
}
