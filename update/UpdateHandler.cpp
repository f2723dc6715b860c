#include "update/UpdateHandler.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>
#include <wx/intl.h>
#include <wx/string.h>

#include <climits>
#include <cstdlib>

#include "settings/ProductIdentity.h"
#include "settings/UpdateSettings.h"
#include "support/config/ConfigManager.h"
#include "support/container/RDSKFileEncryptor.h"
#include "support/crypto/DataKey.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"
#include "support/osinfo/OSInfo.h"
#include "support/signature/VerifySignature.h"
#include "support/text/StringUtils.h"
#include "support/text/TextConversion.h"
#include "update/Communicator.h"
#include "update/UpdatePaths.h"
#include "update/package/FWPackageMgr.h"

namespace {

constexpr char kModule[] = "UpdateHandler";
constexpr auto& kAppVersion = ProductIdentity::kVersion;
// The version that runs: the application version and its build number. An
// offered version is compared with this one, never with the three parts
// alone, or the running release would be offered to itself.
constexpr auto& kRunningVersion = ProductIdentity::kRunningVersion;
constexpr char kInstallerSuffix[] = "_Mac.pkg";

// The drive's one pending-update record names the firmware it was given last:
// that is what it reports after the reconnect that clears the record. A
// record left by an earlier update that has not arrived yet is replaced, or
// it would never be cleared.
void RecordPendingUpdate(const std::string& serial, const std::string& version) {
    ConfigManager& config = ConfigManager::GetInstance();
    config.RemoveUpdateRecord(serial);
    config.AddUpdateRecord(serial, version);
}

std::string Styled(const Json::Value& root) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Json::writeString(builder, root);
}

std::wstring Wide(const std::string& utf8) { return wxString::FromUTF8(utf8.c_str()).ToStdWstring(); }

std::wstring Translate(const char* text) {
    return wxGetTranslation(wxString::FromUTF8(text)).ToStdWstring();
}

std::string NarrowPath(const std::wstring& wide) {
    std::string narrow;
    ToNarrowPath(wide, narrow);
    return narrow;
}

std::wstring WidePath(const std::string& narrow) {
    std::wstring wide;
    ToWidePath(narrow, wide);
    return wide;
}

bool IsRegularFile(const std::string& path) {
    struct stat info;
    return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// One dotted part as a number; false for an empty part, a character other
// than a digit, or a value past the 32-bit range.
bool PartValue(const std::string& part, long& value) {
    if (part.empty() || part.size() > 9) return false;
    value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::vector<std::string> SplitDots(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

// True when `offered` is a well-formed version above `current`. A version
// text from the server that does not parse counts as not newer. Where the
// common parts are equal, the longer version is the newer one (1.7.5.4.1
// follows 1.7.5.4; 1.7.5 is older than 1.7.5.4).
bool IsNewerVersion(const std::string& current, const std::string& offered) {
    if (current.empty() || offered.empty()) return false;
    const std::vector<std::string> a = SplitDots(current);
    const std::vector<std::string> b = SplitDots(offered);
    std::vector<long> x, y;
    for (const std::string& part : a) {
        long value = 0;
        if (!PartValue(part, value)) return false;
        x.push_back(value);
    }
    for (const std::string& part : b) {
        long value = 0;
        if (!PartValue(part, value)) return false;
        y.push_back(value);
    }
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (x[i] != y[i]) return x[i] < y[i];
    return y.size() > x.size();
}

// "_" and characters 8 to 11 of a bridge version; "_INVALID" when shorter.
std::string BridgePart(const std::string& version) {
    return version.size() < 12 ? std::string("_INVALID") : "_" + version.substr(8, 4);
}

void SplitVersionAndDigest(const std::string& text, std::string& first, std::string& last) {
    const size_t firstBlank = text.find(' ');
    const size_t lastBlank = text.rfind(' ');
    first = firstBlank == std::string::npos ? text : text.substr(0, firstBlank);
    last = lastBlank == std::string::npos ? text : text.substr(lastBlank + 1);
}

// A folder for one package's contents; an existing entry that is not a real
// folder (a symbolic link, a file) is refused.
bool MakePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Is `path` (resolved) inside `folder` (resolved)?
bool LiesInside(const std::string& path, const std::string& folder) {
    char* realFile = ::realpath(path.c_str(), nullptr);
    char* realFolder = ::realpath(folder.c_str(), nullptr);
    bool inside = false;
    if (realFile != nullptr && realFolder != nullptr) {
        const std::string prefix = std::string(realFolder) + "/";
        inside = std::string(realFile).compare(0, prefix.size(), prefix) == 0;
    }
    std::free(realFile);
    std::free(realFolder);
    return inside;
}

}  // namespace

// ------------------------------------------------------------ construction

UpdateHandler::UpdateHandler(UpdateMessageSink* messages)
    : m_communicator(std::make_unique<Communicator>()), m_messages(messages) {
    SetSystemInformation();
    m_busy.store(false);
    const std::wstring downloads = GetDownloadFolder();
    struct stat info;
    if (::lstat(NarrowPath(downloads).c_str(), &info) == 0) DeleteDirectory(downloads);
}

UpdateHandler::~UpdateHandler() {
    // The apply step runs on the download thread and uses the communicator
    // path and the data below, so it ends first. A check in flight is
    // aborted rather than waited for: closing must not sit out network
    // time-outs.
    DeleteDownloadThread();
    m_cancel.store(true);
    m_communicator->Abort();
    m_communicator.reset();
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.clear();
}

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

bool UpdateHandler::DeleteDirectory(const std::wstring& widePath) {
    const std::string path = NarrowPath(widePath);
    struct stat info;
    if (path.empty() || ::lstat(path.c_str(), &info) != 0) return false;
    // A link in place of the folder is removed itself; what it points at stays.
    if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return false;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
    for (const std::string& name : names) {
        const std::string full = path + "/" + name;
        struct stat entryInfo;
        if (::lstat(full.c_str(), &entryInfo) != 0) continue;
        if (S_ISDIR(entryInfo.st_mode))
            DeleteDirectory(WidePath(full));
        else
            ::unlink(full.c_str());
    }
    folder = ::opendir(path.c_str());
    if (folder == nullptr) return false;
    bool left = false;
    while (dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") left = true;
    }
    ::closedir(folder);
    if (left) return false;
    if (::rmdir(path.c_str()) != 0) {
        RDSK_LOG(kModule, LOG_ERROR, "wxRmdir Fail path:" << path);
        return false;
    }
    return true;
}

void UpdateHandler::AddDevice(const std::string& model, const std::string& firmware,
                              const std::string& serial, const std::string& bridgeVersion,
                              const std::string& userName, const std::vector<uint8_t>& sAreaVersion,
                              const std::vector<uint8_t>& extraVersion, bool securityOn,
                              int32_t driveIndex, int32_t securityState) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info.AddDevice(model, firmware, serial, bridgeVersion, userName, sAreaVersion, extraVersion,
                     securityOn, driveIndex, securityState);
}

// ------------------------------------------------------------ check

bool UpdateHandler::StartUpdateCheck() {
    m_cancel.store(false);
    if (!m_communicator->CheckCertFile()) return false;
    std::string request;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        request = m_info.BuildT2Request();
    }
    return m_communicator->SendData(
        request, GetUpdateServerURL(),
        [this](bool connected, std::string answer) { OnUpdateCheckDone(connected, answer); }, false);
}

void UpdateHandler::OnUpdateCheckDone(bool connected, const std::string& answer) {
    int32_t result = UpdateResultCode::kNoConnection;
    if (m_cancel.load()) {
        result = UpdateResultCode::kCheckCancelled;
    } else {
        bool parsed = false;
        if (connected) {
            std::lock_guard<std::mutex> guard(m_lock);
            parsed = m_info.ParseServerResponse(answer);
        }
        if (parsed) {
            MakeUpdateItems();
            result = UpdateResultCode::kCheckDone;
        } else {
            std::lock_guard<std::mutex> guard(m_lock);
            m_info.ClearServerResponse();
            RDSK_LOG(kModule, LOG_INFO, "Server connection success but data parsing Error");
        }
    }
    Json::Value root;
    root["CommandDetails"]["CommandData"]["Result"] = result;
    if (m_messages) m_messages->PostMsg(UpdateMsgId::kCheckDone, Styled(root));
}

bool UpdateHandler::CompareSWVersion() {
    std::string offered;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        offered = m_info.GetNewAppVersion();
    }
    return IsNewerVersion(kRunningVersion, offered);
}

bool UpdateHandler::MakeUpdateItems() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<UpdateItem> items;
    int32_t counter = 0;
    const UpdateNewAppInfo app = m_info.GetNewAppInfo();
    if (IsNewerVersion(kRunningVersion, app.version)) {
        UpdateItem item;
        UpdateFileEntry file;
        SplitVersionAndDigest(app.package, file.address, file.digest);
        file.module = "SW";
        file.version = app.version;
        file.downloadPath = MakeDownloadPath(file.address, file.module, 0);
        item.files.push_back(file);
        item.buttonIndex = counter++;
        std::wstring title = Translate("Software %s");
        const size_t mark = title.find(L"%s");
        if (mark != std::wstring::npos) title.replace(mark, 2, Wide(app.version));
        item.title = title;
        item.lines.push_back(Translate("Current Version") + L" " + Wide(kAppVersion));
        item.lines.push_back(Wide(app.notice));
        items.push_back(item);
    }
    for (UpdateInfoDevice drive : m_info.GetResponseDeviceList()) {
        UpdateItem item;
        item.driveIndex = drive.driveIndex;
        item.serial = drive.serial;
        item.firmware = drive.firmware;
        for (const char* module : {"FWUP", "BBFW", "SAREA"}) {
            for (const UpdateInfoFunction& function : drive.functions) {
                if (function.funcName != module) continue;
                UpdateFileEntry file;
                SplitVersionAndDigest(function.version, file.version, file.digest);
                file.module = module;
                file.address = function.url;
                file.packageKey = function.fwKey;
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
        if (!item.files.empty()) item.buttonIndex = counter++;
        items.push_back(item);
    }
    m_items = items;
    return true;
}

void UpdateHandler::MakeButtonStringForDeviceUpdate(int32_t driveIndex,
                                                    const std::vector<UpdateInfoFunction>& functions,
                                                    std::vector<std::wstring>& lines) {
    std::string currentFirmware, currentBridge, currentSArea, model;
    bool found = false;
    for (const UpdateInfoDevice& drive : m_info.GetDeviceList()) {
        if (drive.driveIndex != driveIndex) continue;
        currentFirmware = drive.firmware;
        currentBridge = drive.bridgeVersion.empty() ? std::string() : BridgePart(drive.bridgeVersion);
        currentSArea = drive.sAreaVersion;
        model = drive.model;
        found = true;
        break;
    }
    if (!found) RDSK_LOG(kModule, LOG_ERROR, "Device info not match from Server devIdx : " << driveIndex);

    std::string newFirmware, newBridge, newSArea, firmwareNotice, bridgeNotice, sAreaNotice;
    for (const UpdateInfoFunction& function : functions) {
        if (function.funcName == "FWUP") {
            newFirmware = function.version;
            firmwareNotice = function.notice;
        } else if (function.funcName == "BBFW") {
            newBridge = BridgePart(function.version);
            bridgeNotice = function.notice;
        } else if (function.funcName == "SAREA") {
            newSArea = function.version;
            sAreaNotice = function.notice;
        }
    }
    if (newFirmware.empty()) newFirmware = currentFirmware;
    if (newBridge.empty()) newBridge = currentBridge;
    if (newSArea.empty()) newSArea = currentSArea;

    std::wstring first = Translate("Firmware Update") + L" " + Wide(newFirmware + newBridge);
    std::wstring second = Translate("Current Version") + L" " + Wide(currentFirmware + currentBridge);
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

std::string UpdateHandler::GetUpdateServerURL() {
    const std::string selected = ConfigManager::GetInstance().GetConfigValue(CFG_UPDATE_SERVER);
    if (selected == UpdateSettings::kUpdateServerUrlFirstAlternative) return selected;
    if (selected == UpdateSettings::kUpdateServerUrlSecondAlternative) return selected;
    return UpdateSettings::kUpdateServerUrl;
}

bool UpdateHandler::CancelDownload() {
    m_cancel.store(true);
    m_communicator->Abort();
    return true;
}

void UpdateHandler::CheckModifyedDevice(const std::vector<UpdateDriveRecord>& connected) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<UpdateItem> pending = m_items;
    if (pending.empty()) {
        RDSK_LOG(kModule, LOG_INFO, "Invalid vector size");
        return;
    }
    if (!pending.front().files.empty() && pending.front().files.front().module == "SW")
        pending.erase(pending.begin());
    if (m_items.empty() || pending.empty()) {
        RDSK_LOG(kModule, LOG_INFO, "Need not re search");
        return;
    }
    m_info.ClearDeviceList();
    for (const UpdateDriveRecord& drive : connected) {
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->serial == drive.serial && it->firmware == drive.firmware) {
                pending.erase(it);
                break;
            }
        }
        const bool securityOn = drive.securityState == 3 || drive.securityState == 4;
        m_info.AddDevice(drive.model, drive.firmware, drive.serial, drive.bridgeVersion, drive.userName,
                         drive.sAreaVersion, drive.extraVersion, securityOn, drive.driveIndex,
                         drive.securityState);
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
    ReindexLocked();
}

// ------------------------------------------------------------ state and queries

void UpdateHandler::ResetUpdateCheck() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.clear();
    m_info.ClearDeviceList();
}

void UpdateHandler::ClearDeviceList() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info.ClearDeviceList();
}

void UpdateHandler::ReindexUpdateItems() {
    std::lock_guard<std::mutex> guard(m_lock);
    ReindexLocked();
}

void UpdateHandler::ReindexLocked() {
    int32_t counter = 0;
    for (UpdateItem& item : m_items)
        if (item.buttonIndex != -1) item.buttonIndex = counter++;
}

void UpdateHandler::DeleteDownloadThread() {
    m_stopping.store(true);
    m_downloadThread.reset();
    m_stopping.store(false);
}

std::vector<UpdateItem> UpdateHandler::GetUpdateItems() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items;
}

int32_t UpdateHandler::GetTotalUpdateItemCount() {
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
    bool usable = IsRegularFile(narrow) && LiesInside(narrow, NarrowPath(GetDownloadFolder()));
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

void UpdateHandler::SetLanguage(int32_t languageId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info.SetLanguage(languageId);
}

bool UpdateHandler::IsAutoUpdateCheckEnabled() { return UpdateInformation::IsAutoUpdateCheckEnabled(); }

void UpdateHandler::SetAutoUpdateCheck(int32_t value) {
    ConfigManager::GetInstance().SetConfigValue(CFG_AUTO_UPDATE_CHECK, std::to_string(value));
}

std::string UpdateHandler::DecryptStoredText(const std::string& base64) {
    std::vector<uint8_t> cipher;
    Base64Decode(base64, cipher);
    std::vector<uint8_t> plain = AesDecryptBuffer(cipher);
    size_t end = 0;
    while (end < plain.size() && plain[end] != 0) ++end;
    std::string text(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(end));
    SecureWipe(plain);
    return text;
}

std::wstring UpdateHandler::GetFWBinaryPath(const std::string& packageKey, int32_t driveIndex,
                                            std::vector<std::wstring>& unpacked) {
    std::wstring path;
    CheckFWBinary(path, packageKey, driveIndex, unpacked);
    return path;
}

// ------------------------------------------------------------ download and apply

std::wstring UpdateHandler::GetDownloadFolder() {
    return WidePath(DownloadsFolder());
}

std::wstring UpdateHandler::MakeDownloadPath(const std::string& address, const std::string& module,
                                             size_t index) {
    std::string name = address.substr(0, address.find_first_of("?#"));
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
        RDSK_LOG(kModule, LOG_ERROR, "Invalid download file name");
        return std::wstring();
    }
    std::wstring path;
    if (!ToWidePath(DownloadsFolder() + "/" + module + "_" + std::to_string(index) + "_" + name,
                    path))
        return std::wstring();
    return path;
}

bool UpdateHandler::DownloadAndUpdateExecute(int32_t buttonIndex) {
    std::vector<DownloadItem> list = GetDownloadList(buttonIndex);
    if (m_downloadThread) {
        if (m_downloadThread->IsRunning()) {
            RDSK_LOG(kModule, LOG_ERROR, "Download Thread is already Running");
            return false;
        }
        m_downloadThread.reset();
    }
    {
        // The download belongs to the drive (or the application) of this
        // row as it is now.
        std::lock_guard<std::mutex> guard(m_lock);
        m_bound = BoundItem();
        for (const UpdateItem& item : m_items) {
            if (item.buttonIndex != buttonIndex || item.files.empty()) continue;
            m_bound.set = true;
            m_bound.buttonIndex = buttonIndex;
            m_bound.application = item.files.front().module == "SW";
            m_bound.serial = item.serial;
            break;
        }
    }
    m_downloadThread = std::make_unique<FileDownloaderThread>(
        std::move(list), buttonIndex, [this](bool ok, int32_t index) { OnDownloadDone(ok, index); },
        [this](int32_t percent, int32_t index) { return OnDownloadProgress(percent, index); });
    if (m_downloadThread->Run()) return true;
    m_downloadThread.reset();
    RDSK_LOG(kModule, LOG_ERROR, "Download Thread execution failed");
    return false;
}

std::vector<DownloadItem> UpdateHandler::GetDownloadList(int32_t buttonIndex) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<DownloadItem> list;
    for (const UpdateItem& item : m_items) {
        if (item.buttonIndex != buttonIndex) continue;
        for (const UpdateFileEntry& file : item.files) list.push_back({file.downloadPath, WidePath(file.address)});
    }
    return list;
}

bool UpdateHandler::OnDownloadProgress(int32_t percent, int32_t buttonIndex) {
    Json::Value root;
    root["CommandDetails"]["CommandData"]["ButtonIdx"] = buttonIndex;
    root["CommandDetails"]["CommandData"]["Progress"] = percent;
    if (m_messages) m_messages->PostMsg(UpdateMsgId::kDownloadProgress, Styled(root));
    return true;
}

void UpdateHandler::PostResult(int32_t id, int32_t buttonIndex, int32_t result) {
    Json::Value root;
    root["CommandDetails"]["CommandData"]["ButtonIdx"] = buttonIndex;
    root["CommandDetails"]["CommandData"]["Result"] = result;
    if (m_messages) m_messages->PostMsg(id, Styled(root));
}

void UpdateHandler::OnDownloadDone(bool ok, int32_t buttonIndex) {
    m_busy.exchange(true);
    if (ok && ExtractZipFileAndParsePath(buttonIndex)) {
        PostResult(UpdateMsgId::kDownloadDone, buttonIndex, UpdateResultCode::kDownloadDone);
        ExecuteUpdate(buttonIndex);
    } else {
        DeleteDirectory(GetDownloadFolder());
        if (ok) RDSK_LOG(kModule, LOG_ERROR, "ExtractZipFileAndParsePath is failed");
        m_busy.exchange(false);
        PostResult(UpdateMsgId::kDownloadDone, buttonIndex, UpdateResultCode::kDownloadFailed);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_bound = BoundItem();
}

bool UpdateHandler::SameItem(const UpdateItem& a, const UpdateItem& b) {
    const bool appA = !a.files.empty() && a.files.front().module == "SW";
    const bool appB = !b.files.empty() && b.files.front().module == "SW";
    if (appA || appB) return appA && appB;
    return !a.serial.empty() && a.serial == b.serial && a.buttonIndex != -1 && b.buttonIndex != -1;
}

const UpdateItem* UpdateHandler::LookUpLocked(int32_t buttonIndex) const {
    if (m_bound.set && m_bound.buttonIndex == buttonIndex) {
        for (const UpdateItem& item : m_items) {
            if (item.buttonIndex == -1 || item.files.empty()) continue;
            const bool application = item.files.front().module == "SW";
            if (m_bound.application ? application : (!application && item.serial == m_bound.serial))
                return &item;
        }
        return nullptr;
    }
    for (const UpdateItem& item : m_items)
        if (item.buttonIndex == buttonIndex) return &item;
    return nullptr;
}

bool UpdateHandler::ExtractZipFileAndParsePath(int32_t buttonIndex) {
    UpdateItem item;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (const UpdateItem* candidate = LookUpLocked(buttonIndex)) {
            item = *candidate;
            found = true;
        }
    }
    if (!found) {
        RDSK_LOG(kModule, LOG_ERROR, "updateItem is null");
        return false;
    }
    if (item.files.empty()) return false;
    // A drive item is unpacked for its own drive, found by its serial.
    UpdateInfoDevice drive;
    const bool haveDrive = !item.serial.empty() && FindRequestDriveBySerial(item.serial, drive);

    RDSKFileEncryptor encryptor;
    for (size_t i = 0; i < item.files.size(); ++i) {
        const UpdateFileEntry& file = item.files[i];
        const std::string path = NarrowPath(file.downloadPath);
        // Every package of the item must be there and pass its checks: an
        // item is applied whole or not at all.
        if (!IsRegularFile(path)) {
            RDSK_LOG(kModule, LOG_ERROR, "File is not exist : " << path);
            return false;
        }
        std::vector<uint8_t> expected;
        if (file.digest.empty())
            expected.assign(32, 0);
        else
            Base64Decode(file.digest, expected);
        if (!encryptor.CheckFileSha256(expected, path)) {
            RDSK_LOG(kModule, LOG_ERROR, "Zip file is invalid : " << path);
            return false;
        }
        // Each package opens into a folder of its own, so two packages of one
        // item cannot overwrite each other's files.
        const std::string folder = path + ".d";
        if (!MakePrivateFolder(folder)) {
            RDSK_LOG(kModule, LOG_ERROR, "Unzip Failed filename : " << path);
            return false;
        }
        std::vector<std::wstring> unpacked;
        if (!FWPackageMgr::ExtractZipFiles(file.downloadPath, WidePath(folder), unpacked)) {
            RDSK_LOG(kModule, LOG_ERROR, "Unzip Failed filename : " << path);
            return false;
        }
        std::wstring located;
        if (file.module == "FWUP") {
            if (!haveDrive)
                RDSK_LOG(kModule, LOG_ERROR, "Not found matching device idx for FWUpdate");
            else
                CheckFWBinaryFor(drive, located, file.packageKey, unpacked);
        } else if (file.module == "SW") {
            for (const std::wstring& candidate : unpacked) {
                if (EndsWith(BaseName(NarrowPath(candidate)), kInstallerSuffix)) {
                    located = candidate;
                    break;
                }
            }
            if (located.empty()) RDSK_LOG(kModule, LOG_ERROR, "Can not find update file");
        } else if (!unpacked.empty()) {
            located = unpacked.front();
        }
        if (located.empty()) return false;
        std::lock_guard<std::mutex> guard(m_lock);
        for (UpdateItem& target : m_items) {
            if (!SameItem(target, item)) continue;
            if (i < target.files.size()) target.files[i].unpackedPath = located;
            break;
        }
    }
    return true;
}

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
        if (candidate.serial.empty() || candidate.serial != serial) continue;
        drive = candidate;
        return true;
    }
    return false;
}

bool UpdateHandler::CheckFWBinary(std::wstring& unpackedPath, const std::string& packageKey,
                                  int32_t driveIndex, std::vector<std::wstring>& unpacked) {
    UpdateInfoDevice drive;
    if (!FindRequestDrive(driveIndex, drive)) {
        RDSK_LOG(kModule, LOG_ERROR, "Not found matching device idx for FWUpdate");
        return false;
    }
    return CheckFWBinaryFor(drive, unpackedPath, packageKey, unpacked);
}

bool UpdateHandler::CheckFWBinaryFor(const UpdateInfoDevice& drive, std::wstring& unpackedPath,
                                     const std::string& packageKey, std::vector<std::wstring>& unpacked) {
    std::unique_ptr<FWPackageMgr> reader =
        std::make_unique<Package_DSRD>(drive.driveCode, drive.model, drive.firmware);
    const std::wstring descriptor = FWPackageMgr::FindByBaseName(unpacked, reader->GetDescriptorFileName());
    if (descriptor.empty()) {
        RDSK_LOG(kModule, LOG_ERROR, "Invalid firmware file from zip");
        return false;
    }
    for (auto it = unpacked.begin(); it != unpacked.end(); ++it) {
        if (*it == descriptor) {
            unpacked.erase(it);
            break;
        }
    }
    reader->FWBinarySearch(unpackedPath, NarrowPath(descriptor), packageKey, unpacked);
    return true;
}

UpdateItem UpdateHandler::FindUpdateItem(int32_t buttonIndex) {
    std::lock_guard<std::mutex> guard(m_lock);
    const UpdateItem* item = LookUpLocked(buttonIndex);
    return item != nullptr ? *item : UpdateItem();
}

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

void UpdateHandler::SendReport(const UpdateInfoReport& report) {
    std::string text;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_info.SetReportInfo(report);
        text = m_info.BuildT3Report();
    }
    const std::string address = GetUpdateServerURL();
    if (m_reportSender) {
        m_reportSender(text, address);
        return;
    }
    Communicator communicator;
    communicator.SendData(text, address, nullptr, true);
}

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
    if (m_messages) m_messages->PostMsg(UpdateMsgId::kSwUpdateReady, Styled(Json::Value()));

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
                 "Invalid Device info fw: " << drive.firmware << "sn: " << drive.serial << "mode: " << mode);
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
            int32_t commandId = 0;
            if (!GetOpcode(file, commandId)) break;
            std::string filePath;
            ToNarrowPath(file.unpackedPath, filePath);
            Json::Value root;
            Json::Value& data = root["CommandDetails"]["CommandData"];
            root["CommandDetails"]["CommandID"] = commandId;
            data["ButtonIdx"] = item.buttonIndex;
            data["DiskNumber"] = drive.driveIndex;
            data["Key"] = file.packageKey;
            data["KeyLength"] = 32u;
            data["FilePath"] = filePath;
            data["TotalCnt"] = m_total;
            data["RemainCnt"] = m_remaining;
            data["SerialNumber"] = drive.serial;
            std::string text = Styled(root);
            data["Key"] = "";
            const int32_t answer = m_messages ? m_messages->SendMsg(UpdateMsgId::kDriveCommand, text) : 0;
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
    PostResult(UpdateMsgId::kFwUpdateDone, item.files.empty() ? buttonIndex : item.buttonIndex, result);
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
