// Downloading one item's packages on the download thread, then checking and
// unpacking them and finding the file each one applies.
#include "support/container/RDSKFileEncryptor.h"
#include "support/logging/LogMacros.h"
#include "support/text/StringUtils.h"
#include "support/text/TextConversion.h"
#include "update/UpdateFiles.h"
#include "update/UpdateHandler.h"
#include "update/UpdateMessages.h"
#include "update/UpdatePaths.h"
#include "update/package/FWPackageMgr.h"

namespace {

constexpr char kModule[] = "UpdateHandler";
constexpr char kInstallerSuffix[] = "_Mac.pkg";

using UpdateFiles::NarrowPath;
using UpdateFiles::WidePath;

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    // The size test comes first because the subtraction is unsigned and would wrap round for a
    // text shorter than the tail.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// ------------------------------------------------------------ the downloads folder

bool UpdateHandler::DeleteDirectory(const std::wstring& path) {
    return UpdateFiles::DeleteTree(path);
}

std::wstring UpdateHandler::GetDownloadFolder() {
    return WidePath(DownloadsFolder());
}

// Builds the storage path from the last part of the address, with the module and index in front so
// that packages with the same file name stay apart. For example "pkgs/fw.zip?v=1/2" with module
// "FWUP" and index 0 is stored as "FWUP_0_fw.zip". An empty result means the name was refused or
// could not be turned into a wide path.
std::wstring UpdateHandler::MakeDownloadPath(const std::string& address, const std::string& module,
                                             size_t index) {
    // Query and fragment are cut before the slash is looked for; a slash inside them would
    // otherwise count as the last separator and turn "fw.zip?v=1/2" into "2".
    std::string name = address.substr(0, address.find_first_of("?#"));
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    // An address that ends in a slash leaves an empty name and is refused here.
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

// ------------------------------------------------------------ download

bool UpdateHandler::DownloadAndUpdateExecute(int32_t buttonIndex) {
    // GetDownloadList takes m_lock itself, so it has to run outside the guarded block below: a
    // std::mutex cannot be locked twice by one thread.
    std::vector<DownloadItem> list = GetDownloadList(buttonIndex);
    if (m_downloadThread) {
        if (m_downloadThread->IsRunning()) {
            RDSK_LOG(kModule, LOG_ERROR, "Download Thread is already Running");
            return false;
        }
        // OnDownloadDone leaves the finished thread object in place, so the next start drops it
        // here.
        m_downloadThread.reset();
    }
    {
        // The download belongs to the drive (or the application) of this
        // row as it is now.
        std::lock_guard<std::mutex> guard(m_lock);
        // Cleared first, so that a row that is missing or has no files leaves m_bound unset
        // instead of naming the row of an earlier download.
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
    // m_bound is filled before the thread runs because OnDownloadDone clears it; filled later, it
    // could stay set after a quick download. Both callbacks capture this, so the handler must
    // outlive the thread.
    m_downloadThread = std::make_unique<FileDownloaderThread>(
        std::move(list), buttonIndex, [this](bool ok, int32_t index) { OnDownloadDone(ok, index); },
        [this](int32_t percent, int32_t index) { return OnDownloadProgress(percent, index); });
    if (m_downloadThread->Run()) return true;
    m_downloadThread.reset();
    RDSK_LOG(kModule, LOG_ERROR, "Download Thread execution failed");
    return false;
}

// Collects the files of the row in item order. A file whose name was refused stays in the list
// with an empty path, and an unknown row gives an empty list.
std::vector<DownloadItem> UpdateHandler::GetDownloadList(int32_t buttonIndex) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<DownloadItem> list;
    for (const UpdateItem& item : m_items) {
        if (item.buttonIndex != buttonIndex) continue;
        for (const UpdateFileEntry& file : item.files)
            list.push_back({file.downloadPath, WidePath(file.address)});
    }
    return list;
}

bool UpdateHandler::OnDownloadProgress(int32_t percent, int32_t buttonIndex) {
    if (m_messages)
        m_messages->PostMsg(UpdateMsgId::kDownloadProgress,
                            DownloadProgressMessage(buttonIndex, percent));
    return true;
}

void UpdateHandler::OnDownloadDone(bool ok, int32_t buttonIndex) {
    // The flag goes up before unpacking starts. The failure branch takes it down itself, while the
    // success branch enters ExecuteUpdate with it still set.
    m_busy.exchange(true);
    if (ok && ExtractZipFileAndParsePath(buttonIndex)) {
        // Posted before ExecuteUpdate starts, so this message is queued ahead of those the update
        // itself causes.
        PostResult(UpdateMsgId::kDownloadDone, buttonIndex, UpdateResultCode::kDownloadDone);
        ExecuteUpdate(buttonIndex);
    } else {
        // A failure removes the whole downloads folder, including packages of the item that had
        // already passed their checks.
        DeleteDirectory(GetDownloadFolder());
        if (ok) RDSK_LOG(kModule, LOG_ERROR, "ExtractZipFileAndParsePath is failed");
        // The flag drops before the result is posted, so a receiver that answers the message with
        // a new request does not find it still set by this download.
        m_busy.exchange(false);
        PostResult(UpdateMsgId::kDownloadDone, buttonIndex, UpdateResultCode::kDownloadFailed);
    }
    // The lock is taken only now because ExtractZipFileAndParsePath locks m_lock itself. Clearing
    // m_bound last keeps the binding in place until ExecuteUpdate has returned.
    std::lock_guard<std::mutex> guard(m_lock);
    m_bound = BoundItem();
}

// ------------------------------------------------------------ unpacking

bool UpdateHandler::ExtractZipFileAndParsePath(int32_t buttonIndex) {
    // The work is done on a copy: the pointer from LookUpLocked is good only while m_lock is held,
    // and checking and unpacking files would hold the lock for long. Each located path is written
    // back to m_items on its own.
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
    // The application item has no serial, so the search is skipped for it; only the "FWUP" branch
    // below needs the drive.
    const bool haveDrive = !item.serial.empty() && FindRequestDriveBySerial(item.serial, drive);

    RDSKFileEncryptor encryptor;
    for (size_t i = 0; i < item.files.size(); ++i) {
        const UpdateFileEntry& file = item.files[i];
        const std::string path = NarrowPath(file.downloadPath);
        // Every package of the item must be there and pass its checks: an
        // item is applied whole or not at all.
        if (!UpdateFiles::IsRegularFile(path)) {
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
        if (!UpdateFiles::MakePrivateFolder(folder)) {
            RDSK_LOG(kModule, LOG_ERROR, "Unzip Failed filename : " << path);
            return false;
        }
        std::vector<std::wstring> unpacked;
        if (!FWPackageMgr::ExtractZipFiles(file.downloadPath, WidePath(folder), unpacked)) {
            RDSK_LOG(kModule, LOG_ERROR, "Unzip Failed filename : " << path);
            return false;
        }
        std::wstring located;
        // The module decides how the file to apply is found. A branch that finds nothing just
        // leaves located empty, and the test after the chain then fails the whole item.
        if (file.module == "FWUP") {
            if (!haveDrive)
                RDSK_LOG(kModule, LOG_ERROR, "Not found matching device idx for FWUpdate");
            else
                CheckFWBinaryFor(drive, located, file.packageKey, unpacked);
        } else if (file.module == "SW") {
            for (const std::wstring& candidate : unpacked) {
                // Only the base name is tested, so "Setup_Mac.pkg" fits but a file inside a folder
                // of that name does not. The first fit ends the search.
                if (EndsWith(BaseName(NarrowPath(candidate)), kInstallerSuffix)) {
                    located = candidate;
                    break;
                }
            }
            if (located.empty()) RDSK_LOG(kModule, LOG_ERROR, "Can not find update file");
        } else if (!unpacked.empty()) {
            // Other modules take the first unpacked file, so the order in which ExtractZipFiles
            // lists the files matters here.
            located = unpacked.front();
        }
        if (located.empty()) return false;
        // m_items may have changed while the lock was free. The row is therefore found again with
        // SameItem, not by position, and i is checked against its present number of files; if no
        // row fits, the path is dropped.
        std::lock_guard<std::mutex> guard(m_lock);
        for (UpdateItem& target : m_items) {
            if (!SameItem(target, item)) continue;
            if (i < target.files.size()) target.files[i].unpackedPath = located;
            break;
        }
    }
    return true;
}

// Looks the drive up by its index, where ExtractZipFileAndParsePath goes by serial, and leaves the
// rest to CheckFWBinaryFor.
bool UpdateHandler::CheckFWBinary(std::wstring& unpackedPath, const std::string& packageKey,
                                  int32_t driveIndex, std::vector<std::wstring>& unpacked) {
    UpdateInfoDevice drive;
    if (!FindRequestDrive(driveIndex, drive)) {
        RDSK_LOG(kModule, LOG_ERROR, "Not found matching device idx for FWUpdate");
        return false;
    }
    return CheckFWBinaryFor(drive, unpackedPath, packageKey, unpacked);
}

// Finds the descriptor among the unpacked files and lets the reader search the remaining ones for
// the firmware of this drive. True says only that a descriptor was there; whether a firmware file
// was found shows in unpackedPath. The caller's list comes back without the descriptor.
bool UpdateHandler::CheckFWBinaryFor(const UpdateInfoDevice& drive, std::wstring& unpackedPath,
                                     const std::string& packageKey,
                                     std::vector<std::wstring>& unpacked) {
    std::unique_ptr<FWPackageMgr> reader =
        std::make_unique<Package_DSRD>(drive.driveCode, drive.model, drive.firmware);
    const std::wstring descriptor =
        FWPackageMgr::FindByBaseName(unpacked, reader->GetDescriptorFileName());
    if (descriptor.empty()) {
        RDSK_LOG(kModule, LOG_ERROR, "Invalid firmware file from zip");
        return false;
    }
    // The erase invalidates the iterator, so the loop has to end right after it.
    for (auto it = unpacked.begin(); it != unpacked.end(); ++it) {
        if (*it == descriptor) {
            unpacked.erase(it);
            break;
        }
    }
    reader->FWBinarySearch(unpackedPath, NarrowPath(descriptor), packageKey, unpacked);
    return true;
}

// The bool of CheckFWBinary can be ignored because path starts out empty: an unknown drive or a
// missing descriptor simply gives an empty path.
std::wstring UpdateHandler::GetFWBinaryPath(const std::string& packageKey, int32_t driveIndex,
                                            std::vector<std::wstring>& unpacked) {
    std::wstring path;
    CheckFWBinary(path, packageKey, driveIndex, unpacked);
    return path;
}
