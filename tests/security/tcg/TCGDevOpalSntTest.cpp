// The Opal device end to end behind a USB-NVMe bridge: TCGDevOpal ->
// CSNTProtocol -> COSALMac -> registry stand-in -> emulated drive, whose
// bridge hands SECURITY PROTOCOL OUT/IN of protocol 01h to the TCG Opal engine.
#include <gtest/gtest.h>

#include <memory>

#include "device/protocol/CSNTProtocol.h"
#include "security/tcg/TCGDevOpal.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/SntBridgePersonality.h"
#include "emulator/TcgOpalEngine.h"

namespace {

class OpalBehindNvmeBridge : public ::testing::Test {
protected:
    OpalBehindNvmeBridge() : drive(rig.Drive(0)), protocol(&rig.osal) {
        drive.AddPersonality<SntBridgePersonality>();
        drive.SetSecurityProtocolTarget(0x01, &engine);
    }

    // SECURITY PROTOCOL IN (A2h) / OUT (B5h): protocol, SP-specific value
    // (big-endian), INC_512 clear, length in bytes (big-endian), control.
    static std::vector<uint8_t> SecurityCdb(bool out, uint16_t comId, uint32_t length) {
        return {uint8_t(out ? 0xB5 : 0xA2), 0x01, uint8_t(comId >> 8), uint8_t(comId), 0, 0,
                uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                uint8_t(length), 0, 0};
    }

    FakeSleeper sleeper;
    EmulatorFixture rig{0, 1};
    EmulatedDrive& drive;
    TcgOpalEngine engine;
    CSNTProtocol protocol;
};

TEST_F(OpalBehindNvmeBridge, DiscoveryPropertiesAndASession) {
    ScopedCapturingLogger log;
    engine.SetUpOwned("owner pin");
    engine.SetProtection(true, false);
    auto device = std::make_unique<TCGDevOpal>(&protocol, drive.Handle());
    EXPECT_TRUE(device->IsOpal2());
    EXPECT_EQ(device->GetBaseComId(), 0x07FE);
    EXPECT_EQ(device->GetMBREnabled(), 1);
    EXPECT_EQ(device->GetMBRDone(), 0);

    std::vector<std::vector<uint8_t>> security;
    for (const auto& cdb : drive.TracedCdbs())
        if (!cdb.empty() && (cdb[0] == 0xA2 || cdb[0] == 0xB5) && cdb[1] == 0x01)
            security.push_back(cdb);
    ASSERT_EQ(security.size(), 3u);
    EXPECT_EQ(security[0], SecurityCdb(false, 0x0001, 2048));
    EXPECT_EQ(security[1], SecurityCdb(true, 0x07FE, 512));
    EXPECT_EQ(security[2], SecurityCdb(false, 0x07FE, 4096));

    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "not it"), 1u);
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "owner pin"),
              0u);
    ASSERT_EQ(device->SetTableInfoByUID(TCGUidTable::kMBRControl, 2, TCGUint{1}), 0u);
    device->EndSession();
    EXPECT_TRUE(engine.MbrDone());
    ASSERT_TRUE(device->UpdateDeviceInfo());
    EXPECT_EQ(device->GetMBRDone(), 1);
    EXPECT_FALSE(log->ContainsSecret("owner pin"));
}

}  // namespace
