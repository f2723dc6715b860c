// The emulator's TCG Opal engine against hand-written ComPackets and
// answers, so that the fixture is checked independently of the host's
// builder and parser.
#include "emulator/TcgOpalEngine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/common/TcgTestBytes.h"

using tcgtest::Answer;
using tcgtest::Be32;
using tcgtest::Concat;
using tcgtest::Hex;
using tcgtest::Text;
using tcgtest::Tokens;

namespace {

const uint16_t kComId = 0x07FE;

// A host ComPacket around hand-written tokens, sent with this ComID and
// these session numbers, padded to 512 bytes.
std::vector<uint8_t> Packet(const std::vector<uint8_t>& tokens, uint32_t tsn = 0,
                            uint32_t hsn = 0) {
    std::vector<uint8_t> p = Answer(tokens, 512, tsn, hsn);
    p[4] = uint8_t(kComId >> 8);
    p[5] = uint8_t(kComId);
    return p;
}

class EngineGoldens : public ::testing::Test {
protected:
    // Sends the packet and returns the whole 4096-byte receive.
    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& packet) {
        EXPECT_EQ(engine.IfSend(1, kComId, packet), EngineResult::Ok);
        std::vector<uint8_t> in(4096, 0xCC);
        EXPECT_EQ(engine.IfRecv(1, kComId, in), EngineResult::Ok);
        return in;
    }
    // Opens a session and returns its TPer session number.
    uint32_t Open(const std::vector<uint8_t>& spAndAuth) {
        auto in = Exchange(Packet(Concat({Hex("F8 A8 00000000000000FF A8 000000000000FF02"
                                              " F0 81 FF"),
                                          spAndAuth, Hex("F1 F9 F0 00 00 00 F1")})));
        auto tokens = Tokens(in);
        // ... F0 81 FF 84 <TSN> F1 ...
        if (tokens.size() < 27 || tokens[19] != 0xF0 || tokens[22] != 0x84) {
            ADD_FAILURE() << "no SyncSession with session numbers";
            return 0;
        }
        return Be32(&tokens[23]);
    }

    TcgOpalEngine engine;
};

TEST_F(EngineGoldens, StartSessionAnswersSyncSession) {
    auto in = Exchange(Packet(Hex("F8 A8 00000000000000FF A8 000000000000FF02"
                                  " F0 81 FF A8 0000020500000001 01 F1 F9 F0 00 00 00 F1")));
    EXPECT_EQ(Tokens(in), Hex("F8 A8 00000000000000FF A8 000000000000FF03"
                              " F0 81 FF 84 00 00 10 01 F1 F9 F0 00 00 00 F1"));
    // the answer's ComPacket: ComID, lengths, session numbers of the Session Manager
    EXPECT_EQ(in[4], 0x07);
    EXPECT_EQ(in[5], 0xFE);
    EXPECT_EQ(Be32(&in[8]), 0u);   // OutstandingData
    EXPECT_EQ(Be32(&in[12]), 0u);  // MinTransfer
    EXPECT_EQ(Be32(&in[52]), 34u);
    EXPECT_EQ(Be32(&in[40]), 92u - 44);  // 56 + 34, padded to 92
    EXPECT_EQ(Be32(&in[16]), 92u - 20);
    EXPECT_EQ(in[90], 0);  // padding and zero fill after the answer
    EXPECT_EQ(in[4095], 0);
    EXPECT_TRUE(engine.SessionOpen());
}

TEST_F(EngineGoldens, WrongPinIsNotAuthorized) {
    engine.SetUpOwned("pw");
    auto in = Exchange(Packet(Hex("F8 A8 00000000000000FF A8 000000000000FF02"
                                  " F0 81 FF A8 0000020500000001 01 F2 00 A2 70 78 F3"
                                  " F2 03 A8 0000000900000006 F3 F1 F9 F0 00 00 00 F1")));
    EXPECT_EQ(Tokens(in), Hex("F8 A8 00000000000000FF A8 000000000000FF03 F0 F1"
                              " F9 F0 01 00 00 F1"));
    EXPECT_FALSE(engine.SessionOpen());
}

TEST_F(EngineGoldens, MsidGetInASessionAndEndOfSession) {
    const uint32_t tsn = Open(Hex("A8 0000020500000001 01"));
    auto in = Exchange(Packet(Hex("F8 A8 0000000B00008402 A8 0000000600000016"
                                  " F0 F0 F2 03 03 F3 F2 04 03 F3 F1 F1 F9 F0 00 00 00 F1"),
                              tsn, 255));
    const std::string msid = engine.GetConfig().msid;
    EXPECT_EQ(Tokens(in), Concat({Hex("F0 F0 F2 03"), Hex("D0"), {uint8_t(msid.size())},
                                  Text(msid), Hex("F3 F1 F1 F9 F0 00 00 00 F1")}));
    EXPECT_EQ(Be32(&in[20]), tsn);
    EXPECT_EQ(Be32(&in[24]), 255u);

    // a packet with other session numbers gets no answer at all
    auto stray = Exchange(Packet(Hex("FA"), tsn + 1, 255));
    EXPECT_EQ(Be32(&stray[16]), 0u);
    EXPECT_EQ(Be32(&stray[52]), 0u);
    EXPECT_TRUE(engine.SessionOpen());

    auto end = Exchange(Packet(Hex("FA"), tsn, 255));
    EXPECT_EQ(Tokens(end), Hex("FA"));
    EXPECT_FALSE(engine.SessionOpen());
}

TEST_F(EngineGoldens, ActivateGivesAdmin1TheSidPin) {
    // "EMULATED-MSID-7" is only the start of the MSID: refused
    auto refused = Exchange(Packet(Hex("F8 A8 00000000000000FF A8 000000000000FF02"
                                       " F0 81 FF A8 0000020500000001 01 F2 00"
                                       " AF 454D554C415445442D4D5349442D37 F3"
                                       " F2 03 A8 0000000900000006 F3 F1 F9 F0 00 00 00 F1")));
    EXPECT_EQ(Tokens(refused), Hex("F8 A8 00000000000000FF A8 000000000000FF03 F0 F1"
                                   " F9 F0 01 00 00 F1"));
    EXPECT_FALSE(engine.SessionOpen());
    // the Locking SP of a fresh drive is not yet active
    auto inactive = Exchange(Packet(Hex("F8 A8 00000000000000FF A8 000000000000FF02"
                                        " F0 81 FF A8 0000020500000002 01 F1 F9 F0 00 00 00 F1")));
    EXPECT_EQ(Tokens(inactive), Hex("F8 A8 00000000000000FF A8 000000000000FF03 F0 F1"
                                    " F9 F0 0C 00 00 F1"));

    const std::string msid = engine.GetConfig().msid;
    const uint32_t sid = Open(Concat({Hex("A8 0000020500000001 01 F2 00 D0"),
                                      {uint8_t(msid.size())}, Text(msid),
                                      Hex("F3 F2 03 A8 0000000900000006 F3")}));
    ASSERT_TRUE(engine.SessionOpen());
    auto activate = Exchange(Packet(Hex("F8 A8 0000020500000002 A8 0000000600000203"
                                        " F0 F1 F9 F0 00 00 00 F1"),
                                    sid, 255));
    EXPECT_EQ(Tokens(activate), Hex("F0 F1 F9 F0 00 00 00 F1"));
    EXPECT_EQ(engine.LockingSpLifeCycle(), TcgOpalEngine::kManufactured);
    EXPECT_EQ(engine.AdminPin(1), msid);
}

TEST_F(EngineGoldens, TransactionsEchoAndAbortRestores) {
    engine.SetUpOwned("pw");
    const uint32_t tsn = Open(Hex("A8 0000020500000002 01 F2 00 A2 7077 F3"
                                  " F2 03 A8 0000000900010001 F3"));
    ASSERT_TRUE(engine.SessionOpen());
    auto start = Packet(Hex("FB 00"), tsn, 255);
    auto echo = Exchange(start);
    EXPECT_EQ(std::vector<uint8_t>(echo.begin(), echo.begin() + 512), start);
    auto set = Exchange(Packet(Hex("F8 A8 0000080300000001 A8 0000000600000017"
                                   " F0 F2 01 F0 F2 01 01 F3 F1 F3 F1 F9 F0 00 00 00 F1"),
                               tsn, 255));
    EXPECT_EQ(Tokens(set), Hex("F0 F1 F9 F0 00 00 00 F1"));
    EXPECT_TRUE(engine.MbrEnabled());
    auto abort = Packet(Hex("FC 01"), tsn, 255);
    echo = Exchange(abort);
    EXPECT_EQ(std::vector<uint8_t>(echo.begin(), echo.begin() + 512), abort);
    EXPECT_FALSE(engine.MbrEnabled());
}

TEST_F(EngineGoldens, AceBooleanExpressionReplacesTheGrant) {
    engine.SetUpOwned("pw");
    const uint32_t tsn = Open(Hex("A8 0000020500000002 01 F2 00 A2 7077 F3"
                                  " F2 03 A8 0000000900010001 F3"));
    const std::vector<uint8_t> expression =
        Hex("F0 F2 A4 00000C05 A8 0000000900030001 F3 F2 A4 00000C05 A8 0000000900030002 F3"
            " F2 A4 0000040E 01 F3 F1");
    auto in = Exchange(Packet(Concat({Hex("F8 A8 000000080003E000 A8 0000000600000017"
                                          " F0 F2 01 F0 F2 03"),
                                      expression, Hex("F3 F1 F3 F1 F9 F0 00 00 00 F1")}),
                              tsn, 255));
    EXPECT_EQ(Tokens(in), Hex("F0 F1 F9 F0 00 00 00 F1"));
    EXPECT_EQ(engine.AceExpression(Hex("000000080003E000")), expression);
    EXPECT_EQ(engine.AceAuthorities(Hex("000000080003E000")),
              (std::vector<std::vector<uint8_t>>{Hex("0000000900030001"),
                                                  Hex("0000000900030002")}));
}

TEST_F(EngineGoldens, NotReadyThenTooSmallThenTheAnswer) {
    engine.SetNotReadyPolls(1);
    ASSERT_EQ(engine.IfSend(1, kComId,
                           Packet(Hex("F8 A8 00000000000000FF A8 000000000000FF02 F0 81 FF"
                                      " A8 0000020500000001 01 F1 F9 F0 00 00 00 F1"))),
              EngineResult::Ok);
    std::vector<uint8_t> in(512);
    ASSERT_EQ(engine.IfRecv(1, kComId, in), EngineResult::Ok);
    EXPECT_EQ(Be32(&in[8]), 1u);   // OutstandingData
    EXPECT_EQ(Be32(&in[12]), 0u);  // MinTransfer: not ready
    EXPECT_EQ(Be32(&in[16]), 0u);
    std::vector<uint8_t> tiny(64);
    ASSERT_EQ(engine.IfRecv(1, kComId, tiny), EngineResult::Ok);
    EXPECT_EQ(Be32(&tiny[8]), 92u);   // the answer needs 92 bytes
    EXPECT_EQ(Be32(&tiny[12]), 92u);
    ASSERT_EQ(engine.IfRecv(1, kComId, in), EngineResult::Ok);
    EXPECT_EQ(Be32(&in[52]), 34u);
    // then nothing more to say
    ASSERT_EQ(engine.IfRecv(1, kComId, in), EngineResult::Ok);
    EXPECT_EQ(Be32(&in[16]), 0u);
}

TEST_F(EngineGoldens, WrongComIdOrProtocolIsRefused) {
    std::vector<uint8_t> in(512);
    EXPECT_EQ(engine.IfRecv(1, 0x0800, in), EngineResult::Refused);
    EXPECT_EQ(engine.IfRecv(3, kComId, in), EngineResult::InvalidCommand);
    EXPECT_EQ(engine.IfRecv(2, 0x0800, in), EngineResult::Refused);
    EXPECT_EQ(engine.IfSend(2, 0x0800, Hex("08 00 00 00 00 00 00 02")), EngineResult::Refused);
    EXPECT_EQ(engine.IfSend(1, 0x0800, Packet(Hex("FA"))), EngineResult::Refused);
}

TEST_F(EngineGoldens, MalformedPacketsGetNoAnswer) {
    const std::vector<std::vector<uint8_t>> packets = {
        Packet(Hex("F8 A8 00000000000000FF")),          // call cut short
        Packet(Hex("F8 D7 FF")),                       // atom longer than the packet
        Packet(Hex("F0 F0 F0")),                       // lists never closed
        std::vector<uint8_t>(40, 0),                   // shorter than the headers
    };
    for (const auto& packet : packets) {
        auto in = Exchange(packet);
        // nothing, or a refusal with a status list; never a session
        EXPECT_FALSE(engine.SessionOpen());
    }
}

// Level-0 discovery as real Opal 2 drives answer it: every descriptor in
// order, with the counts and sizes such drives report.
TEST(EngineDiscovery, FeaturesOfARealOpal2Drive) {
    TcgOpalEngine engine;
    std::vector<uint8_t> d(2048);
    ASSERT_EQ(engine.IfRecv(1, 1, d), EngineResult::Ok);
    std::vector<uint16_t> codes;
    size_t at = 48;
    const size_t end = 4 + Be32(d.data());
    std::map<uint16_t, const uint8_t*> body;
    while (at + 4 <= end) {
        const uint16_t code = uint16_t(d[at] << 8 | d[at + 1]);
        codes.push_back(code);
        body[code] = &d[at + 4];
        at += 4 + d[at + 3];
    }
    EXPECT_EQ(at, end);
    EXPECT_EQ(codes, (std::vector<uint16_t>{0x0001, 0x0002, 0x0003, 0x0201, 0x0202, 0x0203,
                                            0x0402}));
    // Geometry: ALIGN, 512-byte blocks, granularity 8
    EXPECT_EQ(body[0x0003][0] & 1, 1);
    EXPECT_EQ(Be32(body[0x0003] + 8), 512u);
    EXPECT_EQ(Be32(body[0x0003] + 16), 8u);
    // Single User Mode: 9 locking objects
    EXPECT_EQ(Be32(body[0x0201]), 9u);
    // DataStore: 9 tables of 10 MiB in all, and the table really has that size
    EXPECT_EQ(body[0x0202][3], 9);
    EXPECT_EQ(Be32(body[0x0202] + 4), 0x00A00000u);
    EXPECT_EQ(engine.DataStore().size(), 0x00A00000u);
    // Opal 2: 4 Admins, 9 Users
    EXPECT_EQ(body[0x0203][5] << 8 | body[0x0203][6], 4);
    EXPECT_EQ(body[0x0203][7] << 8 | body[0x0203][8], 9);
    // Block SID: the SID value state follows the SID's PIN
    EXPECT_EQ(body[0x0402][0] & 1, 0);
    engine.SetUpOwned("owner");
    ASSERT_EQ(engine.IfRecv(1, 1, d), EngineResult::Ok);
    EXPECT_EQ(d[at - 12] & 1, 1);
}

TEST(EngineLimits, PacketsLongerThanMaxComPacketSizeAreRefused) {
    TcgOpalEngine::Config config;
    config.maxComPacketSize = 2048;
    TcgOpalEngine engine(config);
    const std::vector<uint8_t> fits = Packet(Hex("F8 A8 00000000000000FF A8 000000000000FF01 F0 F1"
                                                 " F9 F0 00 00 00 F1"));
    std::vector<uint8_t> tooLong = fits;
    tooLong.resize(2560);
    EXPECT_EQ(engine.IfSend(1, kComId, tooLong), EngineResult::Refused);
    EXPECT_EQ(engine.OversizedPackets(), 1u);
    EXPECT_TRUE(engine.SentPackets().empty());
    std::vector<uint8_t> exact = fits;
    exact.resize(2048);
    EXPECT_EQ(engine.IfSend(1, kComId, exact), EngineResult::Ok);
}

TEST_F(EngineGoldens, PowerCycleLocksALockEnabledDriveAndEndsTheSession) {
    engine.SetUpOwned("pin");
    engine.SetProtection(true, true);
    const uint32_t tsn = Open(Hex("A8 0000020500000002 01 F2 00 A3 70696E F3"
                                  " F2 03 A8 0000000900010001 F3"));
    ASSERT_NE(tsn, 0u);
    ASSERT_EQ(engine.IfSend(1, kComId, Packet(Hex("FB 00"), tsn, 255)), EngineResult::Ok);
    engine.DataStore()[0] = 0x77;  // written inside the transaction
    engine.PowerCycle();
    EXPECT_FALSE(engine.SessionOpen());
    EXPECT_FALSE(engine.TransactionOpen());
    EXPECT_EQ(engine.DataStore()[0], 0);  // the open transaction was aborted
    EXPECT_TRUE(engine.ReadLocked());
    EXPECT_TRUE(engine.WriteLocked());
    EXPECT_FALSE(engine.MbrDone());
    EXPECT_TRUE(engine.MbrEnabled());

    // a drive whose locking is not enabled stays open
    TcgOpalEngine open;
    open.SetUpOwned("pin");
    open.PowerCycle();
    EXPECT_FALSE(open.ReadLocked());
}

TEST_F(EngineGoldens, CallNamesShowSessionsTransactionsAndRefusals) {
    engine.SetUpOwned("pin");
    const uint32_t tsn = Open(Hex("A8 0000020500000002 01 F2 00 A3 70696E F3"
                                  " F2 03 A8 0000000900010001 F3"));
    Exchange(Packet(Hex("FB 00"), tsn, 255));
    engine.FailMethodCall(0, 0x01);
    Exchange(Packet(Hex("F8 A8 0000080300000001 A8 0000000600000017 F0 F2 01 F0 F2 02 01 F3 F1"
                        " F3 F1 F9 F0 00 00 00 F1"),
                    tsn, 255));
    EXPECT_FALSE(engine.MbrDone());
    Exchange(Packet(Hex("FC 01"), tsn, 255));
    Exchange(Packet(Hex("FA"), tsn, 255));
    EXPECT_EQ(engine.CallNames(),
              (std::vector<std::string>{"StartSession LockingSP Admin1", "StartTransaction",
                                        "MBRControl.Set !01", "Abort", "EndSession"}));
}

// ComID management over security protocol 0x02: the request carries the
// ComID, extension, request code 2 (STACK_RESET); the answer ComID,
// extension, request code, 2 reserved bytes, available data length 4 and
// the Success value 0. Before a request the answer is "no response
// available" (request code 0, no data).
TEST_F(EngineGoldens, StackResetEndsEverySessionOnTheComId) {
    std::vector<uint8_t> in(512, 0xCC);
    ASSERT_EQ(engine.IfRecv(2, kComId, in), EngineResult::Ok);
    EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 16),
              Hex("07 FE 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));

    engine.SetUpOwned("pin");
    const uint32_t tsn = Open(Hex("A8 0000020500000002 01 F2 00 A3 70696E F3"
                                  " F2 03 A8 0000000900010001 F3"));
    ASSERT_NE(tsn, 0u);
    ASSERT_EQ(engine.IfSend(1, kComId, Packet(Hex("FB 00"), tsn, 255)), EngineResult::Ok);
    engine.DataStore()[0] = 0x77;  // written inside the transaction

    // A request for another ComID, or another request code, changes nothing.
    std::vector<uint8_t> request(512, 0);
    request[0] = 0x07;
    request[1] = 0xFE;
    request[7] = 0x01;  // VERIFY_COMID_VALID: not served
    EXPECT_EQ(engine.IfSend(2, kComId, request), EngineResult::Refused);
    EXPECT_TRUE(engine.SessionOpen());

    request[7] = 0x02;
    ASSERT_EQ(engine.IfSend(2, kComId, request), EngineResult::Ok);
    EXPECT_FALSE(engine.SessionOpen());
    EXPECT_FALSE(engine.TransactionOpen());
    EXPECT_EQ(engine.DataStore()[0], 0);  // the open transaction was aborted
    EXPECT_EQ(engine.StackResets(), 1u);
    std::fill(in.begin(), in.end(), 0xCC);
    ASSERT_EQ(engine.IfRecv(2, kComId, in), EngineResult::Ok);
    EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 16),
              Hex("07 FE 00 00 00 00 00 02 00 00 00 04 00 00 00 00"));
    EXPECT_EQ(in[511], 0);
    // A new session opens at once.
    EXPECT_NE(Open(Hex("A8 0000020500000001 01")), 0u);
}

// A session another host left open: every StartSession is SP_BUSY (03)
// until the session ends.
TEST_F(EngineGoldens, HeldSessionMakesStartSessionBusy) {
    engine.HoldForeignSession();
    auto in = Exchange(Packet(Hex("F8 A8 00000000000000FF A8 000000000000FF02"
                                  " F0 81 FF A8 0000020500000001 01 F1 F9 F0 00 00 00 F1")));
    EXPECT_EQ(Tokens(in), Hex("F8 A8 00000000000000FF A8 000000000000FF03 F0 F1"
                              " F9 F0 03 00 00 F1"));
    engine.PowerCycle();
    EXPECT_NE(Open(Hex("A8 0000020500000001 01")), 0u);
}

// C_PIN Tries is not kept across a power cycle: a locked-out authority
// takes its password again after one.
TEST_F(EngineGoldens, LockOutEndsWithAPowerCycle) {
    TcgOpalEngine::Config config;
    config.tryLimit = 1;
    TcgOpalEngine limited(config);
    limited.SetUpOwned("pin");
    auto start = [&limited](const char* pinAtom) {
        const std::vector<uint8_t> p =
            Packet(Concat({Hex("F8 A8 00000000000000FF A8 000000000000FF02"
                               " F0 81 FF A8 0000020500000002 01 F2 00"),
                           Hex(pinAtom),
                           Hex("F3 F2 03 A8 0000000900010001 F3 F1 F9 F0 00 00 00 F1")}));
        EXPECT_EQ(limited.IfSend(1, kComId, p), EngineResult::Ok);
        std::vector<uint8_t> in(4096);
        EXPECT_EQ(limited.IfRecv(1, kComId, in), EngineResult::Ok);
        return Tokens(in);
    };
    const std::vector<uint8_t> lockedOut =
        Hex("F8 A8 00000000000000FF A8 000000000000FF03 F0 F1 F9 F0 12 00 00 F1");
    start("A3 626164");                            // "bad"
    EXPECT_EQ(start("A3 70696E"), lockedOut);      // "pin", locked out
    limited.PowerCycle();
    EXPECT_EQ(limited.AuthorityFailures(Hex("00 00 00 09 00 01 00 01")), 0u);
    EXPECT_NE(start("A3 70696E"), lockedOut);
    EXPECT_TRUE(limited.SessionOpen());
}

}  // namespace
