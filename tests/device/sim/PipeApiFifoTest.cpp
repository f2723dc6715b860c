// The pipe interface over real fifos and a real semaphore: both sides of
// the channel in one test process, the server on a thread of its own.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <numeric>
#include <thread>

#include "device/osal/MacOSALPipeApi.h"
#include "device/osal/SimJsonText.h"
#include "tests/common/FakeSleeper.h"
#include "tests/device/sim/SimTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::unique_ptr<PipeOpenRequest> Request(const SimChannelConfig& config, int first, int second,
                                         uint32_t timeoutMs = 300) {
    auto request = std::make_unique<PipeOpenRequest>();
    request->FirstName = MacOSALPipeApi::WidenPath(config.serverToClientFifo);
    request->SecondName = MacOSALPipeApi::WidenPath(config.clientToServerFifo);
    request->FirstFlags = first;
    request->SecondFlags = second;
    request->OpenTimeoutMs = timeoutMs;
    return request;
}

std::unique_ptr<PipeMessageRequest> Message(void* buffer, uint64_t length, uint64_t* count = nullptr,
                                            int32_t timeoutMs = 2000) {
    auto request = std::make_unique<PipeMessageRequest>();
    request->Buffer = buffer;
    request->Length = length;
    request->Transferred = count;
    request->TimeoutMs = timeoutMs;
    return request;
}

std::string Characters(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += static_cast<char>('A' + i % 26);
    return text;
}

// Server and client ends of one channel.
struct FifoPair {
    FifoPair() {
        server = api.CreatePipe(Request(channel.config, O_RDWR, O_RDWR));
        if (server) client = api.OpenPipe(Request(channel.config, O_RDONLY | O_SYNC, O_WRONLY | O_SYNC));
    }
    ~FifoPair() {
        if (client) api.ClosePipe(client.get());
        if (server) api.ClosePipe(server.get());
    }
    TestChannel channel;
    MacOSALPipeApi api;
    std::unique_ptr<PipeHandle> server;
    std::unique_ptr<PipeHandle> client;
};

class FifoRoundTrip : public ::testing::TestWithParam<size_t> {};

// Messages around the single-write and piece boundaries cross real fifos
// both ways unchanged.
TEST_P(FifoRoundTrip, MessagesCrossBothWaysUnchanged) {
    FifoPair pair;
    ASSERT_TRUE(pair.server && pair.client);
    // A fifo cannot be flushed to a device: the channel takes EINVAL as done.
    ASSERT_NE(fsync(pair.client->WriteFd), 0);
    ASSERT_EQ(errno, EINVAL);
    const std::string text = Characters(GetParam());
    Bytes wide = SimJsonText::Widen(text);

    auto sent = std::async(std::launch::async, [&] {
        return pair.api.WriteMessage(pair.client.get(), Message(wide.data(), wide.size()));
    });
    Bytes buffer(8192, 0);
    uint64_t count = 0;
    ASSERT_TRUE(pair.api.ReadMessage(pair.server.get(), Message(buffer.data(), buffer.size(), &count)));
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(SimJsonText::Narrow(buffer.data(), buffer.size()), text);

    auto answered = std::async(std::launch::async, [&] {
        return pair.api.WriteMessage(pair.server.get(), Message(wide.data(), wide.size()));
    });
    Bytes back(8192, 0);
    ASSERT_TRUE(pair.api.ReadMessage(pair.client.get(), Message(back.data(), back.size())));
    EXPECT_TRUE(answered.get());
    EXPECT_EQ(SimJsonText::Narrow(back.data(), back.size()), text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FifoRoundTrip, ::testing::Values(3u, 1023u, 1024u, 1025u, 2047u));

TEST(PipeApiFifo, ServerMakesOwnerOnlyFifosWhateverTheUmask) {
    TestChannel channel;
    MacOSALPipeApi api;
    const mode_t old = umask(0);
    auto server = api.CreatePipe(Request(channel.config, O_RDWR, O_RDWR));
    umask(old);
    ASSERT_TRUE(server);
    for (const std::string& path : {channel.config.serverToClientFifo, channel.config.clientToServerFifo}) {
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    // A fifo of the server's own that is already there is reused and tightened.
    api.ClosePipe(server.get());
    ASSERT_EQ(mkfifo(channel.config.serverToClientFifo.c_str(), 0666), 0);
    chmod(channel.config.serverToClientFifo.c_str(), 0666);
    server = api.CreatePipe(Request(channel.config, O_RDWR, O_RDWR));
    ASSERT_TRUE(server);
    struct stat st {};
    ASSERT_EQ(lstat(channel.config.serverToClientFifo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Closing the creating side removes both fifo files.
    api.ClosePipe(server.get());
    EXPECT_FALSE(channel.dir.Exists("s2c"));
    EXPECT_FALSE(channel.dir.Exists("c2s"));
}

// The application opens only fifos of its user, never through a link; with
// no simulator holding them it gives up after its time-out.
TEST(PipeApiFifo, ClientOpensOnlyAFifoOfItsOwnThatASimulatorHolds) {
    FakeSleeper sleeper;
    MacOSALPipeApi api;
    const int flagsIn = O_RDONLY | O_SYNC;
    const int flagsOut = O_WRONLY | O_SYNC;
    {
        TestChannel missing;
        EXPECT_EQ(api.OpenPipe(Request(missing.config, flagsIn, flagsOut)), nullptr);
        EXPECT_TRUE(sleeper.Sleeps().empty()) << "no fifo: fail at once";
    }
    {
        TestChannel linked;
        TempDir elsewhere;
        ASSERT_EQ(mkfifo(elsewhere.File("real").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(linked.config.clientToServerFifo.c_str(), 0600), 0);
        ASSERT_EQ(symlink(elsewhere.File("real").c_str(), linked.config.serverToClientFifo.c_str()), 0);
        EXPECT_EQ(api.OpenPipe(Request(linked.config, flagsIn, flagsOut)), nullptr);
    }
    {
        TestChannel regular;
        regular.dir.Write("s2c", "not a fifo");
        ASSERT_EQ(mkfifo(regular.config.clientToServerFifo.c_str(), 0600), 0);
        EXPECT_EQ(api.OpenPipe(Request(regular.config, flagsIn, flagsOut)), nullptr);
    }
    {
        // Fifos left behind by a simulator that died: nobody reads them.
        TestChannel orphaned;
        ASSERT_EQ(mkfifo(orphaned.config.serverToClientFifo.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(orphaned.config.clientToServerFifo.c_str(), 0600), 0);
        EXPECT_EQ(api.OpenPipe(Request(orphaned.config, flagsIn, flagsOut, 500)), nullptr);
        const std::vector<uint32_t> sleeps = sleeper.Sleeps();
        const uint64_t waited = std::accumulate(sleeps.begin(), sleeps.end(), uint64_t{0});
        EXPECT_GE(waited, 500u);
        EXPECT_LT(waited, 600u);
    }
}

// A simulator that goes away fails the operation; the process goes on (the
// write to a fifo without reader raises no SIGPIPE that ends it).
TEST(PipeApiFifo, AVanishedServerFailsReadsAndWritesWithoutEndingTheProcess) {
    FifoPair pair;
    ASSERT_TRUE(pair.server && pair.client);
    pair.api.ClosePipe(pair.server.get());
    pair.server.reset();

    Bytes buffer(64, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pair.api.ReadMessage(pair.client.get(), Message(buffer.data(), buffer.size(), nullptr, 60000)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << "end of file, not the time-out, ends the read";
    Bytes wide = SimJsonText::Widen("ping");
    EXPECT_FALSE(pair.api.WriteMessage(pair.client.get(), Message(wide.data(), wide.size())));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left pending";
}

// SIGPIPE is held back in a writing thread from its first write on, rather
// than set and restored around every write (three system calls each), and
// each failed write to a vanished reader takes the SIGPIPE it raised.
TEST(PipeApiFifo, AWritingThreadHoldsSigpipeBackFromItsFirstWriteOn) {
    FifoPair pair;
    ASSERT_TRUE(pair.server && pair.client);
    std::thread writer([&pair] {
        // A thread that lets SIGPIPE through (a new one takes the mask of
        // the thread that made it, which may have written before).
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
        auto read = std::async(std::launch::async, [&pair] {
            Bytes buffer(64, 0);
            return pair.api.ReadMessage(pair.server.get(), Message(buffer.data(), buffer.size()));
        });
        Bytes wide = SimJsonText::Widen("ping");
        EXPECT_TRUE(pair.api.WriteMessage(pair.client.get(), Message(wide.data(), wide.size())));
        EXPECT_TRUE(read.get());
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        EXPECT_EQ(sigismember(&mask, SIGPIPE), 1) << "still held back after the write";

        pair.api.ClosePipe(pair.server.get());
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(pair.api.WriteMessage(pair.client.get(), Message(wide.data(), wide.size()))) << i;
            sigset_t pending;
            sigpending(&pending);
            EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "write " << i << " left SIGPIPE pending";
        }
    });
    writer.join();
}

// A reader tries again for a few microseconds before it sleeps: a peer that
// sends later than that, or after a run of such late messages, is still
// read whole, pieces and all, within the message's time-out.
TEST(PipeApiFifo, MessagesSentLaterThanTheReaderSpinsArriveWhole) {
    FifoPair pair;
    ASSERT_TRUE(pair.server && pair.client);
    const std::string text = Characters(2047);  // two pieces
    Bytes wide = SimJsonText::Widen(text);
    const std::vector<int> pausesMs = {30, 30, 30, 0, 0, 30, 0};
    auto sent = std::async(std::launch::async, [&] {
        for (int pause : pausesMs) {
            if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            if (!pair.api.WriteMessage(pair.client.get(), Message(wide.data(), wide.size()))) return false;
        }
        return true;
    });
    for (size_t i = 0; i < pausesMs.size(); ++i) {
        Bytes buffer(8192, 0xEE);
        uint64_t count = 0;
        ASSERT_TRUE(pair.api.ReadMessage(pair.server.get(), Message(buffer.data(), buffer.size(), &count)))
            << "message " << i;
        EXPECT_EQ(count, wide.size()) << "message " << i;
        EXPECT_EQ(SimJsonText::Narrow(buffer.data(), buffer.size()), text) << "message " << i;
    }
    EXPECT_TRUE(sent.get());
}

TEST(PipeApiFifo, ReadsWaitNoLongerThanTheirTimeOut) {
    FifoPair pair;
    ASSERT_TRUE(pair.server && pair.client);
    Bytes buffer(64, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pair.api.ReadMessage(pair.client.get(), Message(buffer.data(), buffer.size(), nullptr, 50)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The farewell: 16 bytes of the wide text "ACK" without header, then both
// descriptors closed once; without a simulator it does not wait.
TEST(PipeApiFifo, DisconnectSendsTheFarewellAndClosesOnce) {
    FifoPair pair;
    ASSERT_TRUE(pair.server && pair.client);
    EXPECT_TRUE(pair.api.DisconnectPipe(pair.client.get()));
    EXPECT_EQ(pair.client->ReadFd, -1);
    EXPECT_EQ(pair.client->WriteFd, -1);
    EXPECT_FALSE(pair.api.IsPipeValid(pair.client.get()));
    pair.api.ClosePipe(pair.client.get());  // closes nothing twice

    Bytes farewell(32, 0);
    ssize_t got = 0;
    for (int i = 0; i < 100 && got <= 0; ++i) {
        got = read(pair.server->ReadFd, farewell.data(), farewell.size());
        if (got <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(got, 16);
    EXPECT_EQ(Bytes(farewell.begin(), farewell.begin() + 16),
              (Bytes{'A', 0, 0, 0, 'C', 0, 0, 0, 'K', 0, 0, 0, 0, 0, 0, 0}));
    // The fifo files are the simulator's: the client leaves them.
    EXPECT_TRUE(pair.channel.dir.Exists("s2c"));

    // Simulator gone: the farewell is dropped at once.
    auto client = pair.api.OpenPipe(Request(pair.channel.config, O_RDONLY | O_SYNC, O_WRONLY | O_SYNC));
    ASSERT_TRUE(client);
    pair.api.ClosePipe(pair.server.get());
    pair.server.reset();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(pair.api.DisconnectPipe(client.get()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(PipeApiSemaphore, HandShakeOverAnOwnerOnlySemaphore) {
    TestChannel channel;
    MacOSALPipeApi api;
    const std::string name = channel.config.semaphoreName;
    const mode_t old = umask(0);
    auto waited = std::async(std::launch::async, [&] { return api.WaitForClient(name, 5000); });
    const std::string file = "/dev/shm/sem." + name.substr(1);
    struct stat st {};
    bool seen = false;
    for (int i = 0; i < 400 && !(seen = lstat(file.c_str(), &st) == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    umask(old);
    ASSERT_TRUE(seen);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(api.NotifyServer(name, 0));
    EXPECT_TRUE(waited.get());
    EXPECT_NE(lstat(file.c_str(), &st), 0) << "removed after the wait";
    // Nobody waiting: the signal is skipped, the result still true.
    EXPECT_TRUE(api.NotifyServer(name, 0));
    // A wait without a client ends with its time-out.
    EXPECT_FALSE(api.WaitForClient(name, 20));
}

TEST(PipeApiSemaphore, NotifyPausesWholeSecondsOnly) {
    TestChannel channel;
    MacOSALPipeApi api;
    const struct {
        uint32_t delay;
        std::vector<uint32_t> sleeps;
    } cases[] = {{0, {}}, {999, {}}, {1000, {1000}}, {2500, {2000}}};
    for (const auto& c : cases) {
        FakeSleeper sleeper;
        EXPECT_TRUE(api.NotifyServer(channel.config.semaphoreName, c.delay));
        EXPECT_EQ(sleeper.Sleeps(), c.sleeps) << c.delay;
    }
}

TEST(PipeApiEvent, SetWakesEveryWaiterUntilReset) {
    MacOSALPipeApi api;
    PipeEvent* event = api.CreateEvent(0);
    ASSERT_TRUE(api.IsEventValid(event));
    EXPECT_FALSE(api.WaitEvent(event, 10)) << "not set: the wait ends with its time-out";
    auto waiter = std::async(std::launch::async, [&] { return api.WaitEvent(event, 0xFFFFFFFFu); });
    EXPECT_TRUE(api.SetEvent(event));
    EXPECT_TRUE(waiter.get());
    // The state is not consumed: a second waiter returns at once too.
    EXPECT_TRUE(api.WaitEvent(event, 0));
    EXPECT_TRUE(api.WaitEvent(event, 0xFFFFFFFFu));
    EXPECT_TRUE(api.ResetEvent(event));
    EXPECT_FALSE(api.WaitEvent(event, 10));
    EXPECT_EQ(api.DestroyEvent(event), 0);
    EXPECT_EQ(api.DestroyEvent(nullptr), 22);
    EXPECT_FALSE(api.IsEventValid(nullptr));
}

}  // namespace
