/*
 * Downloads a list of files in order on the worker thread and merges their progress into one
 * percentage. Entry hands the downloader a range for each file, progress returns through
 * DownloadProgressCallback, where a stop request becomes a false return, and every path out of
 * Entry reports through Done. The first file that fails ends the run.
 */
#include "update/FileDownloaderThread.h"

#include "support/logging/LogMacros.h"
#include "support/text/TextConversion.h"
#include "update/FileDownloader.h"

namespace {
constexpr char kModule[] = "FileDownloaderThread";
}

FileDownloaderThread::FileDownloaderThread(std::vector<DownloadItem> items, int32_t buttonIndex, DoneFunction done,
                                           ProgressFunction progress)
    : m_buttonIndex(buttonIndex), m_items(std::move(items)), m_done(std::move(done)), m_progress(std::move(progress)) {}

FileDownloaderThread::~FileDownloaderThread() {
    // Raises the stop flag and waits for the run, done function included.
    Stop(0, true);
    // Cleared only after Stop has returned, because Entry reads these members until its end.
    m_progress = nullptr;
    m_done = nullptr;
    m_items.clear();
}

void FileDownloaderThread::Done(bool ok) {
    if (m_done) m_done(ok, m_buttonIndex);
}

bool FileDownloaderThread::DownloadProgressCallback(int32_t percent, int32_t buttonIndex) {
    if (IsStopRequested()) {
        RDSK_LOG(kModule, LOG_INFO, "wxThread::Delete() is called");
        return false;
    }
    return m_progress ? m_progress(percent, buttonIndex) : true;
}

void FileDownloaderThread::Entry() {
    const int32_t count = static_cast<int32_t>(m_items.size());
    if (count == 0) {
        RDSK_LOG(kModule, LOG_INFO, "Invalid Download item count");
        Done(false);
        return;
    }
    // With three files the step is 33 and the ranges are 0 to 33, 34 to 66 and 67 to 100; the last
    // end is set to 100 to absorb the rounding.
    const int32_t step = 100 / count;
    int32_t start = 0;
    int32_t end = step;
    for (int32_t i = 0; i < count; ++i) {
        if (IsStopRequested()) {
            Done(false);
            return;
        }
        if (i == count - 1) end = 100;
        FileDownloader downloader;
        const DownloadItem& item = m_items[static_cast<size_t>(i)];
        if (!downloader.DownloadFromUrl(item.url, item.path, start, end, m_buttonIndex,
                                        [this](int percent, int index) { return DownloadProgressCallback(percent, index); })) {
            std::string url;
            ToNarrowPath(item.url, url);
            RDSK_LOG(kModule, LOG_INFO, "Download fail url :" << url);
            Done(false);
            return;
        }
        start = end + 1;
        end = start + step - 1;
    }
    // A stop raised after the last file's final progress call still counts as a failure.
    if (IsStopRequested()) {
        RDSK_LOG(kModule, LOG_INFO, "WxThread delete() call");
        Done(false);
        return;
    }
    Done(true);
}
