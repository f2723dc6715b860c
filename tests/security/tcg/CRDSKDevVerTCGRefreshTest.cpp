// The TCG set built for a drive the host has just identified (as the drive
// object builds it): what construction and the status and name reads that
// follow ask of the drive, and that whatever reaches the drive in between
// makes them ask again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/model/RDSKModelHolder.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "security/tcg/TCGDevOpal.h"
#include "tests/common/TcgSetRig.h"

using Calls = std::vector<std::string>;

namespace {

const char kPassword[] = "refresh";

size_t Discoveries(const TcgOpalEngine& engine) {
    size_t count = 0;
    for (const TcgOpalEngine::TraceEntry& entry : engine.Trace())
        if (!entry.send && entry.protocol == 0x01 && entry.comId == 0x0001) ++count;
    return count;
}

// The identity the device manager read, handed to the set.
DeviceIdentity Identified() {
    DeviceIdentity identity{};
    std::strcpy(identity.modelText, "Korvane Roaming Disk M40");
    std::strcpy(identity.serialNumber, "SN123");
    return identity;
}

// An Opal drive set up with a user name and, when 'password' is given,
// password protection; locked when 'locked'. The set is built afresh for
// the drive, with the identity, and the trace starts there.
class TcgSetOfAnIdentifiedDrive : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(model.CreateModel("Roaming Disk M40", 1)); }

    void SetUpDrive(bool password, bool locked) {
        CRDSKDevVerTCG& setUp = rig.Build();
        ASSERT_TRUE(setUp.RDSK_InitTCGDevice());
        ASSERT_TRUE(setUp.RDSK_SetMasterUserNameInFactoryMode("Owner"));
        if (password) {
            ASSERT_TRUE(setUp.RDSK_SetUserPassword(kPassword));
        }
        if (locked) rig.engine.PowerCycle();
    }
    CRDSKDevVerTCG& Build() {
        rig.engine.ClearTrace();
        rig.set = std::make_unique<CRDSKDevVerTCG>(&rig.protocol, 0x51, Identified());
        return *rig.set;
    }
    DeviceStatusBlock Status() {
        DeviceStatusBlock status{};
        EXPECT_TRUE(rig.Set().RDSK_GetCurrentStatus(&status, &model));
        return status;
    }

    TcgSetRig rig;
    RDSKModelHolder model;
};

// Construction asks for the discovery once and for the Properties; the
// first status read takes the discovery and the identity as current.
// Any later status read identifies the drive and discovers it again.
TEST_F(TcgSetOfAnIdentifiedDrive, ConstructionAndFirstStatusShareOneDiscovery) {
    SetUpDrive(true, true);
    rig.protocol.identifyFails = true;  // the drive is never identified again here
    CRDSKDevVerTCG& set = Build();
    ASSERT_NE(dynamic_cast<TCGDevOpal*>(set.GetTCGDevice()), nullptr);
    EXPECT_EQ(Discoveries(rig.engine), 1u);
    EXPECT_EQ(rig.Calls(), Calls{"Properties"});
    EXPECT_STREQ(set.GetTCGDevice()->GetSerialNumber(), "SN123               ");

    EXPECT_EQ(Status().securityState, kSecurityLocked);
    EXPECT_EQ(Discoveries(rig.engine), 0u);

    DeviceStatusBlock again{};
    EXPECT_FALSE(set.RDSK_GetCurrentStatus(&again, &model));
    EXPECT_TRUE(rig.log->Contains("Identify failed on TCGDev"));
    rig.protocol.identifyFails = false;
    rig.engine.ClearTrace();
    EXPECT_EQ(Status().securityState, kSecurityLocked);
    EXPECT_EQ(Discoveries(rig.engine), 1u);
}

// A drive whose discovery failed at construction is discovered again,
// with an identification of its own, at the first status read.
TEST_F(TcgSetOfAnIdentifiedDrive, FailedDiscoveryIsTriedAgainAtTheFirstStatus) {
    SetUpDrive(false, false);
    rig.engine.SetDiscoveryFails(true);
    CRDSKDevVerTCG& set = Build();
    rig.engine.SetDiscoveryFails(false);
    DeviceStatusBlock status{};
    EXPECT_FALSE(set.RDSK_GetCurrentStatus(&status, &model));  // the general device stays
    EXPECT_EQ(Discoveries(rig.engine), 2u);
}

// An operation between construction and the first status read changes the
// lock state: the status read discovers the drive again and reports it.
TEST_F(TcgSetOfAnIdentifiedDrive, ExchangeBeforeTheFirstStatusMakesItDiscoverAgain) {
    SetUpDrive(true, true);
    CRDSKDevVerTCG& set = Build();
    ASSERT_TRUE(set.RDSK_UnlockUserPassword(kPassword));
    rig.engine.ClearTrace();
    EXPECT_EQ(Status().securityState, kSecurityUnlocked);
    EXPECT_EQ(Discoveries(rig.engine), 1u);
}

// The name is read from the same record, in a session to the same SP as
// the same authority, as the status: right after a status read it comes
// without a session; after anything else, and a second time, from the drive.
TEST_F(TcgSetOfAnIdentifiedDrive, NameRightAfterTheStatusReadTakesItsRecord) {
    SetUpDrive(false, false);
    CRDSKDevVerTCG& set = Build();
    Status();
    rig.Calls();
    char name[128];
    std::memset(name, 0x5A, sizeof name);
    ASSERT_TRUE(set.RDSK_GetMasterUserName(name));
    EXPECT_EQ(rig.Exchanges(), 0u);
    EXPECT_EQ(std::string(name), "Owner");
    // Exactly 128 bytes: the name, then zeros.
    EXPECT_EQ(std::vector<char>(name + 5, name + 128), std::vector<char>(123, 0));

    const Calls nameRead = {"StartSession LockingSP Anybody", "DataStore.Get", "EndSession"};
    ASSERT_TRUE(set.RDSK_GetMasterUserName(name));
    EXPECT_EQ(rig.Calls(), nameRead);

    Status();
    ASSERT_TRUE(set.RDSK_SetMasterUserNameWithPassword("Renamed", ""));
    rig.Calls();
    ASSERT_TRUE(set.RDSK_GetMasterUserName(name));
    EXPECT_EQ(std::string(name), "Renamed");
    EXPECT_EQ(rig.Calls(), nameRead);
}

}  // namespace
