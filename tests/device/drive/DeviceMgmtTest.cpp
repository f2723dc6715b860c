// The device manager over an emulated farm: which drives become drive
// objects, in which order, with which model, security set and status.
#include <gtest/gtest.h>

#include "support/text/TextConversion.h"
#include "tests/common/FakeSleeper.h"
#include "tests/common/TempDir.h"
#include "tests/device/drive/DriveTestSupport.h"
#include "tests/security/vendor/VendorTestSupport.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;

// The lines a function logged, in order.
std::vector<std::string> LinesOf(const CapturingLogger& logger, const std::string& function) {
    std::vector<std::string> lines;
    for (const CapturingLogger::Line& line : logger.Lines())
        if (line.function == function) lines.push_back(line.text);
    return lines;
}

// The farm of the line: three vendor sets behind the SATA bridge, an M35
// whose status page fails, three TCG drives behind the NVMe bridge, and an
// N-series drive served by the other driver family.
class FarmTest : public ::testing::Test {
protected:
    FarmTest() {
        farm.AddVendorSata("Korvane Roaming Disk M10", Flavour::V10, 0x0000);
        farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
        farm.AddVendorSata("Korvane Roaming Disk M20", Flavour::V11Rsa);
        farm.AddVendorSata("Korvane Roaming Disk M35", Flavour::V11Hash).vendor->FailCommand(1);
        farm.AddTcgNvme("Korvane Roaming Disk M40");
        farm.AddTcgNvme("Korvane Roaming Disk M40 Sense");
        farm.AddTcgNvme("Korvane Roaming Disk M50");
        farm.AddOtherDriverDrive("Korvane Roaming Disk N10");
        manager.prepare = [](ScriptedSecuritySet& set) { set.status = HealthyTcgStatus(); };
    }

    ScopedCapturingLogger log;
    DriveFarm farm;
    ScriptedTcgManager manager{&farm.osal};
};

TEST_F(FarmTest, EnumeratesEveryEligibleDriveWithModelSetAndStatus) {
    ASSERT_EQ(manager.EnumRDSK(32), 7);
    ASSERT_EQ(manager.GetDeviceCount(), 7);
    EXPECT_TRUE(log->Contains("8devices were found"));
    EXPECT_TRUE(log->Contains("Undefined protocol Type"));

    struct Expected {
        const char* product;
        const char* defaultName;
        bool tcg;
    };
    const Expected expected[] = {
        {"Korvane Roaming Disk M10", "Korvane U", false},
        {"Korvane Roaming Disk M30", "Korvane U", false},
        {"Korvane Roaming Disk M20", "Korvane U", false},
        {"M35(Incomplete)", "Korvane U", false},
        {"Korvane Roaming Disk M40", "Korvane M40", true},
        {"Korvane Roaming Disk M40 Sense", "Korvane M40 Sense", true},
        {"Korvane Roaming Disk M50", "Korvane M50", true},
    };
    for (uint16_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(expected[i].product);
        CRDSKev* drive = manager.GetDevice(i);
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(drive->GetDeviceIndex(), i);
        EXPECT_EQ(drive->GetProductName(), expected[i].product);
        EXPECT_EQ(drive->GetDefaultName(), expected[i].defaultName);
        EXPECT_EQ(drive->IsTCGModel(), expected[i].tcg);
        EXPECT_EQ(drive->GetDeviceHandle(), farm.At(i).drive->Handle());
        EXPECT_EQ(drive->GetDevicePath(), "disk" + std::to_string(4 + i));
        EXPECT_EQ(drive->GetSerialNumber(), farm.At(i).drive->Config().serial);
    }
    EXPECT_EQ(manager.GetDevice(7), nullptr);

    // The vendor sets by spec version and RSA flag; the M35 whose status
    // page fails goes on as the incomplete model with the 1.0 set.
    EXPECT_EQ(LinesOf(*log, "SetUniqueOpr"),
              (std::vector<std::string>{"Version1.0 command is supported",
                                        "Version1.1(Hash) command is supported",
                                        "Version1.1(RSA) command is supported",
                                        "Making a incomplete device to proceed",
                                        "Version1.0 command is supported"}));
}

TEST_F(FarmTest, ChosenVendorSetSpeaksTheDrivesPasswordForm) {
    ASSERT_EQ(manager.EnumRDSK(32), 7);
    for (uint16_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        farm.At(i).vendor->SetPassword("farm-pass-1");
        CRDSKev* drive = manager.GetDevice(i);
        EXPECT_TRUE(drive->RDSK_ValidateUserPassword("farm-pass-1"));
        EXPECT_FALSE(drive->RDSK_ValidateUserPassword("farm-pass-2"));
    }
    EXPECT_FALSE(log->ContainsSecret("farm-pass-1"));
}

TEST_F(FarmTest, RefreshGivesStatesAndNames) {
    farm.At(1).vendor->SetPassword("pw-of-m30");
    farm.At(1).vendor->SetUserName("Travel disk");
    farm.At(2).vendor->SetSecurityState(kSecurityOff);  // registered, but no name stored
    ASSERT_EQ(manager.EnumRDSK(32), 7);

    struct Expected {
        bool refreshed;
        DeviceSecurityState state;
        const char* name;
    };
    const Expected expected[] = {
        {true, kSecurityNotRegistered, "Korvane U"},
        {true, kSecurityUnlocked, "Travel disk"},
        {true, kSecurityOff, "Korvane U"},
        {false, kSecurityNotActivated, ""},  // the status page still fails
        {true, kSecurityOff, "owner"},
        {true, kSecurityOff, "owner"},
        {true, kSecurityOff, "owner"},
    };
    for (uint16_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        CRDSKev* drive = manager.GetDevice(i);
        EXPECT_EQ(drive->RDSK_UpdateCurrentStatus(), expected[i].refreshed);
        EXPECT_EQ(drive->GetSecurityState(), expected[i].state);
        EXPECT_EQ(drive->GetUserName(), expected[i].name);
    }
    // The RBuf text of both bridges, with its terminator.
    EXPECT_EQ(Text(manager.GetDevice(1)->GetExtraVersionBytes()), std::string("00010203\0", 9));
    EXPECT_EQ(Text(manager.GetDevice(4)->GetExtraVersionBytes()), std::string("01020304\0", 9));
}

TEST(DeviceMgmt, SevenDrivesWithALimitOfSixMakeSixAndLeaveTheSeventhAlone) {
    ScopedCapturingLogger log;
    DriveFarm farm;
    for (int i = 0; i < 7; ++i) farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 6);
    for (uint16_t i = 0; i < 6; ++i) EXPECT_EQ(manager.GetDevice(i)->GetDeviceIndex(), i);
    EXPECT_EQ(manager.GetDevice(6), nullptr);
    EXPECT_TRUE(farm.At(6).drive->Trace().empty());
}

TEST(DeviceMgmt, IndexesStayConsecutiveAroundADriveThatDoesNotAnswer) {
    DriveFarm farm;
    farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash)
        .drive->FailCalls(kIOReturnNoDevice, 100);
    farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 2);
    EXPECT_EQ(manager.GetDevice(1)->GetDeviceIndex(), 1);
    EXPECT_EQ(manager.GetDevice(1)->GetDeviceHandle(), farm.At(2).drive->Handle());
}

// The model rules of the eligibility check and of the model classes.
TEST(DeviceMgmt, ModelTextRules) {
    struct Case {
        const char* model;
        bool nvme;
        bool listed;
        const char* stored;
    };
    const Case cases[] = {
        {"KORVANE Roaming Disk M30", false, true, "Korvane Roaming Disk M30"},
        {"Korvane Roaming Disk N10", false, false, ""},   // N-series text on an M-series record
        {"Other Vendor Disk M30", false, false, ""},      // another family
        {"Korvane Roaming Disk M40", false, false, ""},   // M40 behind a SATA bridge
        {"Korvane Roaming Disk M30", true, false, ""},    // M30 behind an NVMe bridge
        {"Korvane Roaming Disk M99", false, false, ""},   // no such model
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ScopedCapturingLogger log;
        DriveFarm farm;
        if (c.nvme)
            farm.AddVendorNvme(c.model, Flavour::V11Hash);
        else
            farm.AddVendorSata(c.model, Flavour::V11Hash);
        CDeviceMgmt manager(&farm.osal);
        ASSERT_EQ(manager.EnumRDSK(6), c.listed ? 1 : 0);
        if (c.listed) {
            EXPECT_EQ(manager.GetDevice(0)->GetProductName(), c.stored);
        }
    }
}

// An OS layer that passes every command on but rewrites the records of a
// scan, as another OS layer (the simulator's) may report them.
class RewritingOsal : public COSALIf {
public:
    explicit RewritingOsal(COSALIf& inner) : m_inner(inner) {}
    std::function<void(DeviceRecord&)> rewrite;
    std::vector<DeviceRecord> kept;  // what GetDeviceRecord answers

    bool GetDeviceRecord(int index, DeviceRecord& out) override {
        if (index < 0 || index >= static_cast<int>(kept.size())) return false;
        out = kept[index];
        return true;
    }
    int ScanDevice(DeviceRecord* records, int maxRecords) override {
        const int n = m_inner.ScanDevice(records, maxRecords);
        for (int i = 0; i < n; ++i)
            if (rewrite) rewrite(records[i]);
        return n;
    }
    OSALStatus SendSCSICommand(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength,
                               void* buffer, uint64_t length, uint8_t direction,
                               uint32_t timeoutSeconds, uint8_t* sense,
                               uint8_t senseLength) override {
        return m_inner.SendSCSICommand(handle, cdb, cdbLength, buffer, length, direction,
                                       timeoutSeconds, sense, senseLength);
    }
    int SendNVMeCommand(const std::wstring&, const uint8_t*, uint32_t, void*, uint32_t, uint8_t,
                        uint32_t, uint8_t*, uint32_t, uint32_t) override {
        return 5;
    }
    int CommitNVMeFirmware(const std::wstring&) override { return 5; }

private:
    COSALIf& m_inner;
};

TEST(DeviceMgmt, RecordKindsDecideEligibility) {
    struct Case {
        const char* name;
        const char* model;
        bool nvme;
        // The vendor NVMe drive also answers TCG: a TCG model's set takes
        // it, so that nothing but the record kind can refuse an M text.
        bool tcg;
        int devType;
        const char* driveId;
        bool listed;
        const char* product;
        const char* logged;
    };
    const Case cases[] = {
        {"N-series record, N text", "Korvane Roaming Disk N10", true, false, kDevTypeNSeries,
         "disk4", true, "Korvane Roaming Disk N10", nullptr},
        {"N-series record, M text", "Korvane Roaming Disk M40", true, false, kDevTypeNSeries,
         "disk4", false, "", nullptr},
        // An M40 whose vendor block and TCG both answer: listed on an
        // M-series record, so only the N-series text check refuses it.
        {"M-series record, TCG M text", "Korvane Roaming Disk M40", true, true, kDevTypeMSeries,
         "disk4", true, "Korvane Roaming Disk M40", nullptr},
        {"N-series record, TCG M text", "Korvane Roaming Disk M40", true, true, kDevTypeNSeries,
         "disk4", false, "", nullptr},
        {"unknown kind", "Korvane Roaming Disk M30", false, false, 7, "disk4", false, "",
         "Undefined Device Type"},
        {"incomplete M35 path", "Korvane Roaming Disk M30", false, false, kDevTypeMSeries,
         "usb#ven_korvane&prod_rdsk_m30_nexa#1", true, "Korvane Roaming Disk M35", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapturingLogger log;
        TcgOpalEngine tcgEngine;  // goes after the farm's drives
        DriveFarm farm;
        if (c.tcg)
            farm.AddVendorNvme(c.model, Flavour::V11Hash)
                .drive->SetSecurityProtocolTarget(0x01, &tcgEngine);
        else if (c.nvme)
            farm.AddVendorNvme(c.model, Flavour::V11Hash);
        else
            farm.AddVendorSata(c.model, Flavour::V11Hash);
        RewritingOsal osal(farm.osal);
        osal.rewrite = [&c](DeviceRecord& record) {
            record.devType = c.devType;
            record.DriveID = c.driveId;
        };
        CDeviceMgmt manager(&osal);
        ASSERT_EQ(manager.EnumRDSK(6), c.listed ? 1 : 0);
        if (c.listed) {
            EXPECT_EQ(manager.GetDevice(0)->GetProductName(), c.product);
        }
        if (c.logged) {
            EXPECT_TRUE(log->Contains(c.logged));
        }
    }
}

TEST(DeviceMgmt, CreateDeviceByIndexGivesAnUnlistedObjectToTheCaller) {
    DriveFarm farm;
    farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    {
        CDeviceMgmt manager(&farm.osal);
        EXPECT_EQ(manager.CreateDeviceByIndex(0), nullptr);  // the macOS layer keeps no records
    }
    RewritingOsal osal(farm.osal);
    osal.kept.resize(1);
    ASSERT_EQ(farm.osal.ScanDevice(osal.kept.data(), 1), 1);
    CDeviceMgmt manager(&osal);
    std::unique_ptr<CRDSKev> drive = manager.CreateDeviceByIndex(0);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->GetDeviceIndex(), 0);
    EXPECT_EQ(drive->GetProductName(), "Korvane Roaming Disk M30");
    EXPECT_EQ(manager.GetDeviceCount(), 0);
    EXPECT_EQ(manager.CreateDeviceByIndex(1), nullptr);
}

TEST(DeviceMgmt, ReEnumerationWithTheDrivesGoneEmptiesTheList) {
    DriveFarm farm;
    farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    farm.AddVendorSata("Korvane Roaming Disk M10", Flavour::V10, 0);
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 2);
    std::shared_ptr<CRDSKev> held = manager.GetDeviceShared(1);
    farm.At(0).drive->Vanish();
    farm.At(1).drive->Vanish();
    EXPECT_EQ(manager.EnumRDSK(6), 0);
    EXPECT_EQ(manager.GetDeviceCount(), 0);
    EXPECT_EQ(manager.GetDevice(0), nullptr);
    // A reader's shared reference outlives the list.
    EXPECT_EQ(held->GetProductName(), "Korvane Roaming Disk M10");
}

TEST(DeviceMgmt, DriveUnpluggedBetweenScanAndCommandFailsTheCommandCleanly) {
    ScopedCapturingLogger log;
    DriveFarm farm;
    FarmDrive& m30 = farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    CRDSKev* drive = manager.GetDevice(0);
    ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
    const DeviceStatusBlock before = drive->GetStatusSnapshot();

    m30.drive->Vanish();
    EXPECT_FALSE(drive->RDSK_UpdateCurrentStatus());
    EXPECT_FALSE(drive->RDSK_ValidateUserPassword("any-password"));
    EXPECT_NE(drive->RelinkBridge(), kOsalSuccess);
    // What was known of the drive stays readable and unchanged.
    const DeviceStatusBlock after = drive->GetStatusSnapshot();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(drive->GetProductName(), "Korvane Roaming Disk M30");
    EXPECT_TRUE(log->Contains("Error to get status"));
}

}  // namespace

namespace {

// The same farm with the TCG security set itself behind the NVMe bridge:
// set-up, S-Area image and refresh, through the drive objects.
TEST(TcgFarm, TcgDrivesFromFirstSetUpToAValidSArea) {
    FakeSleeper sleeper;
    ScopedCapturingLogger log;
    TempDir dir;
    dir.Write("sarea.bin", MakeSAreaImage(1048576, "V000002V"));
    std::wstring image;
    ASSERT_TRUE(ToWidePath(dir.File("sarea.bin"), image));
    const uint8_t key[32] = {7};

    DriveFarm farm;
    farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    farm.AddTcgNvme("Korvane Roaming Disk M40");
    farm.AddTcgNvme("Korvane Roaming Disk M40 Sense");
    farm.AddTcgNvme("Korvane Roaming Disk M50");
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 4);
    for (uint16_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        CRDSKev* drive = manager.GetDevice(i);
        EXPECT_TRUE(drive->IsTCGModel());
        // A Locking SP that was never activated.
        EXPECT_EQ(drive->GetSecurityState(), kSecurityNotActivated);

        ASSERT_TRUE(drive->RDSK_InitTCGDevice());
        ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
        // Set up, but no S-Area written yet: the drive needs an update.
        EXPECT_EQ(drive->GetSAreaStatus(), 0);
        EXPECT_EQ(drive->GetSecurityState(), kSecurityNeedsUpdate);
        EXPECT_EQ(drive->HasFingerPrintSensor(), i == 2);

        ASSERT_TRUE(drive->RDSK_ExecuteSAreaUpdate(key, 32, &image, nullptr, true, nullptr));
        EXPECT_TRUE(farm.At(i).sArea->Completed());
        EXPECT_EQ(farm.At(i).sArea->Image().size(), 1048576u);
        EXPECT_EQ(Text(drive->GetSAreaVersion()), "V000002V");
        ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
        EXPECT_EQ(drive->GetSecurityState(), kSecurityNotRegistered);
        EXPECT_EQ(drive->GetUserName(), drive->GetDefaultName());
    }
    // Only the vendor drive's set was chosen by its spec version.
    EXPECT_EQ(LinesOf(*log, "SetUniqueOpr"),
              std::vector<std::string>{"Version1.1(Hash) command is supported"});
}

// An application killed while it held a TCG session leaves the drive busy.
// The first time a run of the application sees the drive, its first refresh
// resets the drive's sessions; a rescan of the same run does not, as a
// session of the run may then be live.
TEST(TcgFarm, SessionLeftOpenIsResetOnceARun) {
    FakeSleeper sleeper;
    ScopedCapturingLogger log;
    DriveFarm farm;
    FarmDrive& m40 = farm.AddTcgNvme("Korvane Roaming Disk M40");
    m40.tcg->HoldForeignSession();
    {
        CDeviceMgmt manager(&farm.osal);
        ASSERT_EQ(manager.EnumRDSK(6), 1);
        EXPECT_EQ(m40.tcg->StackResets(), 1u);
        EXPECT_TRUE(manager.GetDevice(0)->RDSK_InitTCGDevice());

        // The same run: the held session stays and the drive cannot be read.
        m40.tcg->HoldForeignSession();
        EXPECT_EQ(manager.EnumRDSK(6), 0);
        EXPECT_EQ(m40.tcg->StackResets(), 1u);
    }
    // The next run resets it again.
    CDeviceMgmt next(&farm.osal);
    ASSERT_EQ(next.EnumRDSK(6), 1);
    EXPECT_EQ(m40.tcg->StackResets(), 2u);
    EXPECT_EQ(next.GetDevice(0)->GetSecurityState(), kSecurityNotRegistered);
}

}  // namespace
