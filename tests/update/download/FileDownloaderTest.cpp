/*
 * Downloads files from a local HTTP server and checks what lands on disk, in the log and in the
 * callbacks. The fixture gives each test its own server process, temporary folder and capturing
 * logger, and stored files are compared with a byte pattern computed from the size in the request
 * path. The first tests call the downloader directly and block until it returns. The later ones
 * run it on a thread whose callbacks write into a mutex-guarded recorder. The tests read that
 * recorder without the lock, which is sound only because the thread object has been destroyed by
 * then.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/logging/Logger.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/update/common/UpdateTestServer.h"
#include "update/FileDownloader.h"
#include "update/FileDownloaderThread.h"

namespace {

// The fixed port is free because the test process runs in a network namespace of its own, which
// the server process inherits.
const std::wstring kBase = L"http://127.0.0.1:8080";

// The body expected for a /package path of this size: byte i is i * 7 modulo 256, so byte 37 is
// 259 - 256 = 3. As 7 is odd the pattern repeats only every 256 bytes, so a lost or shifted piece
// shows up as a mismatch.
std::string PackageBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7) & 0xFF);
    return bytes;
}

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp here, before the logger is set and the server started. The
        // test body is then left out but TearDown still runs, so TearDown must work without
        // either.
        UPDATE_TEST_NEEDS_NETWORK();
        SetLoggerOverrideForTesting(&m_log);
        ASSERT_TRUE(m_server.Start({}));
    }
    void TearDown() override {
        // The time-outs are static and outlive the fixture. Without this reset the short ones set
        // by one test would apply to the tests after it in the same process.
        FileDownloader::SetTimeouts(FileDownloader::kDefaultConnectTimeoutS, FileDownloader::kDefaultLowSpeedTimeS,
                                    FileDownloader::kDefaultTotalTimeS);
        // Has to happen before m_log is destroyed with the fixture, or the override would point to
        // a dead logger.
        SetLoggerOverrideForTesting(nullptr);
    }
    // Widens the name char by char, which is right for ASCII names only. The test with a non-ASCII
    // name builds its path itself.
    std::wstring Dest(const std::string& name) const { return m_dir.WidePath() + L"/" + std::wstring(name.begin(), name.end()); }

    CapturingLogger m_log;
    TempDir m_dir;
    updatetest::UpdateTestServer m_server;
};

TEST_F(DownloadTest, FetchesOnlyCompleteHttpAnswers) {
    struct Case {
        std::wstring path;
        bool ok;
    };
    const std::vector<Case> cases = {
        {L"/package/5000", true},
        {L"/redirect/package/5000", true},
        {L"/redirects/5/package/5000", true},   // at most 5 redirects are followed
        {L"/redirects/6/package/5000", false},
        {L"/missing", false},          // 404 is a failure, not a stored error page
        {L"/ftpredirect/x", false},    // only http and https, redirects too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        FileDownloader downloader;
        EXPECT_EQ(downloader.DownloadFromUrl(kBase + c.path, Dest("file.bin"), 0, 100, -1, nullptr), c.ok);
        if (c.ok) {
            EXPECT_EQ(m_dir.Read("file.bin"), PackageBytes(5000));
        }
    }
}

TEST_F(DownloadTest, ADestinationPathIsWrittenAsUtf8) {
    const std::wstring name = L"/Pak\u00e9t \u6587\u4ef6.bin";
    ASSERT_TRUE(FileDownloader().DownloadFromUrl(kBase + L"/package/100", m_dir.WidePath() + name, 0, 100, -1,
                                                 nullptr));
    // The name is spelled in bytes so the check does not rest on a wide conversion: U+00E9 has to
    // arrive as C3 A9 and U+6587 as E6 96 87.
    EXPECT_EQ(m_dir.Read("Pak\xc3\xa9t \xe6\x96\x87\xe4\xbb\xb6.bin"), PackageBytes(100));
}

// A download without a progress function (a revocation list) shows nothing:
// the transfer library's own progress meter would go to standard error.
TEST_F(DownloadTest, WithoutAProgressFunctionNothingGoesToStandardError) {
    // Earlier buffered text has to leave through the real descriptor. The second flush does the
    // opposite: it pushes the download's own text into the capture before the descriptor is put
    // back.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int capture = open(m_dir.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Both descriptors are checked before the swap, so a failure that returns here leaves standard
    // error as it was.
    ASSERT_GE(saved, 0);
    ASSERT_GE(capture, 0);
    dup2(capture, STDERR_FILENO);
    // The result is only kept here and asserted once standard error is restored, so the capture
    // covers the download and nothing else.
    const bool ok = FileDownloader().DownloadFromUrl(kBase + L"/package/200000", Dest("quiet.bin"), 0, 100, -1,
                                                     nullptr);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(capture);
    EXPECT_TRUE(ok);
    EXPECT_EQ(m_dir.Read("quiet.bin"), PackageBytes(200000));
    EXPECT_EQ(m_dir.Read("stderr.txt"), "");
}

TEST_F(DownloadTest, AStallingServerEndsInTheLowSpeedTimeOut) {
    // Five seconds to connect and one second of too little data, so the stalled transfer ends soon
    // instead of after the default time.
    FileDownloader::SetTimeouts(5, 1);
    EXPECT_FALSE(FileDownloader().DownloadFromUrl(kBase + L"/package/stall/100000", Dest("stall.bin"), 0, 100, -1,
                                                  nullptr));
}

// A body past the size limit fails, whether the server announces its length
// (refused before the body) or not (counted while it arrives); the stored
// part never passes the limit.
TEST_F(DownloadTest, ABodyPastTheSizeLimitFails) {
    struct Case {
        std::wstring path;
        uint64_t limit;
        bool ok;
    };
    // The limit is inclusive: 5000 bytes pass at 5000 and fail at 4999.
    const std::vector<Case> cases = {
        {L"/package/5000", 5000, true},
        {L"/package/5000", 4999, false},
        {L"/package/nolength/5000", 5000, true},
        {L"/package/nolength/5000", 4999, false},
        {L"/package/nolength/300000", 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()) + " / " + std::to_string(c.limit));
        // The log is shared by the cases, so a message left from the case before would satisfy or
        // spoil the check below.
        m_log.Clear();
        EXPECT_EQ(FileDownloader().DownloadFromUrl(kBase + c.path, Dest("sized.bin"), 0, 100, -1, nullptr, c.limit),
                  c.ok);
        EXPECT_EQ(m_log.Contains("Download is larger than " + std::to_string(c.limit) + " bytes"), !c.ok);
        // The cases share one file name. The first leaves 5000 bytes, so the second, with limit
        // 4999, passes only if that old content is gone although its body is refused.
        EXPECT_LE(m_dir.Read("sized.bin").size(), c.limit);
    }
}

// Without a limit of its own a download stops at the package cap, which
// holds the largest image a package carries (128 MiB).
TEST_F(DownloadTest, TheDefaultLimitIsTheNamedCap) {
    static_assert(FileDownloader::kMaxDownloadBytes > 128ull * 1024 * 1024, "cap below the largest image");
    // One byte over the cap is the smallest size that has to fail. The path without an announced
    // length makes the downloader find this out by counting.
    const uint64_t size = FileDownloader::kMaxDownloadBytes + 1;
    EXPECT_FALSE(FileDownloader().DownloadFromUrl(kBase + L"/package/nolength/" + std::to_wstring(size),
                                                  Dest("capped.bin"), 0, 100, -1, nullptr));
    EXPECT_TRUE(m_log.Contains("Download is larger than " + std::to_string(FileDownloader::kMaxDownloadBytes)));
    // Asks the file system for the size instead of reading more than 128 MiB into memory.
    EXPECT_LE(std::filesystem::file_size(m_dir.File("capped.bin")), FileDownloader::kMaxDownloadBytes);
    std::filesystem::remove(m_dir.File("capped.bin"));
}

// A body dripped fast enough for the low-speed rule ends at the total time.
TEST_F(DownloadTest, ADrippedBodyEndsAtTheTotalTime) {
    // The low-speed time of 60 seconds is far above the total time of 1 second, so only the total
    // time can end this transfer.
    FileDownloader::SetTimeouts(5, 60, 1);
    EXPECT_FALSE(FileDownloader().DownloadFromUrl(kBase + L"/package/drip/100", Dest("drip.bin"), 0, 100, -1,
                                                  nullptr));
    EXPECT_TRUE(m_log.Contains("Download did not end in time"));
}

TEST_F(DownloadTest, ARefusedStartCreatesNothing) {
    std::vector<int> seen;
    EXPECT_FALSE(FileDownloader().DownloadFromUrl(kBase + L"/package/100", Dest("sub/file.bin"), 5, 10, 2,
                                                  [&](int percent, int index) {
                                                      // Packs both arguments into one number: percent 5
                                                      // and index 2 give 52. A single 52 in the list also
                                                      // shows that the function was not asked again after
                                                      // it answered false.
                                                      seen.push_back(percent * 10 + index);
                                                      return false;
                                                  }));
    EXPECT_EQ(seen, std::vector<int>{52});
    EXPECT_FALSE(m_dir.Exists("sub"));
    // An empty request list shows that the refusal came before the server was asked for anything.
    EXPECT_EQ(m_server.HttpRequests(), "");
}

// Collects what the thread's callbacks report. They hold a reference to it, so it has to be
// declared before the thread and outlive it.
struct Recorder {
    std::mutex lock;
    std::vector<int> percents;
    std::vector<bool> done;
    std::condition_variable ended;
    // Called with lock held, so a replacement must not take that lock itself. Returning false
    // cancels the download.
    std::function<bool(int)> answer = [](int) { return true; };

    // Waits for the done function, then deletes the thread.
    // A done function that never comes fails the test after a minute.
    void Finish(std::unique_ptr<FileDownloaderThread>& thread) {
        {
            // The predicate also covers a done function that ran before this wait began; its
            // notification alone would have been missed.
            std::unique_lock<std::mutex> guard(lock);
            EXPECT_TRUE(ended.wait_for(guard, std::chrono::seconds(60), [this] { return !done.empty(); }))
                << "no done function";
        }
        // The lock is released by now. Deleting the thread waits for the worker, which may still
        // need the lock inside a callback, so holding it here could deadlock.
        thread.reset();
    }
};

// Builds the thread without starting it; the caller has to call Run. The index 7 has to come back
// unchanged in both callbacks.
std::unique_ptr<FileDownloaderThread> MakeThread(std::vector<DownloadItem> items, Recorder& r) {
    return std::make_unique<FileDownloaderThread>(
        std::move(items), 7,
        [&r](bool ok, int32_t index) {
            EXPECT_EQ(index, 7);
            std::lock_guard<std::mutex> guard(r.lock);
            r.done.push_back(ok);
            r.ended.notify_all();
        },
        [&r](int32_t percent, int32_t index) {
            EXPECT_EQ(index, 7);
            std::lock_guard<std::mutex> guard(r.lock);
            r.percents.push_back(percent);
            return r.answer(percent);
        });
}

TEST_F(DownloadTest, ThreeFilesShareTheWholeProgress) {
    Recorder r;
    std::vector<DownloadItem> items;
    for (const char* name : {"a", "b", "c"}) items.push_back({Dest(name), kBase + L"/package/400000"});
    auto thread = MakeThread(items, r);
    ASSERT_TRUE(thread->Run());
    r.Finish(thread);
    ASSERT_EQ(r.done, std::vector<bool>{true});
    // Each file opens its share with its start percent; values never fall
    // and the last one stays below 100.
    for (int start : {0, 34, 67}) {
        EXPECT_NE(std::find(r.percents.begin(), r.percents.end(), start), r.percents.end()) << start;
    }
    EXPECT_TRUE(std::is_sorted(r.percents.begin(), r.percents.end()));
    EXPECT_LT(r.percents.back(), 100);
    // The start percent alone would not prove progress, so a value strictly inside the second
    // file's share is required.
    EXPECT_GT(std::count_if(r.percents.begin(), r.percents.end(), [](int p) { return p > 34 && p < 66; }), 0);
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(m_dir.Read(name), PackageBytes(400000));
}

// Each file of an item has its share of the item's progress: the first
// runs from 0, the second from 34, the third from 67, and no value of the
// item reaches 100 before done says so. How many values a share shows
// depends on how the bytes arrive, so only the shares' bounds are asserted.
TEST_F(DownloadTest, ThreeFilesClimbThroughTheirSharesAndStayBelow100) {
    Recorder r;
    const size_t size = 400000;
    std::vector<DownloadItem> items;
    for (const char* name : {"a", "b", "c"})
        items.push_back({Dest(name), kBase + L"/package/paced/" + std::to_wstring(size)});
    auto thread = MakeThread(items, r);
    ASSERT_TRUE(thread->Run());
    r.Finish(thread);
    ASSERT_EQ(r.done, std::vector<bool>{true});
    std::vector<int> distinct = r.percents;
    // Removes only neighbouring repeats, so 0 0 12 12 34 becomes 0 12 34. A value that fell back
    // would stay in the list and fail the sorted check.
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    auto join = [](const std::vector<int>& values) {
        std::string text;
        for (int value : values) text += std::to_string(value) + " ";
        return text;
    };
    EXPECT_TRUE(std::is_sorted(distinct.begin(), distinct.end())) << join(distinct);
    for (int start : {0, 34, 67})
        EXPECT_NE(std::find(distinct.begin(), distinct.end(), start), distinct.end()) << join(distinct);
    // A share ends one below the next one's start; the last one below 100.
    for (int value : distinct) {
        EXPECT_TRUE(value >= 0 && value <= 99 && value != 33 && value != 66) << join(distinct);
    }
    // Counts values above low up to and including high. The start percent is left out, so each
    // share has to show at least one step beyond its start.
    const auto inShare = [&](int low, int high) {
        return std::count_if(distinct.begin(), distinct.end(),
                             [&](int p) { return p > low && p <= high; });
    };
    EXPECT_GT(inShare(0, 32), 0) << join(distinct);
    EXPECT_GT(inShare(34, 65), 0) << join(distinct);
    EXPECT_GT(inShare(67, 99), 0) << join(distinct);
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(m_dir.Read(name), PackageBytes(size));
}

TEST_F(DownloadTest, AFailedFileEndsTheItem) {
    Recorder r;
    // The sizes 1000 and 1001 give the first and third file different paths, so the server's list
    // shows which of them was requested.
    auto thread = MakeThread({{Dest("a"), kBase + L"/package/1000"},
                              {Dest("b"), kBase + L"/missing"},
                              {Dest("c"), kBase + L"/package/1001"}},
                             r);
    ASSERT_TRUE(thread->Run());
    r.Finish(thread);
    EXPECT_EQ(r.done, std::vector<bool>{false});
    EXPECT_TRUE(m_dir.Exists("a"));
    // The exact list proves the order and that the third file was never requested after the second
    // failed.
    EXPECT_EQ(m_server.HttpRequests(), "/package/1000\n/missing\n");
    EXPECT_TRUE(m_log.Contains("Download fail url :http://127.0.0.1:8080/missing"));
}

TEST_F(DownloadTest, EndsWithDoneOnceOnEveryOtherPath) {
    {  // empty list
        Recorder r;
        auto thread = MakeThread({}, r);
        // Run succeeds even with nothing to do; the failure is reported through the done function.
        ASSERT_TRUE(thread->Run());
        r.Finish(thread);
        EXPECT_EQ(r.done, std::vector<bool>{false});
        EXPECT_TRUE(m_log.Contains("Invalid Download item count"));
    }
    {  // the owner cancels
        Recorder r;
        int calls = 0;
        // Answers true, true, then false on the third call. The count of exactly 3 below shows
        // that progress is not reported again after a cancel.
        r.answer = [&calls](int) { return ++calls < 3; };
        auto thread = MakeThread({{Dest("a"), kBase + L"/package/stall/100000"}}, r);
        ASSERT_TRUE(thread->Run());
        r.Finish(thread);
        EXPECT_EQ(r.done, std::vector<bool>{false});
        EXPECT_EQ(calls, 3);
        EXPECT_TRUE(m_log.Contains("Download fail url :"));
    }
    {  // deleted during a transfer that stalls
        Recorder r;
        // A separate mutex, because r.lock is already held whenever answer runs.
        std::mutex lock;
        std::condition_variable started;
        bool running = false;
        r.answer = [&](int) {
            std::lock_guard<std::mutex> guard(lock);
            running = true;
            started.notify_all();
            return true;
        };
        auto thread = MakeThread({{Dest("a"), kBase + L"/package/stall/100000"}}, r);
        ASSERT_TRUE(thread->Run());
        {
            std::unique_lock<std::mutex> guard(lock);
            // Waits for the first progress call, so the deletion below meets a worker that is
            // already busy with the item.
            ASSERT_TRUE(started.wait_for(guard, std::chrono::seconds(60), [&] { return running; }));
        }
        thread.reset();  // returns only after done
        // Nothing waits for the done function here, so this holds only if it ran before the
        // thread's destructor returned.
        EXPECT_EQ(r.done, std::vector<bool>{false});
        EXPECT_TRUE(m_log.Contains("wxThread::Delete() is called"));
    }
}

}  // namespace
