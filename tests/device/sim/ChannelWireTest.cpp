// The bytes of whole exchanges on the fifos, both ways: a relay between the
// client session and a scripted simulator records every byte that crosses,
// and the record is compared with the stream the channel's rules give for the
// exchange's messages (JSON texts from the JSON library's own styled writer,
// widened a byte to a character, framed with "size=", "ACK" and pieces of
// 1024 characters). However the sides write and wait, these bytes are the
// contract with the simulator program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "device/osal/ClientSimSession.h"
#include "device/osal/MacOSALPipeApi.h"
#include "tests/device/sim/SimTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Conversation = ScriptedServer::Conversation;

std::string Styled(const Json::Value& value) { return Json::StyledWriter().write(value); }

// Sits between a client on one channel and a server on another, passing
// every byte on and keeping a copy of each direction.
class Relay {
public:
    Relay(const SimChannelConfig& clientSide, const SimChannelConfig& serverSide) {
        // The client's side: made and held as the simulator would.
        auto made = std::make_unique<PipeOpenRequest>();
        made->FirstName = MacOSALPipeApi::WidenPath(clientSide.serverToClientFifo);
        made->SecondName = MacOSALPipeApi::WidenPath(clientSide.clientToServerFifo);
        made->FirstFlags = O_RDWR;
        made->SecondFlags = O_RDWR;
        m_clientEnd = m_api.CreatePipe(std::move(made));
        // The server's side: opened as the application would.
        auto opened = std::make_unique<PipeOpenRequest>();
        opened->FirstName = MacOSALPipeApi::WidenPath(serverSide.serverToClientFifo);
        opened->SecondName = MacOSALPipeApi::WidenPath(serverSide.clientToServerFifo);
        opened->FirstFlags = O_RDONLY;
        opened->SecondFlags = O_WRONLY;
        opened->OpenTimeoutMs = 2000;
        if (m_clientEnd) m_serverEnd = m_api.OpenPipe(std::move(opened));
        if (m_serverEnd) m_thread = std::thread([this] { Pass(); });
    }
    ~Relay() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_serverEnd) m_api.ClosePipe(m_serverEnd.get());
        if (m_clientEnd) m_api.ClosePipe(m_clientEnd.get());
    }
    bool Ready() const { return m_serverEnd != nullptr; }
    Bytes Up() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_up;
    }
    Bytes Down() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_down;
    }

private:
    static bool WriteAll(int fd, const uint8_t* bytes, size_t length) {
        while (length > 0) {
            const ssize_t n = write(fd, bytes, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    void Pass() {
        uint8_t chunk[8192];
        while (!m_stop) {
            pollfd entries[2] = {{m_clientEnd->ReadFd, POLLIN, 0}, {m_serverEnd->ReadFd, POLLIN, 0}};
            if (poll(entries, 2, 20) <= 0) continue;
            for (int side = 0; side < 2; ++side) {
                if ((entries[side].revents & POLLIN) == 0) continue;
                const ssize_t n = read(entries[side].fd, chunk, sizeof chunk);
                if (n <= 0) continue;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    Bytes& record = side == 0 ? m_up : m_down;
                    record.insert(record.end(), chunk, chunk + n);
                }
                WriteAll(side == 0 ? m_serverEnd->WriteFd : m_clientEnd->WriteFd, chunk,
                         static_cast<size_t>(n));
            }
        }
    }

    MacOSALPipeApi m_api;
    std::unique_ptr<PipeHandle> m_clientEnd;
    std::unique_ptr<PipeHandle> m_serverEnd;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    Bytes m_up;
    Bytes m_down;
};

// The two byte streams of a conversation, built message by message from the
// channel's rules: the writer's header and body (one write up to 4095 bytes,
// else pieces of 1024 characters and a zero character each) on its stream,
// the reader's "ACK" after the header and after each piece on the other.
struct ExpectedWire {
    Bytes up;
    Bytes down;

    void Message(bool fromClient, const std::string& text) {
        Bytes& mine = fromClient ? up : down;
        Bytes& theirs = fromClient ? down : up;
        Bytes wide;
        for (char c : text) {
            const uint32_t character = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
            for (int shift = 0; shift < 32; shift += 8) wide.push_back(static_cast<uint8_t>(character >> shift));
        }
        const std::string header = "size=" + std::to_string(wide.size());
        mine.insert(mine.end(), header.begin(), header.end());
        Ack(theirs);
        if (wide.size() <= 4095) {
            mine.insert(mine.end(), wide.begin(), wide.end());
            return;
        }
        for (size_t offset = 0; offset < wide.size(); offset += 4096) {
            const size_t end = std::min(wide.size(), offset + 4096);
            mine.insert(mine.end(), wide.begin() + offset, wide.begin() + end);
            mine.insert(mine.end(), 4, 0);
            Ack(theirs);
        }
    }
    static void Ack(Bytes& stream) { stream.insert(stream.end(), {'A', 'C', 'K'}); }
};

Json::Value Request(int id, const Json::Value* data = nullptr) {
    Json::Value request;
    request["CmdDetails"]["CmdID"] = id;
    if (data != nullptr) request["CmdDetails"]["CmdData"] = *data;
    return request;
}

Json::Value Answer(const Json::Value& respData) {
    Json::Value answer;
    answer["RespDetails"]["RespData"] = respData;
    return answer;
}

// The data message of the bytes, as the JSON library's styled writer gives it.
std::string DataText(const Bytes& data) {
    if (data.empty()) return Styled(Json::Value());
    Json::Value object;
    for (size_t i = 0; i < data.size(); ++i) object["d" + std::to_string(i)] = data[i];
    return Styled(object);
}

struct WireCommand {
    const char* name;
    uint8_t direction;
    size_t dataBytes;    // the caller's buffer
    size_t resultBytes;  // data in the result message (direction 1)
};

void PrintTo(const WireCommand& c, std::ostream* out) { *out << c.name; }

class ChannelWire : public ::testing::TestWithParam<WireCommand> {};

// A ping and one SCSI command cross the relay; each direction's bytes are
// those the rules give, with the data and result messages in pieces.
TEST_P(ChannelWire, AWholeCommandExchangeIsTheRulesBytesBothWays) {
    const WireCommand& c = GetParam();
    TestChannel clientSide;
    TestChannel serverSide;
    Bytes result(c.resultBytes);
    for (size_t i = 0; i < result.size(); ++i) result[i] = static_cast<uint8_t>(0xFF - i * 3);
    Json::Value resultObject;
    for (size_t i = 0; i < result.size(); ++i) resultObject["d" + std::to_string(i)] = result[i];
    resultObject["dataSize"] = static_cast<Json::UInt64>(result.size());
    resultObject["senselen"] = 0;
    const std::string resultText = Styled(resultObject);
    Json::Value outcome;
    outcome["RespDetails"]["Result"] = 0;
    const Json::Value sizeAnswer = Answer(std::to_string(resultText.size() * 4 + 4));

    ScriptedServer server(serverSide.config, [&](Conversation& talk, const Json::Value& request) {
        if (request["CmdDetails"]["CmdID"].asInt() == 0) {
            talk.Send(Answer("TRUE"));
            return;
        }
        std::string text;
        talk.SendText("ACK");
        talk.Receive(text);
        talk.SendText(Styled(outcome));
        talk.SendText(Styled(sizeAnswer));
        talk.Receive(text);
        talk.SendText(resultText);
        talk.SendText("ACK");
    });
    ASSERT_TRUE(server.Ready());
    Relay relay(clientSide.config, serverSide.config);
    ASSERT_TRUE(relay.Ready());
    ClientSimSession session(clientSide.config);
    ASSERT_TRUE(session.ConnectSimulator());

    Bytes data(c.dataBytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + i / 7);
    // What goes out: the buffer before a read fills it.
    const std::string dataText = DataText(data);
    const uint8_t cdb[10] = {0x3B, 0x0E, 0x00, 0x00, 0x80, 0x00, 0x00, 0x20, 0x00, 0x00};
    EXPECT_EQ(session.SendSimScsiCommand(0x1234567890ull, cdb, sizeof cdb, data.data(), data.size(),
                                         c.direction, 60, nullptr, 0),
              0);

    Json::Value command;
    command["target"] = static_cast<Json::UInt64>(0x1234567890ull);
    command["cdblen"] = static_cast<int>(sizeof cdb);
    for (size_t i = 0; i < sizeof cdb; ++i) command["c" + std::to_string(i)] = cdb[i];
    command["dataSize"] = static_cast<Json::UInt64>(data.size());
    command["datastrlen"] = std::to_string(dataText.size() * 4 + 4);
    command["direction"] = c.direction;
    command["timeout_in_sec"] = 60u;

    ExpectedWire wire;
    // The first connect finds no pipe, opens it and pings once.
    wire.Message(true, Styled(Request(0)));
    wire.Message(false, Styled(Answer("TRUE")));
    wire.Message(true, Styled(Request(5, &command)));
    wire.Message(false, "ACK");
    wire.Message(true, dataText);
    wire.Message(false, Styled(outcome));
    wire.Message(false, Styled(sizeAnswer));
    wire.Message(true, "ACK");
    wire.Message(false, resultText);
    wire.Message(false, "ACK");
    // Every byte has crossed: each side read the other's last message.
    const Bytes up = relay.Up();
    const Bytes down = relay.Down();
    ASSERT_EQ(up.size(), wire.up.size());
    ASSERT_EQ(down.size(), wire.down.size());
    EXPECT_TRUE(up == wire.up) << "client to simulator";
    EXPECT_TRUE(down == wire.down) << "simulator to client";
    for (size_t i = 0; i < result.size() && i < data.size(); ++i)
        ASSERT_EQ(data[i], result[i]) << "stored from the result message, byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ChannelWire,
    ::testing::Values(
        // A piece of firmware: the data message in hundreds of pieces, the last one short.
        WireCommand{"DataOut", 2, 5000, 0},
        // A read: the caller's buffer goes out, the result comes back in pieces.
        WireCommand{"DataIn", 1, 700, 700},
        // No data: both data messages in one write each.
        WireCommand{"NoData", 0, 0, 0}),
    [](const ::testing::TestParamInfo<WireCommand>& info) { return info.param.name; });

}  // namespace
