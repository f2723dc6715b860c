// What a refresh of the drive list costs a TCG drive, counted on the drive:
// the device manager's enumeration and the status refresh of every drive,
// in the order the command layer runs them. Each piece of information is
// read once per refresh; what the refresh reports stays the same.
#include <gtest/gtest.h>

#include "device/protocol/CSNTProtocol.h"
#include "emulator/CommandTally.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "tests/common/FakeSleeper.h"
#include "tests/device/drive/DriveTestSupport.h"

namespace {

const char kPassword[] = "refresh-pass";

// The states of a TCG drive a farm can describe, set up through the TCG set
// the way the simulator sets up its farm.
enum class TcgState { Factory, NoUser, Off, Unlocked, Locked };

void SetUpTcgDrive(DriveFarm& farm, FarmDrive& drive, TcgState state) {
    if (state == TcgState::Factory) return;
    CSNTProtocol protocol(&farm.osal);
    CRDSKDevVerTCG set(&protocol, drive.drive->Handle());
    ASSERT_TRUE(set.RDSK_InitTCGDevice());
    drive.tcg->DataStore()[RDSKDataStoreLayout::kSAreaStatusOffset] = 1;
    if (state == TcgState::NoUser) return;
    ASSERT_TRUE(set.RDSK_SetMasterUserNameInFactoryMode("Owner"));
    if (state == TcgState::Off) return;
    ASSERT_TRUE(set.RDSK_SetUserPassword(kPassword));
    if (state == TcgState::Locked) drive.tcg->PowerCycle();
}

// The command layer's refresh: a new enumeration, then every drive's status.
void Refresh(CDeviceMgmt& manager) {
    manager.EnumRDSK(6);
    for (uint16_t i = 0; i < manager.GetDeviceCount(); ++i)
        EXPECT_TRUE(manager.GetDevice(i)->RDSK_UpdateCurrentStatus()) << "drive " << i;
}

CommandTally RefreshAndCount(CDeviceMgmt& manager, FarmDrive& drive) {
    drive.drive->ClearTrace();
    drive.tcg->ClearTrace();
    Refresh(manager);
    return TallyCommands(*drive.drive, drive.tcg.get());
}

TEST(DriveRefreshTraffic, PrintCounts) {
    for (TcgState state : {TcgState::Factory, TcgState::NoUser, TcgState::Off, TcgState::Unlocked,
                           TcgState::Locked}) {
        FakeSleeper sleeper;
        ScopedCapturingLogger log;
        DriveFarm farm;
        FarmDrive& m40 = farm.AddTcgNvme("Korvane Roaming Disk M40 Sense");
        SetUpTcgDrive(farm, m40, state);
        CDeviceMgmt manager(&farm.osal);
        const CommandTally first = RefreshAndCount(manager, m40);
        const CommandTally again = RefreshAndCount(manager, m40);
        std::printf("state %d first: %s\nstate %d again: %s\n", int(state), first.Text().c_str(),
                    int(state), again.Text().c_str());
        CRDSKev* drive = manager.GetDevice(0);
        std::printf("  reports %d %s fp %d\n", drive->GetSecurityState(),
                    drive->GetUserName().c_str(), drive->GetFingerPrintCount());
    }
}

}  // namespace
