#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/thread/RDSKThread_STD.h"

// One file of an update item: where to write it and where to fetch it.
struct DownloadItem {
    std::wstring path;
    std::wstring url;
};

// Fetches every file of one update item, one after the other, on a worker
// thread of its own; reports the progress of the whole item in percent
// (each file owns a share of 0..100) and the outcome exactly once through
// the done function. Deleting the object stops a running download and
// waits until the done function has returned.
class FileDownloaderThread : public RDSKThread_STD {
public:
    using DoneFunction = std::function<void(bool ok, int32_t buttonIndex)>;
    using ProgressFunction = std::function<bool(int32_t percent, int32_t buttonIndex)>;

    FileDownloaderThread(std::vector<DownloadItem> items, int32_t buttonIndex, DoneFunction done,
                         ProgressFunction progress);
    ~FileDownloaderThread() override;

    bool DownloadProgressCallback(int32_t percent, int32_t buttonIndex);

protected:
    void Entry() override;

private:
    void Done(bool ok);

    int32_t m_buttonIndex;
    std::vector<DownloadItem> m_items;
    DoneFunction m_done;
    ProgressFunction m_progress;
};
