// The client session and the simulator's OS layer against a scripted
// simulator on a thread of the test: the JSON of each command as it leaves,
// and what the session makes of each answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "device/osal/ClientSimSession.h"
#include "device/osal/PipeApiHolder.h"
#include "device/osal/SimClient.h"
#include "device/osal/SimCOSALIf.h"
#include "tests/device/sim/SimTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Conversation = ScriptedServer::Conversation;

// Indexing a const Json::Value with a missing key gives null, and null reads as 0, so a request
// without an id would count as a ping here.
int CommandOf(const Json::Value& request) { return request["CmdDetails"]["CmdID"].asInt(); }

// A simulator that answers ping with "TRUE" and hands every other command
// to 'rest'.
ScriptedServer::Handler Answering(std::function<void(Conversation&, const Json::Value&)> rest) {
    // The handler is stored in the server and runs on its thread, so it holds its own copy of
    // 'rest'. Since command 0 is dealt with here, the scripts below never see the pings that the
    // session sends by itself.
    return [rest](Conversation& talk, const Json::Value& request) {
        if (CommandOf(request) == 0)
            talk.Answer("TRUE");
        else
            rest(talk, request);
    };
}

// Physical number and controller are passed as text because the session parses them from decimal
// strings; a JSON number in their place is refused. The two type members are plain JSON numbers.
Json::Value Record(const std::string& id, const std::string& phynum, const std::string& controller,
                   int devType, int ssdType) {
    Json::Value record;
    record["DriveID"] = id;
    record["phynum"] = phynum;
    record["ControllerNum"] = controller;
    record["devType"] = devType;
    record["ssdType"] = ssdType;
    return record;
}

TEST(ClientSimSession, PingWantsExactlyTheTextTRUE) {
    const struct {
        const char* name;
        Json::Value answer;
        bool connects;
    } cases[] = {{"TRUE", Json::Value("TRUE"), true},
                 {"lower case", Json::Value("true"), false},
                 {"boolean", Json::Value(true), false},
                 {"number", Json::Value(1), false},
                 {"missing", Json::Value(), false}};
    // Each case gets a fresh channel, server and session, so the command counts below start at
    // zero and no pipe pair is open yet.
    for (const auto& c : cases) {
        TestChannel channel;
        const Json::Value answer = c.answer;
        ScriptedServer server(channel.config, [answer](Conversation& talk, const Json::Value&) {
            talk.Answer(answer);
        });
        ASSERT_TRUE(server.Ready());
        ClientSimSession session(channel.config);
        // The first connect opens the pipe pair after its first attempt.
        EXPECT_EQ(session.ConnectSimulator(), c.connects) << c.name;
        // The attempt made before the pair is open sends nothing. An accepted answer then ends the
        // connect after one ping, while a refused one leads to the remaining two attempts, hence 1
        // or 2 commands seen.
        EXPECT_EQ(server.Commands().size(), c.connects ? 1u : 2u) << c.name;
        // Three pings at most on an open pair, each failed one reopening it.
        EXPECT_EQ(session.ConnectSimulator(), c.connects) << c.name;
        // The list accumulates over both connects: 1 + 1 = 2 pings when the answer is accepted, 2
        // + 3 = 5 when it is refused. All carry id 0, so nothing but pings was sent.
        EXPECT_EQ(server.Commands(), std::vector<int>(c.connects ? 2 : 5, 0)) << c.name;
    }
}

TEST(ClientSimSession, WithoutSimulatorNothingIsSentAndAnswersFailAtOnce) {
    TestChannel channel;  // no fifos at all
    ClientSimSession session(channel.config);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.ConnectSimulator());
    EXPECT_EQ(session.GetSimSystemLanguage(), -1);
    EXPECT_EQ(session.GetSimDeviceCount(), -1);
    EXPECT_EQ(session.GetSimDeviceInfo(0), nullptr);
    EXPECT_EQ(session.GetSimOSALIf(), nullptr);
    // The odd start value 7 shows that a failed call leaves the caller's variables alone; zeros
    // could not be told from a cleared result.
    uint64_t freeBytes = 7, totalBytes = 7;
    EXPECT_FALSE(session.GetSimDiskSpace(1, freeBytes, totalBytes));
    EXPECT_EQ(freeBytes, 7u);
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    // A return of 1 means that the call itself failed. The value 2 is kept for a command the
    // simulator refused with sense data, as the tests further down show.
    EXPECT_EQ(session.SendSimScsiCommand(1, cdb, 6, nullptr, 0, 0, 30, nullptr, 0), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(channel.dir.Exists("s2c")) << "the client makes no fifo";
}

TEST(ClientSimSession, SimpleCommandsCarryTheirIdAndData) {
    TestChannel channel;
    ScriptedServer server(channel.config, Answering([](Conversation& talk, const Json::Value& request) {
        // The ids as the calls below produce them: 1 asks for the drive count, 2 for a drive's
        // record, 3 for the disk space and 4 for the system language.
        switch (CommandOf(request)) {
            case 1: talk.Answer(2); break;
            // 4294970021 is 2^32 + 2725, so a physical number cut to 32 bits would show up as
            // 2725. The controller 258 is 256 + 2 and keeps only the 2.
            case 2: talk.Answer(Record("disk5", "4294970021", "258", 1, 2)); break;
            case 3: {
                Json::Value space;
                // This is 2^64 - 1, the largest value a uint64_t holds. It travels as text, as do
                // all the 64-bit numbers in the answers.
                space["FreeSpace"] = "18446744073709551615";
                space["TotalSpace"] = "1000204886016";
                talk.Answer(space);
                break;
            }
            case 4: talk.Answer(59); break;
        }
    }));
    ClientSimSession session(channel.config);
    // The count does not ping and so would not open the pipe pair by itself; connecting first
    // gives it a pair to use. This ping is the leading 0 in the command list at the end.
    ASSERT_TRUE(session.ConnectSimulator());
    EXPECT_EQ(session.GetSimDeviceCount(), 2);
    std::unique_ptr<DeviceRecord> record = session.GetSimDeviceInfo(1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->DriveID, "disk5");
    EXPECT_EQ(record->phynum, 4294970021u);
    EXPECT_EQ(record->ControllerNum, 2) << "only the low 8 bits of 258";
    EXPECT_EQ(record->devType, 1);
    EXPECT_EQ(record->ssdType, 2);
    uint64_t freeBytes = 0, totalBytes = 0;
    ASSERT_TRUE(session.GetSimDiskSpace(4294970021u, freeBytes, totalBytes));
    EXPECT_EQ(freeBytes, 18446744073709551615ull);
    EXPECT_EQ(totalBytes, 1000204886016ull);
    EXPECT_EQ(session.GetSimSystemLanguage(), 59);

    // The requests as they left: the id, and the data of commands 2 and 3.
    const std::vector<Json::Value> requests = server.Requests();
    // With the pings filtered out, what remains is in call order, so commands[0] to commands[3]
    // are the ids 1 to 4.
    std::vector<Json::Value> commands;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(commands),
                 [](const Json::Value& r) { return CommandOf(r) != 0; });
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_FALSE(commands[0]["CmdDetails"].isMember("CmdData"));
    EXPECT_EQ(commands[1]["CmdDetails"]["CmdData"], Json::Value(1));
    // In a request the physical number is a JSON number, whereas the records carry it as text. The
    // value above 2^32 must leave uncut.
    EXPECT_EQ(commands[2]["CmdDetails"]["CmdData"].asUInt64(), 4294970021u);
    // Drive info and language ping first; count and space do not.
    EXPECT_EQ(server.Commands(), (std::vector<int>{0, 1, 0, 2, 3, 0, 4}));
}

// Numbers the records cannot hold fail the answer; the session goes on.
TEST(ClientSimSession, NumbersThatAreNotDecimalFailTheAnswer) {
    // The oversized physical number is 2^64, one more than the largest that fits. The blank before
    // the controller's 1 counts as a wrong character; it is not skipped.
    const struct {
        const char* name;
        Json::Value record;
    } cases[] = {{"phynum letters", Record("disk4", "12x", "0", 1, 1)},
                 {"phynum negative", Record("disk4", "-1", "0", 1, 1)},
                 {"phynum too big", Record("disk4", "18446744073709551616", "0", 1, 1)},
                 {"phynum as a number", [] {
                      Json::Value r = Record("disk4", "1", "0", 1, 1);
                      // The value 5 would fit easily. It is refused for its JSON type alone, since
                      // the member has to be text.
                      r["phynum"] = 5;
                      return r;
                  }()},
                 {"controller blank", Record("disk4", "1", " 1", 1, 1)},
                 {"not an object", Json::Value("disk4")}};
    for (const auto& c : cases) {
        TestChannel channel;
        const Json::Value record = c.record;
        ScriptedServer server(channel.config, Answering([record](Conversation& talk, const Json::Value& request) {
            if (CommandOf(request) == 2) talk.Answer(record);
            if (CommandOf(request) == 3) {
                Json::Value space;
                // Only the free space is malformed and the total is a proper number. Since
                // totalBytes must still be 9 afterwards, both texts have to be parsed before
                // either result is stored.
                space["FreeSpace"] = "1 000";
                space["TotalSpace"] = "1000";
                talk.Answer(space);
            }
        }));
        ClientSimSession session(channel.config);
        // No connect is needed before this call, because asking for drive info pings first and
        // thereby opens the pair. The disk space request after it does not ping and relies on that
        // open pair, so the order matters.
        EXPECT_EQ(session.GetSimDeviceInfo(0), nullptr) << c.name;
        uint64_t freeBytes = 9, totalBytes = 9;
        EXPECT_FALSE(session.GetSimDiskSpace(1, freeBytes, totalBytes)) << c.name;
        EXPECT_EQ(totalBytes, 9u) << "nothing stored from a refused answer";
        EXPECT_TRUE(session.PingSimulator()) << "the conversation goes on";
    }
}

// A missing member reads as 0 or as the empty text.
TEST(ClientSimSession, MissingMembersReadAsZeroOrEmpty) {
    TestChannel channel;
    ScriptedServer server(channel.config, Answering([](Conversation& talk, const Json::Value&) {
        // DriveID, devType and ssdType are left out on purpose. The two members that are parsed
        // from text are present, so the record as a whole is still accepted.
        Json::Value record;
        record["phynum"] = "7";
        record["ControllerNum"] = "0";
        talk.Answer(record);
    }));
    ClientSimSession session(channel.config);
    std::unique_ptr<DeviceRecord> record = session.GetSimDeviceInfo(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->DriveID, "");
    EXPECT_EQ(record->phynum, 7u);
    EXPECT_EQ(record->devType, 0);
    EXPECT_EQ(record->ssdType, 0);
}

// The scripted side of one SCSI command, with what it saw.
struct ScsiScript {
    // The result selects the path through Serve: 0 sends a size and then resultData, anything else
    // sends senseAnswer. It is read anew for each command, so a test can change it between two
    // commands.
    int result = 0;
    Json::Value resultData;    // sent after the size answer (Result 0)
    Json::Value senseAnswer;   // RespData of a failed command
    bool vanishAfterRequest = false;
    // Seen:
    Json::Value command;
    std::string dataText;
    std::string ack;

    // Plays the simulator's half of command 5 in strict turns: acknowledge the request, take the
    // data message, send the result, then either announce and send the result text or send the
    // sense data. The client's ACK is awaited in both branches and a last ACK ends the exchange. A
    // step left out or moved would leave one side waiting or reading the wrong message.
    void Serve(Conversation& talk, const Json::Value& request) {
        // Recorded before the early return below, so that a test can tell that the request arrived
        // even when the script then falls silent.
        command = request["CmdDetails"]["CmdData"];
        if (vanishAfterRequest) return;
        talk.SendText("ACK");
        talk.Receive(dataText);
        Json::Value outcome;
        outcome["RespDetails"]["Result"] = result;
        talk.Send(outcome);
        if (result == 0) {
            const std::string text = SimJsonText::Write(resultData);
            // The size counts the text as sent: 4 bytes for each wide character plus 4 for the
            // terminator, so 10 characters are announced as 44. The number itself goes out as
            // decimal text.
            talk.Answer(std::to_string(text.size() * 4 + 4));
            // The text may follow only after the client has acknowledged its size.
            talk.Receive(ack);
            talk.SendText(text);
        } else {
            talk.Answer(senseAnswer);
            talk.Receive(ack);
        }
        // Both branches end with this message. If the client left it in the pipe, it would be
        // taken for the answer to the next command.
        talk.SendText("ACK");
    }
};

class ScsiExchange : public ::testing::Test {
protected:
    // A test fills in the script first and then calls this, since the server may serve from the
    // moment it exists. The connect opens the pipe pair, so the SCSI command that follows can be
    // sent at once.
    void Start() {
        server = std::make_unique<ScriptedServer>(channel.config, Answering([this](Conversation& talk, const Json::Value& request) {
            if (CommandOf(request) == 5) script.Serve(talk, request);
        }));
        session = std::make_unique<ClientSimSession>(channel.config);
        ASSERT_TRUE(session->ConnectSimulator());
    }
    // Members are destroyed in reverse order: the session first, then the server, whose handler
    // refers to the script through 'this', and last the script and the channel. The script has to
    // stay declared before the server.
    TestChannel channel;
    ScsiScript script;
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<ClientSimSession> session;
};

TEST_F(ScsiExchange, ACommandWithoutDataCarriesItsCdbAndANullDataMessage) {
    script.resultData["dataSize"] = 0;
    script.resultData["senselen"] = 0;
    Start();
    // The last two bytes are above 0x7F, so they would turn up as negative numbers if the bytes
    // were treated as signed. They must arrive as 254 and 255.
    const uint8_t cdb[6] = {0x00, 0x01, 0x02, 0x03, 0xFE, 0xFF};
    EXPECT_EQ(session->SendSimScsiCommand(4294970021u, cdb, 6, nullptr, 0, 0, 30, nullptr, 0), 0);
    const Json::Value& command = script.command;
    EXPECT_EQ(command["target"].asUInt64(), 4294970021u);
    EXPECT_EQ(command["cdblen"].asInt(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(command["c" + std::to_string(i)].asInt(), cdb[i]) << i;
    // The command block is sent as one member per byte, c0 to c5 here, and stops at the length the
    // caller gave.
    EXPECT_FALSE(command.isMember("c6"));
    EXPECT_EQ(command["dataSize"].asUInt64(), 0u);
    EXPECT_EQ(command["direction"].asInt(), 0);
    EXPECT_EQ(command["timeout_in_sec"].asUInt(), 30u);
    // Even without data the exchange contains a data message, the JSON null. Its 5 characters,
    // line end included, are announced as 5 * 4 + 4 = 24 bytes.
    EXPECT_EQ(script.dataText, "null\n");
    // The announced length is that of the data message as wide text.
    EXPECT_EQ(command["datastrlen"].asString(), std::to_string(script.dataText.size() * 4 + 4));
    EXPECT_EQ(script.ack, "ACK");
}

TEST_F(ScsiExchange, DataInIsStoredUpToTheCallersBuffers) {
    // The simulator returns more than fits: 8 data bytes for a buffer of 6 and 4 sense bytes for a
    // buffer of 3. The surplus must be dropped, which the guard values 0x11 and 0x55 behind the
    // buffers would reveal.
    script.resultData["dataSize"] = 8;
    for (int i = 0; i < 8; ++i) script.resultData["d" + std::to_string(i)] = 0xA0 + i;
    script.resultData["senselen"] = 4;
    for (int i = 0; i < 4; ++i) script.resultData["s" + std::to_string(i)] = 0x70 + i;
    Start();
    const uint8_t cdb[10] = {0x28};
    Bytes data(6 + 2, 0x11);  // the caller's 6 bytes and a guard of 2
    uint8_t sense[3 + 1] = {0, 0, 0, 0x55};
    // Sense that came with the data makes it a check condition.
    EXPECT_EQ(session->SendSimScsiCommand(9, cdb, 10, data.data(), 6, 1, 30, sense, 3), 2);
    EXPECT_EQ(data, (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x11, 0x11}));
    EXPECT_EQ(Bytes(sense, sense + 4), (Bytes{0x70, 0x71, 0x72, 0x55}));
    // Every byte of the caller's buffer went out in the data message, whatever the direction.
    Json::Value sent;
    ASSERT_TRUE(SimJsonText::Parse(script.dataText, sent));
    // The count follows the length argument of 6, not the vector's 8 bytes, so the guard bytes are
    // not sent.
    EXPECT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent["d5"].asInt(), 0x11);
}

TEST_F(ScsiExchange, DataOutTravelsByteForByte) {
    // No sense length is given at all. It reads as 0, so the command succeeds with 0 and is not
    // taken for a check condition.
    script.resultData["dataSize"] = 0;
    Start();
    Bytes data(600);
    // The product wraps at 256, for example 37 * 7 = 259 is stored as 3. As 7 is odd, any 256
    // neighbours hold all byte values once. The 600 members make more than 4500 characters of
    // JSON, so the message is longer than a single piece.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    const uint8_t cdb[12] = {0xB5, 0xFD};
    EXPECT_EQ(session->SendSimScsiCommand(9, cdb, 12, data.data(), data.size(), 2, 5, nullptr, 0), 0);
    Json::Value sent;
    ASSERT_TRUE(SimJsonText::Parse(script.dataText, sent));
    ASSERT_EQ(sent.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(sent["d" + std::to_string(i)].asInt(), data[i]) << i;
    EXPECT_EQ(script.command["direction"].asInt(), 2);
}

// A failed command is a check condition with its sense data, so that the
// protocols judge it; without sense data it is a failed call.
TEST_F(ScsiExchange, AFailedCommandReportsACheckConditionWithItsSense) {
    script.result = 2;
    script.senseAnswer["senselen"] = 18;
    // Sends s0 to s17, all zero except the first and the third, so that bytes stored at the wrong
    // place would be noticed.
    for (int i = 0; i < 18; ++i) script.senseAnswer["s" + std::to_string(i)] = i == 0 ? 0x70 : (i == 2 ? 0x05 : 0);
    Start();
    const uint8_t cdb[6] = {0x12};
    uint8_t sense[32];
    // The filler makes written zeros visible: sense[17] must become 0 because the simulator sent
    // it, while sense[18] must keep 0xEE.
    std::fill(std::begin(sense), std::end(sense), 0xEE);
    EXPECT_EQ(session->SendSimScsiCommand(9, cdb, 6, nullptr, 0, 0, 30, sense, 32), 2);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[17], 0x00);
    EXPECT_EQ(sense[18], 0xEE) << "nothing beyond the sense the simulator sent";
    EXPECT_EQ(script.ack, "ACK");

    script.result = 4;
    // Starting from an empty value also removes s0 to s17 of the first command. With a sense
    // length of 0 there is nothing to judge the failure by, so the return is 1 instead of 2.
    script.senseAnswer = Json::Value();
    script.senseAnswer["senselen"] = 0;
    EXPECT_EQ(session->SendSimScsiCommand(9, cdb, 6, nullptr, 0, 0, 30, sense, 32), 1);
    EXPECT_TRUE(session->PingSimulator()) << "the exchange ran whole";
}

TEST(ScsiExchangeSize, ASizeAnswerThatIsNotDecimalFailsTheCommand) {
    TestChannel channel;
    // ScsiScript works out a correct size itself, so this exchange is written out by hand up to
    // the size answer and stops there.
    ScriptedServer badServer(channel.config, Answering([](Conversation& talk, const Json::Value& request) {
        if (CommandOf(request) != 5) return;
        std::string text;
        talk.SendText("ACK");
        talk.Receive(text);
        Json::Value outcome;
        outcome["RespDetails"]["Result"] = 0;
        talk.Send(outcome);
        // A parser that stops at the first wrong character would accept this as 12. The whole text
        // has to be decimal, or the command fails.
        talk.Answer("12k");
    }));
    ClientSimSession session(channel.config);
    ASSERT_TRUE(session.ConnectSimulator());
    const uint8_t cdb[6] = {0x12};
    uint8_t data[8] = {};
    EXPECT_EQ(session.SendSimScsiCommand(9, cdb, 6, data, 8, 1, 1, nullptr, 0), 1);
}

// The simulator dies in the middle of an exchange: the command fails within
// the channel's time-out, and the next connect finds no simulator.
TEST_F(ScsiExchange, ASimulatorThatVanishesMidExchangeFailsTheCommandInTime) {
    script.vanishAfterRequest = true;
    Start();
    // The command below blocks this thread, so the server is stopped from another one, and only
    // once the request has arrived. That places the loss after the request and before the first
    // ACK.
    std::thread killer([this] {
        while (script.command.isNull()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server->Stop();
    });
    const uint8_t cdb[6] = {0x12};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session->SendSimScsiCommand(9, cdb, 6, nullptr, 0, 0, 30, nullptr, 0), 1);
    killer.join();
    // The limit comes from the channel's reply time-out plus 3 seconds of slack. The 30 seconds
    // passed with the command are meant for the simulator and must not prolong the wait for its
    // answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(channel.config.replyTimeoutMs + 3000));
    EXPECT_FALSE(session->ConnectSimulator());
}

// A scan keeps every drive that answers, in order and without gaps.
TEST(SimCOSALIf, AScanSkipsADriveWhoseRecordFailsAndLeavesNoGap) {
    TestChannel channel;
    ScriptedServer server(channel.config, Answering([](Conversation& talk, const Json::Value& request) {
        if (CommandOf(request) == 1) talk.Answer(3);
        if (CommandOf(request) == 2) {
            const int index = request["CmdDetails"]["CmdData"].asInt();
            if (index == 0) talk.Answer(Record("disk4", "bad", "0", 1, 1));
            if (index == 1) talk.Answer(Record("disk5", "501", "0", 1, 1));
            if (index == 2) talk.Answer(Record("disk6", "502", "0", 1, 2));
        }
    }));
    ClientSimSession session(channel.config);
    // The session was not connected beforehand; this call reaches the simulator by itself and
    // returns null if there is none. The test uses the pointer without ever deleting it.
    SimCOSALIf* osal = session.GetSimOSALIf();
    ASSERT_NE(osal, nullptr);
    DeviceRecord records[4];
    records[2].DriveID = "untouched";
    // Drive 0 fails for its physical number, so drive 1 lands in records[0] and drive 2 in
    // records[1]. The return is the number of records filled, not the 3 announced, and entries
    // past it stay as they were.
    EXPECT_EQ(osal->ScanDevice(records, 4), 2);
    EXPECT_EQ(records[0].DriveID, "disk5");
    EXPECT_EQ(records[0].phynum, 501u);
    EXPECT_EQ(records[1].DriveID, "disk6");
    EXPECT_EQ(records[1].ssdType, 2);
    EXPECT_EQ(records[2].DriveID, "untouched");
    // The caller's capacity bounds the indexes asked for: only drive 0, which fails.
    EXPECT_EQ(osal->ScanDevice(records, 1), 0);
    // Capacity 2 asks for drives 0 and 1. Drive 0 fails and its place is not made up for by asking
    // for drive 2, so one record is returned.
    EXPECT_EQ(osal->ScanDevice(records, 2), 1);
    DeviceRecord one;
    EXPECT_FALSE(osal->GetDeviceRecord(0, one)) << "no record arrived";
    // The index is the simulator's own, not the position in a scanned list: drive 2 is found here
    // although the scan stored it in records[1].
    EXPECT_TRUE(osal->GetDeviceRecord(2, one));
    EXPECT_EQ(one.DriveID, "disk6");
    // The simulator is running and knows disk6, yet both NVMe calls report failure: this layer
    // does not carry them out.
    EXPECT_EQ(osal->SendNVMeCommand(L"disk6", nullptr, 16, nullptr, 0, 0, 30, nullptr, 4, 0), 1);
    EXPECT_EQ(osal->CommitNVMeFirmware(L"disk6"), 1);
}

// A simulator announcing more drives than any list holds is asked for 32
// indexes at most, whether their records arrive or not, so the scan ends.
// Records past the first 'failing' fail; the rest arrive.
TEST(SimCOSALIf, AScanAsksForAtMost32IndexesWhateverTheCountAnnounced) {
    // 'asked' is the smaller of the capacity and 32, and it counts requests, not records. In the
    // second case indexes 0 to 31 all fail and the good ones from 40 on are never reached, so
    // nothing is filled.
    const struct {
        const char* name;
        int capacity;
        int failing;
        size_t asked;
        int filled;
    } cases[] = {{"records arrive", 64, 0, 32, 32},
                 {"40 records fail, then they arrive", 64, 40, 32, 0},
                 {"40 records fail, capacity 5", 5, 40, 5, 0}};
    for (const auto& c : cases) {
        TestChannel channel;
        const int failing = c.failing;
        ScriptedServer server(channel.config,
                              Answering([failing](Conversation& talk, const Json::Value& request) {
                                  // The largest 32-bit int stands in for a senseless count; a scan
                                  // that trusted it would run for over two thousand million
                                  // requests.
                                  if (CommandOf(request) == 1) talk.Answer(2147483647);
                                  if (CommandOf(request) == 2) {
                                      const int index = request["CmdDetails"]["CmdData"].asInt();
                                      talk.Answer(Record("disk" + std::to_string(index),
                                                         index < failing ? "x" : std::to_string(100 + index),
                                                         "0", 1, 1));
                                  }
                              }));
        ClientSimSession session(channel.config);
        SimCOSALIf* osal = session.GetSimOSALIf();
        ASSERT_NE(osal, nullptr) << c.name;
        std::vector<DeviceRecord> records(static_cast<size_t>(c.capacity));
        EXPECT_EQ(osal->ScanDevice(records.data(), c.capacity), c.filled) << c.name;
        const std::vector<int> ids = server.Commands();
        // Only id 2 is counted, because the list also holds the count request and the pings sent
        // ahead of each record request.
        EXPECT_EQ(static_cast<size_t>(std::count(ids.begin(), ids.end(), 2)), c.asked) << c.name;
    }
}

TEST(SimCOSALIf, EveryOperationFailsWithoutSimulator) {
    TestChannel channel;
    ClientSimSession session(channel.config);
    // Built directly on the session, because GetSimOSALIf returns null when no simulator answers.
    SimCOSALIf osal(session);
    DeviceRecord records[2];
    // The session reports a missing count as -1, but the scan turns that into 0 records, so a
    // caller can use the result as a length.
    EXPECT_EQ(osal.ScanDevice(records, 2), 0);
    DeviceRecord one;
    EXPECT_FALSE(osal.GetDeviceRecord(0, one));
    const uint8_t cdb[6] = {0};
    EXPECT_EQ(osal.SendSCSICommand(1, cdb, 6, nullptr, 0, 0, 30, nullptr, 0), 1);
}

// One instance per process, made once even when threads race, and made
// anew after it was destroyed.
TEST(SimClient, OneInstanceMadeOnceEvenWhenThreadsRace) {
    TestChannel channel;
    // The channel has to be set before the first GetSimInstance, which makes the client that uses
    // it.
    SimClient::SetSimChannelConfig(channel.config);
    // Sized in advance so that each thread writes only its own element and the vector never moves;
    // no lock is needed.
    std::vector<SimClient*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = SimClient::GetSimInstance(); });
    for (std::thread& thread : threads) thread.join();
    for (SimClient* client : seen) EXPECT_EQ(client, seen[0]);
    EXPECT_FALSE(seen[0]->ConnectSimulator());
    EXPECT_EQ(seen[0]->GetSimSystemLanguage(), -1);
    // Drops the instance that found no simulator. The one made below works on the same channel
    // without the configuration being set again, so the setting outlives the instance.
    SimClient::DestroySimInstance();

    ScriptedServer server(channel.config, Answering([](Conversation& talk, const Json::Value& request) {
        if (CommandOf(request) == 4) talk.Answer(79);
    }));
    EXPECT_EQ(SimClient::GetSimInstance()->GetSimSystemLanguage(), 79);
    SimClient::DestroySimInstance();
    // The channel setting belongs to the whole process, so the default goes back in place before
    // this test's channel disappears.
    SimClient::SetSimChannelConfig(SimChannelConfig{});
}

}  // namespace

namespace {

// Ending one session lets go of the process-wide pipe interface; a session
// still talking keeps it.
TEST(PipeApiHolderLife, ASessionOutlivesAnotherSessionsEnd) {
    TestChannel channel;
    ScriptedServer server(channel.config, [](Conversation& talk, const Json::Value&) { talk.Answer("TRUE"); });
    auto first = std::make_unique<ClientSimSession>(channel.config);
    ClientSimSession second(channel.config);
    // Only the second session talks to the simulator. The first exists just to be ended while the
    // other has an open pair.
    ASSERT_TRUE(second.ConnectSimulator());
    first.reset();
    EXPECT_TRUE(second.PingSimulator());
    EXPECT_NE(PipeApiHolder::GetInstance(), nullptr);
    // This drops the holder's own share as well. The ping after it can work only because the
    // second session keeps the interface alive itself.
    PipeApiHolder::DestroyInstance();
    EXPECT_TRUE(second.PingSimulator());
}

}  // namespace
