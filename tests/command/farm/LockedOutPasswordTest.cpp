// A drive that locked its authority out after too many failed tries refuses
// even the right password. The command operations must not report that as
// the wrong password (the pages would say "Password is incorrect" for the
// right one): it is the generic failure.
#include <gtest/gtest.h>

#include <memory>

#include "command/logic/CRDSKBL.h"
#include "device/drive/CDeviceMgmt.h"
#include "device/protocol/CSNTProtocol.h"
#include "emulator/DriveFarm.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "security/tcg/RDSKDataStoreLayout.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"

namespace {

const int32_t kGenericFailure = 1;
const int32_t kWrongPassword = 10;

TEST(LockedOutPassword, IsTheGenericFailureNotTheWrongPassword) {
    FakeSleeper sleeper;
    ScopedCapturingLogger log;
    DriveFarm farm;
    FarmDrive& m40 = farm.AddTcgNvme("Korvane Roaming Disk M40");
    m40.tcg->SetTryLimit(2);
    {
        CSNTProtocol protocol(&farm.osal);
        CRDSKDevVerTCG set(&protocol, m40.drive->Handle());
        ASSERT_TRUE(set.RDSK_InitTCGDevice());
        m40.tcg->DataStore()[RDSKDataStoreLayout::kSAreaStatusOffset] = 1;
        ASSERT_TRUE(set.RDSK_SetMasterUserNameInFactoryMode("Owner"));
        ASSERT_TRUE(set.RDSK_SetUserPassword("right-pass"));
    }
    m40.tcg->PowerCycle();
    CRDSKBL logic(std::make_unique<CDeviceMgmt>(&farm.osal));
    logic.RetrieveRoamingDiskInfo();
    ASSERT_EQ(logic.GetDevSecurityState(0), kSecurityLocked);

    EXPECT_EQ(logic.UnlockUserPassword(0, "wrong-pass-1"), kWrongPassword);
    EXPECT_EQ(logic.ValidatePasswordOnly(0, "wrong-pass-2"), kWrongPassword);
    // Locked out now: the right password is refused, but not as a wrong one.
    EXPECT_EQ(logic.UnlockUserPassword(0, "right-pass"), kGenericFailure);
    EXPECT_EQ(logic.ValidatePasswordOnly(0, "right-pass"), kGenericFailure);
    EXPECT_EQ(logic.ChangeMasterUserPassword(0, "right-pass", "next-pass"), kGenericFailure);
    EXPECT_EQ(logic.DeleteMasterUserPassword(0, "right-pass"), kGenericFailure);
    EXPECT_TRUE(m40.tcg->ReadLocked());
    for (const char* secret : {"right-pass", "wrong-pass-1", "next-pass"})
        EXPECT_FALSE(log->ContainsSecret(secret));
}

}  // namespace
