// The update handler's object: construction and closing, the request
// drives, the item list and its queries, and the settings it reads.
#include "update/UpdateHandler.h"

#include <sys/stat.h>

#include "settings/UpdateSettings.h"
#include "support/config/ConfigManager.h"
#include "support/crypto/DataKey.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"
#include "support/osinfo/OSInfo.h"
#include "support/text/StringUtils.h"
#include "update/Communicator.h"
#include "update/UpdateFiles.h"

namespace {
constexpr char kModule[] = "UpdateHandler";
}  // namespace

// ------------------------------------------------------------ construction

UpdateHandler::UpdateHandler(UpdateMessageSink* messages, ReportSender reportSender)
    : m_communicator(std::make_unique<Communicator>()),
      m_messages(messages),
      m_reportSender(reportSender ? std::move(reportSender)
                                  : ReportSender(SendReportThroughCommunicator)) {
    SetSystemInformation();
    m_busy.store(false);
    const std::wstring downloads = GetDownloadFolder();
    struct stat info;
    // Packages left from an earlier run are cleared before any new download; the lstat skips the
    // deletion when there is no such entry.
    if (::lstat(UpdateFiles::NarrowPath(downloads).c_str(), &info) == 0) DeleteDirectory(downloads);
}

UpdateHandler::~UpdateHandler() {
    // The apply step runs on the download thread and uses the communicator
    // path and the data below, so it ends first. A check in flight is
    // aborted rather than waited for: closing must not sit out network
    // time-outs.
    DeleteDownloadThread();
    // The flag goes up before the abort, because OnUpdateCheckDone reads it first and then reports
    // a cancelled check instead of working on an answer.
    m_cancel.store(true);
    m_communicator->Abort();
    // The communicator goes before m_lock is taken: its worker may still be in OnUpdateCheckDone,
    // which needs that mutex, and joining it with the lock held would never end.
    m_communicator.reset();
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.clear();
}

// The system text is cut at its first and last bar: "A|B|C" gives "A" and "C", and the middle is
// dropped. Without a bar the whole text serves as both values. When the text is empty the
// application version is still set, but the system values are left as they were.
void UpdateHandler::SetSystemInformation() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info.SetAppVersion();
    const std::string text = GetOSInfoString();
    if (text.empty()) {
        RDSK_LOG(kModule, LOG_ERROR, "Parsing fail to OS information");
        return;
    }
    const size_t first = text.find('|');
    const size_t last = text.rfind('|');
    m_info.SetOSInfo(first == std::string::npos ? text : text.substr(0, first),
                     last == std::string::npos ? text : text.substr(last + 1));
}

// ------------------------------------------------------------ request drives

void UpdateHandler::AddDevice(const std::string& model, const std::string& firmware,
                              const std::string& serial, const std::string& bridgeVersion,
                              const std::string& userName, const std::vector<uint8_t>& sAreaVersion,
                              const std::vector<uint8_t>& extraVersion, bool securityOn,
                              int32_t driveIndex, int32_t securityState) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info.AddDevice(model, firmware, serial, bridgeVersion, userName, sAreaVersion, extraVersion,
                     securityOn, driveIndex, securityState);
}

void UpdateHandler::ClearDeviceList() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info.ClearDeviceList();
}

// The match is copied out under the lock, so the caller can go on using it after the list is
// rebuilt. When nothing matches, the caller's record stays untouched.
bool UpdateHandler::FindRequestDrive(int32_t driveIndex, UpdateInfoDevice& drive) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const UpdateInfoDevice& candidate : m_info.GetDeviceList()) {
        if (candidate.driveIndex != driveIndex) continue;
        drive = candidate;
        return true;
    }
    return false;
}

bool UpdateHandler::FindRequestDriveBySerial(const std::string& serial, UpdateInfoDevice& drive) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const UpdateInfoDevice& candidate : m_info.GetDeviceList()) {
        // An empty serial matches nothing, or a search with an empty text would pick the first
        // drive that reported none.
        if (candidate.serial.empty() || candidate.serial != serial) continue;
        drive = candidate;
        return true;
    }
    return false;
}

// ------------------------------------------------------------ items

void UpdateHandler::ResetUpdateCheck() {
    // Items and request drives are emptied under one lock, so no other thread finds the items of a
    // drive list that is already gone.
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.clear();
    m_info.ClearDeviceList();
}

void UpdateHandler::ReindexUpdateItems() {
    std::lock_guard<std::mutex> guard(m_lock);
    ReindexLocked();
}

// The caller holds m_lock. Items with -1 keep it and use up no number, so the indexes 0, -1, 2
// become 0, -1, 1.
void UpdateHandler::ReindexLocked() {
    int32_t counter = 0;
    for (UpdateItem& item : m_items)
        if (item.buttonIndex != -1) item.buttonIndex = counter++;
}

// The flag must be up before the reset joins the thread, since ExecuteFWUpdate looks at it before
// each file and then ends after the current one. It is lowered afterwards, or the next update
// would stop before its first file.
void UpdateHandler::DeleteDownloadThread() {
    m_stopping.store(true);
    m_downloadThread.reset();
    m_stopping.store(false);
}

std::vector<UpdateItem> UpdateHandler::GetUpdateItems() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items;
}

// Returns a copy, which stays valid when the list changes. An index without an item gives a
// default item, which callers recognise by its empty file list.
UpdateItem UpdateHandler::FindUpdateItem(int32_t buttonIndex) {
    std::lock_guard<std::mutex> guard(m_lock);
    const UpdateItem* item = LookUpLocked(buttonIndex);
    return item != nullptr ? *item : UpdateItem();
}

// Two application items count as the same whatever their versions, and an application item never
// equals a drive item. Drive items need the same non-empty serial, and neither may carry the index
// -1.
bool UpdateHandler::SameItem(const UpdateItem& a, const UpdateItem& b) {
    const bool appA = !a.files.empty() && a.files.front().module == "SW";
    const bool appB = !b.files.empty() && b.files.front().module == "SW";
    if (appA || appB) return appA && appB;
    return !a.serial.empty() && a.serial == b.serial && a.buttonIndex != -1 && b.buttonIndex != -1;
}

// The pointer leads into m_items, so it holds only while the caller keeps m_lock and leaves the
// list alone. If a download started with index 2 and its drive item has since been renumbered to
// 1, a lookup of 2 still finds that item by its serial.
const UpdateItem* UpdateHandler::LookUpLocked(int32_t buttonIndex) const {
    if (m_bound.set && m_bound.buttonIndex == buttonIndex) {
        for (const UpdateItem& item : m_items) {
            if (item.buttonIndex == -1 || item.files.empty()) continue;
            const bool application = item.files.front().module == "SW";
            if (m_bound.application ? application : (!application && item.serial == m_bound.serial))
                return &item;
        }
        // There is no fall-back to the plain index here: another drive's item may carry that
        // number by now and would receive the wrong firmware.
        return nullptr;
    }
    for (const UpdateItem& item : m_items)
        if (item.buttonIndex == buttonIndex) return &item;
    return nullptr;
}

// ------------------------------------------------------------ settings

std::string UpdateHandler::GetUpdateServerURL() {
    // The configured text counts only when it equals one of the two known alternatives; anything
    // else, an empty value included, leads to the default address.
    const std::string selected = ConfigManager::GetInstance().GetConfigValue(CFG_UPDATE_SERVER);
    if (selected == UpdateSettings::kUpdateServerUrlFirstAlternative) return selected;
    if (selected == UpdateSettings::kUpdateServerUrlSecondAlternative) return selected;
    return UpdateSettings::kUpdateServerUrl;
}

void UpdateHandler::SetLanguage(int32_t languageId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info.SetLanguage(languageId);
}

bool UpdateHandler::IsAutoUpdateCheckEnabled() {
    return UpdateInformation::IsAutoUpdateCheckEnabled();
}

void UpdateHandler::SetAutoUpdateCheck(int32_t value) {
    ConfigManager::GetInstance().SetConfigValue(CFG_AUTO_UPDATE_CHECK, std::to_string(value));
}

std::string UpdateHandler::DecryptStoredText(const std::string& base64) {
    std::vector<uint8_t> cipher;
    Base64Decode(base64, cipher);
    std::vector<uint8_t> plain = AesDecryptBuffer(cipher);
    // The text ends at the first zero byte; without one the whole buffer is taken.
    size_t end = 0;
    while (end < plain.size() && plain[end] != 0) ++end;
    std::string text(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(end));
    // The decrypted bytes are wiped once they are copied, which leaves the returned string as the
    // copy the caller has to look after.
    SecureWipe(plain);
    return text;
}
