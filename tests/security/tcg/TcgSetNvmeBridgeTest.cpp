// The TCG security set end to end behind the USB-NVMe bridge: CRDSKDevVerTCG
// -> CSNTProtocol -> COSALMac -> registry stand-in -> emulated drive, whose
// bridge hands protocol 01h to the Opal engine, protocol F0h to the
// fingerprint sensor and the vendor S-Area commands to the S-Area store.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "device/model/RDSKModelHolder.h"
#include "device/protocol/CSNTProtocol.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/FingerprintSensor.h"
#include "emulator/SntBridgePersonality.h"
#include "emulator/TcgOpalEngine.h"
#include "emulator/TcgSAreaStore.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"

namespace {

class TcgSetBehindNvmeBridge : public ::testing::Test {
protected:
    TcgSetBehindNvmeBridge() : drive(rig.Drive(0)), sensor(&engine), protocol(&rig.osal) {
        drive.AddPersonality<SntBridgePersonality>();
        drive.SetSecurityProtocolTarget(0x01, &engine);
        drive.SetSecurityProtocolTarget(0xF0, &sensor);
        drive.SetVendorSecurityTarget(&sArea);
        EXPECT_TRUE(model.CreateModel("Roaming Disk M40 Sense", 1));
    }
    DeviceStatusBlock Status(CRDSKDevVerTCG& set) {
        DeviceStatusBlock status{};
        EXPECT_TRUE(set.RDSK_GetCurrentStatus(&status, &model));
        return status;
    }

    FakeSleeper sleeper;
    ScopedCapturingLogger log;
    EmulatorFixture rig{0, 1};
    EmulatedDrive& drive;
    TcgOpalEngine engine;
    FingerprintSensor sensor;
    TcgSAreaStore sArea;
    CSNTProtocol protocol;
    RDSKModelHolder model;
};

TEST_F(TcgSetBehindNvmeBridge, SetUpFingerprintSAreaLockAndUnlock) {
    auto set = std::make_unique<CRDSKDevVerTCG>(&protocol, drive.Handle());
    ASSERT_TRUE(set->RDSK_InitTCGDevice());
    EXPECT_EQ(Status(*set).securityState, kSecurityNotRegistered);

    // a fingerprint in slot 0 through protocol F0h
    ASSERT_TRUE(set->RDSK_StartScanFingerPrint(0));
    uint32_t code = 0;
    for (int i = 0; i < 10 && code != 0x40; ++i) ASSERT_TRUE(set->RDSK_GetFingerPrintStatus(&code));
    EXPECT_EQ(code, 0x40u);
    DeviceStatusBlock status = Status(*set);
    EXPECT_EQ(status.fingerprintCount, 1);
    EXPECT_STREQ(status.fingerprintNames[0], "Fingerprint 1");

    // a 1 MiB S-Area image through the vendor commands of the bridge
    std::string file(1u << 20, 'a');
    file += "V0.0.1.V" + std::string("S") + std::string(256, 'i') + "S";
    std::istringstream image(file);
    const uint8_t version[8] = {'V', '2', '.', '0', '.', '0', '.', 'V'};
    ASSERT_TRUE(set->RDSK_SetSAreaInfoStart(1, 1u << 20));
    ASSERT_TRUE(set->RDSK_SetSAreaInfoWrite(1u << 20, image, nullptr, 7));
    ASSERT_TRUE(set->RDSK_SetSAreaInfoEnd(nullptr));
    ASSERT_TRUE(set->RDSK_SetSAreaInfoComplete(version));
    EXPECT_EQ(sArea.ChunkSizes(), std::vector<uint32_t>(32, 32768));
    status = Status(*set);
    EXPECT_EQ(status.sAreaStatus, 1);
    EXPECT_EQ(std::string(status.sAreaVersion, 8), "V2.0.0.V");

    // protection on, a reconnect, the unlock
    ASSERT_TRUE(set->RDSK_SetUserPassword("bridge pw"));
    drive.Replug();
    engine.PowerCycle();
    set = std::make_unique<CRDSKDevVerTCG>(&protocol, drive.Handle());
    EXPECT_EQ(Status(*set).securityState, kSecurityLocked);
    EXPECT_FALSE(set->RDSK_UnlockUserPassword("not it"));
    EXPECT_TRUE(set->RDSK_UnlockUserPassword("bridge pw"));
    EXPECT_EQ(Status(*set).securityState, kSecurityUnlocked);
    EXPECT_FALSE(engine.ReadLocked());
    EXPECT_FALSE(log->ContainsSecret("bridge pw"));
}

}  // namespace
