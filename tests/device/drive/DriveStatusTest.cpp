// The drive object's identity, security set choice and status refresh.
#include <gtest/gtest.h>

#include "tests/common/FakeSleeper.h"
#include "tests/device/drive/DriveTestSupport.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;

// Checks how a drive object chooses its security set, refreshes its cached status and answers
// questions about its identity. The tests enumerate emulated drives through a device manager and
// then usually call RDSK_UpdateCurrentStatus; vendor drives answer from their engine, while many
// TCG cases use a scripted set whose status block and failures the test controls. The enumeration
// already caches a status, but the RBuf text arrives only with a refresh, so the order of the two
// matters. Log lines serve as evidence where a result alone does not show which path was taken,
// for example which set was chosen.
std::vector<std::string> SetUniqueOprLines(const CapturingLogger& logger) {
    std::vector<std::string> lines;
    for (const CapturingLogger::Line& line : logger.Lines())
        if (line.function == "SetUniqueOpr") lines.push_back(line.text);
    return lines;
}

// The first three bytes are compared as a little-endian number: 01 01 01 reads 0x010101 and
// selects 1.1, 00 01 01 reads 0x010100 and stays at 1.0. A nibble above 9 in any of the four bytes
// tried here, even the last, falls back to 1.0. The RSA flag matters only once the version reaches
// 1.1.
TEST(DriveSetChoice, ByPackedBcdSpecVersionAndRsaFlag) {
    struct Case {
        std::array<uint8_t, 4> spec;
        bool rsa;
        const char* line;
    };
    const Case cases[] = {
        {{0x01, 0x01, 0x01, 0x00}, false, "Version1.1(Hash) command is supported"},
        {{0x01, 0x01, 0x01, 0x00}, true, "Version1.1(RSA) command is supported"},
        {{0x00, 0x01, 0x01, 0x00}, true, "Version1.0 command is supported"},   // 0x010100
        {{0x01, 0x1A, 0x01, 0x00}, false, "Version1.0 command is supported"},  // not BCD
        {{0x01, 0x01, 0x01, 0xA0}, false, "Version1.0 command is supported"},  // not BCD
        {{0x00, 0x00, 0x02, 0x00}, false, "Version1.1(Hash) command is supported"},  // 2.0.0
        {{0x00, 0x00, 0x00, 0x00}, true, "Version1.0 command is supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ScopedCapturingLogger log;
        DriveFarm farm;
        FarmDrive& m30 = farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
        // The engine's flavour stays the same in all cases; only the reported version and flag
        // change, so the choice must follow what the drive reports.
        m30.vendor->SetSpecVersionBytes(c.spec);
        m30.vendor->SetRsaFlag(c.rsa);
        CDeviceMgmt manager(&farm.osal);
        ASSERT_EQ(manager.EnumRDSK(6), 1);
        // Comparing the whole list also shows that the choice is made once per enumeration.
        EXPECT_EQ(SetUniqueOprLines(*log), std::vector<std::string>{c.line});
        // The status the base set read is the drive's status.
        const DeviceStatusBlock status = manager.GetDevice(0)->GetStatusSnapshot();
        EXPECT_EQ(std::memcmp(status.specVersion, c.spec.data(), 4), 0);
    }
}

TEST(DriveSetChoice, TcgModelKeepsItsSetWhateverTheSpecVersion) {
    ScopedCapturingLogger log;
    DriveFarm farm;
    farm.AddTcgNvme("Korvane Roaming Disk M40");
    ScriptedTcgManager manager(&farm.osal);
    // A version that is not BCD together with the RSA flag would steer the choice on a vendor
    // model. Here neither may have an effect.
    manager.prepare = [](ScriptedSecuritySet& set) {
        set.status = HealthyTcgStatus();
        const uint8_t odd[4] = {0x1A, 0x00, 0x00, 0x00};
        std::memcpy(set.status.specVersion, odd, 4);
        set.status.rsaFlag = 1;
    };
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    EXPECT_TRUE(SetUniqueOprLines(*log).empty());
    auto* drive = static_cast<ScriptedTcgDrive*>(manager.GetDevice(0));
    ASSERT_NE(drive->Set(), nullptr);
    // A single status read and nothing else: the set created for the model is the one that stays
    // in use.
    EXPECT_EQ(drive->Set()->calls, std::vector<std::string>{"GetCurrentStatus"});
}

TEST(DriveSetChoice, TcgDriveWithoutDiscoveryIsNotListed) {
    // The TCG set cannot read a status without discovery: the drive is
    // refused and the enumeration goes on with the other drives.
    ScopedCapturingLogger log;
    DriveFarm farm;
    farm.AddTcgNvme("Korvane Roaming Disk M50").tcg->SetDiscoveryFails(true);
    farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    // The remaining drive takes index 0, so a refused drive leaves no gap in the list.
    EXPECT_EQ(manager.GetDevice(0)->GetProductName(), "Korvane Roaming Disk M30");
    EXPECT_TRUE(log->Contains("Error to get status"));
}

TEST(DriveSetChoice, StatusFailureOfAModelOtherThanM35DiscardsTheDrive) {
    ScopedCapturingLogger log;
    DriveFarm farm;
    farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash).vendor->FailCommand(1);
    CDeviceMgmt manager(&farm.osal);
    EXPECT_EQ(manager.EnumRDSK(6), 0);
    EXPECT_TRUE(log->Contains("Error to get status"));
    // This line would mean the drive was kept with an incomplete status; for this model it must be
    // dropped instead.
    EXPECT_FALSE(log->Contains("Making a incomplete device to proceed"));
}

// One TCG drive behind the NVMe bridge with the scripted set, refreshed once.
class TcgStatusTest : public ::testing::Test {
protected:
    // The lambda reads the member status when the set is prepared, so a test that wants another
    // starting status must change it before this call. Later changes go through Set().status.
    void Enumerate(const std::string& model = "Korvane Roaming Disk M40") {
        m_drive = &farm.AddTcgNvme(model);
        manager.prepare = [this](ScriptedSecuritySet& set) { set.status = status; };
        ASSERT_EQ(manager.EnumRDSK(6), 1);
        drive = static_cast<ScriptedTcgDrive*>(manager.GetDevice(0));
    }
    // Set() and Farm() dereference pointers that stay null until Enumerate has run.
    ScriptedSecuritySet& Set() { return *drive->Set(); }
    FarmDrive& Farm() { return *m_drive; }

    ScopedCapturingLogger log;
    DeviceStatusBlock status = HealthyTcgStatus();
    DriveFarm farm;
    // Needs the farm's OS layer, so it is declared after the farm and destroyed before it.
    ScriptedTcgManager manager{&farm.osal};
    ScriptedTcgDrive* drive = nullptr;

private:
    FarmDrive* m_drive = nullptr;
};

// The bridge must be strictly newer than the model's default: 18071201000000 itself already counts
// as outdated. An S-Area status of 0 or a failed RBuf read leads to the same state.
TEST_F(TcgStatusTest, StateSixWhenBridgeRBufOrSAreaNeedAnUpdate) {
    struct Case {
        const char* name;
        std::array<uint8_t, 7> bridge;
        uint8_t sAreaStatus;
        bool refuseRBuf;
        DeviceSecurityState state;
        // Null where no particular log line is expected.
        const char* line;
    };
    const Case cases[] = {
        {"healthy", {0x22, 0x01, 0x01, 0, 0, 0, 1}, 1, false, kSecurityOff, nullptr},
        {"bridge equal to the default", {0x18, 0x07, 0x12, 0x01, 0, 0, 0}, 1, false,
         kSecurityNeedsUpdate, "Dev BB is older than default. Something wrong: 18071201000000"},
        {"bridge older", {0x17, 0x99, 0x99, 0x99, 0, 0, 0}, 1, false, kSecurityNeedsUpdate,
         "Invalid bridge board FW state : 5"},
        {"S-Area not valid", {0x22, 0x01, 0x01, 0, 0, 0, 1}, 0, false, kSecurityNeedsUpdate,
         nullptr},
        {"RBuf unreadable", {0x22, 0x01, 0x01, 0, 0, 0, 1}, 1, true, kSecurityNeedsUpdate,
         "Invalid Rbuf state : 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapturingLogger caseLog;
        DriveFarm caseFarm;
        FarmDrive& m40 = caseFarm.AddTcgNvme("Korvane Roaming Disk M40");
        // Changed before the enumeration, which reads the bridge version while identifying the
        // drive.
        m40.drive->MutableConfig().bridgeVersion = c.bridge;
        ScriptedTcgManager caseManager(&caseFarm.osal);
        DeviceStatusBlock caseStatus = HealthyTcgStatus();
        caseStatus.sAreaStatus = c.sAreaStatus;
        caseManager.prepare = [&caseStatus](ScriptedSecuritySet& set) { set.status = caseStatus; };
        ASSERT_EQ(caseManager.EnumRDSK(6), 1);
        CRDSKev* caseDrive = caseManager.GetDevice(0);
        // The RBuf comes from the Identify data of the NVMe bridge (an INQUIRY).
        if (c.refuseRBuf)
            m40.drive->RefuseCommands(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x24, 0), 1,
                                      0x12);
        // The refresh still succeeds in every case. An outdated bridge or an unreadable RBuf shows
        // up in the security state, not in the return value.
        EXPECT_TRUE(caseDrive->RDSK_UpdateCurrentStatus());
        EXPECT_EQ(caseDrive->GetSecurityState(), c.state);
        if (c.line) {
            EXPECT_TRUE(caseLog->Contains(c.line));
        }
    }
}

// The first two bytes of the RBuf text are the drive code that picks a
// firmware file. Raw identity bytes (the NVMe bridge's 01 02 03 04) or the
// zeros of a failed read must never pass for one: the drive reports no bytes
// until a refresh read the text, and none again after a failed read.
TEST_F(TcgStatusTest, DriveCodeOnlyFromAnRBufTextTheDriveGave) {
    // The enumeration has cached a status by now, but no RBuf text, so the byte vector must still
    // be empty.
    Enumerate();
    EXPECT_TRUE(drive->GetExtraVersionBytes().empty());
    Set().statusFails = true;
    EXPECT_FALSE(drive->RDSK_UpdateCurrentStatus());
    EXPECT_TRUE(drive->GetExtraVersionBytes().empty());
    EXPECT_TRUE(log->Contains("No drive code: the RBuf was not read"));

    Set().statusFails = false;
    ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
    // Four identity bytes become eight hex digits plus a terminator, nine bytes in all. The
    // explicit length keeps the terminator in the comparison.
    EXPECT_EQ(Text(drive->GetExtraVersionBytes()), std::string("01020304\0", 9));

    // The RBuf comes from the Identify data of the NVMe bridge (an INQUIRY).
    Farm().drive->RefuseCommands(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x24, 0), 1, 0x12);
    // The refusal applies to one INQUIRY only. The status itself was read, so the refresh returns
    // true, but the earlier text must be dropped and not reported as current.
    EXPECT_TRUE(drive->RDSK_UpdateCurrentStatus());
    EXPECT_EQ(drive->GetSecurityState(), kSecurityNeedsUpdate);
    EXPECT_TRUE(drive->GetExtraVersionBytes().empty());
    EXPECT_TRUE(log->Contains("No drive code: the RBuf read failed"));

    // The refusal is used up, so one good refresh is enough to bring the text back.
    ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
    EXPECT_EQ(Text(drive->GetExtraVersionBytes()), std::string("01020304\0", 9));
}

TEST_F(TcgStatusTest, FailedStatusReadLeavesTheCachedStatusAsItWas) {
    Enumerate();
    ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
    const DeviceStatusBlock before = drive->GetStatusSnapshot();
    const std::vector<uint8_t> rbufBefore = drive->GetExtraVersionBytes();
    // Because the failing read damages its output block, the refresh must not hand it the cached
    // status directly, or the comparison below would fail.
    Set().statusFails = true;  // and scribbles over the block it was given
    EXPECT_FALSE(drive->RDSK_UpdateCurrentStatus());
    const DeviceStatusBlock after = drive->GetStatusSnapshot();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    // A failed status read keeps the earlier RBuf text, unlike a failed RBuf read, which empties
    // it.
    EXPECT_EQ(drive->GetExtraVersionBytes(), rbufBefore);
    EXPECT_TRUE(log->Contains("Error to get status"));
}

TEST_F(TcgStatusTest, FailedMasterNameReadKeepsTheOldStatusButTheDefaultName) {
    Enumerate();
    ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
    ASSERT_EQ(drive->GetUserName(), "owner");
    // The drive now reports locked while the name read fails, so the check can tell whether the
    // new status was stored too early.
    Set().status.securityState = kSecurityLocked;
    Set().failing = {"GetMasterUserName"};
    EXPECT_FALSE(drive->RDSK_UpdateCurrentStatus());
    // The new status is not taken over when the name cannot be read, so the state is still the
    // earlier one, while the user name does fall back to the model's default.
    EXPECT_EQ(drive->GetSecurityState(), kSecurityOff);
    EXPECT_EQ(drive->GetUserName(), "Korvane M40");
    EXPECT_TRUE(log->Contains("Error to get masterinfo"));
}

TEST_F(TcgStatusTest, RelinkReturnsZeroOnATcgModelButLogsTheRealStatus) {
    Enumerate();
    Farm().drive->RefuseCommands(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x20, 0), 1);
    // On a TCG model the caller gets success even though the drive refused the command; the log is
    // the only place where status 2 appears.
    EXPECT_EQ(drive->RelinkBridge(), kOsalSuccess);
    EXPECT_TRUE(log->Contains("Relink command failed with status 2"));
}

TEST(DriveStatus, RelinkReturnsTheCommandStatusOnAVendorModel) {
    DriveFarm farm;
    FarmDrive& m30 = farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    CRDSKev* drive = manager.GetDevice(0);
    EXPECT_EQ(drive->RelinkBridge(), kOsalSuccess);
    // Behind the SATA bridge the relink is a vendor block to the drive.
    EXPECT_EQ(m30.vendor->Count(kCmdBridgeRelink, true), 1u);
    m30.drive->RefuseCommands(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x20, 0), 1);
    // The same kind of refusal as in the TCG test, but here the command status is passed on to the
    // caller.
    EXPECT_EQ(drive->RelinkBridge(), kOsalCheckCondition);
}

// The whole product text decides: "M50 Rugged" must not be taken for "M50". M30 and M10 have no
// entry of their own and share the general name.
TEST(DriveStatus, DefaultNamesByExactProductText) {
    struct Case {
        const char* model;
        bool tcg;
        const char* name;
    };
    const Case cases[] = {
        {"Korvane Roaming Disk M50 Rugged", true, "Korvane M50 Rugged"},
        {"Korvane Roaming Disk M50", true, "Korvane M50"},
        {"Korvane Roaming Disk M40 Rugged", true, "Korvane M40 Rugged"},
        {"Korvane Roaming Disk M40 Sense", true, "Korvane M40 Sense"},
        {"Korvane Roaming Disk M40", true, "Korvane M40"},
        {"Korvane Roaming Disk M35", false, "Korvane M35"},
        {"Korvane Roaming Disk M30", false, "Korvane U"},
        {"Korvane Roaming Disk M10", false, "Korvane U"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ScopedCapturingLogger log;
        DriveFarm farm;
        if (c.tcg)
            farm.AddTcgNvme(c.model);
        else
            farm.AddVendorSata(c.model, Flavour::V11Hash);
        // Serves the vendor rows as well; the scripted status matters for the TCG rows.
        ScriptedTcgManager manager(&farm.osal);
        manager.prepare = [](ScriptedSecuritySet& set) { set.status = HealthyTcgStatus(); };
        ASSERT_EQ(manager.EnumRDSK(6), 1);
        EXPECT_EQ(manager.GetDevice(0)->GetDefaultName(), c.name);
        // Compares two booleans, so the log line must appear for the general name and must be
        // absent for the others.
        EXPECT_EQ(log->Contains("Unknown modelname is observed"),
                  std::string(c.name) == "Korvane U");
    }
}

TEST(DriveStatus, FactoryStateShowsTheDefaultNameEvenWithANameStored) {
    DriveFarm farm;
    FarmDrive& m35 = farm.AddVendorSata("Korvane Roaming Disk M35", Flavour::V11Hash);
    // Stored on the drive before the enumeration, so the name is there to be read and the default
    // shown later is a deliberate choice.
    m35.vendor->SetUserName("Stored name");
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    CRDSKev* drive = manager.GetDevice(0);
    ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
    EXPECT_EQ(drive->GetSecurityState(), kSecurityNotRegistered);
    // With no user registered the stored name is ignored, although the read succeeded.
    EXPECT_EQ(drive->GetUserName(), "Korvane M35");
}

// A TCG drive keeps a full 128-byte name with no terminator in its
// DataStore, and its set hands all 128 bytes on: the drive object ends the
// name within the field itself.
TEST(DriveStatus, UnterminatedTcgNameIsCutTo127Bytes) {
    FakeSleeper sleeper;
    ScopedCapturingLogger log;
    DriveFarm farm;
    farm.AddTcgNvme("Korvane Roaming Disk M40");
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    CRDSKev* drive = manager.GetDevice(0);
    ASSERT_TRUE(drive->RDSK_InitTCGDevice());
    // 200 characters go in and 128 are stored, which fills the field and leaves no room for a
    // terminator.
    ASSERT_TRUE(drive->RDSK_SetMasterUserNameInFactoryMode(std::string(200, 'n').c_str()));
    const std::vector<uint8_t>& store = farm.At(0).tcg->DataStore();
    // The name occupies bytes 16 to 143 of the DataStore. Byte 144 is still 0, so the overlong
    // input did not run past its field.
    ASSERT_EQ(std::string(store.begin() + 16, store.begin() + 144), std::string(128, 'n'));
    ASSERT_EQ(store[144], 0);
    ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
    // The last of the 128 bytes is given up for the terminator, leaving 127 characters.
    EXPECT_EQ(drive->GetUserName(), std::string(127, 'n'));
    const DeviceStatusBlock status = drive->GetStatusSnapshot();
    EXPECT_EQ(status.userName[127], 0);
}

TEST(DriveStatus, UserNamesAreBoundedTo127Bytes) {
    DriveFarm farm;
    FarmDrive& m30 = farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    // Without a password the drive would count as not registered, and the default name would hide
    // the stored one.
    m30.vendor->SetPassword("pw-for-name");
    m30.vendor->SetUserName(std::string(128, 'n'));  // a full field, no terminator
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    CRDSKev* drive = manager.GetDevice(0);
    ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
    EXPECT_EQ(drive->GetUserName(), std::string(127, 'n'));

    // The setter keeps the same limit as a name read from the drive: 200 characters are cut to
    // 127.
    drive->SetUserName(std::string(200, 'x'));
    EXPECT_EQ(drive->GetUserName(), std::string(127, 'x'));
    drive->SetUserName("short");
    const DeviceStatusBlock status = drive->GetStatusSnapshot();
    EXPECT_EQ(std::string(status.userName, 6), std::string("short\0", 6));
    // The field held 127 letters before "short" was set. Every byte from index 5 on must be 0, so
    // the setter clears the rest and no part of the old name stays behind.
    for (size_t i = 5; i < sizeof status.userName; ++i) ASSERT_EQ(status.userName[i], 0) << i;
}

TEST(DriveStatus, RBufReadNeedsABufferOfTheModelsSize) {
    ScopedCapturingLogger log;
    DriveFarm farm;
    FarmDrive& m30 = farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    CRDSKev* drive = manager.GetDevice(0);
    m30.drive->ClearTrace();
    uint8_t rbuf[9] = {};
    EXPECT_FALSE(drive->RDSK_GetDeviceRBuf(nullptr, 9));
    // A null buffer and a short one leave different log lines, so both checks are told apart
    // though each returns false.
    EXPECT_TRUE(log->Contains("Invalid FW Version"));
    // Eight bytes would hold the digits but not the terminator, so the read is refused before a
    // command is sent.
    EXPECT_FALSE(drive->RDSK_GetDeviceRBuf(rbuf, 8));
    EXPECT_TRUE(log->Contains("Invalid rbuf size"));
    EXPECT_TRUE(m30.drive->Trace().empty());
    ASSERT_TRUE(drive->RDSK_GetDeviceRBuf(rbuf, 9));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rbuf), 9), std::string("00010203\0", 9));
}

TEST(DriveStatus, ModelWithoutADefaultBridgeVersionNeverFailsTheBridgeCheck) {
    // An N-series drive, as an OS layer that reports its kind lists it.
    DriveFarm farm;
    farm.AddVendorNvme("Korvane Roaming Disk N10", Flavour::V11Hash);
    class NSeriesOsal : public COSALMac {
    public:
        // Takes the real scan result and changes only the device kind of the records found; with
        // no records the loop does nothing.
        int ScanDevice(DeviceRecord* records, int maxRecords) override {
            const int n = COSALMac::ScanDevice(records, maxRecords);
            for (int i = 0; i < n; ++i) records[i].devType = kDevTypeNSeries;
            return n;
        }
    } osal;
    // Uses the relabelling OS layer instead of the farm's own, but the farm must still exist
    // because it provides the drive being scanned.
    CDeviceMgmt manager(&osal);
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    CRDSKev* drive = manager.GetDevice(0);
    ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
    // The vendor information block carries no bridge version at all.
    EXPECT_EQ(drive->GetBridgeVersion(), "");
    // An empty version would look older than any default. The state is the normal one for a drive
    // without a user, so the bridge check is passed over for this model.
    EXPECT_EQ(drive->GetSecurityState(), kSecurityNotRegistered);
}

TEST(DriveIdentity, CachedIdentityAnswers) {
    DriveFarm farm;
    farm.AddVendorSata("Korvane Roaming Disk M10", Flavour::V10, 0);
    // Differs from the first product text only by a trailing blank, which the exact model
    // comparison would otherwise reject.
    farm.AddVendorSata("Korvane Roaming Disk M10 ", Flavour::V10, 0);
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 2);
    CRDSKev* drive = manager.GetDevice(0);
    EXPECT_EQ(drive->GetCapacity(), 1000204886016ull);  // 1 953 525 168 blocks of 512 bytes
    EXPECT_TRUE(drive->IsM10Model());
    EXPECT_EQ(drive->GetBridgeVersion(), "22010100000001");
    // No RBuf text before a refresh has read it.
    EXPECT_TRUE(drive->GetExtraVersionBytes().empty());
    ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
    EXPECT_EQ(drive->GetExtraVersionBytes().size(), 9u);
    EXPECT_EQ(drive->GetFingerPrintName(3), "");
    // One past the highest slot these tests use. The answer is an empty string, as for a slot
    // without a name.
    EXPECT_EQ(drive->GetFingerPrintName(4), "");
    EXPECT_EQ(drive->GetDeviceInstanceId(), "");
    // The SATA protocol removes trailing blanks, so this one is an M10 too.
    EXPECT_TRUE(manager.GetDevice(1)->IsM10Model());
}

TEST(DriveIdentity, InitInfoRefusesASecondCallAndMissingArguments) {
    ScopedCapturingLogger log;
    DriveFarm farm;
    farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    DeviceIdentity identity{};
    DeviceRecord record;
    // The enumeration already initialized this drive, so even valid arguments are refused. The
    // index 3 only has to show up in the log line.
    EXPECT_FALSE(manager.GetDevice(0)->InitInfo(3, &identity, &record, &farm.osal));
    EXPECT_TRUE(log->Contains("RDSK(3) is intialized doubly"));

    CRDSKev fresh;
    // A new object gets past the check for a second call, so the missing identity is what fails
    // here.
    EXPECT_FALSE(fresh.InitInfo(2, nullptr, &record, &farm.osal));
    EXPECT_TRUE(log->Contains("RDSK(2) is intialized with nullptr"));
    identity.protocolKind = 7;
    // The refused call above did not mark the object as initialized: this one gets as far as the
    // protocol kind and is not reported as a double call.
    EXPECT_FALSE(fresh.InitInfo(2, &identity, &record, &farm.osal));
    EXPECT_TRUE(log->Contains("Wrong protocol is detected 7"));
}

}  // namespace
