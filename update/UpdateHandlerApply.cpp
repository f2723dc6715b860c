// Applying an unpacked item: drive firmware written file by file through the
// command layer's drive command, or the application's installer announced
// and handed out to the page once it passed its checks.
#include "support/config/ConfigManager.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"
#include "support/signature/VerifySignature.h"
#include "update/UpdateFiles.h"
#include "update/UpdateHandler.h"
#include "update/UpdateMessages.h"

namespace {

constexpr char kModule[] = "UpdateHandler";

using UpdateFiles::IsRegularFile;
using UpdateFiles::NarrowPath;

// The drive's one pending-update record names the firmware it was given last:
// that is what it reports after the reconnect that clears the record. A
// record left by an earlier update that has not arrived yet is replaced, or
// it would never be cleared.
void RecordPendingUpdate(const std::string& serial, const std::string& version) {
    ConfigManager& config = ConfigManager::GetInstance();
    config.RemoveUpdateRecord(serial);
    config.AddUpdateRecord(serial, version);
}

}  // namespace

bool UpdateHandler::ExecuteUpdate(int32_t buttonIndex) {
    const UpdateItem item = FindUpdateItem(buttonIndex);
    if (item.files.empty()) {
        // The item went (its drive left) after unpacking: the road ends here
        // with a result, or the busy flag would refuse every later update.
        RDSK_LOG(kModule, LOG_ERROR, "Update item is gone before the update");
        DeleteDirectory(GetDownloadFolder());
        m_busy.exchange(false);
        PostResult(UpdateMsgId::kFwUpdateDone, buttonIndex, UpdateResultCode::kFwUpdateFailed);
        return false;
    }
    if (item.files.front().module == "SW") return ExecuteSWUpdate(buttonIndex);
    const bool ok = ExecuteFWUpdate(buttonIndex);
    DeleteDirectory(GetDownloadFolder());
    return ok;
}

// ------------------------------------------------------------ the application

bool UpdateHandler::ExecuteSWUpdate(int32_t buttonIndex) {
    const UpdateItem item = FindUpdateItem(buttonIndex);
    if (item.files.empty()) {
        RDSK_LOG(kModule, LOG_INFO, "Invalid vFeature size");
        return false;
    }
    const UpdateFileEntry& file = item.files.front();
    if (file.module != "SW") {
        RDSK_LOG(kModule, LOG_INFO, "Invalid update module");
        return false;
    }
    if (!IsRegularFile(NarrowPath(file.unpackedPath))) {
        // Nothing to open: the road ends here as a failed download.
        RDSK_LOG(kModule, LOG_INFO, "File is not exist");
        m_busy.exchange(false);
        PostResult(UpdateMsgId::kDownloadDone, buttonIndex, UpdateResultCode::kDownloadFailed);
        return false;
    }
    RDSK_LOG(kModule, LOG_INFO, "Start exec installer");
    m_swReady.store(true);
    if (m_messages) m_messages->PostMsg(UpdateMsgId::kSwUpdateReady, SwUpdateReadyMessage());

    UpdateInfoSystem system;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        system = m_info.GetSystemInfo();
    }
    UpdateInfoReport report;
    report.serial = system.osName;
    report.moduleName = "RDSKSW";
    report.result = 1;
    report.targetVersion = file.version;
    report.osVersion = system.osVersion;
    report.mode = -1;
    SendReport(report);
    return true;
}

std::wstring UpdateHandler::GetSWUpdateItemPath() {
    if (!CompareSWVersion()) {
        RDSK_LOG(kModule, LOG_INFO, "No update is available");
        return std::wstring();
    }
    std::wstring path;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_items.empty() || m_items.front().files.empty()) {
            RDSK_LOG(kModule, LOG_INFO, "No update is available");
            return std::wstring();
        }
        for (const UpdateFileEntry& file : m_items.front().files) {
            if (file.module != "SW") continue;
            path = file.unpackedPath;
            found = true;
            break;
        }
    }
    if (!found) {
        RDSK_LOG(kModule, LOG_INFO, "Invalid update module");
        return std::wstring();
    }
    if (path.empty()) return path;
    // The page opens what this returns: only a signed installer that was
    // unpacked from a verified package into the Downloads folder.
    const std::string narrow = NarrowPath(path);
    bool usable =
        IsRegularFile(narrow) && UpdateFiles::LiesInside(narrow, NarrowPath(GetDownloadFolder()));
    if (!usable) {
        RDSK_LOG(kModule, LOG_ERROR, "Installer is not in the download folder");
    } else if (VerifySignatureFromExecuteFile(path) != SIGNATURE_ACCEPTED) {
        RDSK_LOG(kModule, LOG_ERROR, "Installer signature is not valid");
        usable = false;
    }
    if (usable) return path;
    // Nothing will be opened, so the application road is over.
    if (m_swReady.exchange(false)) m_busy.store(false);
    return std::wstring();
}

// ------------------------------------------------------------ drive firmware

bool UpdateHandler::ExecuteFWUpdate(int32_t buttonIndex) {
    m_remaining = 0;
    m_total = 0;
    const UpdateItem item = FindUpdateItem(buttonIndex);
    // The drive is the one the item was made for (its serial), wherever it
    // sits in the list now; a drive that left gets nothing.
    UpdateInfoDevice drive;
    const bool haveDrive = !item.serial.empty() && FindRequestDriveBySerial(item.serial, drive);
    const int32_t mode = haveDrive ? drive.securityState : -1;
    if (!haveDrive || drive.firmware.empty() || drive.serial.empty())
        RDSK_LOG(kModule, LOG_ERROR,
                 "Invalid Device info fw: " << drive.firmware << "sn: " << drive.serial
                                            << "mode: " << mode);
    UpdateInfoSystem system;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        system = m_info.GetSystemInfo();
    }

    m_total = m_remaining = static_cast<int32_t>(item.files.size());
    bool ok = false;
    // Without the drive the firmware was chosen for, nothing is sent: the
    // worker could only reach whatever drive now sits at that index.
    if (haveDrive && !drive.serial.empty()) {
        for (const UpdateFileEntry& file : item.files) {
            ok = false;
            if (m_stopping.load()) {
                RDSK_LOG(kModule, LOG_INFO, "Update stopped before " << file.module);
                break;
            }
            UpdateWriteCommand command;
            if (!GetOpcode(file, command.commandId)) break;
            command.buttonIndex = item.buttonIndex;
            command.driveIndex = drive.driveIndex;
            command.total = m_total;
            command.remaining = m_remaining;
            command.filePath = NarrowPath(file.unpackedPath);
            command.serial = drive.serial;
            std::string text = WriteCommandMessage(command, file.packageKey);
            const int32_t answer =
                m_messages ? m_messages->SendMsg(UpdateMsgId::kDriveCommand, text) : 0;
            SecureWipe(&text[0], text.size());
            ok = answer != 0;
            if (ok && file.module == "FWUP") RecordPendingUpdate(drive.serial, file.version);

            UpdateInfoReport report;
            report.serial = drive.serial;
            report.moduleName = file.module;
            report.result = UpdateInformation::GetReportResult(file.module, ok);
            report.targetVersion = file.version;
            report.previousFirmware = drive.firmware;
            report.osVersion = system.osVersion;
            report.mode = mode;
            SendReport(report);
            if (!ok) break;
            --m_remaining;
        }
    }
    m_busy.exchange(false);

    int32_t result = UpdateResultCode::kFwUpdateFailed;
    if (ok) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (SameItem(*it, item)) {
                m_items.erase(it);
                break;
            }
        }
        ReindexLocked();
        result = UpdateResultCode::kFwUpdateDone;
    }
    PostResult(UpdateMsgId::kFwUpdateDone, item.files.empty() ? buttonIndex : item.buttonIndex,
               result);
    return ok;
}

bool UpdateHandler::GetOpcode(const UpdateFileEntry& file, int32_t& commandId) {
    if (file.module == "FWUP")
        commandId = UpdateCommandId::kFirmware;
    else if (file.module == "BBFW")
        commandId = UpdateCommandId::kBridgeFirmware;
    else if (file.module == "SAREA")
        commandId = UpdateCommandId::kSArea;
    else {
        RDSK_LOG(kModule, LOG_ERROR, "Invalid update module");
        return false;
    }
    if (!IsRegularFile(NarrowPath(file.unpackedPath))) {
        RDSK_LOG(kModule, LOG_INFO, "File is not exist");
        return false;
    }
    return true;
}
