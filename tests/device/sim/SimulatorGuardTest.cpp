// What the simulator program takes and refuses at its edges: channel names
// that are not free for it, requests that carry more than a drive command
// sends, and a drive without a mounted volume.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "device/osal/ClientSimSession.h"
#include "device/osal/PipeApiFraming.h"
#include "device/osal/SimCOSALIf.h"
#include "emulator/simulator/SimulatorServer.h"
#include "tests/device/sim/SimTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kExitWaitMs = 20000;
constexpr uid_t kOtherUser = 65534;

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

std::string SemaphoreFile(const std::string& name) { return "/dev/shm/sem." + name.substr(1); }

std::optional<DeviceRecord> DriveNamed(SimCOSALIf& osal, const std::string& id) {
    std::vector<DeviceRecord> records(32);
    records.resize(static_cast<size_t>(std::max(0, osal.ScanDevice(records.data(), 32))));
    for (const DeviceRecord& record : records)
        if (record.DriveID == id) return record;
    return std::nullopt;
}

// A second simulator started on the channel of a running one stops at once
// and names it; the first keeps its fifos and goes on serving.
TEST(SimulatorChannelNames, ASecondSimulatorOnARunningOnesChannelStopsNamingIt) {
    TestChannel channel;
    SimulatorProcess first(channel);
    ASSERT_TRUE(first.Running()) << first.Log();
    SimulatorProcess second(channel, RDSK_DEFAULT_FARM, "60000", "-second");
    int status = 0;
    ASSERT_TRUE(second.AwaitExit(kExitWaitMs, status)) << "the second simulator kept running:\n"
                                                       << second.Log();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string log = second.Log();
    EXPECT_NE(log.find("another simulator (process " + std::to_string(first.Pid())), std::string::npos)
        << log;
    EXPECT_NE(log.find(channel.config.clientToServerFifo), std::string::npos) << log;
    EXPECT_EQ(Count(log, "\n"), 1u) << "one message:\n" << log;

    EXPECT_TRUE(channel.dir.Exists("s2c"));
    EXPECT_TRUE(channel.dir.Exists("c2s"));
    ClientSimSession session(channel.config);
    EXPECT_TRUE(session.ConnectSimulator()) << first.Log();
    EXPECT_TRUE(first.Running());
}

// A channel name held by something the simulator cannot take (another user's
// fifo, a hand-shake semaphore name that cannot be removed) stops the start
// with one message naming the path and its owner; nothing of it is removed,
// and the hand-shake is not tried over and over.
TEST(SimulatorChannelNames, ANameHeldByAnotherUserStopsTheStartNamingPathAndOwner) {
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        bool needsRoot;
    } cases[] = {{"c2s", true}, {"s2c", true}, {"semaphore", false}};
    for (const auto& c : cases) {
        if (c.needsRoot && !root) continue;  // only root makes another user's file
        TestChannel channel;
        const std::string which = c.name;
        std::string path;
        if (which == "semaphore") {
            // Not a semaphore and not removable as one: the C library cannot make the name.
            path = SemaphoreFile(channel.config.semaphoreName);
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        } else {
            path = channel.dir.File(which);
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        }
        if (root) {
            ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
        }
        const std::string owner = root ? "uid " + std::to_string(kOtherUser) : "uid " + std::to_string(geteuid());

        SimulatorProcess program(channel);
        int status = 0;
        const bool ended = program.AwaitExit(kExitWaitMs, status);
        const std::string log = program.Log();
        if (which == "semaphore") rmdir(path.c_str());
        ASSERT_TRUE(ended) << which << ": the simulator kept running:\n" << log.substr(0, 2000);
        ASSERT_TRUE(WIFEXITED(status)) << which;
        EXPECT_EQ(WEXITSTATUS(status), 1) << which;
        EXPECT_NE(log.find(path), std::string::npos) << which << ":\n" << log;
        EXPECT_NE(log.find(owner), std::string::npos) << which << ":\n" << log;
        EXPECT_LE(Count(log, "Sem Creation failed"), 1u) << which;
        if (which != "semaphore") {
            struct stat st {};
            EXPECT_EQ(lstat(path.c_str(), &st), 0) << which << ": another user's fifo stays";
        }
        EXPECT_FALSE(channel.dir.Exists(which == "c2s" ? "s2c" : "c2s"))
            << which << ": nothing is made before the names are known to be free";
    }
}

// The client's side of the channel, by hand, on one pipe pair (no
// hand-shake, no farewell).
class RawClient {
public:
    explicit RawClient(const SimChannelConfig& config) {
        auto request = std::make_unique<PipeOpenRequest>();
        request->FirstName = MacOSALPipeApi::WidenPath(config.serverToClientFifo);
        request->SecondName = MacOSALPipeApi::WidenPath(config.clientToServerFifo);
        request->FirstFlags = O_RDONLY;
        request->SecondFlags = O_WRONLY;
        request->OpenTimeoutMs = 1000;
        m_pipe = m_api.OpenPipe(std::move(request));
    }
    ~RawClient() {
        if (m_pipe) m_api.ClosePipe(m_pipe.get());
    }
    bool Open() const { return m_pipe != nullptr; }
    bool Send(const Json::Value& value) {
        const Bytes wide = SimJsonText::Widen(SimJsonText::Write(value));
        auto out = std::make_unique<PipeMessageRequest>();
        out->Buffer = const_cast<uint8_t*>(wide.data());
        out->Length = wide.size();
        out->TimeoutMs = 5000;
        return m_api.WriteMessage(m_pipe.get(), std::move(out));
    }
    bool Receive(std::string& text, int timeoutMs) {
        Bytes answer(8192, 0);
        auto in = std::make_unique<PipeMessageRequest>();
        in->Buffer = answer.data();
        in->Length = answer.size();
        in->TimeoutMs = timeoutMs;
        if (!m_api.ReadMessage(m_pipe.get(), std::move(in))) return false;
        text = SimJsonText::Narrow(answer.data(), answer.size());
        return true;
    }
    // The request of command 5 with the given sizes; true when the simulator
    // gives its go-ahead.
    bool GoAheadFor(uint64_t dataSize, uint64_t dataMessageBytes) {
        Json::Value command;
        command["target"] = 1;
        command["cdblen"] = 6;
        for (int i = 0; i < 6; ++i) command["c" + std::to_string(i)] = i == 0 ? 0xE3 : 0;
        command["dataSize"] = static_cast<Json::UInt64>(dataSize);
        command["datastrlen"] = std::to_string(dataMessageBytes);
        command["direction"] = 2;
        command["timeout_in_sec"] = 30;
        Json::Value request;
        request["CmdDetails"]["CmdID"] = 5;
        request["CmdDetails"]["CmdData"] = command;
        std::string goAhead;
        // A refusal sends nothing: the wait is the only way to see it.
        return Send(request) && Receive(goAhead, 2000);
    }
    bool Ping() {
        Json::Value request;
        request["CmdDetails"]["CmdID"] = 0;
        std::string answer;
        return Send(request) && Receive(answer, 10000) &&
               answer.find("\"TRUE\"") != std::string::npos;
    }

private:
    MacOSALPipeApi m_api;
    std::unique_ptr<PipeHandle> m_pipe;
};

// A command's data is bounded before any of it is read: a request beyond the
// bound, or one announcing a data message far larger than its data needs,
// gets no go-ahead, and the channel serves the next request at once.
TEST(SimulatorCommandBound, ARequestBeyondTheBoundIsRefusedBeforeItsData) {
    TestChannel channel;
    SimulatorProcess program(channel);
    ASSERT_TRUE(program.Running()) << program.Log();
    RawClient client(channel.config);
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Ping()) << program.Log();
    const uint64_t bound = SimulatorServer::kMaxCommandDataBytes;
    // The one taken comes last: the simulator then waits for its data.
    const struct {
        const char* name;
        uint64_t dataSize;
        uint64_t messageBytes;
        bool goAhead;
    } cases[] = {{"one byte past the bound", bound + 1, 100ull * (bound + 1), false},
                 {"64 MiB", 64ull << 20, 400ull << 20, false},
                 {"16 bytes in a message of 400 MiB", 16, 400ull << 20, false},
                 {"one byte, its message", 1, 4 * 64 + 4, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(client.GoAheadFor(c.dataSize, c.messageBytes), c.goAhead) << c.name << "\n"
                                                                            << program.Log();
        if (c.goAhead) break;
        // Refused: nothing is left of it, the next request is served.
        EXPECT_TRUE(client.Ping()) << c.name << "\n" << program.Log();
    }
    EXPECT_NE(program.Log().find("refused (at most " + std::to_string(bound) + " data bytes)"),
              std::string::npos);
    EXPECT_TRUE(program.Running());
}

// The largest command a drive sends, a bridge-board image whole, goes through
// at the bound (one byte more is refused above).
TEST(SimulatorCommandBound, ABridgeBoardImageAtTheBoundReachesTheDrive) {
    TestChannel channel;
    channel.config.replyTimeoutMs = 60000;
    SimulatorProcess program(channel);
    ASSERT_TRUE(program.Running()) << program.Log();
    ClientSimSession session(channel.config);
    SimCOSALIf* osal = session.GetSimOSALIf();
    ASSERT_NE(osal, nullptr);
    const std::optional<DeviceRecord> drive = DriveNamed(*osal, "disk4");
    ASSERT_TRUE(drive);
    const uint8_t writeImage[6] = {0xE3, 0, 0, 0, 0, 0};
    Bytes image(SimulatorServer::kMaxCommandDataBytes);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    uint8_t sense[32] = {};
    EXPECT_EQ(osal->SendSCSICommand(drive->phynum, writeImage, 6, image.data(), image.size(), 2, 30,
                                    sense, 32),
              kOsalSuccess)
        << program.Log().substr(0, 4000);
    EXPECT_NE(program.Log().find("command 5: m10-v10 CDB e3, " + std::to_string(image.size()) +
                                 " bytes, status 0"),
              std::string::npos);
}

// A drive without a mounted volume answers the space query as an unknown
// drive does: no answer data, which the client takes as a failure.
TEST(SimulatorVolumes, ADriveWithoutAVolumeHasNoSpaceToTell) {
    TestChannel channel;
    channel.dir.Write("farm.json", R"({"drives": [
        {"name": "bare", "bridge": "sata", "security": "none", "volumes": []},
        {"name": "mounted", "bridge": "sata", "security": "none",
         "volumes": [{"mountPath": "/Volumes/A", "totalBytes": 1000, "freeBytes": 400},
                     {"mountPath": "/Volumes/B", "totalBytes": 500, "freeBytes": 100}]}]})");
    SimulatorProcess program(channel, channel.dir.File("farm.json"));
    ASSERT_TRUE(program.Running()) << program.Log();
    ClientSimSession session(channel.config);
    SimCOSALIf* osal = session.GetSimOSALIf();
    ASSERT_NE(osal, nullptr);
    const std::optional<DeviceRecord> bare = DriveNamed(*osal, "disk4");
    const std::optional<DeviceRecord> mounted = DriveNamed(*osal, "disk5");
    ASSERT_TRUE(bare && mounted);
    uint64_t freeBytes = 7;
    uint64_t totalBytes = 7;
    EXPECT_FALSE(session.GetSimDiskSpace(bare->phynum, freeBytes, totalBytes));
    EXPECT_EQ(freeBytes, 7u);
    EXPECT_EQ(totalBytes, 7u);
    ASSERT_TRUE(session.GetSimDiskSpace(mounted->phynum, freeBytes, totalBytes));
    EXPECT_EQ(freeBytes, 500u);
    EXPECT_EQ(totalBytes, 1500u);
}

}  // namespace
