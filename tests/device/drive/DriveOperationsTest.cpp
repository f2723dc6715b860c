// Private pages, maintenance reads, fingerprint operations, NVMe
// pass-through and telemetry of the drive object.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/text/TextConversion.h"
#include "tests/common/TempDir.h"
#include "tests/device/drive/DriveTestSupport.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;

// Runs one emulated drive at a time through its drive object and checks both the return value and
// what reached the other side: the drive's command trace, the state of its vendor or telemetry
// engine, or the calls a scripted security set recorded. The fixtures add the drive to a farm,
// enumerate it through a device manager and clear what the enumeration left behind, so a test sees
// its own traffic alone. The manager works through the farm's OS layer, so the farm has to be
// built first and destroyed last. Where a request must be refused up front, the tests demand an
// empty trace and not just a false result.
uint32_t Be32(const std::vector<uint8_t>& cdb, size_t first) {
    return uint32_t{cdb[first]} << 24 | uint32_t{cdb[first + 1]} << 16 |
           uint32_t{cdb[first + 2]} << 8 | cdb[first + 3];
}

// A failed conversion marks the test as failed but still returns, because a fatal ASSERT cannot be
// used in a function that returns a value.
std::wstring Wide(const std::string& path) {
    std::wstring wide;
    EXPECT_TRUE(ToWidePath(path, wide));
    return wide;
}

// One vendor drive behind the SATA bridge.
class SataDriveTest : public ::testing::Test {
protected:
    // Uses EXPECT because gtest's ASSERT macros do not compile in a constructor; a failed
    // enumeration is reported, yet the test body still runs.
    SataDriveTest() {
        m30 = &farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
        EXPECT_EQ(manager.EnumRDSK(6), 1);
        drive = manager.GetDevice(0);
        // Drops the commands the enumeration sent, so that a test can require an empty trace after
        // a refused call.
        m30->drive->ClearTrace();
    }
    ScopedCapturingLogger log;
    DriveFarm farm;
    // Takes the address of farm.osal, so it must stay declared after the farm: members are built
    // in this order and destroyed in reverse.
    CDeviceMgmt manager{&farm.osal};
    FarmDrive* m30 = nullptr;
    CRDSKev* drive = nullptr;
};

TEST_F(SataDriveTest, PrivatePagesRoundTrip) {
    std::vector<uint8_t> page(512);
    // The values are cut to a byte, so index 37 gives 259 and is stored as 3. The pattern cannot
    // be confused with the zeros the read buffer starts with.
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7);
    ProtocolRequest write;
    write.code = 2;
    write.data = page.data();
    write.count = 512;
    ASSERT_TRUE(drive->RDSK_PrivateWriteCommand(&write, sizeof write));

    std::vector<uint8_t> back(512, 0);
    // The copy keeps code and count, so the read addresses the same page; only the buffer is
    // replaced.
    ProtocolRequest read = write;
    read.data = back.data();
    ASSERT_TRUE(drive->RDSK_PrivateReadCommand(&read, sizeof read));
    EXPECT_EQ(back, page);

    m30->drive->ClearTrace();
    // One byte less than the request structure, then a null request: both must fail before a
    // command is built. That is why the trace stays empty and the log lacks the line a refused
    // command leaves.
    EXPECT_FALSE(drive->RDSK_PrivateWriteCommand(&write, sizeof write - 1));
    EXPECT_FALSE(drive->RDSK_PrivateReadCommand(nullptr, sizeof read));
    EXPECT_TRUE(m30->drive->Trace().empty());
    EXPECT_FALSE(log->Contains("Command failed"));

    // The same read that worked above now fails only because the drive refuses the next command,
    // which tells a device error from an argument error.
    m30->drive->RefuseCommands(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x24, 0), 1);
    EXPECT_FALSE(drive->RDSK_PrivateReadCommand(&read, sizeof read));
    EXPECT_TRUE(log->Contains("Command failed"));
}

TEST_F(SataDriveTest, BridgeVersionAndRandomNumber) {
    char version[15];
    // The text has 14 digits and a terminator, so 15 bytes are the minimum and 14 is the nearest
    // size that must be refused.
    EXPECT_FALSE(drive->RDSK_GetBBFWVersion(version, 14));
    EXPECT_FALSE(drive->RDSK_GetBBFWVersion(nullptr, 15));
    EXPECT_TRUE(m30->drive->Trace().empty());
    ASSERT_TRUE(drive->RDSK_GetBBFWVersion(version, 15));
    EXPECT_STREQ(version, "22010100000001");

    uint64_t number = 0;
    ASSERT_TRUE(drive->RDSK_GetCurrRandomNo(&number));
    const std::vector<uint8_t>& answered = m30->vendor->Trace().back().block;
    uint64_t expected = 0;
    // Walks from the last byte to the first, so byte 0 ends up lowest: bytes 01 02 followed by six
    // zeros give 0x0201. The drive's answer is thus taken as little-endian.
    for (int i = 7; i >= 0; --i) expected = expected << 8 | answered[i];
    EXPECT_EQ(number, expected);
    m30->vendor->FailCommand(kCmdReadRandomNumber, 1);
    EXPECT_FALSE(drive->RDSK_GetCurrRandomNo(&number));
    EXPECT_TRUE(log->Contains("command failed"));
}

TEST_F(SataDriveTest, FactoryOperationsGoToTheSecuritySet) {
    EXPECT_FALSE(m30->vendor->FactoryMode());
    ASSERT_TRUE(drive->RDSK_ChangeToFactoryMode());
    EXPECT_TRUE(m30->vendor->FactoryMode());
    m30->vendor->SetResetCredentials(std::string(20, '\0'), 0x1122334455667788ull, true);
    // The serial is the drive's own and only the key text is unusable. The reset counter on the
    // emulated drive confirms that nothing was erased despite the credentials set just before.
    EXPECT_FALSE(drive->RDSK_FactoryReset(m30->drive->Config().serial, "not a key"));
    EXPECT_EQ(m30->vendor->FactoryResets(), 0u);
}

// The set chosen for this drive answers false to fingerprint changes, and the count reads 0 rather
// than an error value.
TEST_F(SataDriveTest, FingerprintOperationsOnASetWithoutThem) {
    EXPECT_FALSE(drive->SetFingerPrintName(0, "thumb"));
    EXPECT_FALSE(drive->DeleteAllFingerPrints());
    EXPECT_EQ(drive->GetFingerPrintCount(), 0);
}

// --- fingerprints on a TCG drive -----------------------------------------------------

class FingerprintTest : public ::testing::Test {
protected:
    // Builds a new farm, manager and drive whose status carries the given names: names[i] goes to
    // slot i, and an empty string leaves the slot unnamed. References from an earlier call, such
    // as one from Set(), are invalid afterwards.
    void Enumerate(std::vector<std::string> names) {
        DeviceStatusBlock status = HealthyTcgStatus();
        for (size_t i = 0; i < names.size(); ++i)
            std::strncpy(status.fingerprintNames[i], names[i].c_str(), 32);
        // Fixed at 3 whatever the names say, so that a test can tell a count kept from the
        // enumeration from one taken out of a later drive answer.
        status.fingerprintCount = 3;
        // A farm of its own for every set-up.
        manager.reset();
        // The manager went first because it points into this farm. Assigning the new farm without
        // this reset would build it while the old one still exists.
        farm.reset();  // one emulator at a time owns the registry
        farm = std::make_unique<DriveFarm>();
        farm->AddTcgNvme("Korvane Roaming Disk M40 Sense");
        manager = std::make_unique<ScriptedTcgManager>(&farm->osal);
        // Must be in place before EnumRDSK, which reads the status from the set. The status is
        // captured by value because the stored lambda outlives this function's local.
        manager->prepare = [status](ScriptedSecuritySet& set) { set.status = status; };
        ASSERT_EQ(manager->EnumRDSK(6), 1);
        drive = static_cast<ScriptedTcgDrive*>(manager->GetDevice(0));
        // The enumeration already read a status through the set; without this, that call would
        // head every expected list.
        drive->Set()->calls.clear();
    }
    ScriptedSecuritySet& Set() { return *drive->Set(); }

    std::unique_ptr<DriveFarm> farm;
    std::unique_ptr<ScriptedTcgManager> manager;
    ScriptedTcgDrive* drive = nullptr;
};

// The work has two phases: delete each named slot, then open fingerprint management and blank the
// names. A failed deletion stops everything before management is opened, while a failure inside
// management still closes it.
TEST_F(FingerprintTest, DeleteAllDeletesNamedSlotsThenClearsTheirNames) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        // Calls the scripted set makes fail. A failing call is still recorded, so it appears in
        // the expected list as the last one tried, before any closing call.
        std::vector<std::string> failing;
        bool result;
        std::vector<std::string> calls;
    };
    // Slot 2 is empty between named ones, so the expected lists skip index 2 instead of stopping
    // at the first gap.
    const std::vector<std::string> three = {"left", "right", "", "thumb"};
    const Case cases[] = {
        {"no named slot", {}, {}, true, {"StartFingerPrintManagement", "EndFingerPrintManagement"}},
        {"three named slots", three, {}, true,
         {"DeleteFingerPrint0", "DeleteFingerPrint1", "DeleteFingerPrint3",
          "StartFingerPrintManagement", "SetFingerPrintInfo0=", "SetFingerPrintInfo1=",
          "SetFingerPrintInfo3=", "EndFingerPrintManagement"}},
        {"deletion of slot 1 fails", three, {"DeleteFingerPrint1"}, false,
         {"DeleteFingerPrint0", "DeleteFingerPrint1"}},
        {"management cannot start", three, {"StartFingerPrintManagement"}, false,
         {"DeleteFingerPrint0", "DeleteFingerPrint1", "DeleteFingerPrint3",
          "StartFingerPrintManagement"}},
        {"clearing slot 1 fails", three, {"SetFingerPrintInfo1"}, false,
         {"DeleteFingerPrint0", "DeleteFingerPrint1", "DeleteFingerPrint3",
          "StartFingerPrintManagement", "SetFingerPrintInfo0=", "SetFingerPrintInfo1=",
          "EndFingerPrintManagement"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enumerate(c.names);
        // Set after Enumerate, because that call replaces the set and would lose the entry.
        Set().failing = c.failing;
        EXPECT_EQ(drive->DeleteAllFingerPrints(), c.result);
        EXPECT_EQ(Set().calls, c.calls);
    }
}

TEST_F(FingerprintTest, SetNameTakesEveryNameTheDriveReports) {
    Enumerate({"old", "", "", ""});
    // This block is what the set hands back on UpdateFingerPrintInfo. It differs from the cached
    // status in the count and in slots 0, 1 and 3, so the old and new data cannot be confused.
    Set().fingerprints.fingerprintCount = 2;
    std::strcpy(Set().fingerprints.fingerprintNames[1], "index");
    std::strcpy(Set().fingerprints.fingerprintNames[3], "thumb");
    Set().fingerprints.securityState = kSecurityLocked;  // not taken: only the fingerprint fields

    ASSERT_TRUE(drive->SetFingerPrintName(3, "thumb"));
    EXPECT_EQ(Set().calls, (std::vector<std::string>{"StartFingerPrintManagement",
                                                     "SetFingerPrintInfo3=thumb",
                                                     "UpdateFingerPrintInfo",
                                                     "EndFingerPrintManagement"}));
    EXPECT_EQ(drive->GetFingerPrintCount(), 2);
    // The cache held "old" here and the drive reports no name, so the names are replaced as a
    // whole and not merged.
    EXPECT_EQ(drive->GetFingerPrintName(0), "");
    EXPECT_EQ(drive->GetFingerPrintName(1), "index");
    EXPECT_EQ(drive->GetFingerPrintName(3), "thumb");
    // The block said locked, yet the state and the user name from the enumeration remain: a rename
    // must not change other parts of the status.
    EXPECT_EQ(drive->GetSecurityState(), kSecurityOff);
    EXPECT_EQ(drive->GetUserName(), "owner");
}

// If the start itself fails there is nothing to end; after a successful start, the end call
// follows whichever later step fails.
TEST_F(FingerprintTest, SetNameEndsOnlyAManagementItStarted) {
    struct Case {
        const char* failing;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"StartFingerPrintManagement", {"StartFingerPrintManagement"}},
        {"SetFingerPrintInfo",
         {"StartFingerPrintManagement", "SetFingerPrintInfo2=ring", "EndFingerPrintManagement"}},
        {"UpdateFingerPrintInfo",
         {"StartFingerPrintManagement", "SetFingerPrintInfo2=ring", "UpdateFingerPrintInfo",
          "EndFingerPrintManagement"}},
    };
    // Done once for all cases, which works because a failed rename leaves the cached names and
    // count alone, as the last two checks confirm.
    Enumerate({"old", "", "", ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        Set().calls.clear();
        Set().failing = {c.failing};
        EXPECT_FALSE(drive->SetFingerPrintName(2, "ring"));
        EXPECT_EQ(Set().calls, c.calls);
        EXPECT_EQ(drive->GetFingerPrintName(0), "old");
        EXPECT_EQ(drive->GetFingerPrintCount(), 3);
    }
}

// --- NVMe pass-through and telemetry ---------------------------------------------------

class NvmeDriveTest : public ::testing::Test {
protected:
    NvmeDriveTest() {
        m40 = &farm.AddTcgNvme("Korvane Roaming Disk M40");
        // Assigned before EnumRDSK, since the enumeration reads its status from the prepared set.
        manager.prepare = [](ScriptedSecuritySet& set) { set.status = HealthyTcgStatus(); };
        EXPECT_EQ(manager.EnumRDSK(6), 1);
        drive = manager.GetDevice(0);
        m40->drive->ClearTrace();
    }
    // A 64-byte NVMe submission entry. Dword n starts at byte 4 * n, so dword 10 is at byte 40,
    // low byte first.
    static std::vector<uint8_t> IdentifyEntry() {
        std::vector<uint8_t> entry(64, 0);
        entry[0] = 0x06;   // Identify
        entry[40] = 0x01;  // dword 10: CNS 1, the controller
        return entry;
    }

    ScopedCapturingLogger log;
    TempDir dir;
    DriveFarm farm;
    ScriptedTcgManager manager{&farm.osal};
    FarmDrive* m40 = nullptr;
    CRDSKev* drive = nullptr;
};

// A size must be a multiple of 512 and at most 131072. 131584 is 257 * 512, aligned but one block
// too long; 1000 is short enough but not aligned; 0 passes.
TEST_F(NvmeDriveTest, DataSizeRules) {
    struct Case {
        size_t size;
        bool sent;
    };
    const Case cases[] = {{131072, true}, {0, true}, {512, true}, {131584, false}, {1000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        m40->drive->ClearTrace();
        log->Clear();
        std::vector<uint8_t> data(c.size, 0), command = IdentifyEntry(), completion(16, 0);
        EXPECT_EQ(drive->RDSK_NVMePassThrough(1, data, command, completion), c.sent);
        // An accepted request takes three commands, even with no data: one for the entry, one for
        // the data phase and one for the completion.
        EXPECT_EQ(m40->drive->Trace().size(), c.sent ? 3u : 0u);
        EXPECT_EQ(log->Contains(
                      "data size should be 512 bytes alignment and equal or less than 128 KiB"),
                  !c.sent);
    }
    std::vector<uint8_t> data(512), command(64), completion(16);
    m40->drive->ClearTrace();
    // The three sizes are valid, so it is the direction value 3 that gets the request refused
    // before any command.
    EXPECT_FALSE(drive->RDSK_NVMePassThrough(3, data, command, completion));
    EXPECT_TRUE(m40->drive->Trace().empty());
}

TEST_F(NvmeDriveTest, IdentifyThroughThePassThrough) {
    std::vector<uint8_t> data(4096, 0), command = IdentifyEntry(), completion(16, 0);
    ASSERT_TRUE(drive->RDSK_NVMePassThrough(1, data, command, completion));
    EXPECT_EQ(data, m40->snt->IdentifyControllerData(m40->drive->Config()));
    EXPECT_EQ(completion[14] & 1, 1);  // phase tag; status field 0
    EXPECT_EQ(completion[15], 0);

    // Direction 0 sends no data whatever the vector holds.
    m40->drive->ClearTrace();
    ASSERT_TRUE(drive->RDSK_NVMePassThrough(0, data, command, completion));
    const std::vector<std::vector<uint8_t>> cdbs = m40->drive->TracedCdbs();
    ASSERT_EQ(cdbs.size(), 3u);
    EXPECT_EQ(cdbs[0][2], 0x80);
    EXPECT_EQ(cdbs[1][2], 0x81);
    // Bytes 10 to 13 of the second command hold the transfer length, high byte first. It is 0
    // although the vector still has its 4096 bytes from the read above.
    EXPECT_EQ(Be32(cdbs[1], 10), 0u);
    EXPECT_EQ(m40->drive->Trace()[1].length, 0u);
    EXPECT_EQ(cdbs[2][2], 0x82);
}

TEST_F(NvmeDriveTest, SendNvmeCommandWithFiles) {
    // Drive to host: the Identify data lands in the file.
    std::vector<uint8_t> command = IdentifyEntry(), completion(16, 0);
    ASSERT_TRUE(drive->RDSK_SendNVMeCmd(1, Wide(dir.File("identify.bin")), 4096, command,
                                        completion));
    EXPECT_EQ(dir.Read("identify.bin"),
              Text(m40->snt->IdentifyControllerData(m40->drive->Config())));

    // Host to drive: a firmware piece read from a file of exactly its size.
    std::vector<uint8_t> piece(1024);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i ^ 0x5A);
    dir.Write("piece.bin", Text(piece));
    std::vector<uint8_t> download(64, 0);
    download[0] = 0x11;                  // Firmware Image Download
    // 1024 bytes are 256 dwords, so the field holds 255, the largest value that fits in this one
    // byte; a longer piece would need byte 41 too.
    download[40] = 1024 / 4 - 1;         // NUMD, 0-based
    ASSERT_TRUE(drive->RDSK_SendNVMeCmd(2, Wide(dir.File("piece.bin")), 1024, download,
                                        completion));
    ASSERT_EQ(m40->snt->DownloadPieces().size(), 1u);
    EXPECT_EQ(m40->snt->DownloadPieces()[0].bytes, piece);

    // A file shorter than the data size fails before anything is sent.
    m40->drive->ClearTrace();
    // 1536 is a multiple of 512 and passes the size rule, so what fails is the file, which has
    // only 1024 bytes.
    EXPECT_FALSE(drive->RDSK_SendNVMeCmd(2, Wide(dir.File("piece.bin")), 1536, download,
                                         completion));
    EXPECT_TRUE(log->Contains("Read data size is less than input size"));
    EXPECT_FALSE(drive->RDSK_SendNVMeCmd(2, Wide(dir.File("none.bin")), 512, download, completion));
    // A 300-character name is longer than the file system accepts, so the output file cannot be
    // opened. For a read as well, this must show before the command goes out.
    EXPECT_FALSE(drive->RDSK_SendNVMeCmd(1, L"/" + std::wstring(300, L'n'), 512, command,
                                         completion));
    EXPECT_TRUE(m40->drive->Trace().empty());
}

TEST_F(NvmeDriveTest, TelemetryFromOneSnapshotBesideTheDataFile) {
    struct Case {
        uint16_t blocks;
    };
    for (const Case c : {Case{0}, Case{3}}) {
        SCOPED_TRACE(c.blocks);
        TempDir out;
        m40->telemetry->SetDataBlocks(c.blocks);
        // Reads pile up in the emulator over both cases, so the start position is kept to cut out
        // this case's reads below.
        const size_t readsBefore = m40->telemetry->Reads().size();
        const uint32_t snapshot = m40->telemetry->Snapshots() + 1;
        // The header goes to a second file in the same directory, its name formed by putting
        // "_header" before the extension.
        ASSERT_TRUE(drive->RDSK_GetTelemetry(Wide(out.File("telemetry.bin"))));

        EXPECT_EQ(out.Read("telemetry_header.bin"), Text(m40->telemetry->Block(snapshot, 0)));
        std::string expected;
        // Block 0 is the header, so data starts at block 1. With no data blocks the expected file
        // content is empty.
        for (uint16_t k = 1; k <= c.blocks; ++k) expected += Text(m40->telemetry->Block(snapshot, k));
        EXPECT_EQ(out.Read("telemetry.bin"), expected);
        EXPECT_EQ(m40->telemetry->Snapshots(), snapshot);

        const std::vector<TelemetryLogPersonality::Read> reads(
            m40->telemetry->Reads().begin() + static_cast<long>(readsBefore),
            m40->telemetry->Reads().end());
        // One read per 512-byte block, header included: 3 data blocks give 4 reads at offsets 0,
        // 512, 1024 and 1536.
        ASSERT_EQ(reads.size(), 1u + c.blocks);
        for (size_t k = 0; k < reads.size(); ++k) {
            EXPECT_EQ(reads[k].offset, 512u * k);
            // Only the first read sets bit 8, which asks the drive to capture new telemetry.
            // Setting it again later would mix blocks of different snapshots. The upper half,
            // 0x7F, is the 0-based count of 128 dwords, or 512 bytes.
            EXPECT_EQ(reads[k].dword10, k == 0 ? 0x007F0107u : 0x007F0007u);
        }
    }
    EXPECT_TRUE(log->Contains("Getting Telemetry information is done successfully"));
}

TEST_F(NvmeDriveTest, TelemetryDoesNotFollowASymbolicLink) {
    dir.Write("victim.txt", "keep me");
    // The link sits where the header file would be created, so opening that path must fail without
    // truncating the file it points to.
    ASSERT_EQ(symlink(dir.File("victim.txt").c_str(), dir.File("telemetry_header.bin").c_str()), 0);
    EXPECT_FALSE(drive->RDSK_GetTelemetry(Wide(dir.File("telemetry.bin"))));
    EXPECT_EQ(dir.Read("victim.txt"), "keep me");
    EXPECT_TRUE(log->Contains("Failed to open file"));
}

TEST(NvmeOnSata, EveryOperationFailsAtTheFirstStep) {
    ScopedCapturingLogger log;
    TempDir dir;
    DriveFarm farm;
    FarmDrive& m30 = farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    CRDSKev* drive = manager.GetDevice(0);
    m30.drive->ClearTrace();
    // Sizes the pass-through accepts, so the failure comes from the drive's protocol and not from
    // the argument checks.
    std::vector<uint8_t> data(512), command(64), completion(16);
    EXPECT_FALSE(drive->RDSK_NVMePassThrough(1, data, command, completion));
    EXPECT_FALSE(drive->RDSK_GetTelemetry(Wide(dir.File("telemetry.bin"))));
    EXPECT_TRUE(log->Contains("Error occurs during NVMe PassThrough Step 1"));
    EXPECT_FALSE(log->Contains("Error occurs during NVMe PassThrough Step 2"));
    EXPECT_TRUE(m30.drive->Trace().empty());
    // The failed telemetry call must not leave an empty header file behind.
    EXPECT_FALSE(dir.Exists("telemetry_header.bin"));
}

}  // namespace
