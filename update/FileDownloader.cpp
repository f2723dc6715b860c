/*
 * Downloads one URL into a file with libcurl while limiting size and time and reporting progress.
 * DownloadFromUrl resets the shared progress state, opens the destination and runs the transfer.
 * During it libcurl calls WriteLimited for body data and XferInfo for progress, which forwards to
 * ProgressCallback. The progress state is one global object, so g_downloadLock is held for the
 * whole download and a second caller waits.
 */
#include "update/FileDownloader.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <filesystem>

#include "support/logging/LogMacros.h"
#include "support/text/TextConversion.h"

namespace {

constexpr char kModule[] = "FileDownloader";

struct ProgressState {
    FileDownloader::ProgressFunction function;
    double lastBytes = 0;
    double lastIncrement = 0;
    double pendingBytes = 0;
    int startPercent = 0;
    int endPercent = 0;
    int currentPercent = 0;
    int buttonIndex = -1;
};

// The progress function runs while this lock is held, so it must not start another download: the
// mutex is not recursive. The limits below are atomics because SetTimeouts changes them without
// the lock.
std::mutex g_downloadLock;
ProgressState g_state;
std::atomic<long> g_connectTimeoutS{FileDownloader::kDefaultConnectTimeoutS};
std::atomic<long> g_lowSpeedTimeS{FileDownloader::kDefaultLowSpeedTimeS};
std::atomic<long> g_totalTimeS{FileDownloader::kDefaultTotalTimeS};

// The destination and how much of the size limit the body has used.
struct Sink {
    FILE* file = nullptr;
    uint64_t written = 0;
    uint64_t limit = 0;
    bool overflow = false;
};

size_t WriteLimited(void* data, size_t size, size_t count, void* context) {
    Sink* sink = static_cast<Sink*>(context);
    const uint64_t bytes = static_cast<uint64_t>(size) * count;
    // Written never exceeds limit, so the subtraction cannot wrap. With limit 10 and written 8, a
    // block of 2 bytes is stored, while a block of 3 is refused whole.
    if (bytes > sink->limit - sink->written) {
        // A short count makes libcurl end the transfer with a write error.
        sink->overflow = true;
        return 0;
    }
    const size_t stored = FileDownloader::WriteCallback(data, size, count, sink->file);
    sink->written += static_cast<uint64_t>(stored) * size;
    return stored;
}

int Report() {
    if (!g_state.function) return 0;
    // The caller's true means go on, but libcurl expects 0 for that; a nonzero value aborts the
    // transfer.
    return g_state.function(g_state.currentPercent, g_state.buttonIndex) ? 0 : 1;
}

int XferInfo(void* clientData, curl_off_t total, curl_off_t now, curl_off_t upTotal, curl_off_t upNow) {
    return FileDownloader::ProgressCallback(clientData, static_cast<double>(total), static_cast<double>(now),
                                            static_cast<double>(upTotal), static_cast<double>(upNow));
}

}  // namespace

void FileDownloader::SetTimeouts(long connectS, long lowSpeedTimeS, long totalTimeS) {
    if (connectS > 0) g_connectTimeoutS = connectS;
    if (lowSpeedTimeS > 0) g_lowSpeedTimeS = lowSpeedTimeS;
    if (totalTimeS > 0) g_totalTimeS = totalTimeS;
}

bool FileDownloader::MakeFolders(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The folder is tested instead of using the result of create_directories, which is false when
    // the folder already exists.
    return std::filesystem::is_directory(folder, error);
}

int FileDownloader::ProgressCallback(void*, double total, double downloaded, double, double) {
    // With the total unknown or no new bytes, the current percent is reported again, so the caller
    // can still stop a stalled transfer.
    if (total == 0 || downloaded == g_state.lastBytes) return Report();
    const int span = g_state.endPercent - g_state.startPercent;
    // Step is the number of bytes per percent. From 0 to 10 percent with a total of 1000, step is
    // 100: 150 new bytes report 0, move the percent to 1 and leave 50 pending, and 60 more make
    // 110 and report 1. With a span of 0, step is larger than the whole body, so the percent stays
    // put.
    const double step = span != 0 ? total / span : total + 1;
    const double increment = downloaded - g_state.lastBytes;
    g_state.lastIncrement = increment;
    g_state.lastBytes = downloaded;
    g_state.pendingBytes += increment;
    if (g_state.pendingBytes <= step) return 0;
    if (!g_state.function) return 0;
    g_state.pendingBytes -= step;
    const int answer = Report();
    ++g_state.currentPercent;
    return answer;
}

size_t FileDownloader::WriteCallback(void* data, size_t size, size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<FILE*>(file));
}

bool FileDownloader::DownloadFromUrl(const std::wstring& url, const std::wstring& path, int startPercent,
                                     int endPercent, int buttonIndex, ProgressFunction progress,
                                     uint64_t maxBytes) {
    std::lock_guard<std::mutex> guard(g_downloadLock);
    g_state = ProgressState();
    g_state.startPercent = g_state.currentPercent = startPercent;
    g_state.endPercent = endPercent;
    g_state.function = std::move(progress);
    g_state.buttonIndex = buttonIndex;
    // Asked before the destination is opened, so a refusal here leaves an existing file untouched;
    // opening it with "wb" empties it.
    if (g_state.function && !g_state.function(startPercent, buttonIndex)) {
        RDSK_LOG(kModule, LOG_INFO, "DownloadThread Stopped");
        return false;
    }
    std::string narrowUrl, narrowPath;
    if (!ToNarrowPath(url, narrowUrl) || !ToNarrowPath(path, narrowPath)) return false;
    // An index of -1 skips creating the folder. Otherwise only the last folder level is made, and
    // the result of mkdir is not needed because fopen fails if the folder is absent.
    if (buttonIndex != -1) {
        const size_t slash = narrowPath.rfind('/');
        if (slash != std::string::npos && slash > 0) mkdir(narrowPath.substr(0, slash).c_str(), 0777);
    }
    FILE* file = std::fopen(narrowPath.c_str(), "wb");
    if (file == nullptr) return false;
    curl_global_init(CURL_GLOBAL_ALL);
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        std::fclose(file);
        curl_global_cleanup();
        return false;
    }
    curl_easy_setopt(handle, CURLOPT_URL, narrowUrl.c_str());
    Sink sink;
    sink.file = file;
    sink.limit = maxBytes;
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteLimited);
    // An announced length above the limit is refused before the body comes;
    // without one the write function counts.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(maxBytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : maxBytes));
    if (g_state.function) curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &XferInfo);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Without this an HTTP error status of 400 or above would count as success and its error page
    // would be stored as the file.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, g_connectTimeoutS.load());
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, g_lowSpeedTimeS.load());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, g_totalTimeS.load());
    // Keeps libcurl from using signals for its time-outs, which matters in a process with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Without a progress function the library would print its own meter on
    // standard error.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, g_state.function ? 0L : 1L);
    const CURLcode result = curl_easy_perform(handle);
    std::fclose(file);
    // Stopping from WriteLimited gives the same write error as a failed fwrite, so the overflow
    // flag tells the two apart. The other result code covers an announced length over the limit.
    if (sink.overflow || result == CURLE_FILESIZE_EXCEEDED)
        RDSK_LOG(kModule, LOG_ERROR, "Download is larger than " << maxBytes << " bytes");
    else if (result == CURLE_OPERATION_TIMEDOUT)
        RDSK_LOG(kModule, LOG_ERROR, "Download did not end in time");
    curl_easy_cleanup(handle);
    curl_global_cleanup();
    return result == CURLE_OK;
}
