/*
 * Carries one drive command from its sender to its single final result on a worker thread. Start
 * claims the busy flag, joins the previous thread, stores the command and its destination in
 * members and launches ThreadEntry. That checks the parsed command, lets Dispatch call the
 * matching drive operation, encodes the outcome as a request code and a result, and posts them to
 * the window or the message thread. The members have no lock: the join before they are written and
 * the thread start after it keep the two threads apart, so that order must stay.
 */
#include "command/logic/CRDSKLogicThread.h"

#include <json/json.h>

#include <system_error>
#include <utility>

#include "command/logic/DriveOperations.h"
#include "command/message/RDSK_MessageHandler.h"
#include "support/logging/LogMacros.h"

namespace {

const char* const kModule = "RDSKBL";

// Both FW_UPDATE and SAREA_UPDATE answer with the image update code, while BBFW_UPDATE has no case
// and answers with REQ_GENERIC, as do the ids that DoOperation handles.
BLRequestCode RequestCodeOf(uint32_t commandId) {
    switch (commandId) {
        case CMD_RETRIEVE_INFO:
            return REQ_RETRIEVE_INFO;
        case CMD_USER_REGISTRATION:
            return REQ_USER_REGISTRATION;
        case CMD_SECURITY:
            return REQ_SECURITY;
        case CMD_UNLOCK:
            return REQ_UNLOCK;
        case CMD_FW_UPDATE:
        case CMD_SAREA_UPDATE:
            return REQ_IMAGE_UPDATE;
        case CMD_START_SCAN_FP:
            return REQ_START_SCAN_FP;
        case CMD_GET_FP_STATUS:
            return REQ_FP_STATUS;
        case CMD_CANCEL_FP:
            return REQ_CANCEL_FP;
        case CMD_SET_FP_INFO:
            return REQ_SET_FP_INFO;
        default:
            return REQ_GENERIC;
    }
}

std::string StyledText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    return Json::writeString(builder, value);
}

Json::Value Envelope(const Json::Value& commandData) {
    Json::Value root;
    root["CommandDetails"]["CommandData"] = commandData;
    return root;
}

}  // namespace

// Destroying a std::thread that is still joinable ends the process, so the join has to happen
// before the members go.
CRDSKLogicThread::~CRDSKLogicThread() {
    WaitForEnd();
}

CRDSKLogicThread::StartResult CRDSKLogicThread::Start(DriveCommand command,
                                                      CommandDestination destination,
                                                      ProgressFunction progress) {
    // The exchange tests and claims the flag in one step, so of two callers arriving together just
    // one goes on. A Busy return leaves the running command's members untouched.
    if (m_busy.exchange(true)) return StartResult::Busy;
    // The previous command has ended or is delivering its result to its own destination.
    WaitForEnd();
    m_command = std::move(command);
    m_progress = std::move(progress);
    m_window = std::move(destination.window);
    // The window takes precedence: with one set, the message thread is forgotten for this command,
    // which also turns off the default progress messages in ReportProgress.
    m_messages = m_window ? nullptr : destination.messages;
    try {
        m_thread = std::thread([this] { ThreadEntry(); });
    } catch (const std::system_error&) {
        // The command never runs: nothing of it stays.
        m_command = DriveCommand();
        m_progress = ProgressFunction();
        m_window.reset();
        m_messages = nullptr;
        // Released after the members are reset, since another Start may claim the flag and write
        // them from this point on.
        m_busy.store(false);
        return StartResult::NoThread;
    }
    return StartResult::Started;
}

// After the join the thread is no longer joinable, so a repeated call returns at once, as does a
// call before the first Start. It must not be called from the worker's own thread, which would be
// joining itself.
void CRDSKLogicThread::WaitForEnd() {
    if (m_thread.joinable()) m_thread.join();
}

// Finished files count a full share each and the current one adds its part. With 4 files, 2
// remaining and percent 50, the share is 100 / 4 = 25, so 25 * 2 + 50 / 4 = 50 + 12 = 62. Both
// divisions drop their fraction. The clamping keeps the divisor above zero and the count of
// finished files from going negative.
int32_t CRDSKLogicThread::OverallProgress(uint32_t percent, int32_t totalCnt, int32_t remainCnt) {
    const int32_t total = totalCnt < 1 ? 1 : totalCnt;
    const int32_t remain = remainCnt < 1 ? 1 : (remainCnt > total ? total : remainCnt);
    return (100 / total) * (total - remain) + static_cast<int32_t>(percent / uint32_t(total));
}

// The order of the tests matters. The fingerprint outcomes come before the general failure test,
// which would otherwise report them as plain failures under the command's own request code. Past
// that test the outcome is OPR_OK, and what remains is to pick the special successes.
CRDSKLogicThread::Delivery CRDSKLogicThread::EncodeResult(int32_t commandId, int32_t requestCode,
                                                          int32_t outcome, bool relinked) {
    if (outcome >= OPR_FP_ENDED_FIRST && outcome <= OPR_FP_ENDED_LAST)
        return {REQ_FP_STATUS, MakeResult(outcome, RESULT_KIND_ENDED)};
    if (outcome == OPR_FP_CANCEL_FAILED)
        return {REQ_FP_CANCEL_FAILED, MakeResult(OPR_FP_CANCEL_FAILED, RESULT_KIND_FAILED)};
    if (outcome != OPR_OK) return {requestCode, MakeResult(outcome, RESULT_KIND_FAILED)};
    // A registration that did not relink the drive falls through to the plain success at the end.
    if (commandId == CMD_USER_REGISTRATION && relinked)
        return {REQ_USER_REGISTRATION, kResultRegisteredAndRelinked};
    if (commandId == CMD_GET_FP_STATUS)
        return {REQ_FP_STATUS_DONE, MakeResult(OPR_OK, RESULT_KIND_DONE)};
    return {requestCode, MakeResult(OPR_OK, RESULT_KIND_DONE)};
}

void CRDSKLogicThread::ThreadEntry() {
    const DriveCommand& command = m_command;
    int32_t commandId = 0;
    int32_t requestCode = REQ_GENERIC;
    bool relinked = false;
    // Starts as a failure, so a command that is stopped by one of the checks below still reports a
    // result without setting a code of its own.
    int32_t outcome = OPR_FAILED;
    if (!command.hasId) {
        // The command manager refuses such a text; one that comes another way
        // fails without running anything, and still gets its one result.
        RDSK_LOG(kModule, LOG_ERROR, "Command without a command id");
    } else {
        commandId = command.commandId;
        requestCode = RequestCodeOf(static_cast<uint32_t>(commandId));
        if (!command.diskValid) {
            RDSK_LOG(kModule, LOG_ERROR, "Wrong type of DiskNumber in command " << commandId);
        } else if (!command.dataValid) {
            RDSK_LOG(kModule, LOG_ERROR, "Wrong type of command data in command " << commandId);
        } else {
            // A command that names no drive, or gives null for it, works on the current one.
            const int32_t index =
                command.hasDisk ? command.diskNumber : m_operations.GetCurOprRDSKIdx();
            // The request code goes in by reference, since DoOperation may replace it. From here
            // on the delivery uses these locals and not the command.
            outcome = Dispatch(command, index, requestCode, relinked);
        }
    }
    // Nothing of the command outlives it: its passwords are wiped now.
    m_command = DriveCommand();

    const Delivery delivery = EncodeResult(commandId, requestCode, outcome, relinked);
    // The fingerprint endings and the failed cancel are delivered without this log line.
    if (outcome != OPR_OK && !(outcome >= OPR_FP_ENDED_FIRST && outcome <= OPR_FP_ENDED_LAST) &&
        outcome != OPR_FP_CANCEL_FAILED)
        RDSK_LOG(kModule, LOG_DEBUG, "NG msg wtih " << outcome);
    if (outcome == OPR_OK) RDSK_LOG(kModule, LOG_DEBUG, "OK msg");

    // Cleared before the result goes out, so a receiver that answers it with the next command is
    // not turned away as Busy. That Start still waits for this thread to end before it overwrites
    // the destination used below.
    m_busy.store(false);
    ReportResult(delivery.requestCode, delivery.result);
}

// Returns the operation's outcome code for EncodeResult. The relinked flag is handed to the
// registration alone, and the request code to DoOperation alone; for the other commands both keep
// the values ThreadEntry gave them.
int32_t CRDSKLogicThread::Dispatch(const DriveCommand& command, int32_t index, int32_t& requestCode,
                                   bool& relinked) {
    // An index of -1 (no current drive) becomes one no drive has.
    const uint16_t drive = static_cast<uint16_t>(index);
    const uint32_t commandId = static_cast<uint32_t>(command.commandId);
    switch (commandId) {
        case CMD_RETRIEVE_INFO:
            m_operations.RetrieveRoamingDiskInfo();
            return OPR_OK;  // the refresh reports no failure
        case CMD_USER_REGISTRATION:
            return m_operations.SetUserRegistrationRespInformation(drive, command.userName,
                                                                   command.password, relinked);
        case CMD_SECURITY:
            return DispatchSecurity(command, drive);
        case CMD_UNLOCK:
            return m_operations.UnlockUserPassword(drive, command.password);
        case CMD_BBFW_UPDATE:
        case CMD_FW_UPDATE:
        case CMD_SAREA_UPDATE: {
            // The update service names the drive its firmware was chosen for:
            // an image is written only while that drive sits at the index.
            if (command.hasSerial) {
                RDSKDevInfo info;
                // The serial is compared only after GetDevInfo has succeeded, and a drive that
                // cannot be read counts as the wrong one. A command without a serial number skips
                // this check.
                if (!m_operations.GetDevInfo(info, index) ||
                    info.serialNumber != command.serialNumber) {
                    RDSK_LOG(kModule, LOG_ERROR, "Drive at the index is not the update's drive");
                    return OPR_FAILED;
                }
            }
            // Stays an empty function for BBFW_UPDATE. The other two updates use the progress
            // function given to Start, or else the default that posts to the message thread.
            ProgressFunction progress;
            if (commandId != CMD_BBFW_UPDATE) {
                const int32_t buttonIdx = command.buttonIdx;
                const int32_t totalCnt = command.totalCnt;
                const int32_t remainCnt = command.remainCnt;
                progress = m_progress ? m_progress
                                      : ProgressFunction([this, buttonIdx, totalCnt,
                                                          remainCnt](uint32_t percent) {
                                            ReportProgress(percent, buttonIdx, totalCnt, remainCnt);
                                        });
            }
            return m_operations.ExecuteImageUpdate(static_cast<int32_t>(commandId), drive,
                                                   command.key, command.keyLength, command.filePath,
                                                   progress);
        }
        case CMD_START_SCAN_FP:
            // A drive holds four fingerprints; no other slot reaches the sensor.
            if (command.fpIndex < 0 || command.fpIndex >= kFingerPrintSlots) return OPR_FAILED;
            // The range was tested on the full int: narrowing first would turn 256 into slot 0.
            return m_operations.StartScanFingerPrint(drive, static_cast<uint8_t>(command.fpIndex));
        case CMD_GET_FP_STATUS:
            // The callback sends interim reports while the operation runs; the final result still
            // comes from the value returned here.
            return m_operations.GetFingerPrintStatus(
                drive, [this](int32_t status) { OnFingerPrintStatus(status); });
        case CMD_CANCEL_FP:
            return m_operations.CancelFingerPrintProc(drive);
        case CMD_SET_FP_INFO:
            if (command.fpIndex < 0 || command.fpIndex >= kFingerPrintSlots) return OPR_FAILED;
            return m_operations.SetFingerPrintInfo(drive, static_cast<uint8_t>(command.fpIndex),
                                                   command.fpName);
        case CMD_FP_CALIBRATION:
            return m_operations.FPSensorCalibration(drive);
        case CMD_FP_GET_TOUCH:
            return m_operations.FPGetTouch(drive);
        case CMD_FP_GET_COS_VERSION:
            return m_operations.FPGetCOSVersion(drive);
        case CMD_NVME_PASSTHROUGH: {
            // The array is packed, so positions and names differ: cdw[0] and cdw[1] hold CDW0 and
            // CDW1, and cdw[2] to cdw[7] hold CDW10 to CDW15.
            const uint32_t* cdw = command.cdw;
            return m_operations.SendNVMePassThrough(drive, command.dataIO, command.dataSize,
                                                    command.filePath, cdw[0], cdw[1], cdw[2],
                                                    cdw[3], cdw[4], cdw[5], cdw[6], cdw[7]);
        }
        case CMD_GET_TELEMETRY:
            return m_operations.RunDeviceFileOperation(drive, command.filePath);
        default:
            // These operations read their own members from the command's text, which
            // ParseDriveCommand stores for the ids it does not list in IsOperationTableCommand.
            return m_operations.DoOperation(command.commandId, &requestCode, command.text);
    }
}

// The mode decides which of the two passwords counts: switching security on takes the new one, a
// password change takes both, and the other modes take the current one.
int32_t CRDSKLogicThread::DispatchSecurity(const DriveCommand& command, uint16_t drive) {
    const int32_t mode = command.mode;
    RDSK_LOG(kModule, LOG_DEBUG, "Mode:" << mode);
    switch (mode) {
        case MODE_CHANGE_NAME:
            return m_operations.ChangeMasterUserName(drive, command.userName, command.password);
        case MODE_SECURITY_OFF:
            return m_operations.DeleteMasterUserPassword(drive, command.password);
        // Both modes start the same operation with the same arguments; nothing here tells them
        // apart.
        case MODE_FP_ENROLL:
        case MODE_FP_ENROLL_VALIDATE:
            return m_operations.ReadyToEnrollFingerPrint(drive, command.password);
        case MODE_SECURITY_ON:
            return m_operations.SetMasterUserPassword(drive, command.newPassword);
        case MODE_DELETE_ALL_FP:
            return m_operations.DeleteAllFingerPrint(drive, command.password);
        case MODE_CHANGE_PASSWORD:
            return m_operations.ChangeMasterUserPassword(drive, command.password,
                                                         command.newPassword);
        default:
            // Nothing runs for a mode the pages never send; it is not a success.
            RDSK_LOG(kModule, LOG_ERROR, "Unknown security mode " << mode);
            return OPR_NO_SUCH_OPERATION;
    }
}

// Used for the final result and for interim fingerprint reports alike. With neither a window nor a
// message handler the result is dropped.
void CRDSKLogicThread::ReportResult(int32_t requestCode, int32_t result) {
    if (m_window) {
        m_window->PostResult(requestCode, result);
    } else if (m_messages != nullptr) {
        Json::Value commandData;
        commandData["ReqMsg"] = requestCode;
        commandData["Result"] = result;
        m_messages->PostMsg(MSG_BL_RESPONSE, StyledText(Envelope(commandData)));
    }
}

void CRDSKLogicThread::ReportProgress(uint32_t percent, int32_t buttonIdx, int32_t totalCnt,
                                      int32_t remainCnt) {
    if (m_messages == nullptr) return;
    Json::Value commandData;
    commandData["ButtonIdx"] = buttonIdx;
    commandData["Progress"] = OverallProgress(percent, totalCnt, remainCnt);
    m_messages->PostMsg(MSG_UPDATE_PROGRESS, StyledText(Envelope(commandData)));
}

// Turns sensor states into interim messages with a plain 0 as result, without going through
// EncodeResult. Status 8 reports progress, while 6, 7, 9 and 65 ask for the finger again. Other
// values send nothing.
void CRDSKLogicThread::OnFingerPrintStatus(int32_t status) {
    switch (status) {
        case 8:
            ReportResult(REQ_FP_SCAN_PROGRESS, 0);
            break;
        case 6:
        case 7:
        case 9:
        case 65:
            ReportResult(REQ_FP_PLACE_AGAIN, 0);
            break;
        default:
            break;
    }
}
