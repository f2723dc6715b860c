// The Opal device end to end behind either USB bridge: TCGDevOpal -> the
// bridge's protocol -> COSALMac -> registry stand-in -> emulated drive, whose
// bridge hands the security commands of protocol 01h to the TCG Opal engine.
// The SATA bridge carries them as ATA TRUSTED SEND/RECEIVE in ATA
// PASS-THROUGH(16), the NVMe bridge as SECURITY PROTOCOL OUT/IN; what the
// device does with them is the same on both.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/protocol/CSATProtocol.h"
#include "device/protocol/CSNTProtocol.h"
#include "security/tcg/TCGDevOpal.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/SatBridgePersonality.h"
#include "emulator/SntBridgePersonality.h"
#include "emulator/TcgOpalEngine.h"

namespace {

using Cdb = std::vector<uint8_t>;

// ATA PASS-THROUGH(16): PIO data-in (TRUSTED RECEIVE 5Ch) or data-out
// (TRUSTED SEND 5Eh), features = protocol, count = 512-byte blocks,
// LBA mid/high = ComID.
Cdb TrustedCdb(bool send, uint32_t length, uint16_t comId) {
    const uint8_t blocks = static_cast<uint8_t>(length / 512);
    return {0x85, uint8_t(send ? 0x0A : 0x08), uint8_t(send ? 0x26 : 0x2E), 0, 0x01, 0,
            blocks, 0, 0, 0, uint8_t(comId), 0, uint8_t(comId >> 8), 0,
            uint8_t(send ? 0x5E : 0x5C), 0};
}
bool IsTrustedCdb(const Cdb& cdb) { return cdb.size() == 16 && (cdb[14] == 0x5C || cdb[14] == 0x5E); }

// SECURITY PROTOCOL IN (A2h) / OUT (B5h): protocol, SP-specific value
// (big-endian), INC_512 clear, length in bytes (big-endian), control.
Cdb SecurityCdb(bool out, uint32_t length, uint16_t comId) {
    return {uint8_t(out ? 0xB5 : 0xA2), 0x01, uint8_t(comId >> 8), uint8_t(comId), 0, 0,
            uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
            uint8_t(length), 0, 0};
}
bool IsSecurityCdb(const Cdb& cdb) {
    return !cdb.empty() && (cdb[0] == 0xA2 || cdb[0] == 0xB5) && cdb.size() > 1 && cdb[1] == 0x01;
}

struct Bridge {
    const char* name;
    bool nvme;
    std::function<Cdb(bool toDrive, uint32_t length, uint16_t comId)> cdb;
    std::function<bool(const Cdb&)> isSecurityCommand;
};

const Bridge kBridges[] = {
    {"sata", false, TrustedCdb, IsTrustedCdb},
    {"nvme", true, SecurityCdb, IsSecurityCdb},
};

class OpalBehindBridge : public ::testing::TestWithParam<Bridge> {
protected:
    OpalBehindBridge()
        : rig(GetParam().nvme ? 0 : 1, GetParam().nvme ? 1 : 0), drive(rig.Drive(0)) {
        if (GetParam().nvme) {
            drive.AddPersonality<SntBridgePersonality>();
            protocol = std::make_unique<CSNTProtocol>(&rig.osal);
        } else {
            drive.AddPersonality<SatBridgePersonality>();
            protocol = std::make_unique<CSATProtocol>(&rig.osal);
        }
        drive.SetSecurityProtocolTarget(0x01, &engine);
    }

    std::vector<Cdb> SecurityCommands() {
        std::vector<Cdb> found;
        for (const Cdb& cdb : drive.TracedCdbs())
            if (GetParam().isSecurityCommand(cdb)) found.push_back(cdb);
        return found;
    }

    FakeSleeper sleeper;
    EmulatorFixture rig;
    EmulatedDrive& drive;
    TcgOpalEngine engine;
    std::unique_ptr<IRDSKProtocolInterface> protocol;
};

INSTANTIATE_TEST_SUITE_P(Bridges, OpalBehindBridge, ::testing::ValuesIn(kBridges),
                         [](const ::testing::TestParamInfo<Bridge>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(OpalBehindBridge, ConstructionSendsDiscoveryAndPropertiesAsSecurityCommands) {
    auto device = std::make_unique<TCGDevOpal>(protocol.get(), drive.Handle());
    EXPECT_TRUE(device->IsOpal2());
    EXPECT_EQ(device->GetBaseComId(), 0x07FE);
    // Behind the SATA bridge the model is the drive's own; the NVMe bridge's
    // identity renames it (its own tests cover that).
    if (!GetParam().nvme) {
        EXPECT_STREQ(device->GetModelText(), drive.Config().model.c_str());
    }

    const Bridge& bridge = GetParam();
    const std::vector<Cdb> sent = SecurityCommands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], bridge.cdb(false, 2048, 0x0001));  // discovery
    EXPECT_EQ(sent[1], bridge.cdb(true, 512, 0x07FE));    // Properties
    EXPECT_EQ(sent[2], bridge.cdb(false, 4096, 0x07FE));  // its answer
    EXPECT_EQ(engine.HostProperties().at("MaxComPacketSize"), 4096u);
}

TEST_P(OpalBehindBridge, ASessionWithTheRightPinSetsMbrDoneAndNoPinIsLogged) {
    ScopedCapturingLogger log;
    engine.SetUpOwned("owner pin");
    engine.SetProtection(true, false);
    auto device = std::make_unique<TCGDevOpal>(protocol.get(), drive.Handle());
    EXPECT_EQ(device->GetMBREnabled(), 1);
    EXPECT_EQ(device->GetMBRDone(), 0);

    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "not it"), 1u);
    EXPECT_FALSE(device->HasSession());
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "owner pin"),
              0u);
    ASSERT_EQ(device->SetTableInfoByUID(TCGUidTable::kMBRControl, 2, TCGUint{1}), 0u);
    EXPECT_EQ(device->EndSession(), 0u);
    EXPECT_FALSE(engine.SessionOpen());
    EXPECT_TRUE(engine.MbrDone());
    ASSERT_TRUE(device->UpdateDeviceInfo());
    EXPECT_EQ(device->GetMBRDone(), 1);
    EXPECT_FALSE(log->ContainsSecret("owner pin"));
    EXPECT_FALSE(log->ContainsSecret("not it"));
}

}  // namespace
