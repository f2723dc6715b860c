#include "command/logic/CRDSKLogicThread.h"

#include <json/json.h>

#include <limits>
#include <memory>
#include <sstream>

#include "command/logic/CRDSKBL.h"
#include "command/message/RDSK_MessageHandler.h"
#include "support/logging/LogMacros.h"

namespace {

const char* const kModule = "RDSKBL";

// Readers of the command data. An absent or null key reads as 0 or the empty
// text; a value of another JSON type marks the data invalid, so that the
// command fails instead of running on a guess.
class DataReader {
public:
    explicit DataReader(const Json::Value& data) : m_data(data) {}

    int32_t Int(const char* key) {
        const Json::Value* value = Find(key);
        if (value == nullptr) return 0;
        if (!value->isInt()) return Invalid(0);
        return value->asInt();
    }
    uint32_t UInt(const char* key) {
        const Json::Value* value = Find(key);
        if (value == nullptr) return 0;
        if (!value->isUInt()) return Invalid(0u);
        return value->asUInt();
    }
    std::string Text(const char* key) {
        const Json::Value* value = Find(key);
        if (value == nullptr) return std::string();
        if (!value->isString()) return Invalid(std::string());
        return value->asString();
    }
    bool Valid() const { return m_valid; }

private:
    const Json::Value* Find(const char* key) {
        if (!m_data.isObject()) return nullptr;
        const Json::Value* value = m_data.find(key, key + std::char_traits<char>::length(key));
        return (value == nullptr || value->isNull()) ? nullptr : value;
    }
    template <typename T>
    T Invalid(T fallback) {
        m_valid = false;
        return fallback;
    }

    const Json::Value& m_data;
    bool m_valid = true;
};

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

CRDSKLogicThread::~CRDSKLogicThread() {
    if (m_thread.joinable()) m_thread.join();
}

int32_t CRDSKLogicThread::OverallProgress(uint32_t percent, int32_t totalCnt, int32_t remainCnt) {
    const int32_t total = totalCnt < 1 ? 1 : totalCnt;
    const int32_t remain = remainCnt < 1 ? 1 : (remainCnt > total ? total : remainCnt);
    return (100 / total) * (total - remain) + static_cast<int32_t>(percent / uint32_t(total));
}

CRDSKLogicThread::Delivery CRDSKLogicThread::EncodeResult(int32_t commandId, int32_t requestCode,
                                                          int32_t outcome, bool relinked) {
    if (outcome >= OPR_FP_ENDED_FIRST && outcome <= OPR_FP_ENDED_LAST)
        return {REQ_FP_STATUS, outcome * 256 + 1};
    if (outcome == OPR_FP_CANCEL_FAILED)
        return {REQ_FP_CANCEL_FAILED, OPR_FP_CANCEL_FAILED * 256 + 2};
    if (outcome != OPR_OK) return {requestCode, outcome * 256 + 2};
    if (commandId == CMD_USER_REGISTRATION && relinked)
        return {REQ_USER_REGISTRATION, kResultRegisteredAndRelinked};
    if (commandId == CMD_GET_FP_STATUS) return {REQ_FP_STATUS_DONE, 0};
    return {requestCode, 0};
}

void CRDSKLogicThread::ThreadEntry() {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream input(m_command);
    const bool parsed = Json::parseFromStream(builder, input, &root, &errors) && root.isObject();
    const Json::Value details = parsed ? root.get("CommandDetails", Json::Value()) : Json::Value();
    const Json::Value id =
        details.isObject() ? details.get("CommandID", Json::Value()) : Json::Value();
    const Json::Value data =
        details.isObject() ? details.get("CommandData", Json::Value()) : Json::Value();

    int32_t commandId = 0;
    int32_t requestCode = REQ_GENERIC;
    bool relinked = false;
    int32_t outcome = OPR_FAILED;
    if (!id.isInt()) {
        // The command manager refuses such a text; one that comes another way
        // fails without running anything, and still gets its one result.
        RDSK_LOG(kModule, LOG_ERROR, "Command without a command id");
    } else {
        commandId = id.asInt();
        requestCode = RequestCodeOf(static_cast<uint32_t>(commandId));
        DataReader reader(data);
        int32_t index = reader.Int("DiskNumber");
        const bool hasDisk =
            data.isObject() && data.isMember("DiskNumber") && !data["DiskNumber"].isNull();
        if (!reader.Valid()) {
            RDSK_LOG(kModule, LOG_ERROR, "Wrong type of DiskNumber in command " << commandId);
        } else {
            if (!hasDisk) index = m_logic->GetCurOprRDSKIdx();
            bool dataValid = true;
            outcome = Dispatch(static_cast<uint32_t>(commandId), data, index, requestCode, relinked,
                               dataValid);
            if (!dataValid) {
                RDSK_LOG(kModule, LOG_ERROR, "Wrong type of command data in command " << commandId);
                outcome = OPR_FAILED;
            }
        }
    }

    const Delivery delivery = EncodeResult(commandId, requestCode, outcome, relinked);
    if (outcome != OPR_OK && !(outcome >= OPR_FP_ENDED_FIRST && outcome <= OPR_FP_ENDED_LAST) &&
        outcome != OPR_FP_CANCEL_FAILED)
        RDSK_LOG(kModule, LOG_DEBUG, "NG msg wtih " << outcome);
    if (outcome == OPR_OK) RDSK_LOG(kModule, LOG_DEBUG, "OK msg");

    m_busy.store(false);
    ReportResult(delivery.requestCode, delivery.result);
}

int32_t CRDSKLogicThread::Dispatch(uint32_t commandId, const Json::Value& data, int32_t index,
                                   int32_t& requestCode, bool& relinked, bool& dataValid) {
    DataReader reader(data);
    // An index of -1 (no current drive) becomes one no drive has.
    const uint16_t drive = static_cast<uint16_t>(index);
    int32_t outcome = OPR_FAILED;
    switch (commandId) {
        case CMD_RETRIEVE_INFO:
            m_logic->RetrieveRoamingDiskInfo();
            return OPR_OK;  // the refresh reports no failure
        case CMD_USER_REGISTRATION: {
            const std::string userName = reader.Text("UserName");
            const std::string password = reader.Text("Password");
            if (!(dataValid = reader.Valid())) return OPR_FAILED;
            return m_logic->SetUserRegistrationRespInformation(drive, userName, password, relinked);
        }
        case CMD_SECURITY:
            return DispatchSecurity(data, drive, dataValid);
        case CMD_UNLOCK: {
            const std::string password = reader.Text("Password");
            if (!(dataValid = reader.Valid())) return OPR_FAILED;
            return m_logic->UnlockUserPassword(drive, password);
        }
        case CMD_BBFW_UPDATE:
        case CMD_FW_UPDATE:
        case CMD_SAREA_UPDATE: {
            const int32_t buttonIdx = reader.Int("ButtonIdx");
            const int32_t totalCnt = reader.Int("TotalCnt");
            const int32_t remainCnt = reader.Int("RemainCnt");
            const std::string key = reader.Text("Key");
            const uint32_t keyLength = reader.UInt("KeyLength");
            const std::string path = reader.Text("FilePath");
            const bool forSerial = data.isObject() && data.isMember("SerialNumber");
            const std::string serial = reader.Text("SerialNumber");
            if (!(dataValid = reader.Valid())) return OPR_FAILED;
            // The update service names the drive its firmware was chosen for:
            // an image is written only while that drive sits at the index.
            if (forSerial) {
                RDSKDevInfo info;
                if (!m_logic->GetDevInfo(info, index) || info.serialNumber != serial) {
                    RDSK_LOG(kModule, LOG_ERROR, "Drive at the index is not the update's drive");
                    return OPR_FAILED;
                }
            }
            ProgressFunction progress;
            if (commandId != CMD_BBFW_UPDATE) {
                progress = m_progress ? m_progress
                                      : ProgressFunction([this, buttonIdx, totalCnt,
                                                          remainCnt](uint32_t percent) {
                                            ReportProgress(percent, buttonIdx, totalCnt, remainCnt);
                                        });
            }
            return m_logic->ExecuteImageUpdate(static_cast<int32_t>(commandId), drive, key,
                                               keyLength, path, progress);
        }
        case CMD_START_SCAN_FP: {
            const int32_t slot = reader.Int("FPIndex");
            if (!(dataValid = reader.Valid())) return OPR_FAILED;
            // A drive holds four fingerprints; no other slot reaches the sensor.
            if (slot < 0 || slot >= kFingerPrintSlots) return OPR_FAILED;
            return m_logic->StartScanFingerPrint(drive, static_cast<uint8_t>(slot));
        }
        case CMD_GET_FP_STATUS:
            return m_logic->GetFingerPrintStatus(
                drive, [this](int32_t status) { OnFingerPrintStatus(status); });
        case CMD_CANCEL_FP:
            return m_logic->CancelFingerPrintProc(drive);
        case CMD_SET_FP_INFO: {
            const int32_t slot = reader.Int("FPIndex");
            const std::string name = reader.Text("FPName");
            if (!(dataValid = reader.Valid())) return OPR_FAILED;
            if (slot < 0 || slot >= kFingerPrintSlots) return OPR_FAILED;
            return m_logic->SetFingerPrintInfo(drive, static_cast<uint8_t>(slot), name);
        }
        case CMD_FP_CALIBRATION:
            return m_logic->FPSensorCalibration(drive);
        case CMD_FP_GET_TOUCH:
            return m_logic->FPGetTouch(drive);
        case CMD_FP_GET_COS_VERSION:
            return m_logic->FPGetCOSVersion(drive);
        case CMD_NVME_PASSTHROUGH: {
            const int32_t direction = reader.Int("DataIO");
            const uint32_t dataSize = reader.UInt("DataSize");
            const std::string path = reader.Text("FilePath");
            const char* const keys[] = {"CDW0",  "CDW1",  "CDW10", "CDW11",
                                        "CDW12", "CDW13", "CDW14", "CDW15"};
            uint32_t cdw[8];
            for (int k = 0; k < 8; ++k) cdw[k] = reader.UInt(keys[k]);
            if (!(dataValid = reader.Valid())) return OPR_FAILED;
            return m_logic->SendNVMePassThrough(drive, direction, dataSize, path, cdw[0], cdw[1],
                                                cdw[2], cdw[3], cdw[4], cdw[5], cdw[6], cdw[7]);
        }
        case CMD_GET_TELEMETRY: {
            const std::string path = reader.Text("FilePath");
            if (!(dataValid = reader.Valid())) return OPR_FAILED;
            return m_logic->RunDeviceFileOperation(drive, path);
        }
        default:
            outcome =
                m_logic->DoOperation(static_cast<int32_t>(commandId), &requestCode, m_command);
            return outcome;
    }
}

int32_t CRDSKLogicThread::DispatchSecurity(const Json::Value& data, uint16_t drive,
                                           bool& dataValid) {
    DataReader reader(data);
    const int32_t mode = reader.Int("Mode");
    const std::string userName = reader.Text("UserName");
    const std::string password = reader.Text("Password");
    const std::string newPassword = reader.Text("NewPassword");
    if (!(dataValid = reader.Valid())) return OPR_FAILED;
    RDSK_LOG(kModule, LOG_DEBUG, "Mode:" << mode);
    switch (mode) {
        case MODE_CHANGE_NAME:
            return m_logic->ChangeMasterUserName(drive, userName, password);
        case MODE_SECURITY_OFF:
            return m_logic->DeleteMasterUserPassword(drive, password);
        case MODE_FP_ENROLL:
        case MODE_FP_ENROLL_VALIDATE:
            return m_logic->ReadyToEnrollFingerPrint(drive, password);
        case MODE_SECURITY_ON:
            return m_logic->SetMasterUserPassword(drive, newPassword);
        case MODE_DELETE_ALL_FP:
            return m_logic->DeleteAllFingerPrint(drive, password);
        case MODE_CHANGE_PASSWORD:
            return m_logic->ChangeMasterUserPassword(drive, password, newPassword);
        default:
            // Nothing runs for a mode the pages never send; it is not a success.
            RDSK_LOG(kModule, LOG_ERROR, "Unknown security mode " << mode);
            return OPR_NO_SUCH_OPERATION;
    }
}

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
