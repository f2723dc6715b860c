// The command operations on emulated drives of every security kind: the
// business logic object over the real device manager, the drive objects,
// the security sets and the bridges, down to the engines of the emulator.
// What the scripted-drive tests check step by step is checked here against
// what the drives end up holding.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command/logic/CRDSKBL.h"
#include "device/drive/CDeviceMgmt.h"
#include "device/drive/CRDSKev.h"
#include "device/protocol/CSNTProtocol.h"
#include "emulator/DriveFarm.h"
#include "platform/diskarb/DiskArbitration.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "security/tcg/RDSKDataStoreLayout.h"
#include "security/vendor/DeviceStatusBlock.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;

const char* const kUserName = "Farm Owner";
const char* const kPassword = "farm-pass-1";
const char* const kNewPassword = "farm-pass-2";
const char* const kWrongPassword = "not-the-pass";

enum class Kind { V10, V11Hash, V11Rsa, Tcg, TcgSense };
enum class Start { Factory, Off, Unlocked, Locked };

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::V10: return "v10";
        case Kind::V11Hash: return "v11hash";
        case Kind::V11Rsa: return "v11rsa";
        case Kind::Tcg: return "tcg";
        case Kind::TcgSense: return "tcgsense";
    }
    return "?";
}

bool IsTcg(Kind kind) { return kind == Kind::Tcg || kind == Kind::TcgSense; }

// The logic object with the drive manager in reach of the tests.
class FarmBL : public CRDSKBL {
public:
    using CRDSKBL::CRDSKBL;
    using CRDSKBL::DeviceManager;
};

// A farm whose drives are brought into a starting state the way a user's
// drive gets there: a vendor drive by its engine's settings, a TCG drive by
// our own set-up run against it (as the simulator program does).
class FarmOperations : public ::testing::Test {
protected:
    void SetUp() override {
        m_volumes.Clear();
    }
    void TearDown() override {
        m_bl.reset();
        m_volumes.Clear();
        if (HasFailure() && getenv("FARM_LOG"))
            for (const auto& line : m_log->Lines())
                printf("%s %s: %s\n", line.module.c_str(), line.function.c_str(), line.text.c_str());
        for (const char* secret : {kPassword, kNewPassword, kWrongPassword})
            EXPECT_FALSE(m_log->ContainsSecret(secret)) << "a log line carries " << secret;
    }

    FarmDrive& Add(Kind kind, Start start) {
        FarmDrive* added = nullptr;
        switch (kind) {
            case Kind::V10:
                added = &m_farm.AddVendorSata("Korvane Roaming Disk M20", Flavour::V10);
                break;
            case Kind::V11Hash:
                added = &m_farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
                break;
            case Kind::V11Rsa:
                added = &m_farm.AddVendorSata("Korvane Roaming Disk M35", Flavour::V11Rsa);
                break;
            case Kind::Tcg:
                added = &m_farm.AddTcgNvme("Korvane Roaming Disk M40");
                break;
            case Kind::TcgSense:
                added = &m_farm.AddTcgNvme("Korvane Roaming Disk M40 Sense");
                break;
        }
        FarmDrive& drive = *added;
        if (IsTcg(kind))
            EXPECT_TRUE(SetUpTcg(drive, start));
        else
            SetUpVendor(*drive.vendor, start);
        drive.drive->ClearTrace();
        return drive;
    }

    static void SetUpVendor(VendorSecurityEngine& engine, Start start) {
        if (start == Start::Factory) return;
        engine.SetUserName(kUserName);
        engine.SetSecurityState(2);
        if (start == Start::Off) return;
        engine.SetPassword(kPassword);
        if (start == Start::Locked) engine.Reconnect();
    }

    bool SetUpTcg(FarmDrive& drive, Start start) {
        // A TCG drive leaves the factory with its Locking SP set up and its
        // S-Area written (without it the drive asks for an update first),
        // but with no user.
        CSNTProtocol protocol(&m_farm.osal);
        CRDSKDevVerTCG set(&protocol, drive.drive->Handle());
        if (!set.RDSK_InitTCGDevice()) return false;
        drive.tcg->DataStore()[RDSKDataStoreLayout::kSAreaStatusOffset] = 1;
        if (start == Start::Factory) return true;
        if (!set.RDSK_SetMasterUserNameInFactoryMode(kUserName)) return false;
        if (start == Start::Off) return true;
        if (!set.RDSK_SetUserPassword(kPassword)) return false;
        if (start == Start::Locked) drive.tcg->PowerCycle();
        return true;
    }

    // The business logic over the farm, with its drive list read.
    FarmBL& Logic() {
        if (!m_bl) {
            m_bl = std::make_unique<FarmBL>(std::make_unique<CDeviceMgmt>(&m_farm.osal));
            m_bl->RetrieveRoamingDiskInfo();
        }
        return *m_bl;
    }
    int32_t State(uint16_t index) { return Logic().GetDevSecurityState(index); }
    // What the drive itself reports after a fresh read of its status.
    int32_t FreshState(uint16_t index) {
        CRDSKev* drive = Logic().DeviceManager()->GetDevice(index);
        if (drive == nullptr || !drive->RDSK_UpdateCurrentStatus()) return -1;
        return drive->GetSecurityState();
    }

    DiskArbitration& m_volumes = DiskArbitration::Instance();
    FakeSleeper m_sleeper;
    ScopedCapturingLogger m_log;
    DriveFarm m_farm;
    std::unique_ptr<FarmBL> m_bl;
};

// The five security kinds, one drive each.
class EveryKind : public FarmOperations, public ::testing::WithParamInterface<Kind> {};

std::string KindLabel(const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); }

INSTANTIATE_TEST_SUITE_P(Farm, EveryKind,
                         ::testing::Values(Kind::V10, Kind::V11Hash, Kind::V11Rsa, Kind::Tcg,
                                           Kind::TcgSense),
                         KindLabel);

TEST_P(EveryKind, RegistrationOfAFactoryDriveStoresTheNameWithoutAPassword) {
    Add(GetParam(), Start::Factory);
    ASSERT_EQ(Logic().GetDevCount(), 1);
    bool relinked = true;
    EXPECT_EQ(Logic().SetUserRegistrationRespInformation(0, kUserName, "", relinked), 0);
    EXPECT_FALSE(relinked);
    EXPECT_EQ(FreshState(0), kSecurityOff);
    EXPECT_EQ(Logic().DeviceManager()->GetDevice(0)->GetUserName(), kUserName);
}

TEST_P(EveryKind, SecurityOnChangeRenameAndOffEndWhereTheUserLeftTheDrive) {
    Add(GetParam(), Start::Off);
    FarmBL& bl = Logic();
    ASSERT_EQ(State(0), kSecurityOff);

    // On: the drive holds the password and counts as validated in this run.
    ASSERT_EQ(bl.SetMasterUserPassword(0, kPassword), 0);
    EXPECT_EQ(FreshState(0), kSecurityUnlocked);
    EXPECT_TRUE(bl.IsDriveValidated(0));
    EXPECT_EQ(bl.ValidatePasswordOnly(0, kPassword), 0);
    EXPECT_EQ(bl.ValidatePasswordOnly(0, kWrongPassword), 10);

    // Change: a wrong current password is told apart from a refusal, and
    // leaves the old password in place.
    EXPECT_EQ(bl.ChangeMasterUserPassword(0, kWrongPassword, kNewPassword), 10);
    EXPECT_EQ(bl.ValidatePasswordOnly(0, kPassword), 0);
    ASSERT_EQ(bl.ChangeMasterUserPassword(0, kPassword, kNewPassword), 0);
    EXPECT_EQ(bl.ValidatePasswordOnly(0, kNewPassword), 0);
    EXPECT_EQ(bl.ValidatePasswordOnly(0, kPassword), 10);

    // Rename with the password.
    EXPECT_EQ(bl.ChangeMasterUserName(0, "Second Owner", kNewPassword), 0);
    EXPECT_EQ(bl.DeviceManager()->GetDevice(0)->GetUserName(), "Second Owner");

    // Off: a wrong password changes nothing; the right one removes
    // protection and the validated mark.
    EXPECT_EQ(bl.DeleteMasterUserPassword(0, kWrongPassword), 10);
    EXPECT_EQ(FreshState(0), kSecurityUnlocked);
    ASSERT_EQ(bl.DeleteMasterUserPassword(0, kNewPassword), 0);
    EXPECT_EQ(FreshState(0), kSecurityOff);
    EXPECT_FALSE(bl.IsDriveValidated(0));
}

TEST_P(EveryKind, UnlockRefusesTheWrongPasswordThenUnlocksAndRelinks) {
    FarmDrive& drive = Add(GetParam(), Start::Locked);
    FarmBL& bl = Logic();
    ASSERT_EQ(State(0), kSecurityLocked);

    EXPECT_EQ(bl.UnlockUserPassword(0, ""), OPR_FAILED);
    EXPECT_EQ(bl.UnlockUserPassword(0, kWrongPassword), 10);
    EXPECT_EQ(FreshState(0), kSecurityLocked);
    EXPECT_EQ(drive.drive->RelinkCount(), 0);

    EXPECT_EQ(bl.UnlockUserPassword(0, kPassword), 0);
    EXPECT_EQ(FreshState(0), kSecurityUnlocked);
    if (IsTcg(GetParam())) {
        EXPECT_FALSE(drive.tcg->ReadLocked());
        EXPECT_FALSE(drive.tcg->WriteLocked());
    }
    // The unlock asks the bridge to re-attach the drive (on the SATA bridge
    // the vendor block command 9; a TCG drive re-attaches by itself), which
    // comes back as a new attachment whose password must be given again.
    if (!IsTcg(GetParam())) {
        EXPECT_EQ(drive.vendor->Count(9, true) + drive.vendor->Count(9, false), 1u);
    }
    EXPECT_FALSE(bl.IsDriveValidated(0));
}

TEST_F(FarmOperations, TheUnlockValidatesBeforeItTakesTheVolumesOffline) {
    Add(Kind::V11Hash, Start::Locked);
    FarmBL& bl = Logic();
    const std::string bsd = bl.DeviceManager()->GetDevice(0)->GetDevicePath();
    ASSERT_FALSE(bsd.empty());
    m_volumes.AddDisk(bsd, "usb-farm");
    m_volumes.AddDisk(bsd + "s1", "usb-farm");
    m_volumes.Mount(DAMountedVolume{"/Volumes/Farm", bsd + "s1", false, 1, 10, true, false});

    EXPECT_EQ(bl.UnlockUserPassword(0, kWrongPassword), 10);
    EXPECT_TRUE(m_volumes.IsMounted("/Volumes/Farm"));

    EXPECT_EQ(bl.UnlockUserPassword(0, kPassword), 0);
    EXPECT_FALSE(m_volumes.IsMounted("/Volumes/Farm"));
}

TEST_F(FarmOperations, RefreshKeepsSixOfSevenDrivesAndForgetsTheMissingOnes) {
    for (int i = 0; i < 7; ++i) Add(i % 2 == 0 ? Kind::V11Hash : Kind::V10, Start::Off);
    FarmBL& bl = Logic();
    EXPECT_EQ(bl.GetDevCount(), 6);
    EXPECT_EQ(bl.GetCurOprRDSKIdx(), 0);

    // Validated on drive 0, then every drive is unplugged: the refresh
    // finds none, the current index becomes -1 and the mark goes with it.
    ASSERT_EQ(bl.SetMasterUserPassword(0, kPassword), 0);
    ASSERT_TRUE(bl.IsDriveValidated(0));
    for (size_t i = 0; i < m_farm.Count(); ++i) m_farm.At(i).drive->Vanish();
    bl.RetrieveRoamingDiskInfo();
    EXPECT_EQ(bl.GetDevCount(), 0);
    EXPECT_EQ(bl.GetCurOprRDSKIdx(), -1);
    EXPECT_EQ(bl.GetDevSecurityState(0), kSecurityNoDevice);

    for (size_t i = 0; i < m_farm.Count(); ++i) m_farm.At(i).drive->Attach();
    bl.RetrieveRoamingDiskInfo();
    EXPECT_EQ(bl.GetDevCount(), 6);
    EXPECT_FALSE(bl.IsDriveValidated(0));
}

TEST_F(FarmOperations, TheM10ReattachesAfterItsRegistration) {
    FarmDrive& drive = m_farm.AddVendorSata("Korvane Roaming Disk M10", Flavour::V10);
    bool relinked = false;
    EXPECT_EQ(Logic().SetUserRegistrationRespInformation(0, kUserName, kPassword, relinked), 0);
    EXPECT_TRUE(relinked);
    // On the SATA bridge the relink is the vendor block command 9.
    EXPECT_EQ(drive.vendor->Count(9, true) + drive.vendor->Count(9, false), 1u);
    EXPECT_TRUE(drive.vendor->PasswordIs(kPassword));
}

// Fingerprints on a TCG drive with a sensor: the per-drive validated mark
// gates enrolment, renaming and deletion; the sensor's enrolment enables
// the slot's user authority and the deletion disables it.
class FarmFingerprints : public FarmOperations {
protected:
    void SetUp() override {
        FarmOperations::SetUp();
        m_drive = &Add(Kind::TcgSense, Start::Unlocked);
        ASSERT_TRUE(Logic().IsFingerPrintSupported(0));
    }
    std::vector<int32_t> Scan(uint8_t slot) {
        std::vector<int32_t> requests;
        EXPECT_EQ(Logic().StartScanFingerPrint(0, slot), 0);
        const int32_t code = Logic().GetFingerPrintStatus(
            0, [&](int32_t request) { requests.push_back(request); });
        requests.push_back(code);
        return requests;
    }
    FarmDrive* m_drive = nullptr;
};

TEST_F(FarmFingerprints, NothingRunsBeforeThePasswordIsGivenInThisRun) {
    EXPECT_EQ(Logic().StartScanFingerPrint(0, 0), OPR_FAILED);
    EXPECT_EQ(Logic().SetFingerPrintInfo(0, 0, "Thumb"), OPR_FAILED);
    EXPECT_EQ(Logic().ReadyToEnrollFingerPrint(0, kWrongPassword), 10);
    EXPECT_EQ(Logic().StartScanFingerPrint(0, 0), OPR_FAILED);
    EXPECT_EQ(Logic().ReadyToEnrollFingerPrint(0, kPassword), 0);
    EXPECT_EQ(Logic().StartScanFingerPrint(0, 4), OPR_FAILED);
}

TEST_F(FarmFingerprints, EnrolRenameAndDeleteReachTheSensorAndTheDrive) {
    ASSERT_EQ(Logic().ReadyToEnrollFingerPrint(0, kPassword), 0);
    m_drive->sensor->ScriptScan({0x10, 0x11, 0x12, 0x40});
    const std::vector<int32_t> requests = Scan(1);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(Logic().SetFingerPrintInfo(0, 1, "Right thumb"), 0);
    Logic().RetrieveRoamingDiskInfo();
    // A refresh that keeps the drive keeps its mark.
    ASSERT_TRUE(Logic().IsDriveValidated(0));
    EXPECT_EQ(Logic().GetCurRDSKFingerPrintCnt(0), 1);
    EXPECT_EQ(Logic().GetCurRDSKFingerPrintName(1, 0), "Right thumb");

    // Security off deletes the fingerprints first, after validation.
    EXPECT_EQ(Logic().DeleteMasterUserPassword(0, kWrongPassword), 10);
    EXPECT_EQ(Logic().GetCurRDSKFingerPrintCnt(0), 1);
    EXPECT_EQ(Logic().DeleteMasterUserPassword(0, kPassword), 0);
    Logic().RetrieveRoamingDiskInfo();
    EXPECT_EQ(Logic().GetCurRDSKFingerPrintCnt(0), 0);
    EXPECT_EQ(Logic().GetDevSecurityState(0), kSecurityOff);
}

}  // namespace
