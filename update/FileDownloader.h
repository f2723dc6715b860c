#pragma once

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
    // 60 s is ended.
    static constexpr long kDefaultConnectTimeoutS = 15;
    static constexpr long kDefaultLowSpeedTimeS = 60;

    virtual ~FileDownloader() = default;

    // True when the whole body of a successful (2xx) answer was stored at the
    // destination. Only http and https are fetched, redirects included (at
    // most 5). A failed or stopped transfer leaves the partial file.
    bool DownloadFromUrl(const std::wstring& url, const std::wstring& path, int startPercent,
                         int endPercent, int buttonIndex, ProgressFunction progress);

    // Shorter limits for tests (seconds, above 0); process-wide.
    static void SetTimeouts(long connectS, long lowSpeedTimeS);

    // Creates the folder and its missing parents; true when it exists.
    static bool MakeFolders(const std::string& folder);

    // The libcurl progress function; 0 continues.
    static int ProgressCallback(void* clientData, double totalToDownload, double downloaded,
                                double totalToUpload, double uploaded);
    static size_t WriteCallback(void* data, size_t size, size_t count, void* file);
};
