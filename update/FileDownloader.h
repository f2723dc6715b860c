#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Fetches one URL into one file with libcurl, turning the byte counts into
// percent steps of an overall progress. One download runs at a time in the
// process: the progress state and the library's global set-up are shared.
class FileDownloader {
public:
    // (percent, button index) -> false stops the transfer.
    using ProgressFunction = std::function<bool(int, int)>;

    // Default limits: connecting 15 s; a transfer slower than 1 byte/s for
    // 60 s is ended, and so is one that has not ended after 30 minutes.
    static constexpr long kDefaultConnectTimeoutS = 15;
    static constexpr long kDefaultLowSpeedTimeS = 60;
    static constexpr long kDefaultTotalTimeS = 30 * 60;
    // The largest body stored: above the largest image a package carries
    // (the 128 MiB S-Area image), far below what would fill a disk.
    static constexpr uint64_t kMaxDownloadBytes = 256ull * 1024 * 1024;

    virtual ~FileDownloader() = default;

    // True when the whole body of a successful (2xx) answer was stored at the
    // destination. Only http and https are fetched, redirects included (at
    // most 5). A body larger than maxBytes (announced or received) or longer
    // than the total time fails. A failed or stopped transfer leaves the
    // partial file.
    bool DownloadFromUrl(const std::wstring& url, const std::wstring& path, int startPercent,
                         int endPercent, int buttonIndex, ProgressFunction progress,
                         uint64_t maxBytes = kMaxDownloadBytes);

    // Shorter limits for tests (seconds, above 0; 0 keeps a limit); process-wide.
    static void SetTimeouts(long connectS, long lowSpeedTimeS, long totalTimeS = 0);

    // Creates the folder and its missing parents; true when it exists.
    static bool MakeFolders(const std::string& folder);

    // The libcurl progress function; 0 continues.
    static int ProgressCallback(void* clientData, double totalToDownload, double downloaded,
                                double totalToUpload, double uploaded);
    static size_t WriteCallback(void* data, size_t size, size_t count, void* file);
};
