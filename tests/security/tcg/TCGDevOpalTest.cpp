/*
 * Drives a TCGDevOpal against an emulated Opal drive and checks the statuses it returns, the bytes
 * it puts on the wire and the lines it logs. A test first sets the engine's state, then builds the
 * device, because construction already talks to the drive, and then calls the device and compares
 * it with the engine's own record. Where the engine would not give the wanted answer, a hook on
 * the protocol replies in its place, or the "after" callback alters the answer it gave. Pauses go
 * through a fake sleeper, so polling and retries can be counted without real waiting. Status 0 is
 * success, 63 is the failure the host itself reports, and other values come mostly from the
 * drive's method status.
 */
#include "security/tcg/TCGDevOpal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "security/tcg/TCGCommand.h"
#include "security/tcg/TCGDevGeneral.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"
#include "emulator/TcgOpalEngine.h"
#include "tests/common/TcgEngineProtocol.h"
#include "tests/common/TcgTestBytes.h"

using tcgtest::Answer;
using tcgtest::Be32;
using tcgtest::Concat;
using tcgtest::Hex;
using tcgtest::Text;
using tcgtest::Tokens;

namespace {

// The UIDs are written as they travel: A8 is the header of a short byte-string atom (A0 plus the
// length 8), followed by the eight UID bytes. That lets them be joined into an expected token
// stream as they stand.
const std::vector<uint8_t> kSm = Hex("A8 00 00 00 00 00 00 00 FF");
const std::vector<uint8_t> kStartSessionUid = Hex("A8 00 00 00 00 00 00 FF 02");
const std::vector<uint8_t> kAdminSpUid = Hex("A8 00 00 02 05 00 00 00 01");
const std::vector<uint8_t> kLockingSpUid = Hex("A8 00 00 02 05 00 00 00 02");
const std::vector<uint8_t> kAdmin1Uid = Hex("A8 00 00 00 09 00 01 00 01");

// An Opal drive in the emulator, the protocol that reaches it, and the
// device under test built over them (identification, discovery, Properties).
class OpalDrive : public ::testing::Test {
protected:
    // Engine settings that identification, discovery or Properties should see must be made before
    // this call, since the TCGDevOpal constructor runs those three exchanges. The protocol is made
    // first because the device is given a raw pointer to it.
    void Build() {
        protocol = std::make_unique<EngineProtocol>(engine);
        device = std::make_unique<TCGDevOpal>(protocol.get(), 0x51);
    }
    // The token streams of the ComPackets the drive received from index 'from' on.
    std::vector<std::vector<uint8_t>> SentTokens(size_t from = 0) const {
        // Copies are returned, so a later ClearTrace or further traffic does not disturb a stream
        // already taken.
        std::vector<std::vector<uint8_t>> all;
        for (size_t i = from; i < engine.SentPackets().size(); ++i)
            all.push_back(Tokens(engine.SentPackets()[i]));
        return all;
    }

    // Members are destroyed in reverse order, so the device goes before the protocol it points to,
    // and the protocol before the engine it was built on. Keep this order when adding members.
    FakeSleeper sleeper;
    TcgOpalEngine engine;
    std::unique_ptr<EngineProtocol> protocol;
    std::unique_ptr<TCGDevOpal> device;
};

TEST_F(OpalDrive, ConstructionIdentifiesDiscoversAndExchangesProperties) {
    Build();
    EXPECT_TRUE(device->IsIdentified());
    EXPECT_TRUE(device->IsOpal2());
    EXPECT_EQ(device->GetBaseComId(), 0x07FE);
    EXPECT_STREQ(device->GetModelText(), "KRV Opal Drive 1TB");
    // The serial number keeps its trailing padding, while the model text above is expected without
    // any.
    EXPECT_STREQ(device->GetSerialNumber(), "SN123               ");
    EXPECT_FALSE(device->HasSession());

    // discovery (IF-RECV ComID 1, 2048 bytes), then Properties: IF-SEND of
    // 512 bytes and IF-RECV of 4096 bytes on the base ComID
    const auto& trace = engine.Trace();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_FALSE(trace[0].send);
    EXPECT_EQ(trace[0].comId, 1);
    EXPECT_EQ(trace[0].transferLength, 2048u);
    EXPECT_TRUE(trace[1].send);
    EXPECT_EQ(trace[1].comId, 0x07FE);
    EXPECT_EQ(trace[1].transferLength, 512u);
    EXPECT_FALSE(trace[2].send);
    EXPECT_EQ(trace[2].transferLength, 4096u);
    // The handle given to the constructor in Build must reach the protocol unchanged in the calls
    // it recorded.
    for (uint64_t handle : protocol->handles) EXPECT_EQ(handle, 0x51u);

    // the Properties call as the drive received it
    const std::vector<uint8_t> sent = Tokens(engine.SentPackets()[0]);
    // F8 opens a method call and F2 a named value. The name has 16 characters, one more than a
    // short atom can hold, so it gets the two-byte medium header D0 10; its value 4096 is the
    // two-byte integer atom 82 10 00.
    const std::vector<uint8_t> prefix =
        Concat({Hex("F8 A8 00 00 00 00 00 00 00 FF A8 00 00 00 00 00 00 FF 01 F0 F2 00 F0 F2 D0 10"),
                Text("MaxComPacketSize"), Hex("82 10 00 F3")});
    ASSERT_GE(sent.size(), prefix.size());
    EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + prefix.size()), prefix);
    // These names have 13 and 15 characters and so fit short atoms, AD and AF. The values nest:
    // 4096 less the 20-byte ComPacket header is 4076 (0F EC), and that less the 24-byte Packet and
    // 12-byte SubPacket headers is 4040 (0F C8).
    const std::vector<uint8_t> packet = Concat({Hex("F2 AD"), Text("MaxPacketSize"), Hex("82 0F EC F3")});
    const std::vector<uint8_t> token = Concat({Hex("F2 AF"), Text("MaxIndTokenSize"), Hex("82 0F C8 F3")});
    EXPECT_NE(std::search(sent.begin(), sent.end(), packet.begin(), packet.end()), sent.end());
    EXPECT_NE(std::search(sent.begin(), sent.end(), token.begin(), token.end()), sent.end());
    // The last nine bytes close the property list, its name and the parameter list, then give end
    // of data (F9) and the status list of three zeros that ends a method call.
    EXPECT_EQ(std::vector<uint8_t>(sent.end() - 9, sent.end()), Hex("F1 F3 F1 F9 F0 00 00 00 F1"));
    // Properties goes with session numbers 0 on the base ComID
    const std::vector<uint8_t>& raw = engine.SentPackets()[0];
    // The Packet header starts after the 20-byte ComPacket header: bytes 20 to 23 are the drive's
    // session number and 24 to 27 the host's. The ComID is in bytes 4 and 5 of the ComPacket
    // header.
    EXPECT_EQ(Be32(&raw[20]), 0u);
    EXPECT_EQ(Be32(&raw[24]), 0u);
    EXPECT_EQ(raw[4], 0x07);
    EXPECT_EQ(raw[5], 0xFE);

    const auto& host = engine.HostProperties();
    EXPECT_EQ(host.at("MaxComPacketSize"), 4096u);
    EXPECT_EQ(host.at("MaxResponseComPacketSize"), 4096u);
    EXPECT_EQ(host.at("MaxPacketSize"), 4076u);
    EXPECT_EQ(host.at("MaxIndTokenSize"), 4040u);
    EXPECT_EQ(host.at("MaxPackets"), 1u);
    EXPECT_EQ(host.at("MaxSubpackets"), 1u);
    EXPECT_EQ(host.at("MaxMethods"), 1u);
    // The seven names above are the complete set, so a property added to the host's call has to be
    // added here too.
    EXPECT_EQ(host.size(), 7u);
}

// Discovery is repeated on one device, which shows that UpdateDeviceInfo replaces the bits it read
// earlier instead of keeping those from construction.
TEST_F(OpalDrive, DiscoveryBitsFollowTheLockState) {
    struct Case {
        const char* what;
        bool owned, mbrEnabled, mbrDone;
        uint8_t locking, mbrE, mbrD;
    };
    // The order matters: nothing in the loop takes ownership back, so the factory fresh row has to
    // come first. The rows after it differ only in the two MBR flags.
    const Case cases[] = {
        {"factory fresh", false, false, false, 0, 0, 0},
        {"protection off", true, false, false, 1, 0, 0},
        {"locked", true, true, false, 1, 1, 0},
        {"unlocked", true, true, true, 1, 1, 1},
    };
    Build();
    for (const Case& c : cases) {
        if (c.owned) engine.SetUpOwned("sid-pin");
        engine.SetProtection(c.mbrEnabled, c.mbrDone);
        ASSERT_TRUE(device->UpdateDeviceInfo()) << c.what;
        EXPECT_EQ(device->GetLockingEnabled(), c.locking) << c.what;
        EXPECT_EQ(device->GetMBREnabled(), c.mbrE) << c.what;
        EXPECT_EQ(device->GetMBRDone(), c.mbrD) << c.what;
        EXPECT_EQ(device->GetBaseComId(), 0x07FE);
    }
}

// Discovery itself succeeds and the device counts as identified; only the Opal 2 answer is false.
// The general class is used here, so no Properties exchange follows.
TEST_F(OpalDrive, DriveWithoutOpal2FeatureIsNotOpal2) {
    engine.SetReportOpal2(false);
    protocol = std::make_unique<EngineProtocol>(engine);
    TCGDevGeneral general(protocol.get(), 1, 63);
    EXPECT_TRUE(general.TCG_Discovery0());
    EXPECT_TRUE(general.IsIdentified());
    EXPECT_FALSE(general.IsOpal2());
    EXPECT_EQ(general.GetLockingEnabled(), 0);
}

// A drive whose model holds "ROM" is accepted by UpdateDeviceInfo even though discovery fails. The
// match may sit inside a word, as in "xROMy", but it is case-sensitive, so "rom" does not count.
TEST_F(OpalDrive, RomModelsSurviveAFailedDiscovery) {
    struct Case {
        const char* model;
        bool result;
    };
    const Case cases[] = {{"KRV xROMy Loader", true}, {"ROM", true}, {"KRV rom loader", false},
                          {"KRV Opal Drive", false}};
    engine.SetDiscoveryFails(true);
    for (const Case& c : cases) {
        ScopedCapturingLogger log;
        protocol = std::make_unique<EngineProtocol>(engine);
        protocol->model = c.model;
        // A new device for each row starts without a model text. That is why the direct discovery
        // below fails even for a ROM model: the exception can apply only once UpdateDeviceInfo has
        // identified the drive.
        TCGDevGeneral general(protocol.get(), 1, 63);
        // the first discovery runs before any identification
        EXPECT_FALSE(general.TCG_Discovery0()) << c.model;
        EXPECT_FALSE(general.IsIdentified());
        EXPECT_TRUE(log->Contains("Failed to send TCG command"));
        EXPECT_TRUE(log->Contains("TCG Discovery failed"));
        // Clearing the log here makes the next checks see only what UpdateDeviceInfo writes, not
        // the lines of the discovery that has just failed.
        log->Clear();
        EXPECT_EQ(general.UpdateDeviceInfo(), c.result) << c.model;
        EXPECT_EQ(log->Contains("Device is rom mode"), c.result) << c.model;
        EXPECT_EQ(log->Contains("Failed to update TCG Device info"), !c.result) << c.model;
        EXPECT_FALSE(general.IsOpal2());
        EXPECT_EQ(general.GetMBREnabled(), 0);
    }
}

// Identification comes first in UpdateDeviceInfo, and its failure ends the call: the count of
// security commands stays 0, so no discovery was tried.
TEST_F(OpalDrive, FailedIdentificationSkipsDiscovery) {
    ScopedCapturingLogger log;
    protocol = std::make_unique<EngineProtocol>(engine);
    protocol->identifyFails = true;
    TCGDevGeneral general(protocol.get(), 1, 63);
    EXPECT_FALSE(general.UpdateDeviceInfo());
    EXPECT_TRUE(log->Contains("Identify failed on TCGDev"));
    EXPECT_EQ(protocol->securityCommands, 0);
}

// The general device has no Opal operations of its own: these calls, made through the base class,
// give 63 and must not touch the drive. A method added to the base interface can be listed here to
// hold it to the same rule.
TEST_F(OpalDrive, GeneralDeviceFailsEverythingWithoutTraffic) {
    protocol = std::make_unique<EngineProtocol>(engine);
    TCGDevGeneral general(protocol.get(), 1, 63);
    std::string text;
    uint8_t byte = 0;
    uint8_t buffer[33] = {};
    std::vector<uint8_t> data(16);
    TCGDevBase& base = general;
    const uint32_t results[] = {
        base.GetDefaultPW(text), base.SetMBRDone(1), base.SetMBREnable(1),
        base.GetDataFromDataStoreTable(buffer, 0, 16), base.SetDataStoreTable(buffer, 0, 16),
        base.GetUserEnabled(byte, 0), base.SetUserCommonName("n", 0),
        base.GetUserCommonName(buffer, 0), base.SetPassword("p"),
        base.ConfirmLifeCycleIsManufactInActive(), base.ActivateLockingSP(),
        base.SetSIDPassword("s"), base.GiveACE_Anybody(),
        base.StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "p"), base.EndSession(),
        base.SetMBRTable(data, 0), base.GetMBRTable(data, 0), base.ChangeLockedStatus(0, 0),
        base.ChangeLockEnabledStatus(0, 0), base.StartTransaction(), base.EndTransaction(1),
        base.RevertTPer(), base.GiveAccessPermissionForUsers(24), base.EnableUserAuthority(0),
        base.DisableUserAuthority(0), base.EnableAdmin2()};
    for (uint32_t result : results) EXPECT_EQ(result, 63u);
    TCGCommand command(true);
    // This one returns a bool, so its refusal is false and not 63.
    EXPECT_FALSE(base.ExecuteTCGCommand(&command, 1));
    EXPECT_EQ(protocol->securityCommands, 0);
}

// Without a password the start carries neither challenge nor authority, only the host session
// number, the SP and the write flag. The numbers the drive returns must then head the packets that
// follow.
TEST_F(OpalDrive, StartSessionWithoutPasswordMatchesGoldenAndKeepsNumbers) {
    Build();
    engine.ClearTrace();
    ASSERT_EQ(device->StartSession(TCGUidTable::kAdminSP, TCGUidTable::kNoAuthority, nullptr), 0u);
    EXPECT_TRUE(device->HasSession());
    EXPECT_TRUE(engine.SessionOpen());
    // MSID read first (start, Get, end), then this session's start
    const auto sent = SentTokens();
    ASSERT_EQ(sent.size(), 4u);
    // Index 3 follows the three packets of the MSID read. The host session number 255 is above 63,
    // the largest value of a one-byte atom, so it is sent as 81 FF; the write flag 1 is the single
    // byte 01.
    EXPECT_EQ(sent[3], Concat({Hex("F8"), kSm, kStartSessionUid, Hex("F0 81 FF"), kAdminSpUid,
                               Hex("01 F1 F9 F0 00 00 00 F1")}));
    // No session exists while one is being started, so both numbers in the header are still 0.
    EXPECT_EQ(Be32(&engine.SentPackets()[3][20]), 0u);
    EXPECT_EQ(Be32(&engine.SentPackets()[3][24]), 0u);

    // The drive's SyncSession carries 81 FF and 84 00 00 10 02 (the second
    // session); the next packet's header holds them at offsets 20 and 24.
    ASSERT_EQ(device->GetTableInfoByUID(TCGUidTable::kCPinMSID, 3, 3), 0u);
    const std::vector<uint8_t>& next = engine.SentPackets().back();
    // The header has the drive's number before the host's, the reverse of their order in
    // SyncSession. 84 00 00 10 02 therefore fills bytes 20 to 23, and 81 FF is widened to 00 00 00
    // FF in bytes 24 to 27.
    EXPECT_EQ(std::vector<uint8_t>(next.begin() + 20, next.begin() + 28),
              Hex("00 00 10 02 00 00 00 FF"));
    // The Get asks for a block of cells: name 03 is the first column and 04 the last, so 3 and 3
    // select one cell.
    EXPECT_EQ(Tokens(next), Hex("F8 A8 00 00 00 0B 00 00 84 02 A8 00 00 00 06 00 00 00 16"
                                " F0 F0 F2 03 03 F3 F2 04 03 F3 F1 F1 F9 F0 00 00 00 F1"));
}

TEST_F(OpalDrive, SyncSessionNumbersGoOnTheWireUnchanged) {
    // The golden answer 81 FF / 84 00 00 10 01 leaves 00 00 10 01 and
    // 00 00 00 FF in the next Packet header.
    Build();
    std::string msid;
    // Reading the MSID now keeps it out of StartSession below. Otherwise the hook would answer the
    // receives of that read with the same SyncSession.
    ASSERT_EQ(device->GetDefaultPW(msid), 0u);
    // A hook that returns true has answered the command, with its result in the last parameter;
    // false passes the command on to the engine. Here sends pass and receives are answered by
    // hand.
    protocol->hook = [](bool send, uint8_t, uint16_t, uint8_t* buffer, uint32_t length,
                        OSALStatus& result) {
        if (send) return false;
        auto answer = Answer(Hex("F8 A8 00 00 00 00 00 00 00 FF A8 00 00 00 00 00 00 FF 03"
                                 " F0 81 FF 84 00 00 10 01 F1 F9 F0 00 00 00 F1"),
                             length);
        // The copy takes the whole receive length, so the answer has to be built to that length,
        // as the second argument of Answer asks.
        std::memcpy(buffer, answer.data(), length);
        result = 0;
        return true;
    };
    ASSERT_EQ(device->StartSession(TCGUidTable::kAdminSP, TCGUidTable::kNoAuthority, nullptr), 0u);
    protocol->hook = nullptr;
    std::vector<uint8_t> seen;
    protocol->hook = [&seen](bool send, uint8_t, uint16_t, uint8_t* buffer, uint32_t,
                             OSALStatus&) {
        // 28 bytes cover the ComPacket header (20) and the two session numbers (8). The command
        // still goes to the engine.
        if (send) seen.assign(buffer, buffer + 28);
        return false;
    };
    device->EndSession();
    ASSERT_EQ(seen.size(), 28u);
    EXPECT_EQ(std::vector<uint8_t>(seen.begin() + 20, seen.end()), Hex("00 00 10 01 00 00 00 FF"));
}

// A password adds two named values to the start: 00 carries the challenge and 03 the authority
// that signs in. "abc" becomes A3 61 62 63, a short atom of three bytes.
TEST_F(OpalDrive, StartSessionWithPasswordSendsChallengeAndAuthority) {
    engine.SetUpOwned("sid-pin");
    engine.SetAdminPins("abc");
    Build();
    std::string msid;
    ASSERT_EQ(device->GetDefaultPW(msid), 0u);
    engine.ClearTrace();
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "abc"), 0u);
    const auto sent = SentTokens();
    ASSERT_EQ(sent.size(), 1u);  // the MSID is kept: no second read
    EXPECT_EQ(sent[0], Concat({Hex("F8"), kSm, kStartSessionUid, Hex("F0 81 FF"), kLockingSpUid,
                               Hex("01 F2 00 A3 61 62 63 F3 F2 03"), kAdmin1Uid,
                               Hex("F3 F1 F9 F0 00 00 00 F1")}));
    EXPECT_TRUE(engine.SessionOpen());
    device->EndSession();
    EXPECT_FALSE(engine.SessionOpen());
    EXPECT_FALSE(device->HasSession());
    // Ending a session is the single token FA, with no method call and no status list around it.
    EXPECT_EQ(Tokens(engine.SentPackets().back()), Hex("FA"));
}

// The host and the engine must agree after each start: a session exists on both sides when the
// status is 0 and on neither when it is not. The wrong PINs include one that differs only in the
// case of its last letter.
TEST_F(OpalDrive, SessionsToBothSpsWithRightAndWrongPins) {
    engine.SetUpOwned("sid-secret");
    engine.SetAdminPins("admin-secret");
    Build();
    struct Case {
        uint32_t sp, authority;
        const char* password;
        uint32_t status;
    };
    const Case cases[] = {
        {TCGUidTable::kAdminSP, TCGUidTable::kNoAuthority, nullptr, 0},
        {TCGUidTable::kAdminSP, TCGUidTable::kSID, "sid-secret", 0},
        {TCGUidTable::kAdminSP, TCGUidTable::kSID, "sid-wrong", 1},
        {TCGUidTable::kLockingSP, TCGUidTable::kNoAuthority, nullptr, 0},
        {TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "admin-secret", 0},
        {TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "admin-secreT", 1},
        {TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "", 1},
        {TCGUidTable::kLockingSP, TCGUidTable::kAdmin2, "admin-secret", 1},  // not enabled
    };
    for (const Case& c : cases) {
        ScopedCapturingLogger log;
        EXPECT_EQ(device->StartSession(c.sp, c.authority, c.password), c.status)
            << c.sp << " " << c.authority;
        EXPECT_EQ(device->HasSession(), c.status == 0);
        EXPECT_EQ(engine.SessionOpen(), c.status == 0);
        if (c.status != 0) {
            // The Get is tried before EndSession, while anything left by the refused start would
            // still be there. Its 63 comes from the host, unlike the drive's status 1 above.
            EXPECT_TRUE(log->Contains("[Error] Failed to send command"));
            // no stale record: a Get is refused on the host, with no traffic
            const size_t before = engine.Trace().size();
            EXPECT_EQ(device->GetTableInfoByUID(TCGUidTable::kCPinMSID, 3, 3), 63u);
            EXPECT_TRUE(log->Contains("[Error] session is null"));
            EXPECT_EQ(engine.Trace().size(), before);
        }
        // This also runs after a refused start, where it finds no session and sends nothing, so
        // the rows can share one path.
        device->EndSession();
        if (c.password != nullptr) {
            EXPECT_FALSE(log->ContainsSecret(c.password));
        }
    }
}

// On a fresh drive the SID's PIN is the MSID. Activation of the Locking SP makes the SID's current
// PIN that of Admin1 as well, so the same text opens both in turn.
TEST_F(OpalDrive, MsidOpensTheSidOfAFreshDriveAndAdmin1AfterActivation) {
    Build();
    std::string msid;
    ASSERT_EQ(device->GetDefaultPW(msid), 0u);
    ASSERT_EQ(device->StartSession(TCGUidTable::kAdminSP, TCGUidTable::kSID, msid.c_str()), 0u);
    // Activate, built as the Locking SP set-up builds it
    auto activate = std::make_unique<TCGCommand>(true);
    activate->AddUid(TCGUidTable::kLockingSP);
    activate->AddMethodUid(TCGUidTable::kActivate);
    activate->AddToken(TCGCommand::kStartList);
    activate->AddToken(TCGCommand::kEndList);
    activate->AddToken(TCGCommand::kEndOfData);
    activate->AddStatusList();
    activate->SetCommandHeader();
    ASSERT_EQ(device->_SendCommand(activate.get()), 0u);
    device->EndSession();
    EXPECT_EQ(engine.LockingSpLifeCycle(), TcgOpalEngine::kManufactured);
    // This start succeeds only because of the activation; a fresh drive refuses the Locking SP
    // even without a PIN.
    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, msid.c_str()),
              0u);
    device->EndSession();
}

// A PIN that merely starts with the MSID must not be taken for the MSID or cut down to it. The
// drive accepts only the full text, so status 0 shows that the whole of it was sent.
TEST_F(OpalDrive, PasswordThatBeginsWithTheMsidIsSentUnchanged) {
    const std::string msid = engine.GetConfig().msid;
    engine.SetUpOwned(msid);
    engine.SetAdminPins(msid + "-and-more");
    Build();
    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1,
                                   (msid + "-and-more").c_str()),
              0u);
    device->EndSession();
    // and the MSID alone no longer opens it
    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, msid.c_str()),
              1u);
}

// The SP is not yet activated, and the drive's refusal reaches the caller unchanged: 12 is
// INVALID_PARAMETER among the TCG method status codes.
TEST_F(OpalDrive, LockingSpOfAFreshDriveRefusesSessions) {
    Build();
    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kNoAuthority, nullptr),
              12u);
    EXPECT_FALSE(device->HasSession());
}

// The capturing logger exists before Build, so the search for the MSID covers construction as well
// as both reads. The second read is served from the copy the device keeps, which is why the
// traffic count does not move.
TEST_F(OpalDrive, MsidIsReadOnceAndNeverLogged) {
    ScopedCapturingLogger log;
    Build();
    engine.ClearTrace();
    std::string first, second;
    ASSERT_EQ(device->GetDefaultPW(first), 0u);
    EXPECT_EQ(first, engine.GetConfig().msid);
    EXPECT_EQ(engine.SessionsStarted(), 1u);
    EXPECT_FALSE(engine.SessionOpen());
    EXPECT_FALSE(device->HasSession());
    const size_t traffic = engine.Trace().size();
    EXPECT_EQ(traffic, 6u);  // start, Get, end: one send and one receive each
    ASSERT_EQ(device->GetDefaultPW(second), 0u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(engine.Trace().size(), traffic);
    EXPECT_FALSE(log->ContainsSecret(first));
}

// A failure in the middle of the MSID read must still close the session opened for it, and the
// status of the Get, not that of the clean-up, is what the caller gets.
TEST_F(OpalDrive, RefusedMsidGetEndsTheSessionAndReturnsTheDriveStatus) {
    ScopedCapturingLogger log;
    Build();
    // the Get of the MSID is answered with NOT_AUTHORIZED
    int sends = 0;
    protocol->hook = [&sends](bool send, uint8_t, uint16_t, uint8_t* buffer, uint32_t length,
                              OSALStatus& result) {
        if (send) {
            ++sends;
            return false;
        }
        // Sends are numbered start, Get, end, so a receive while the count is 2 belongs to the
        // Get. The start and the end keep the engine's real answers, which leaves the engine able
        // to show that the session was closed.
        if (sends != 2) return false;
        // The answer carries the session numbers of this first session, 0x1001 for the drive and
        // 255 for the host.
        auto answer = Answer(Hex("F0 F1 F9 F0 01 00 00 F1"), length, 0x1001, 255);
        std::memcpy(buffer, answer.data(), length);
        result = 0;
        return true;
    };
    std::string msid = "untouched";
    EXPECT_EQ(device->GetDefaultPW(msid), 1u);
    // On failure the output text is left as the caller had it.
    EXPECT_EQ(msid, "untouched");
    EXPECT_TRUE(log->Contains("Failed to send getTable command: 1"));
    EXPECT_TRUE(log->Contains("[Error] Failed to get table"));
    EXPECT_TRUE(log->Contains("Failed to get MSID password"));
    EXPECT_EQ(sends, 3);  // start, Get, end of session
    EXPECT_FALSE(engine.SessionOpen());
    EXPECT_FALSE(device->HasSession());
}

TEST_F(OpalDrive, FailedMsidSessionStartIsReturned) {
    ScopedCapturingLogger log;
    Build();
    // Returning "send" takes over only the sends and gives them the nonzero result 2, an error
    // from the transport. The caller sees 63 and not that 2.
    protocol->hook = [](bool send, uint8_t, uint16_t, uint8_t*, uint32_t, OSALStatus& result) {
        result = 2;
        return send;  // every IF-SEND fails
    };
    std::string msid;
    EXPECT_EQ(device->GetDefaultPW(msid), 63u);
    EXPECT_TRUE(log->Contains("[Error] Failed to IF_SEND 0"));
    EXPECT_TRUE(log->Contains("Failed to exec cmd "));
    EXPECT_TRUE(log->Contains("[Error] Failed to start session"));
    EXPECT_TRUE(log->Contains("Failed to get MSID password"));
    EXPECT_FALSE(device->HasSession());
}

// Ending a session that does not exist returns 0, although a line is logged, so callers may end on
// a path where the start failed.
TEST_F(OpalDrive, EndSessionWithoutSessionSendsNothing) {
    ScopedCapturingLogger log;
    Build();
    const size_t before = engine.Trace().size();
    EXPECT_EQ(device->EndSession(), 0u);
    EXPECT_TRUE(log->Contains("Failed to end session"));
    EXPECT_EQ(engine.Trace().size(), before);
}

// Goes through both forms of the table write, a text and an integer, and reads cells back by token
// position.
TEST_F(OpalDrive, CellsAreWrittenAndReadBack) {
    engine.SetUpOwned("sid-pin");
    Build();
    // SetUpOwned gives Admin1 the same PIN as the SID, so tests that do not call SetAdminPins sign
    // in with "sid-pin".
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "sid-pin"), 0u);

    ASSERT_EQ(device->SetTableInfoByUID(TCGUidTable::kUser2, 2, "Left thumb"), 0u);
    EXPECT_EQ(engine.UserCommonName(2), "Left thumb");
    // In a Set, name 01 holds the list of values, and inside it the column number is the name of
    // the new value. The text has ten bytes, hence the header AA.
    EXPECT_EQ(Tokens(engine.SentPackets().back()),
              Concat({Hex("F8 A8 00 00 00 09 00 03 00 02 A8 00 00 00 06 00 00 00 17"
                          " F0 F2 01 F0 F2 02 AA"),
                      Text("Left thumb"), Hex("F3 F1 F3 F1 F9 F0 00 00 00 F1")}));
    // The answer starts F0 F0 F2 02 AA, so counting tokens from 0 puts the column number at index
    // 3 and its value at index 4. The reads below use the same index 4 for values.
    ASSERT_EQ(device->GetTableInfoByUID(TCGUidTable::kUser2, 2, 2), 0u);
    const TCGResponse& answer = device->GetResponse();
    ASSERT_GE(answer.GetTokenCount(), 5u);
    uint8_t column = 0;
    EXPECT_EQ(answer.GetUint8(column, 3), 0u);
    EXPECT_EQ(column, 2);
    EXPECT_EQ(answer.GetString(4), "Left thumb");

    // TCGUint selects the integer writer: the value goes out as the atom 01 and not as a byte
    // string.
    ASSERT_EQ(device->SetTableInfoByUID(TCGUidTable::kMBRControl, 2, TCGUint{1}), 0u);
    EXPECT_TRUE(engine.MbrDone());
    EXPECT_EQ(Tokens(engine.SentPackets().back()),
              Hex("F8 A8 00 00 08 03 00 00 00 01 A8 00 00 00 06 00 00 00 17"
                  " F0 F2 01 F0 F2 02 01 F3 F1 F3 F1 F9 F0 00 00 00 F1"));
    ASSERT_EQ(device->SetTableInfoByUID(TCGUidTable::kUser1, 5, TCGUint{1}), 0u);
    ASSERT_EQ(device->GetTableInfoByUID(TCGUidTable::kUser1, 5, 5), 0u);
    uint8_t enabled = 0;
    EXPECT_EQ(device->GetResponse().GetUint8(enabled, 4), 0u);
    EXPECT_EQ(enabled, 1);

    // the Locking SP's life cycle, read in an Admin SP session
    device->EndSession();
    ASSERT_EQ(device->StartSession(TCGUidTable::kAdminSP, TCGUidTable::kNoAuthority, nullptr), 0u);
    ASSERT_EQ(device->GetTableInfoByUID(TCGUidTable::kLockingSP, 6, 6), 0u);
    uint8_t state = 0;
    EXPECT_EQ(device->GetResponse().GetUint8(state, 4), 0u);
    // 9 is the life cycle state Manufactured, the state of an SP that has been activated.
    EXPECT_EQ(state, 0x09);
    device->EndSession();
}

TEST_F(OpalDrive, RefusedSetReturnsTheDriveStatus) {
    ScopedCapturingLogger log;
    engine.SetUpOwned("sid-pin");
    Build();
    // an unauthenticated session may not write the Admin1 PIN
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kNoAuthority, nullptr),
              0u);
    // The drive does the refusing here, so the command was sent and status 1 comes back; the log
    // may name the status but not the PIN.
    EXPECT_EQ(device->SetTableInfoByUID(TCGUidTable::kCPinAdmin1, 3, "new-pin"), 1u);
    EXPECT_TRUE(log->Contains("Failed to set table: 1"));
    EXPECT_EQ(engine.AdminPin(1), "sid-pin");
    EXPECT_FALSE(log->ContainsSecret("new-pin"));
    device->EndSession();
    // With the session gone the same call is refused on the host, with 63 in place of the drive's
    // status.
    EXPECT_EQ(device->SetTableInfoByUID(TCGUidTable::kCPinAdmin1, 3, "x"), 63u);
}

// DataStore rows, read and written with Get and Set on the byte table
// through the device's exchange.
TEST_F(OpalDrive, DataStoreRowsAreWrittenAndReadBack) {
    engine.SetUpOwned("sid-pin");
    Build();
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "sid-pin"), 0u);
    std::vector<uint8_t> record(144);
    // The step 7 is odd, so the byte values do not repeat within 256 positions: index 36 gives 253
    // and index 37 wraps to 4. Data stored or read at a shifted offset would therefore not match.
    for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i * 7 + 1);
    {
        auto set = std::make_unique<TCGCommand>(true);
        set->AddUid(TCGUidTable::kDataStoreTable);
        set->AddMethodUid(TCGUidTable::kSet);
        // For a byte table, name 00 is the row to start at and name 01 the bytes themselves, with
        // no column list as in an object table. The write starts at row 16 so that an ignored
        // offset would show.
        set->AddToken(0xF0);
        set->AddToken(0xF2);
        set->AddToken(0x00);
        set->AddUint(16);
        set->AddToken(0xF3);
        set->AddToken(0xF2);
        set->AddToken(0x01);
        set->AddByteSequence(record.data(), uint16_t(record.size()));
        set->AddToken(0xF3);
        set->AddToken(0xF1);
        set->AddToken(0xF9);
        set->AddStatusList();
        set->SetCommandHeader();
        ASSERT_EQ(device->_SendCommand(set.get()), 0u);
    }
    EXPECT_EQ(std::vector<uint8_t>(engine.DataStore().begin() + 16,
                                   engine.DataStore().begin() + 160),
              record);
    {
        auto get = std::make_unique<TCGCommand>(true);
        get->AddUid(TCGUidTable::kDataStoreTable);
        get->AddMethodUid(TCGUidTable::kGet);
        // The range of a Get has an inner list of its own, hence the second F0. Names 01 and 02
        // are the first and last row.
        get->AddToken(0xF0);
        get->AddToken(0xF0);
        get->AddToken(0xF2);
        get->AddToken(0x01);
        get->AddUint(16);
        get->AddToken(0xF3);
        get->AddToken(0xF2);
        get->AddToken(0x02);
        // The last row is included in the range: 16 + 144 - 1 = 159 gives 144 bytes, where 160
        // would give one too many.
        get->AddUint(16 + 144 - 1);
        get->AddToken(0xF3);
        get->AddToken(0xF1);
        get->AddToken(0xF1);
        get->AddToken(0xF9);
        get->AddStatusList();
        get->SetCommandHeader();
        ASSERT_EQ(device->_SendCommand(get.get()), 0u);
    }
    std::vector<uint8_t> read(144);
    // A byte table answers with a list holding one byte string, so the data is token 1, right
    // after the opening F0.
    EXPECT_EQ(device->GetResponse().GetBytes(read.data(), read.size(), 1), 0u);
    EXPECT_EQ(read, record);
    device->EndSession();
}

TEST_F(OpalDrive, ByteSequenceTooLongFailsAndSendsNothing) {
    ScopedCapturingLogger log;
    engine.SetUpOwned("sid-pin");
    Build();
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "sid-pin"), 0u);
    const size_t before = engine.Trace().size();
    // A medium atom has 11 bits for its length, at most 2047 bytes, so 2048 is the first length
    // that cannot be encoded. The command fails while it is built, before any traffic.
    std::string name(2048, 'n');
    EXPECT_EQ(device->SetTableInfoByUID(TCGUidTable::kUser1, 2, name.c_str()), 63u);
    EXPECT_TRUE(log->Contains("too long byte seq"));
    EXPECT_TRUE(log->Contains("Failed to exec cmd "));
    EXPECT_EQ(engine.Trace().size(), before);
    EXPECT_EQ(engine.UserCommonName(1), "");
    device->EndSession();
}

TEST_F(OpalDrive, PollsWhileTheAnswerIsNotReady) {
    Build();
    // Set after Build, so that the exchanges of construction are answered at once and add no
    // pauses to the count below.
    engine.SetNotReadyPolls(2);
    engine.ClearTrace();
    ASSERT_EQ(device->StartSession(TCGUidTable::kAdminSP, TCGUidTable::kNoAuthority, nullptr), 0u);
    // each of the four exchanges: one send, three receives
    size_t receives = 0, answered = 0;
    for (const auto& entry : engine.Trace()) {
        if (!entry.send) ++receives;
        if (entry.answered) ++answered;
    }
    // The four exchanges are the three of the MSID read and the start itself. With two empty
    // receives before each answer that makes 4 x 3 = 12 receives, and 4 x 2 = 8 pauses, since the
    // host pauses only after an empty receive.
    EXPECT_EQ(receives, 12u);
    EXPECT_EQ(answered, 4u);
    EXPECT_EQ(sleeper.Sleeps(), std::vector<uint32_t>(8, TCGDevOpal::kReceivePollPauseMs));
    device->EndSession();
}

TEST_F(OpalDrive, PollingIsBoundedInCount) {
    ScopedCapturingLogger log;
    Build();
    engine.SetNotReadyPolls(UINT32_MAX);
    engine.ClearTrace();
    EXPECT_EQ(device->StartSession(TCGUidTable::kAdminSP, TCGUidTable::kNoAuthority, nullptr), 63u);
    size_t receives = 0;
    for (const auto& entry : engine.Trace())
        if (!entry.send) ++receives;
    // The total equals the limit for a single exchange. The start of the MSID read uses it up, and
    // StartSession gives up without trying another command.
    EXPECT_EQ(receives, TCGDevOpal::kMaxReceivePolls);
    EXPECT_TRUE(log->Contains("[Error] Failed to IF_RECV 0"));
    EXPECT_TRUE(log->Contains("Failed to exec cmd "));
    EXPECT_FALSE(device->HasSession());
}

TEST_F(OpalDrive, PollingIsBoundedInTime) {
    Build();
    engine.SetNotReadyPolls(UINT32_MAX);
    engine.ClearTrace();
    // each pause between receives takes a whole second of the clock
    FakeSleeper* clock = &sleeper;
    // The callback lengthens a poll pause to 1000 ms by sleeping the rest. The test on ms lets
    // only the poll pause be lengthened, so the extra sleep does not add another in turn.
    clock->OnSleep([clock](uint32_t ms) {
        if (ms == TCGDevOpal::kReceivePollPauseMs) clock->SleepMs(1000 - ms);
    });
    EXPECT_EQ(device->StartSession(TCGUidTable::kAdminSP, TCGUidTable::kNoAuthority, nullptr), 63u);
    size_t receives = 0;
    for (const auto& entry : engine.Trace())
        if (!entry.send) ++receives;
    // the receive after 20 s of waiting is the last
    EXPECT_EQ(receives, 21u);
}

// Hand-made answers through the exchange and the method status rules.
TEST_F(OpalDrive, MethodStatusRules) {
    engine.SetUpOwned("sid-pin");
    Build();
    std::string msid;
    ASSERT_EQ(device->GetDefaultPW(msid), 0u);
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "sid-pin"), 0u);
    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        uint32_t status;
        const char* line;
    };
    // The tokens start at offset 56, after headers of 20, 24 and 12 bytes. Bytes 52 to 55 are the
    // SubPacket's length and 16 to 19 the ComPacket's; 7F in byte 52 claims far more data than a
    // receive holds.
    std::vector<uint8_t> zeroSub = Answer(Hex("F0 F1 F9 F0 00 00 00 F1"));
    zeroSub[52] = zeroSub[53] = zeroSub[54] = zeroSub[55] = 0;
    std::vector<uint8_t> zeroCom = Answer(Hex("F0 F1 F9 F0 00 00 00 F1"));
    zeroCom[16] = zeroCom[17] = zeroCom[18] = zeroCom[19] = 0;
    std::vector<uint8_t> tooLong = Answer(Hex("F0 F1 F9 F0 00 00 00 F1"));
    tooLong[52] = 0x7F;
    // A status is read only from a list of three values after F9. 82 01 3F is 0x013F, of which 3F
    // is kept. 7F is a one-byte atom with its sign bit set, so it is no status and gives 63. D7
    // opens a medium atom whose second header byte already lies past the SubPacket.
    const Case cases[] = {
        {"end of session alone", Answer(Hex("FA")), 0, nullptr},
        {"success", Answer(Hex("F0 F1 F9 F0 00 00 00 F1")), 0, nullptr},
        {"not authorized", Answer(Hex("F0 F1 F9 F0 01 00 00 F1")), 1, nullptr},
        {"locked out", Answer(Hex("F0 F1 F9 F0 12 00 00 F1")), 0x12, nullptr},
        {"two-byte status keeps its low byte", Answer(Hex("F0 F1 F9 F0 82 01 3F 00 00 F1")), 0x3F,
         nullptr},
        {"status list missing", Answer(Hex("F0 F1 F9")), 63, "[Error] No status code"},
        {"list of another shape", Answer(Hex("F0 F1 F9 F0 00 00 F1")), 63,
         "[Error] No status code"},
        {"too few tokens", Answer(Hex("F0 F1")), 63, "[Error] No status code"},
        {"signed status", Answer(Hex("F0 F1 F9 F0 7F 00 00 F1")), 63,
         "[Error] status code error: 63"},
        {"SubPacket length 0", zeroSub, 63, "[Error] packet length is 0"},
        {"ComPacket length 0", zeroCom, 63, "[Error] packet length is 0"},
        {"SubPacket past the receive", tooLong, 63, "Failed to exec cmd "},
        {"token past the SubPacket", Answer(Hex("F0 F1 F9 F0 00 00 00 F1 D7")), 63,
         "Failed to exec cmd "},
        {"all zero", std::vector<uint8_t>(4096, 0), 63, "[Error] packet length is 0"},
    };
    for (const Case& c : cases) {
        // A new log for each row keeps a line written by an earlier row from satisfying this one.
        ScopedCapturingLogger log;
        std::vector<uint8_t> bytes = c.answer;
        protocol->hook = [&bytes](bool send, uint8_t, uint16_t, uint8_t* buffer, uint32_t length,
                                  OSALStatus& result) {
            if (send) return false;
            std::memset(buffer, 0, length);
            // The rows differ in size from the receive buffer, so the buffer is cleared first and
            // no more than its length is copied.
            std::memcpy(buffer, bytes.data(), std::min<size_t>(bytes.size(), length));
            result = 0;
            return true;
        };
        // The session outlives each row, even the lone FA: a lost one would be refused on the host
        // as "session is null" and never reach the hook.
        EXPECT_EQ(device->GetTableInfoByUID(TCGUidTable::kMBRControl, 1, 2), c.status) << c.what;
        if (c.line != nullptr) {
            EXPECT_TRUE(log->Contains(c.line)) << c.what;
        }
    }
    // The hook refers to "bytes", which ended with the loop, so it has to be removed before
    // EndSession causes more traffic.
    protocol->hook = nullptr;
    device->EndSession();
}

TEST_F(OpalDrive, ShortStartSessionAnswerIsResponseOverflow) {
    ScopedCapturingLogger log;
    Build();
    std::string msid;
    // With the MSID already held, the first receive the hook meets is the one for the StartSession
    // under test.
    ASSERT_EQ(device->GetDefaultPW(msid), 0u);
    // An answer of EndOfSession alone has status 0 but holds no session numbers.
    protocol->hook = [](bool send, uint8_t, uint16_t, uint8_t* buffer, uint32_t length,
                        OSALStatus& result) {
        if (send) return false;
        auto answer = Answer(Hex("FA F0 F1"), length);
        std::memcpy(buffer, answer.data(), length);
        result = 0;
        return true;
    };
    // 17 is RESPONSE_OVERFLOW among the TCG status codes. The device sets it itself, since the
    // drive's answer held no error.
    EXPECT_EQ(device->StartSession(TCGUidTable::kAdminSP, TCGUidTable::kNoAuthority, nullptr), 17u);
    EXPECT_TRUE(log->Contains("[Error] Resp size is invalid"));
    EXPECT_FALSE(device->HasSession());
}

TEST_F(OpalDrive, ReceiveOfATooSmallAnswerSizeFailsCleanly) {
    // A drive whose answer does not fit says so with OutstandingData and
    // MinTransfer; the exchange ends and the empty answer gives 63.
    engine.SetUpOwned("sid-pin");
    Build();
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "sid-pin"), 0u);
    auto get = std::make_unique<TCGCommand>(true);
    get->AddUid(TCGUidTable::kMBRTable);
    get->AddMethodUid(TCGUidTable::kGet);
    for (uint8_t t : {0xF0, 0xF0, 0xF2, 0x01, 0x00, 0xF3, 0xF2, 0x02}) get->AddToken(t);
    // Rows 0 to 8191 are 8192 bytes, twice the 4096 bytes of a receive.
    get->AddUint(8191);
    for (uint8_t t : {0xF3, 0xF1, 0xF1, 0xF9}) get->AddToken(t);
    get->AddStatusList();
    get->SetCommandHeader();
    EXPECT_EQ(device->_SendCommand(get.get()), 63u);
    device->EndSession();
}

// The drive accepted StartSession but its SyncSession does not read: the
// session it opened is ended, so the next StartSession is not SP_BUSY.
TEST_F(OpalDrive, MalformedSyncSessionEndsTheDrivesSession) {
    ScopedCapturingLogger log;
    engine.SetUpOwned("sid-pin");
    Build();
    std::string msid;
    ASSERT_EQ(device->GetDefaultPW(msid), 0u);
    engine.ClearTrace();
    // The host session number (81 FF at offset 76) turns into a signed atom.
    bool spoil = true;
    // Unlike a hook, this runs once the engine has answered, so the engine really has a session
    // open by then. Offset 76 follows from the headers (56), F8 (1), two UIDs of nine bytes and F0
    // (1). 0x10 is the sign bit of a short atom, which turns 81 into 91.
    protocol->after = [&spoil](bool send, uint8_t, uint16_t, uint8_t* buffer, uint32_t) {
        if (!send && spoil && buffer[56] == 0xF8 && buffer[76] == 0x81) {
            buffer[76] = 0x91;
            // Only the first match is altered, so the second StartSession below gets its
            // SyncSession intact.
            spoil = false;
        }
    };
    EXPECT_NE(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "sid-pin"), 0u);
    EXPECT_TRUE(log->Contains("[Error] TCG status error: "));
    EXPECT_FALSE(device->HasSession());
    EXPECT_FALSE(engine.SessionOpen());
    EXPECT_EQ(engine.CallNames(),
              (std::vector<std::string>{"StartSession LockingSP Admin1", "EndSession"}));
    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "sid-pin"), 0u);
    device->EndSession();

    // A refused start opened nothing: no end of session is sent.
    engine.ClearTrace();
    // "!01" in the call name is the status the drive gave. With no EndSession after it, the list
    // shows that the clean-up depends on the drive having accepted the start.
    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "wrong"), 1u);
    EXPECT_EQ(engine.CallNames(), (std::vector<std::string>{"StartSession LockingSP Admin1 !01"}));
}

// A drive busy with a session another host left open answers SP_BUSY: the
// start is asked again after a pause through the sleep seam, a bounded
// number of times; a session that ends meanwhile lets the start through.
TEST_F(OpalDrive, SpBusyIsAskedAgainAfterAPause) {
    ScopedCapturingLogger log;
    engine.SetUpOwned("sid-pin");
    Build();
    std::string msid;
    // The MSID is fetched before the drive is made busy, so the call lists below hold nothing but
    // Locking SP starts.
    ASSERT_EQ(device->GetDefaultPW(msid), 0u);
    const std::string busy = "StartSession LockingSP Admin1 !03";

    // The other session ends (the drive's own time-out) during the second pause.
    engine.HoldForeignSession();
    engine.ClearTrace();
    // The current pause is already in the list when the callback runs, so a size of 2 means the
    // second pause. The power cycle drops the other session, and the third start goes through.
    sleeper.OnSleep([this](uint32_t) {
        if (sleeper.Sleeps().size() == 2) engine.PowerCycle();
    });
    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "sid-pin"), 0u);
    EXPECT_EQ(engine.CallNames(),
              (std::vector<std::string>{busy, busy, "StartSession LockingSP Admin1"}));
    EXPECT_EQ(sleeper.Sleeps(), (std::vector<uint32_t>{TCGDevOpal::kSpBusyPauseMs,
                                                       TCGDevOpal::kSpBusyPauseMs}));
    device->EndSession();

    // A session that never ends: the start fails with SP_BUSY after the last retry.
    sleeper.OnSleep(nullptr);
    engine.HoldForeignSession();
    engine.ClearTrace();
    const size_t pausesBefore = sleeper.Sleeps().size();
    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "sid-pin"), 3u);
    // The first try comes on top of the retries, and a pause goes before each retry but not after
    // the last refusal. The names therefore outnumber the pauses by one.
    EXPECT_EQ(engine.CallNames(), std::vector<std::string>(TCGDevOpal::kSpBusyRetries + 1, busy));
    EXPECT_EQ(sleeper.Sleeps().size() - pausesBefore, TCGDevOpal::kSpBusyRetries);
    EXPECT_FALSE(device->HasSession());

    // Any other refusal is not asked again.
    engine.PowerCycle();
    engine.ClearTrace();
    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "wrong"), 1u);
    EXPECT_EQ(engine.CallNames().size(), 1u);
}

// STACK_RESET on the wire: IF-SEND of protocol 2 on the base ComID with
// ComID, extension and request code 2 in a 512-byte block, then IF-RECV
// until the drive has its answer; the held session is gone afterwards.
TEST_F(OpalDrive, StackResetEndsAHeldSession) {
    ScopedCapturingLogger log;
    engine.SetUpOwned("sid-pin");
    Build();
    engine.HoldForeignSession();
    engine.ClearTrace();
    // The drive has no answer ready at the first receive.
    int receives = 0;
    std::vector<uint8_t> sent;
    protocol->hook = [&](bool send, uint8_t p, uint16_t, uint8_t* buffer, uint32_t length,
                         OSALStatus& result) {
        // Protocol 2 carries the reset; the ordinary token traffic is left to the engine.
        if (p != 2) return false;
        if (send) sent.assign(buffer, buffer + length);
        if (!send && ++receives == 1) {
            // Only the ComID is filled in. The length of the response data stays 0, which tells
            // the host that the reset is still pending, so it pauses and receives again.
            std::memset(buffer, 0, length);
            buffer[0] = 0x07;
            buffer[1] = 0xFE;
            result = 0;
            return true;
        }
        return false;
    };
    EXPECT_EQ(device->StackReset(), 0u);
    ASSERT_EQ(sent.size(), 512u);
    EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 8), Hex("07 FE 00 00 00 00 00 02"));
    // Eight bytes of request leave 512 - 8 = 504, and they must all be zero.
    EXPECT_EQ(std::count(sent.begin() + 8, sent.end(), 0), 504);
    EXPECT_EQ(receives, 2);
    EXPECT_EQ(sleeper.Sleeps().size(), 1u);
    EXPECT_EQ(engine.StackResets(), 1u);
    EXPECT_FALSE(engine.SessionOpen());
    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "sid-pin"), 0u);
    device->EndSession();

    // The drive reports Failure (1): the reset failed.
    protocol->hook = [](bool send, uint8_t p, uint16_t, uint8_t* buffer, uint32_t length,
                        OSALStatus& result) {
        if (p != 2 || send) return false;
        std::memset(buffer, 0, length);
        // The answer repeats the ComID, its extension and the request code, gives a data length of
        // 4 in bytes 10 and 11, and ends with the result 1.
        const std::vector<uint8_t> failed = Hex("07 FE 00 00 00 00 00 02 00 00 00 04 00 00 00 01");
        std::copy(failed.begin(), failed.end(), buffer);
        result = 0;
        return true;
    };
    EXPECT_EQ(device->StackReset(), 63u);
    EXPECT_TRUE(log->Contains("STACK_RESET failed"));

    // An answer that never comes: bounded receives, then a failure.
    protocol->hook = [](bool send, uint8_t p, uint16_t, uint8_t* buffer, uint32_t length,
                        OSALStatus& result) {
        if (p != 2 || send) return false;
        std::memset(buffer, 0, length);
        result = 0;
        return true;
    };
    const size_t pausesBefore = sleeper.Sleeps().size();
    EXPECT_EQ(device->StackReset(), 63u);
    // A pause lies between two receives, so the limit of receives gives one pause fewer.
    EXPECT_EQ(sleeper.Sleeps().size() - pausesBefore, TCGDevBase::kStackResetPolls - 1);

    // A device without a base ComID sends nothing.
    protocol->hook = nullptr;
    engine.SetReportOpal2(false);
    TCGDevGeneral general(protocol.get(), 0x51, 63);
    // Discovery is run by hand and finds no Opal 2 feature to take a ComID from. The trace is
    // cleared after it, so that its own receive does not count as traffic of the reset.
    general.TCG_Discovery0();
    engine.ClearTrace();
    EXPECT_EQ(general.StackReset(), 63u);
    EXPECT_TRUE(engine.Trace().empty());
}

// Which value types the two table writers take: a text or an explicit
// TCGUint, never a bare integer, a byte or a null that could mean either.
template <typename T, typename = void>
struct SetTakes : std::false_type {};
// This specialization is chosen when the call with a T compiles; otherwise the primary template
// answers false. A call that fits both writers equally is ambiguous and does not compile, so it
// counts as not taken. The checks below run at compile time and break the build if an overload
// widens what is accepted.
template <typename T>
struct SetTakes<T, std::void_t<decltype(std::declval<TCGDevOpal&>().SetTableInfoByUID(
                       0u, uint8_t(0), std::declval<T>()))>> : std::true_type {};
static_assert(SetTakes<const char*>::value && SetTakes<char*>::value && SetTakes<TCGUint>::value,
              "texts and explicit values are taken");
static_assert(!SetTakes<int>::value && !SetTakes<uint8_t>::value && !SetTakes<uint64_t>::value &&
                  !SetTakes<std::nullptr_t>::value,
              "a bare integer or null names neither writer");

// The shortest atom is used for a value: up to 63 it is the byte itself, while 0x85 needs a header
// and one byte, 81 85, and 4096 a header and two, 82 10 00.
TEST_F(OpalDrive, SmallValuesAreIntegerAtoms) {
    engine.SetUpOwned("sid-pin");
    Build();
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "sid-pin"), 0u);
    struct Case {
        uint64_t value;
        std::vector<uint8_t> atom;
    };
    const Case cases[] = {{0, Hex("00")}, {1, Hex("01")}, {63, Hex("3F")},
                          {0x85, Hex("81 85")}, {4096, Hex("82 10 00")}};
    for (const Case& c : cases) {
        const size_t before = engine.SentPackets().size();
        // The status is not checked: this row is about the bytes sent, and the cell is a flag for
        // which the drive need not accept a value such as 4096.
        device->SetTableInfoByUID(TCGUidTable::kMBRControl, 2, TCGUint{c.value});
        ASSERT_EQ(engine.SentPackets().size(), before + 1);
        EXPECT_EQ(Tokens(engine.SentPackets().back()),
                  Concat({Hex("F8 A8 00 00 08 03 00 00 00 01 A8 00 00 00 06 00 00 00 17"
                              " F0 F2 01 F0 F2 02"),
                          c.atom, Hex("F3 F1 F3 F1 F9 F0 00 00 00 F1")}))
            << c.value;
    }
    device->EndSession();
}

// An answer with data outstanding but MinTransfer set is ready: the host
// takes it at once and polls no more.
TEST_F(OpalDrive, ReadyAnswerWithOutstandingDataEndsThePolling) {
    Build();
    engine.ClearTrace();
    protocol->after = [](bool send, uint8_t, uint16_t spSpecific, uint8_t* buffer, uint32_t) {
        // Discovery (ComID 1) has no ComPacket header to alter, and an answer with ComPacket
        // length 0 carries no data, so both are left as they are.
        if (send || spSpecific == 1 || tcgtest::Be32(buffer + 16) == 0) return;
        buffer[11] = 0x40;  // OutstandingData 64
        buffer[15] = 0x20;  // MinTransfer 32
    };
    std::string msid;
    ASSERT_EQ(device->GetDefaultPW(msid), 0u);
    EXPECT_EQ(msid, engine.GetConfig().msid);
    size_t receives = 0;
    for (const auto& entry : engine.Trace())
        if (!entry.send) ++receives;
    // OutstandingData alone must not be read as "not ready". If it were, the host would receive
    // again and the sleeper would show pauses.
    EXPECT_EQ(receives, 3u);  // start, Get, end: one receive each
    EXPECT_TRUE(sleeper.Sleeps().empty());
}

TEST_F(OpalDrive, PropertiesAreKeptAndMaxComPacketSizeHolds) {
    TcgOpalEngine::Config config;
    config.maxComPacketSize = 2048;
    // The engine is replaced before Build, so the Properties exchange made at construction already
    // reports the smaller limit.
    engine = TcgOpalEngine(config);
    engine.SetUpOwned("sid-pin");
    Build();
    EXPECT_EQ(device->GetTPerProperty("MaxComPacketSize"), 2048u);
    EXPECT_EQ(device->GetTPerProperty("MaxPacketSize"), 2028u);
    EXPECT_EQ(device->GetTPerProperty("MaxSessions"), 1u);
    // An unknown name gives 0, so a caller cannot tell it from a property whose value is 0.
    EXPECT_EQ(device->GetTPerProperty("NoSuchProperty"), 0u);
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "sid-pin"), 0u);
    const size_t sends = engine.SentPackets().size();
    // 2000 bytes fit a medium atom but not a 2048-byte ComPacket
    const std::vector<uint8_t> data(2000, 0x5A);
    // The headers alone bring 2000 bytes to 2056, over the drive's 2048, so the host refuses
    // before sending. With 1900 bytes the sum is 1956, which leaves 92 bytes for the call around
    // the data.
    EXPECT_EQ(device->SetDataStoreTable(data.data(), 0, 2000), 63u);
    EXPECT_EQ(engine.SentPackets().size(), sends);
    EXPECT_EQ(engine.OversizedPackets(), 0u);
    // and one that fits goes out
    EXPECT_EQ(device->SetDataStoreTable(data.data(), 0, 1900), 0u);
    device->EndSession();
}

// The limit here is the atom and not the ComPacket: 2048 needs a twelfth length bit and is
// refused, while 2047, the longest medium atom, is written. After the refusal, row 0 still holds 0
// and not 5A.
TEST_F(OpalDrive, DataStoreWriteOf2048BytesIsRefusedWithoutSending) {
    ScopedCapturingLogger log;
    engine.SetUpOwned("sid-pin");
    Build();
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "sid-pin"), 0u);
    const size_t sends = engine.SentPackets().size();
    const std::vector<uint8_t> data(2048, 0x5A);
    EXPECT_EQ(device->SetDataStoreTable(data.data(), 0, 2048), 63u);
    EXPECT_EQ(engine.SentPackets().size(), sends);
    EXPECT_EQ(engine.DataStore()[0], 0);
    EXPECT_EQ(device->SetDataStoreTable(data.data(), 0, 2047), 0u);
    device->EndSession();
}

}  // namespace
