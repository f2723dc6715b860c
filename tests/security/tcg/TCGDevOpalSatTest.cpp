// The Opal device behind a USB-SATA bridge, beyond what both bridges share
// (TCGDevOpalBridgeTest.cpp): the MSID, table cells, a refused TRUSTED SEND
// and a drive without Opal.
#include <gtest/gtest.h>

#include <memory>

#include "device/protocol/CSATProtocol.h"
#include "security/tcg/TCGDevGeneral.h"
#include "security/tcg/TCGDevOpal.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/SatBridgePersonality.h"
#include "emulator/TcgOpalEngine.h"
#include "tests/common/TcgTestBytes.h"

using tcgtest::Hex;
using tcgtest::Tokens;

namespace {

// No device is built here, because its constructor already runs discovery: each test first brings
// the engine into the state the device should find.
class OpalBehindSataBridge : public ::testing::Test {
protected:
    OpalBehindSataBridge() : drive(rig.Drive(0)), protocol(&rig.osal) {
        drive.AddPersonality<SatBridgePersonality>();
        drive.SetSecurityProtocolTarget(0x01, &engine);
    }

    FakeSleeper sleeper;
    // Declared before the drive and the protocol, since both are initialised from it.
    EmulatorFixture rig{1};
    EmulatedDrive& drive;
    TcgOpalEngine engine;
    CSATProtocol protocol;
};

TEST_F(OpalBehindSataBridge, SessionsMsidAndCells) {
    ScopedCapturingLogger log;
    engine.SetUpOwned("factory-sid");
    // Comes after SetUpOwned, which sets Admin1's PIN too. From here the Locking SP takes "user
    // password" instead of the SID's PIN.
    engine.SetAdminPins("user password");
    auto device = std::make_unique<TCGDevOpal>(&protocol, drive.Handle());

    std::string msid;
    // The caller needs no open session to read the MSID.
    ASSERT_EQ(device->GetDefaultPW(msid), 0u);
    EXPECT_EQ(msid, engine.GetConfig().msid);

    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "wrong"), 1u);
    EXPECT_FALSE(device->HasSession());
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "user password"),
              0u);
    // The device was built before this write, so its stored MBR flags are out of date until
    // UpdateDeviceInfo further down.
    ASSERT_EQ(device->SetTableInfoByUID(TCGUidTable::kMBRControl, 1, TCGUint{1}), 0u);
    ASSERT_EQ(device->GetTableInfoByUID(TCGUidTable::kMBRControl, 1, 2), 0u);
    // F0 F0 F2 01 <Enable> F3 F2 02 <Done> F3 F1 F1 F9 F0 00 00 00 F1
    ASSERT_EQ(device->GetResponse().GetTokenCount(), 18u);
    // Both start at the opposite of the expected value, so a getter that leaves them untouched is
    // noticed. Counting the tokens above from zero, Enable is number 4 and Done number 8.
    uint8_t enable = 0, done = 1;
    EXPECT_EQ(device->GetResponse().GetUint8(enable, 4), 0u);
    EXPECT_EQ(device->GetResponse().GetUint8(done, 8), 0u);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(device->EndSession(), 0u);
    EXPECT_FALSE(engine.SessionOpen());

    ASSERT_TRUE(device->UpdateDeviceInfo());
    EXPECT_EQ(device->GetMBREnabled(), 1);
    EXPECT_EQ(device->GetMBRDone(), 0);
    EXPECT_EQ(device->GetLockingEnabled(), 1);
    EXPECT_FALSE(log->ContainsSecret("user password"));
    EXPECT_FALSE(log->ContainsSecret(msid));
}

TEST_F(OpalBehindSataBridge, RefusedTrustedSendIsAnExchangeFailure) {
    ScopedCapturingLogger log;
    auto device = std::make_unique<TCGDevOpal>(&protocol, drive.Handle());
    // the bridge ends the next pass-through (a TRUSTED SEND) with CHECK CONDITION
    drive.RefuseCommands({0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0}, 1, 0x85);
    std::string msid;
    // 63 marks a failed exchange, unlike the 1 for a wrong PIN, which is the drive's own status.
    EXPECT_EQ(device->GetDefaultPW(msid), 63u);
    EXPECT_TRUE(log->Contains("[Error] Failed to IF_SEND 0"));
    EXPECT_FALSE(device->HasSession());
}

TEST_F(OpalBehindSataBridge, DriveWithoutOpalKeepsTheGeneralDevice) {
    engine.SetReportOpal2(false);
    TCGDevGeneral general(&protocol, drive.Handle(), 63);
    EXPECT_TRUE(general.TCG_Discovery0());
    EXPECT_FALSE(general.IsOpal2());
    // Taken after discovery, so that an equal size proves StartSession gave up before sending
    // anything.
    const size_t before = drive.Trace().size();
    EXPECT_EQ(general.StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "x"), 63u);
    EXPECT_EQ(drive.Trace().size(), before);
}

}  // namespace
