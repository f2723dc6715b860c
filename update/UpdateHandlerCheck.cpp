// The update check: the request to the update server, the answer made into
// the update page's items, and the items kept in step with the drives.
#include <wx/string.h>

#include "settings/ProductIdentity.h"
#include "support/logging/LogMacros.h"
#include "update/Communicator.h"
#include "update/UpdateHandler.h"
#include "update/UpdateMessages.h"
#include "update/UpdateTexts.h"
#include "update/UpdateVersion.h"

namespace {

constexpr char kModule[] = "UpdateHandler";
constexpr auto& kAppVersion = ProductIdentity::kVersion;
// The version that runs: the application version and its build number. An
// offered version is compared with this one, never with the three parts
// alone, or the running release would be offered to itself.
constexpr auto& kRunningVersion = ProductIdentity::kRunningVersion;

// A text of the answer or of a drive as the page shows it.
std::wstring Wide(const std::string& utf8) {
    return wxString::FromUTF8(utf8.c_str()).ToStdWstring();
}

}  // namespace

bool UpdateHandler::StartUpdateCheck() {
    // A cancel of an earlier check must not carry over, or this one would report itself cancelled.
    m_cancel.store(false);
    if (!m_communicator->CheckCertFile()) return false;
    std::string request;
    {
        // The lock covers only the building of the request. It is free again before SendData,
        // because the completion takes the same mutex.
        std::lock_guard<std::mutex> guard(m_lock);
        request = m_info.BuildT2Request();
    }
    return m_communicator->SendData(
        request, GetUpdateServerURL(),
        [this](bool connected, std::string answer) { OnUpdateCheckDone(connected, answer); },
        false);
}

// Turns the end of an exchange into one kCheckDone message. A cancel outranks everything: the
// answer is then not even parsed, and the items of the previous check stay.
void UpdateHandler::OnUpdateCheckDone(bool connected, const std::string& answer) {
    int32_t result = UpdateResultCode::kNoConnection;
    if (m_cancel.load()) {
        result = UpdateResultCode::kCheckCancelled;
    } else {
        bool parsed = false;
        if (connected) {
            // The lock ends with this block because MakeUpdateItems takes it again, and a
            // std::mutex must not be locked twice by one thread.
            std::lock_guard<std::mutex> guard(m_lock);
            parsed = m_info.ParseServerResponse(answer);
        }
        if (parsed) {
            MakeUpdateItems();
            result = UpdateResultCode::kCheckDone;
        } else {
            // An unreachable server and an answer that does not parse both end here and are
            // reported as kNoConnection; m_items is not changed.
            std::lock_guard<std::mutex> guard(m_lock);
            m_info.ClearServerResponse();
            RDSK_LOG(kModule, LOG_INFO, "Server connection success but data parsing Error");
        }
    }
    if (m_messages) m_messages->PostMsg(UpdateMsgId::kCheckDone, CheckDoneMessage(result));
}

bool UpdateHandler::CancelDownload() {
    // Raised before the abort, so that a completion set off by it already finds the flag.
    m_cancel.store(true);
    m_communicator->Abort();
    return true;
}

bool UpdateHandler::CompareSWVersion() {
    std::string offered;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        offered = m_info.GetNewAppVersion();
    }
    return IsNewerVersion(kRunningVersion, offered);
}

// Builds a new list from the parsed answer and swaps it in under a single lock, so queries see
// either the old items or the new ones. The application item, if there is one, comes first;
// CheckModifyedDevice and GetSWUpdateItemPath look for it only at the front.
bool UpdateHandler::MakeUpdateItems() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<UpdateItem> items;
    int32_t counter = 0;
    const UpdateNewAppInfo app = m_info.GetNewAppInfo();
    if (IsNewerVersion(kRunningVersion, app.version)) {
        UpdateItem item;
        UpdateFileEntry file;
        // For the application the digest travels with the package address, while for drives it is
        // attached to the version.
        SplitVersionAndDigest(app.package, file.address, file.digest);
        file.module = "SW";
        file.version = app.version;
        file.downloadPath = MakeDownloadPath(file.address, file.module, 0);
        item.files.push_back(file);
        item.buttonIndex = counter++;
        std::wstring title = UpdateText(UpdateTextId::kSoftwareTitle);
        // The offered version takes the place of the first "%s"; a translation without that mark
        // is shown unchanged.
        const size_t mark = title.find(L"%s");
        if (mark != std::wstring::npos) title.replace(mark, 2, Wide(app.version));
        item.title = title;
        item.lines.push_back(UpdateText(UpdateTextId::kCurrentVersion) + L" " + Wide(kAppVersion));
        item.lines.push_back(Wide(app.notice));
        items.push_back(item);
    }
    // The loop works on a copy of each drive, so cutting the digests off its versions further down
    // leaves the stored answer intact.
    for (UpdateInfoDevice drive : m_info.GetResponseDeviceList()) {
        UpdateItem item;
        item.driveIndex = drive.driveIndex;
        item.serial = drive.serial;
        item.firmware = drive.firmware;
        // The files are queued in this fixed order, whatever order the answer uses, and
        // ExecuteFWUpdate writes them in it and stops at the first failure. Of several functions
        // with the same name the first is taken, and other names are passed over.
        for (const char* module : {"FWUP", "BBFW", "SAREA"}) {
            for (const UpdateInfoFunction& function : drive.functions) {
                if (function.funcName != module) continue;
                UpdateFileEntry file;
                SplitVersionAndDigest(function.version, file.version, file.digest);
                file.module = module;
                file.address = function.url;
                file.packageKey = function.fwKey;
                // The number of files so far serves as the index in the file name: a drive offered
                // FWUP and SAREA gets names starting with "FWUP_0_" and "SAREA_1_".
                file.downloadPath = MakeDownloadPath(file.address, file.module, item.files.size());
                item.files.push_back(file);
                break;
            }
        }
        // The detail lines show the offered versions without their digests.
        for (UpdateInfoFunction& function : drive.functions) {
            std::string version, digest;
            SplitVersionAndDigest(function.version, version, digest);
            function.version = version;
        }
        MakeButtonStringForDeviceUpdate(drive.driveIndex, drive.functions, item.lines);
        item.securityOn = drive.securityOn;
        item.title = Wide(drive.userName);
        // Only drives with something to install use up a number. With an application item, a drive
        // without files and a drive with files, the last one gets 1.
        if (!item.files.empty()) item.buttonIndex = counter++;
        items.push_back(item);
    }
    m_items = items;
    return true;
}

// Reads the request drives without locking, because MakeUpdateItems calls it with m_lock already
// held. It replaces the contents of lines with the offered versions, the current versions and then
// the notices.
void UpdateHandler::MakeButtonStringForDeviceUpdate(
    int32_t driveIndex, const std::vector<UpdateInfoFunction>& functions,
    std::vector<std::wstring>& lines) {
    std::string currentFirmware, currentBridge, currentSArea, model;
    bool found = false;
    for (const UpdateInfoDevice& drive : m_info.GetDeviceList()) {
        if (drive.driveIndex != driveIndex) continue;
        currentFirmware = drive.firmware;
        currentBridge =
            drive.bridgeVersion.empty() ? std::string() : BridgeVersionPart(drive.bridgeVersion);
        currentSArea = drive.sAreaVersion;
        model = drive.model;
        found = true;
        break;
    }
    // A drive that is not found is only logged: the lines are still made, with the current
    // versions empty.
    if (!found)
        RDSK_LOG(kModule, LOG_ERROR, "Device info not match from Server devIdx : " << driveIndex);

    std::string newFirmware, newBridge, newSArea, firmwareNotice, bridgeNotice, sAreaNotice;
    for (const UpdateInfoFunction& function : functions) {
        if (function.funcName == "FWUP") {
            newFirmware = function.version;
            firmwareNotice = function.notice;
        } else if (function.funcName == "BBFW") {
            newBridge = BridgeVersionPart(function.version);
            bridgeNotice = function.notice;
        } else if (function.funcName == "SAREA") {
            newSArea = function.version;
            sAreaNotice = function.notice;
        }
    }
    // A part that is not offered keeps its current version, so the first line shows the state
    // after the update. With firmware "F1", bridge part "B1" and area "S1", an offer of only "F2"
    // reads "F2B1_S1" above "F1B1_S1".
    if (newFirmware.empty()) newFirmware = currentFirmware;
    if (newBridge.empty()) newBridge = currentBridge;
    if (newSArea.empty()) newSArea = currentSArea;

    std::wstring first =
        UpdateText(UpdateTextId::kFirmwareUpdate) + L" " + Wide(newFirmware + newBridge);
    std::wstring second =
        UpdateText(UpdateTextId::kCurrentVersion) + L" " + Wide(currentFirmware + currentBridge);
    // A model text containing M10 or M20 is shown without the area version and its underscore.
    if (model.find("M10") == std::string::npos && model.find("M20") == std::string::npos) {
        first += Wide("_" + newSArea);
        second += Wide("_" + currentSArea);
    }
    lines.clear();
    lines.push_back(first);
    lines.push_back(second);
    for (const std::string* notice : {&firmwareNotice, &bridgeNotice, &sAreaNotice})
        if (!notice->empty()) lines.push_back(Wide(*notice));
}

// Works by striking out: pending starts with the listed items, each connected drive removes the
// one with its serial and firmware, and what remains belongs to drives that left or changed. An
// item made for serial "A" with firmware "1" therefore goes when "A" comes back with "2".
void UpdateHandler::CheckModifyedDevice(const std::vector<UpdateDriveRecord>& connected) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<UpdateItem> pending = m_items;
    if (pending.empty()) {
        RDSK_LOG(kModule, LOG_INFO, "Invalid vector size");
        return;
    }
    // The application item belongs to no drive, so it is taken out of pending before it could be
    // counted as gone.
    if (!pending.front().files.empty() && pending.front().files.front().module == "SW")
        pending.erase(pending.begin());
    // With no drive items to check, the request drives are left as they are too.
    if (m_items.empty() || pending.empty()) {
        RDSK_LOG(kModule, LOG_INFO, "Need not re search");
        return;
    }
    m_info.ClearDeviceList();
    for (const UpdateDriveRecord& drive : connected) {
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->serial == drive.serial && it->firmware == drive.firmware) {
                pending.erase(it);
                // The erase invalidates the iterator, so the loop has to end here.
                break;
            }
        }
        const bool securityOn = drive.securityState == 3 || drive.securityState == 4;
        m_info.AddDevice(drive.model, drive.firmware, drive.serial, drive.bridgeVersion,
                         drive.userName, drive.sAreaVersion, drive.extraVersion, securityOn,
                         drive.driveIndex, drive.securityState);
        // The item follows its drive to the new index by serial. An item whose firmware no longer
        // fits is updated here as well, but it is still in pending and is dropped below.
        for (UpdateItem& item : m_items) {
            if (item.serial != drive.serial) continue;
            item.driveIndex = drive.driveIndex;
            item.securityOn = securityOn;
            break;
        }
    }
    for (const UpdateItem& gone : pending) {
        std::vector<UpdateItem> kept;
        for (const UpdateItem& item : m_items)
            if (item.serial != gone.serial) kept.push_back(item);
        m_items = kept;
    }
    // Closes the gaps left by dropped items. A running download still finds its item, because
    // LookUpLocked goes through m_bound for the index it started with.
    ReindexLocked();
}

// Counts a drive once however many files it has: a newer application, a drive with FWUP and BBFW
// and a drive without files make 2. The application is counted by comparing versions, not by
// looking for its item.
int32_t UpdateHandler::GetTotalUpdateItemCount() {
    // Called before the lock below is taken, since CompareSWVersion locks the same mutex itself.
    const int32_t sw = CompareSWVersion() ? 1 : 0;
    int32_t dev = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const UpdateItem& item : m_items) {
            for (const UpdateFileEntry& file : item.files) {
                if (file.module == "FWUP" || file.module == "BBFW" || file.module == "SAREA") {
                    ++dev;
                    break;
                }
            }
        }
    }
    RDSK_LOG(kModule, LOG_INFO,
             "Update checking completed. total:" << sw + dev << " sw:" << sw << " dev:" << dev);
    RDSK_LOG(kModule, LOG_INFO, "END of Update checking");
    return sw + dev;
}
