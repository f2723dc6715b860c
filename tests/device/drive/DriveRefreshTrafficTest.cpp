// What a refresh of the drive list costs a TCG drive, counted on the drive:
// the device manager's enumeration and the status refresh of every drive,
// in the order the command layer runs them. Each piece of information is
// read once per refresh, and what the refresh reports stays the same.
#include <gtest/gtest.h>

#include "device/protocol/CSNTProtocol.h"
#include "emulator/CommandTally.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "tests/common/FakeSleeper.h"
#include "tests/device/drive/DriveTestSupport.h"

namespace {

const char kPassword[] = "refresh-pass";

// The states of a TCG drive a farm can describe.
enum class TcgState { Factory, NoUser, Off, Unlocked, Locked };

// Takes the drive to 'state' through a TCG set of its own, the way the
// simulator sets up its farm; then the drive's traces start empty.
void SetUpTcgDrive(DriveFarm& farm, FarmDrive& drive, TcgState state) {
    if (state != TcgState::Factory) {
        CSNTProtocol protocol(&farm.osal);
        CRDSKDevVerTCG set(&protocol, drive.drive->Handle());
        ASSERT_TRUE(set.RDSK_InitTCGDevice());
        // The S-Area as the factory leaves it.
        drive.tcg->DataStore()[RDSKDataStoreLayout::kSAreaStatusOffset] = 1;
        if (state != TcgState::NoUser) {
            ASSERT_TRUE(set.RDSK_SetMasterUserNameInFactoryMode("Owner"));
            if (state != TcgState::Off) {
                ASSERT_TRUE(set.RDSK_SetUserPassword(kPassword));
            }
            if (state == TcgState::Locked) drive.tcg->PowerCycle();
        }
    }
    drive.drive->ClearTrace();
    drive.tcg->ClearTrace();
}

// The command layer's refresh: a new enumeration, then every drive's
// status; what one drive received meanwhile.
CommandTally Refresh(CDeviceMgmt& manager, FarmDrive& drive) {
    drive.drive->ClearTrace();
    drive.tcg->ClearTrace();
    manager.EnumRDSK(6);
    for (uint16_t i = 0; i < manager.GetDeviceCount(); ++i)
        EXPECT_TRUE(manager.GetDevice(i)->RDSK_UpdateCurrentStatus()) << "drive " << i;
    return TallyCommands(*drive.drive, drive.tcg.get());
}

// Per refresh: the device manager's identification (INQUIRY of the Identify
// data, bridge version), one level-0 discovery, the Properties exchange,
// the MSID read in a session of its own, one Locking SP session for the
// DataStore record (and, on a Sense model, each User's Enabled and
// CommonName), the RBuf (INQUIRY, bridge version). The first refresh of a
// run adds the STACK_RESET and its answer.
TEST(DriveRefreshTraffic, TcgDriveReadsEachPieceOncePerRefresh) {
    struct Case {
        const char* name;
        const char* model;
        TcgState state;
        size_t exchanges;  // IF-SEND and IF-RECV pairs of ComPackets
        std::vector<std::string> sessions;
        DeviceSecurityState reported;
        const char* userName;
    };
    const std::vector<std::string> noSession;
    const std::vector<std::string> statusSessions = {"StartSession AdminSP Anybody",
                                                     "StartSession LockingSP Anybody"};
    const Case cases[] = {
        // Locking SP not activated: no session at all.
        {"factory", "Korvane Roaming Disk M40 Sense", TcgState::Factory, 1, noSession,
         kSecurityNeedsUpdate, "Korvane M40 Sense"},
        {"no user", "Korvane Roaming Disk M40 Sense", TcgState::NoUser, 15, statusSessions,
         kSecurityNotRegistered, "Korvane M40 Sense"},
        {"off", "Korvane Roaming Disk M40 Sense", TcgState::Off, 15, statusSessions, kSecurityOff,
         "Owner"},
        {"unlocked", "Korvane Roaming Disk M40 Sense", TcgState::Unlocked, 15, statusSessions,
         kSecurityUnlocked, "Owner"},
        {"locked", "Korvane Roaming Disk M40 Sense", TcgState::Locked, 15, statusSessions,
         kSecurityLocked, "Owner"},
        // Without the sensor, no User rows: Properties, MSID (3), status (3).
        {"unlocked, no sensor", "Korvane Roaming Disk M50", TcgState::Unlocked, 7, statusSessions,
         kSecurityUnlocked, "Owner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSleeper sleeper;
        ScopedCapturingLogger log;
        DriveFarm farm;
        FarmDrive& tcg = farm.AddTcgNvme(c.model);
        SetUpTcgDrive(farm, tcg, c.state);
        CDeviceMgmt manager(&farm.osal);
        for (bool firstOfRun : {true, false}) {
            SCOPED_TRACE(firstOfRun ? "first refresh of the run" : "rescan");
            const CommandTally tally = Refresh(manager, tcg);
            EXPECT_EQ(tally.discoveries, 1u) << tally.Text();
            EXPECT_EQ(tally.inquiries, 2u) << tally.Text();
            EXPECT_EQ(tally.properties, 1u) << tally.Text();
            EXPECT_EQ(tally.tcgSends, c.exchanges) << tally.Text();
            EXPECT_EQ(tally.tcgReceives, c.exchanges) << tally.Text();
            EXPECT_EQ(tally.sessions, c.sessions) << tally.Text();
            EXPECT_EQ(tally.comIdRequests, firstOfRun ? 2u : 0u) << tally.Text();
            // Two commands per identification and RBuf, the discovery, the
            // pairs and the ComID requests: nothing else.
            EXPECT_EQ(tally.commands, 4 + 1 + 2 * c.exchanges + tally.comIdRequests)
                << tally.Text();

            ASSERT_EQ(manager.GetDeviceCount(), 1);
            CRDSKev* drive = manager.GetDevice(0);
            EXPECT_EQ(drive->GetSecurityState(), c.reported);
            EXPECT_EQ(drive->GetUserName(), c.userName);
            EXPECT_EQ(drive->GetFingerPrintCount(), 0);
            // The sensor flag is read only with the Locking SP activated.
            EXPECT_EQ(drive->HasFingerPrintSensor(),
                      c.state != TcgState::Factory &&
                          std::string(c.model).find("Sense") != std::string::npos);
            EXPECT_EQ(Text(drive->GetExtraVersionBytes()), std::string("01020304\0", 9));
        }
    }
}

// Fingerprints enrolled on the drive are read in the refresh's one Locking
// SP session and reported as before: names, count, the default name given
// to a slot that had none.
TEST(DriveRefreshTraffic, FingerprintsAreReadInTheStatusSession) {
    FakeSleeper sleeper;
    ScopedCapturingLogger log;
    DriveFarm farm;
    FarmDrive& sense = farm.AddTcgNvme("Korvane Roaming Disk M40 Sense");
    SetUpTcgDrive(farm, sense, TcgState::Unlocked);
    sense.tcg->SetUserEnabled(1, true);
    sense.tcg->SetUserEnabled(3, true);
    CDeviceMgmt manager(&farm.osal);
    {
        CSNTProtocol protocol(&farm.osal);
        CRDSKDevVerTCG set(&protocol, sense.drive->Handle());
        ASSERT_TRUE(set.RDSK_StartFingerPrintManagement());
        ASSERT_TRUE(set.RDSK_SetFingerPrintInfo(0, "Left thumb"));
        ASSERT_TRUE(set.RDSK_EndFingerPrintManagement());
    }
    const CommandTally tally = Refresh(manager, sense);
    // Slot 2 had no name: the refresh writes "Fingerprint 3" in the same session.
    EXPECT_EQ(tally.sessions, (std::vector<std::string>{"StartSession AdminSP Anybody",
                                                        "StartSession LockingSP Anybody"}))
        << tally.Text();
    EXPECT_EQ(tally.discoveries, 1u) << tally.Text();
    CRDSKev* drive = manager.GetDevice(0);
    EXPECT_EQ(drive->GetFingerPrintCount(), 2);
    EXPECT_EQ(drive->GetFingerPrintName(0), "Left thumb");
    EXPECT_EQ(drive->GetFingerPrintName(2), "Fingerprint 3");
    EXPECT_EQ(sense.tcg->UserCommonName(3), "Fingerprint 3");
    EXPECT_EQ(drive->GetUserName(), "Owner");
}

// What the enumeration read serves only the refresh that follows it with
// nothing sent to the drive in between. A refresh after anything else
// reads the drive again and reports what it holds now.
TEST(DriveRefreshTraffic, AnythingSentToTheDriveMakesTheRefreshReadAgain) {
    struct Case {
        const char* name;
        // Acts on the drive after the enumeration; the state the refresh
        // must then report.
        std::function<void(FarmDrive&, CRDSKev&)> act;
        DeviceSecurityState reported;
        const char* userName;
    };
    const Case cases[] = {
        {"unlocked with the password",
         [](FarmDrive&, CRDSKev& drive) { ASSERT_TRUE(drive.RDSK_UnlockUserPassword(kPassword)); },
         kSecurityUnlocked, "Owner"},
        {"renamed",
         [](FarmDrive&, CRDSKev& drive) {
             ASSERT_TRUE(drive.RDSK_SetMasterUserNameWithPassword("Renamed", kPassword));
         },
         kSecurityLocked, "Renamed"},
        // Only a command of the drive object itself: the TCG set sees none of it.
        {"unlocked by another host, then the RBuf read",
         [](FarmDrive& farmDrive, CRDSKev& drive) {
             farmDrive.tcg->SetProtection(true, true);
             uint8_t rbuf[9] = {};
             ASSERT_TRUE(drive.RDSK_GetDeviceRBuf(rbuf, sizeof rbuf));
         },
         kSecurityUnlocked, "Owner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSleeper sleeper;
        ScopedCapturingLogger log;
        DriveFarm farm;
        FarmDrive& m40 = farm.AddTcgNvme("Korvane Roaming Disk M40");
        SetUpTcgDrive(farm, m40, TcgState::Locked);
        CDeviceMgmt manager(&farm.osal);
        ASSERT_EQ(manager.EnumRDSK(6), 1);
        CRDSKev* drive = manager.GetDevice(0);
        EXPECT_EQ(drive->GetSecurityState(), kSecurityLocked);
        c.act(m40, *drive);
        m40.tcg->ClearTrace();
        ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
        EXPECT_EQ(TallyCommands(*m40.drive, m40.tcg.get()).discoveries, 1u);
        EXPECT_EQ(drive->GetSecurityState(), c.reported);
        EXPECT_EQ(drive->GetUserName(), c.userName);
    }
}

}  // namespace
