#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "update/FileDownloaderThread.h"
#include "update/UpdateItem.h"
#include "update/UpdateMessageSink.h"
#include "update/protocol/UpdateInformation.h"

class Communicator;

// A connected drive as the command layer describes it to the update side.
struct UpdateDriveRecord {
    std::string model;
    std::string firmware;
    std::string serial;
    std::string bridgeVersion;
    std::string userName;
    std::vector<uint8_t> sAreaVersion;
    std::vector<uint8_t> extraVersion;
    int32_t securityState = 0;
    int32_t driveIndex = -1;
};

// The update service's object: asks the update server which updates exist
// for the connected drives and the application (check), keeps the resulting
// items, downloads, verifies and unpacks one item's packages on a download
// thread, applies drive firmware through the command layer (message 20002)
// and reports every result to the server and, as messages, to the pages.
//
// Threads: the main thread (commands, queries), the communicator's worker
// (completion of a check) and the download thread (the apply step). The
// items, the request drives and the answer are shared under one mutex,
// which is never held while a drive command, a report or a download is
// waited for.
//
// The class spans files by concern: UpdateHandler.cpp (construction, the
// request drives, the item list and settings), UpdateHandlerCheck.cpp (the
// check and the items it makes), UpdateHandlerDownload.cpp (download,
// unpacking, locating the files), UpdateHandlerApply.cpp (firmware writes
// and the installer) and UpdateHandlerReports.cpp (results and reports).
// Its helpers: UpdateVersion (version texts), UpdateFiles (file system),
// UpdateMessages (message bodies) and UpdateTexts (the texts a user sees,
// the only part that knows the translation catalogs).
class UpdateHandler {
public:
    // Sends the T3 text to the address and waits.
    using ReportSender = std::function<void(const std::string& text, const std::string& address)>;
    // The sender the application uses: a Communicator of its own for each
    // report.
    static void SendReportThroughCommunicator(const std::string& text, const std::string& address);

    // An empty sender stands for SendReportThroughCommunicator.
    explicit UpdateHandler(UpdateMessageSink* messages,
                           ReportSender reportSender = SendReportThroughCommunicator);
    // Joins the download thread (a running apply step ends first), then the
    // communicator's worker, then drops the data.
    virtual ~UpdateHandler();
    UpdateHandler(const UpdateHandler&) = delete;
    UpdateHandler& operator=(const UpdateHandler&) = delete;

    // --- Check ---
    void SetSystemInformation();
    // Deletes a folder with everything in it; symbolic links are removed,
    // never followed.
    static bool DeleteDirectory(const std::wstring& path);
    void AddDevice(const std::string& model, const std::string& firmware, const std::string& serial,
                   const std::string& bridgeVersion, const std::string& userName,
                   const std::vector<uint8_t>& sAreaVersion, const std::vector<uint8_t>& extraVersion,
                   bool securityOn, int32_t driveIndex, int32_t securityState);
    bool StartUpdateCheck();
    void OnUpdateCheckDone(bool connected, const std::string& answer);
    bool MakeUpdateItems();
    bool CompareSWVersion();
    void MakeButtonStringForDeviceUpdate(int32_t driveIndex,
                                         const std::vector<UpdateInfoFunction>& functions,
                                         std::vector<std::wstring>& lines);
    std::string GetUpdateServerURL();
    // Cancels the check: the exchange in flight ends at once (the check
    // reports itself cancelled).
    bool CancelDownload();

    // Drops the items of drives that are gone or now carry other firmware,
    // re-reads the request drives from the connected drives and renumbers.
    void CheckModifyedDevice(const std::vector<UpdateDriveRecord>& connected);

    // --- State and queries ---
    void ResetUpdateCheck();
    void ClearDeviceList();
    void ReindexUpdateItems();
    void DeleteDownloadThread();
    bool IsUpdateInProgress() const { return m_busy.load(); }
    std::vector<UpdateItem> GetUpdateItems();
    int32_t GetTotalUpdateItemCount();
    // The unpacked installer of the application update, once it lies inside
    // the Downloads folder and passed the signature check; else empty (and
    // an application update that left the busy flag set clears it).
    std::wstring GetSWUpdateItemPath();
    void SetLanguage(int32_t languageId);
    bool IsAutoUpdateCheckEnabled();
    void SetAutoUpdateCheck(int32_t value);
    static std::string DecryptStoredText(const std::string& base64);
    std::wstring GetFWBinaryPath(const std::string& packageKey, int32_t driveIndex,
                                 std::vector<std::wstring>& unpacked);

    // --- Download and apply ---
    bool DownloadAndUpdateExecute(int32_t buttonIndex);
    std::vector<DownloadItem> GetDownloadList(int32_t buttonIndex);
    bool OnDownloadProgress(int32_t percent, int32_t buttonIndex);
    void OnDownloadDone(bool ok, int32_t buttonIndex);
    bool ExtractZipFileAndParsePath(int32_t buttonIndex);
    bool CheckFWBinary(std::wstring& unpackedPath, const std::string& packageKey, int32_t driveIndex,
                       std::vector<std::wstring>& unpacked);
    UpdateItem FindUpdateItem(int32_t buttonIndex);
    bool ExecuteUpdate(int32_t buttonIndex);
    bool ExecuteSWUpdate(int32_t buttonIndex);
    bool ExecuteFWUpdate(int32_t buttonIndex);
    static bool GetOpcode(const UpdateFileEntry& file, int32_t& commandId);

    // "<user data folder>/Downloads".
    static std::wstring GetDownloadFolder();
    // Where a package from the address is stored: the download folder, then
    // module, "_", index, "_" and the address's last path segment without
    // query and fragment. Empty when that segment is empty, ".", ".." or
    // holds a NUL.
    static std::wstring MakeDownloadPath(const std::string& address, const std::string& module,
                                         size_t index);

    int32_t GetRemainingCount() const { return m_remaining; }
    int32_t GetTotalCount() const { return m_total; }

private:
    // The item a download was started for: the application item, or the
    // drive item of one serial. Button indexes move while a download runs
    // (the list is rebuilt when a drive comes or goes), so the apply step
    // finds its item and drive by this, never by the index alone.
    struct BoundItem {
        bool set = false;
        int32_t buttonIndex = -1;  // the index the download started with
        bool application = false;
        std::string serial;
    };
    void PostResult(int32_t id, int32_t buttonIndex, int32_t result);
    void SendReport(const UpdateInfoReport& report);
    bool FindRequestDrive(int32_t driveIndex, UpdateInfoDevice& drive);
    bool FindRequestDriveBySerial(const std::string& serial, UpdateInfoDevice& drive);
    bool CheckFWBinaryFor(const UpdateInfoDevice& drive, std::wstring& unpackedPath, const std::string& packageKey,
                          std::vector<std::wstring>& unpacked);
    // Under m_lock: the item of a button index, through the binding of the
    // running download when the index is the one it started with.
    const UpdateItem* LookUpLocked(int32_t buttonIndex) const;
    static bool SameItem(const UpdateItem& a, const UpdateItem& b);
    void ReindexLocked();

    std::unique_ptr<Communicator> m_communicator;
    std::unique_ptr<FileDownloaderThread> m_downloadThread;
    UpdateInformation m_info;
    std::vector<UpdateItem> m_items;
    int32_t m_remaining = 0;
    int32_t m_total = 0;
    UpdateMessageSink* m_messages;
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_cancel{false};
    // Raised while the download thread is being joined: the apply step
    // sends no further drive command.
    std::atomic<bool> m_stopping{false};
    // The application road ended and left the busy flag set.
    std::atomic<bool> m_swReady{false};
    std::mutex m_lock;
    BoundItem m_bound;  // guarded by m_lock
    ReportSender m_reportSender;
};
