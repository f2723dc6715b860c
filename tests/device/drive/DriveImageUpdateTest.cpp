// Image updates through the drive object, the protocols and the emulated
// bridges: drive firmware assembled by offset and committed, bridge-board
// firmware, and the S-Area image through the security set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "emulator/ScriptedHandler.h"
#include "support/container/RDSKFileEncryptor.h"
#include "support/text/TextConversion.h"
#include "tests/common/TempDir.h"
#include "tests/device/drive/DriveTestSupport.h"
#include "tests/security/vendor/VendorTestSupport.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;

// Decrypted() looks only at this key's presence and length, while the container test really
// encrypts with its contents.
const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The bytes step by 251 modulo 256, so on that term alone they would repeat after 256 bytes.
// Adding i / 509 shifts the sequence slowly: with seed 7, byte 0 is 7 and byte 32768 is 7 + 64 =
// 71. Two swapped or repeated 32 KiB pieces therefore show up when whole images are compared.
std::vector<uint8_t> Pattern(size_t length, unsigned seed = 7) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 251 + seed + i / 509));
    return bytes;
}

// A decrypt callback that hands over the image, as the container reader would.
ImageDecryptCallback Decrypted(const std::vector<uint8_t>& image) {
    // The image is captured by copy, so the callback stays valid when it was built from a
    // temporary, as in Decrypted(Pattern(40000)). The path is ignored, which lets tests name files
    // that do not exist.
    return [image](std::vector<uint8_t>& out, uint32_t& length, const uint8_t* key,
                   uint32_t keyLength, const std::wstring&) {
        if (key == nullptr || keyLength != 32) return false;
        out = image;
        length = static_cast<uint32_t>(image.size());
        return true;
    };
}

// Rounds the length up to a multiple of granule and fills with zeros. 1000 bytes become 1024 for a
// granule of 512 and stay 1000 for a granule of 4; an empty image stays empty.
std::vector<uint8_t> SentByteOf(const std::vector<uint8_t>& image, size_t granule) {
    std::vector<uint8_t> padded = image;
    padded.resize((image.size() + granule - 1) / granule * granule, 0);
    return padded;
}

// --- drive firmware on both bridges ------------------------------------------------

enum class Bridge { Sata, Nvme };

// Runs each test once per bridge. Connect() builds the farm, the manager and the drive;
// Assembled(), Offsets() and Commits() then hide which emulated bridge recorded the result, so the
// test bodies can compare against one expectation.
class DriveFirmwareTest : public ::testing::TestWithParam<Bridge> {
protected:
    void SetUp() override { Connect(); }

    // A freshly connected drive of the bridge under test.
    void Connect() {
        // The manager goes first because it was given a pointer to the farm's osal. The farm is
        // reset on its own line because make_unique would otherwise construct the new farm while
        // the old one still existed.
        manager.reset();
        farm.reset();  // one emulator at a time owns the registry
        farm = std::make_unique<DriveFarm>();
        if (GetParam() == Bridge::Sata)
            farmDrive = &farm->AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
        else
            farmDrive = &farm->AddTcgNvme("Korvane Roaming Disk M40");
        manager = std::make_unique<ScriptedTcgManager>(&farm->osal);
        // Installed before EnumRDSK, so that the security set reports a healthy status from the
        // first enumeration on.
        manager->prepare = [](ScriptedSecuritySet& set) { set.status = HealthyTcgStatus(); };
        // ASSERT_EQ returns from the enclosing function without a value, which is why Connect()
        // has to return void.
        ASSERT_EQ(manager->EnumRDSK(6), 1);
        drive = manager->GetDevice(0);
        // Drops whatever the enumeration sent, so that an empty trace later means the update
        // itself sent nothing.
        farmDrive->drive->ClearTrace();
    }

    // The path is only a placeholder, as the decrypt callback supplies the bytes. Without a
    // progress vector, report stays an empty std::function. The version check is off, since asking
    // for it makes the device update fail.
    bool Update(const std::vector<uint8_t>& image, std::vector<unsigned>* progress = nullptr) {
        const std::wstring path = L"/downloads/drive.fw";
        UpdateProgressCallback report;
        if (progress) report = [progress](unsigned value) { progress->push_back(value); };
        return drive->RDSK_ExecuteDeviceFWUpdate(kKey, 32, &path, report, false, Decrypted(image));
    }

    // The image the drive assembled (behind the NVMe bridge: the one its
    // commit took), and the byte offsets of the pieces.
    std::vector<uint8_t> Assembled() const {
        // Calls depend on the bridge parameter, because sat is used only for the SATA drive and
        // snt only for the NVMe one.
        return GetParam() == Bridge::Sata ? farmDrive->sat->FirmwareImage()
                                          : farmDrive->snt->CommittedImage();
    }
    // SATA pieces carry their offset in 512-byte blocks and NVMe pieces in bytes. The SATA value
    // is widened to 64 bits before the multiplication; block 64, for example, becomes 32768. Both
    // lists then compare with the same expected offsets.
    std::vector<uint64_t> Offsets() const {
        std::vector<uint64_t> offsets;
        if (GetParam() == Bridge::Sata)
            for (const auto& piece : farmDrive->sat->MicrocodePieces())
                offsets.push_back(uint64_t{piece.blockOffset} * 512);
        else
            for (const auto& piece : farmDrive->snt->DownloadPieces()) offsets.push_back(piece.offset);
        return offsets;
    }
    // What reaches the drive of an image: zero-padded to the transport's granule.
    std::vector<uint8_t> OnTheDrive(const std::vector<uint8_t>& image) const {
        return SentByteOf(image, GetParam() == Bridge::Sata ? 512 : 4);
    }
    // The SATA side has no commit count here, so it yields -1; callers check the count only for
    // NVMe.
    int Commits() const { return GetParam() == Bridge::Nvme ? farmDrive->snt->CommitCount() : -1; }

    ScopedCapturingLogger log;
    std::unique_ptr<DriveFarm> farm;
    std::unique_ptr<ScriptedTcgManager> manager;
    FarmDrive* farmDrive = nullptr;
    CRDSKev* drive = nullptr;
};

// Pieces are 32768 bytes, and the progress values are finished pieces as a whole percentage. For
// 32 pieces the reports fall after pieces 1, 9, 17, 25 and 32, giving 3, 28, 53, 78 and 100. For
// 10 pieces they fall after 1, 3, 5, 7, 9 and 10.
TEST_P(DriveFirmwareTest, EveryByteArrivesAtItsOffsetAndIsCommitted) {
    struct Case {
        size_t length;
        std::vector<unsigned> progress;
    };
    const Case cases[] = {
        {1048576, {3, 28, 53, 78, 100}},  // 32 pieces
        {300000, {10, 30, 50, 70, 90, 100}},  // 9 whole pieces and 5088 bytes
        {102400, {25, 50, 75, 100}},       // 3 whole pieces and 4096 bytes
        {1000, {100}},                     // one short piece
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // A fresh farm per case keeps pieces and commits of the previous image out of the
        // comparison, so the commit count can be expected to be exactly 1.
        Connect();
        // The length doubles as the seed, which gives each case different contents.
        const std::vector<uint8_t> image = Pattern(c.length, static_cast<unsigned>(c.length));
        std::vector<unsigned> progress;
        ASSERT_TRUE(Update(image, &progress));
        EXPECT_EQ(progress, c.progress);
        EXPECT_EQ(Assembled(), OnTheDrive(image));
        std::vector<uint64_t> expected;
        // Gives the start of each piece, the short last one included: 102400 bytes yield 0, 32768,
        // 65536 and 98304.
        for (size_t at = 0; at < c.length; at += 32768) expected.push_back(at);
        EXPECT_EQ(Offsets(), expected);
        if (GetParam() == Bridge::Nvme) {
            EXPECT_EQ(Commits(), 1);
        }
    }
}

// Uses the progress callback as a hook into the middle of a running update, arming the refusal
// once the first piece has arrived.
TEST_P(DriveFirmwareTest, RefusedPieceStopsBeforeTheCommit) {
    const std::vector<uint8_t> image = Pattern(1048576);
    std::vector<unsigned> progress;
    const std::wstring path = L"/downloads/drive.fw";
    EmulatedDrive& emulated = *farmDrive->drive;
    // The drive refuses the command after the first report: the second piece.
    UpdateProgressCallback report = [&](unsigned value) {
        progress.push_back(value);
        // Armed on the first report only, and for a single command. A repeated attempt would
        // therefore succeed and appear as a second offset, so the offset check below also shows
        // that the piece is not sent again.
        if (progress.size() == 1)
            emulated.RefuseCommands(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x24, 0), 1);
    };
    EXPECT_FALSE(drive->RDSK_ExecuteDeviceFWUpdate(kKey, 32, &path, report, false,
                                                   Decrypted(image)));
    // The braces make a vector with one element of value 3, that is 1 of 32 pieces in whole
    // percent. The offset list below likewise holds one element, the piece at 0.
    EXPECT_EQ(progress, std::vector<unsigned>{3});
    EXPECT_EQ(Offsets(), std::vector<uint64_t>{0});
    if (GetParam() == Bridge::Nvme) {
        EXPECT_EQ(Commits(), 0);
    }
    EXPECT_TRUE(log->Contains("Command failure"));
}

// Each case spoils one argument or the file and expects failure without a single command to the
// drive. A null decrypt callback makes the update read the file itself, which is how the two path
// cases reach the file error. A null line means that only the failure and the silence are checked.
TEST_P(DriveFirmwareTest, RefusedArgumentsAndFilesSendNothing) {
    const std::vector<uint8_t> image = Pattern(65536);
    const std::wstring path = L"/downloads/drive.fw";
    const std::wstring missing = L"/no/such/folder/drive.fw";
    const std::wstring tooLong = L"/" + std::wstring(300, L'a');
    struct Case {
        const char* name;
        const uint8_t* key;
        uint32_t keyLength;
        const std::wstring* path;
        bool versionCheck;
        ImageDecryptCallback decrypt;
        const char* line;
    };
    const Case cases[] = {
        {"no key", nullptr, 32, &path, false, Decrypted(image), "Invalid parameters"},
        {"key length 0", kKey, 0, &path, false, Decrypted(image), "Invalid parameters"},
        {"no path", kKey, 32, nullptr, false, Decrypted(image), "Invalid parameters"},
        {"version check asked", kKey, 32, &path, true, Decrypted(image), nullptr},
        {"missing plain file", kKey, 32, &missing, false, nullptr, "File read failure"},
        {"path longer than its field", kKey, 32, &tooLong, false, nullptr, "File read failure"},
        {"empty image", kKey, 32, &path, false, Decrypted({}), "Firmware image is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->Clear();
        EXPECT_FALSE(drive->RDSK_ExecuteDeviceFWUpdate(c.key, c.keyLength, c.path, nullptr,
                                                       c.versionCheck, c.decrypt));
        // The trace is not cleared between cases, so it covers everything since Connect().
        EXPECT_TRUE(farmDrive->drive->Trace().empty());
        if (c.line) {
            EXPECT_TRUE(log->Contains(c.line));
        }
    }
}

// 70000 bytes are two whole pieces and 4464 bytes more. The drive ends up with 70144 bytes over
// SATA, after padding to 512, and with 70000 over NVMe.
TEST_P(DriveFirmwareTest, PlainFileIsReadWhole) {
    TempDir dir;
    const std::vector<uint8_t> image = Pattern(70000);
    dir.Write("drive.fw", Text(image));
    std::wstring path;
    ASSERT_TRUE(ToWidePath(dir.File("drive.fw"), path));
    ASSERT_TRUE(drive->RDSK_ExecuteDeviceFWUpdate(kKey, 32, &path, nullptr, false, nullptr));
    EXPECT_EQ(Assembled(), OnTheDrive(image));
}

TEST_P(DriveFirmwareTest, ContainerIsReadThroughTheDecryptCallback) {
    TempDir dir;
    const std::vector<uint8_t> image = Pattern(50000);
    std::wstring path;
    ASSERT_TRUE(ToWidePath(dir.File("drive.enc"), path));
    RDSKFileEncryptor container;
    ASSERT_TRUE(container.EncryptBufferToFile(path, image.data(), image.size(), kKey, 32));
    // The callback holds the container by reference, so the container has to outlive both updates
    // below.
    ImageDecryptCallback decrypt = [&container](std::vector<uint8_t>& out, uint32_t& length,
                                                const uint8_t* key, uint32_t keyLength,
                                                const std::wstring& file) {
        return container.DecryptFileToBuffer(out, length, key, keyLength, file);
    };
    ASSERT_TRUE(drive->RDSK_ExecuteDeviceFWUpdate(kKey, 32, &path, nullptr, false, decrypt));
    EXPECT_EQ(Assembled(), OnTheDrive(image));

    // Another key: the container does not open and nothing is sent.
    uint8_t wrong[32] = {9};
    // The first update filled the trace; without clearing it the emptiness check below would fail.
    farmDrive->drive->ClearTrace();
    EXPECT_FALSE(drive->RDSK_ExecuteDeviceFWUpdate(wrong, 32, &path, nullptr, false, decrypt));
    EXPECT_TRUE(farmDrive->drive->Trace().empty());
    EXPECT_TRUE(log->Contains("File read failure"));
}

INSTANTIATE_TEST_SUITE_P(Bridges, DriveFirmwareTest, ::testing::Values(Bridge::Sata, Bridge::Nvme),
                         [](const ::testing::TestParamInfo<Bridge>& info) {
                             // The returned text becomes the suffix of the test name, so it has to
                             // be unique per parameter and made of letters and digits.
                             return info.param == Bridge::Sata ? "Sata" : "Nvme";
                         });

// Here the pieces are accepted and only the final commit is refused, unlike the refused piece
// above. It stands outside the parameterised suite because the commit status is set on the NVMe
// bridge.
TEST(DriveFirmwareCommit, RefusedCommitReportsFailure) {
    ScopedCapturingLogger log;
    DriveFarm farm;
    FarmDrive& m40 = farm.AddTcgNvme("Korvane Roaming Disk M40");
    ScriptedTcgManager manager(&farm.osal);
    manager.prepare = [](ScriptedSecuritySet& set) { set.status = HealthyTcgStatus(); };
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    m40.snt->SetCommitStatus(0x0106);  // invalid firmware slot
    const std::wstring path = L"/downloads/drive.fw";
    EXPECT_FALSE(manager.GetDevice(0)->RDSK_ExecuteDeviceFWUpdate(kKey, 32, &path, nullptr, false,
                                                                  Decrypted(Pattern(40000))));
    EXPECT_TRUE(log->Contains("Device FW Commit failure"));
}

// --- bridge-board firmware --------------------------------------------------------

// A bridge-board file: the 128-byte config block for the model (config
// model id 90) with its checksum, then the image.
std::vector<uint8_t> BridgeFile(size_t imageLength, uint8_t modelId = 90) {
    // The checksum in byte 127 is the sum of bytes 4 to 126 modulo 256, so the model id in byte
    // 126 has to be written first. Bytes 0 to 3 are not covered. With model id 90 the sum comes to
    // 23 whatever the image length, because the image lies outside it.
    std::vector<uint8_t> file = Pattern(128 + imageLength, 3);
    file[126] = modelId;
    uint8_t sum = 0;
    for (size_t i = 4; i < 127; ++i) sum = static_cast<uint8_t>(sum + file[i]);
    file[127] = sum;
    return file;
}

class BridgeFirmwareTest : public ::testing::Test {
protected:
    // A constructor cannot hold ASSERT_EQ, which returns from the function, so the enumeration is
    // checked with EXPECT_EQ.
    BridgeFirmwareTest() {
        m30 = &farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
        EXPECT_EQ(manager.EnumRDSK(6), 1);
        drive = manager.GetDevice(0);
    }
    bool Update(const std::wstring& path, const std::vector<uint8_t>& file, bool versionCheck = true) {
        return drive->RDSK_ExecuteBBFWUpdate(kKey, 32, &path, nullptr, versionCheck, Decrypted(file));
    }

    ScopedCapturingLogger log;
    // Declared before the manager, which takes a pointer to its osal, and so destroyed after it.
    DriveFarm farm;
    CDeviceMgmt manager{&farm.osal};
    FarmDrive* m30 = nullptr;
    CRDSKev* drive = nullptr;
};

// Rebuilds by hand what the board should receive. The file name gives version 220101000002, which
// is above the drive's 220101000000 and so passes the version check.
TEST_F(BridgeFirmwareTest, ConfigGetsTheSerialAndTheImageItsBlock) {
    const std::vector<uint8_t> file = BridgeFile(1000);
    ASSERT_TRUE(Update(L"C:\\updates\\2201_0100_0002.bin", file));

    std::vector<uint8_t> config(file.begin(), file.begin() + 128);
    const std::string serial = m30->drive->Config().serial;  // "RDSA200000", zero behind it
    // The serial field is 20 bytes, 4 to 23. It is cleared first so that nothing of the file's
    // pattern remains behind a shorter serial.
    std::fill(config.begin() + 4, config.begin() + 24, 0);
    std::copy(serial.begin(), serial.end(), config.begin() + 4);
    uint8_t sum = 0;
    for (size_t i = 4; i < 127; ++i) sum = static_cast<uint8_t>(sum + config[i]);
    // The file's own checksum no longer fits once the serial is in place, so it is computed again
    // over the same range.
    config[127] = sum;
    EXPECT_EQ(m30->drive->BridgeConfig(), config);

    // The image block is a two-byte length, the image, a model id and a checksum over the image
    // bytes alone. 1000 is 0x03E8, hence E8 03. The id here is 30, not the 90 that the config
    // block carries.
    std::vector<uint8_t> block = {0xE8, 0x03};  // 1000, low byte first
    block.insert(block.end(), file.begin() + 128, file.end());
    block.push_back(30);  // the M30's image model id
    uint8_t imageSum = 0;
    for (size_t i = 128; i < file.size(); ++i) imageSum = static_cast<uint8_t>(imageSum + file[i]);
    block.push_back(imageSum);
    EXPECT_EQ(m30->drive->BridgeImage(), block);
}

// Underscores are dropped from the name, and the first 12 characters are compared as text with the
// drive's 220101000000; an equal version is accepted. A name with only 11 digits leaves the dot in
// twelfth place, and a dot sorts before '0'.
TEST_F(BridgeFirmwareTest, VersionFromTheFileName) {
    // The drive's bridge firmware is 22010100000001; the first 12 characters count.
    struct Case {
        const wchar_t* path;
        bool accepted;
    };
    const Case cases[] = {
        {L"/updates/22_01_01_00_00_01.bin", true},  // the same version
        {L"C:\\updates\\2201010000_09.bin", true},
        {L"/updates/230101000000.bin", true},
        {L"220101000000", true},  // no slash: the whole path
        {L"/updates/2201_0100_000.bin", false},  // "2201010000.b" sorts lower
        {L"/updates/21_09_01.bin", false},
        {L"C:\\22_02\\21_09_01.bin", false},  // only the part after the last backslash
    };
    // One drive serves all cases. An accepted update does not raise the version that later ones
    // are compared with: 220101000000 is still taken after 230101000000.
    for (const Case& c : cases) {
        // Narrows character by character, which is enough because the paths are plain ASCII.
        SCOPED_TRACE(std::string(c.path, c.path + std::wcslen(c.path)));
        log->Clear();
        EXPECT_EQ(Update(c.path, BridgeFile(64)), c.accepted);
        EXPECT_EQ(log->Contains("FW version is latest"), !c.accepted);
    }
}

// The file name carries a version well above the drive's, so the version check passes and each
// refusal comes from the defect named in the case. The longest image is 65535 bytes because its
// length is stored in two bytes.
TEST_F(BridgeFirmwareTest, RefusalsBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint16_t asic;
        const char* line;
    };
    std::vector<uint8_t> badSum = BridgeFile(64);
    badSum[127] ^= 1;
    const Case cases[] = {
        {"ASIC of another bridge", BridgeFile(64), 0x2360, "ASIC is invalid"},
        {"config of another model", BridgeFile(64, 60), 0x2105, "Config signature is invalid"},
        {"config checksum wrong", badSum, 0x2105, "Config signature is invalid"},
        {"file shorter than its config", std::vector<uint8_t>(127, 0), 0x2105,
         "Config signature is invalid"},
        {"image longer than 65535 bytes", BridgeFile(65536), 0x2105,
         "Building data structure failure"},
    };
    const std::vector<uint8_t> configBefore = m30->drive->BridgeConfig();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->Clear();
        // Changed after the enumeration, so the update has to look at the bridge's current ASIC
        // id.
        m30->bridgeAsicId = c.asic;
        EXPECT_FALSE(Update(L"/updates/230101000000.bin", c.file));
        EXPECT_TRUE(log->Contains(c.line));
        EXPECT_EQ(m30->drive->BridgeConfig(), configBefore);
        // Holds only because no update has succeeded on this drive yet; the accepted one has to
        // stay after the loop.
        EXPECT_TRUE(m30->drive->BridgeImage().empty());
    }
    m30->bridgeAsicId = 0x2105;
    EXPECT_TRUE(Update(L"/updates/230101000000.bin", BridgeFile(65535)));
    // The 4 extra bytes are the two length bytes, the model id and the checksum.
    EXPECT_EQ(m30->drive->BridgeImage().size(), 65535u + 4);
}

// --- S-Area image ---------------------------------------------------------------------

// An S-Area file on disk: the image, its version and info block.
std::wstring WriteSArea(const TempDir& dir, const std::string& name, size_t length,
                        const std::string& version) {
    dir.Write(name, MakeSAreaImage(length, version));
    std::wstring path;
    // The function returns a value, so ASSERT_TRUE would not compile here.
    EXPECT_TRUE(ToWidePath(dir.File(name), path));
    return path;
}

TEST(SAreaUpdate, FullSequenceOnAVersion11Drive) {
    ScopedCapturingLogger log;
    TempDir dir;
    DriveFarm farm;
    FarmDrive& m30 = farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
    // Set before the enumeration and the status read, so the drive object knows V000001V when the
    // update compares it with the file's V000002V.
    m30.vendor->SetSAreaVersion("V000001V");
    CDeviceMgmt manager(&farm.osal);
    ASSERT_EQ(manager.EnumRDSK(6), 1);
    CRDSKev* drive = manager.GetDevice(0);
    ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());

    const std::wstring path = WriteSArea(dir, "sarea.bin", 1048576, "V000002V");
    std::vector<unsigned> progress;
    ASSERT_TRUE(drive->RDSK_ExecuteSAreaUpdate(
        kKey, 32, &path, [&](unsigned value) { progress.push_back(value); }, true, nullptr));
    EXPECT_TRUE(m30.vendor->SAreaCompleted());
    EXPECT_EQ(m30.vendor->SAreaVersion(), "V000002V");
    // Only the image reaches the drive; the version and info block behind it in the file are not
    // part of the data.
    EXPECT_EQ(m30.vendor->SAreaData().size(), 1048576u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100u);
    // The drive's status already holds the new version.
    EXPECT_EQ(Text(drive->GetSAreaVersion()), "V000002V");
    EXPECT_TRUE(log->Contains("S-Area write done"));
    EXPECT_TRUE(log->Contains("S-Area verify done"));
}

// Runs S-Area updates against a scripted security set that records its calls by name, so tests can
// check their order as well as the result. The prepare callback copies the fixture's status into
// each set, and Enumerate() has to run before Update(), as drive is null until then.
class TcgSAreaTest : public ::testing::Test {
protected:
    TcgSAreaTest() {
        farm.AddTcgNvme("Korvane Roaming Disk M40");
        manager.prepare = [this](ScriptedSecuritySet& set) { set.status = status; };
    }
    void Enumerate() {
        ASSERT_EQ(manager.EnumRDSK(6), 1);
        // The scripted type is needed for Set(), which gives access to the recorded calls and the
        // failure switches.
        drive = static_cast<ScriptedTcgDrive*>(manager.GetDevice(0));
    }
    bool Update(const std::wstring& path, bool versionCheck = true, const uint8_t* key = kKey) {
        return drive->RDSK_ExecuteSAreaUpdate(key, 32, &path, nullptr, versionCheck, nullptr);
    }

    ScopedCapturingLogger log;
    TempDir dir;
    DeviceStatusBlock status = HealthyTcgStatus();  // S-Area version V000001V
    DriveFarm farm;
    ScriptedTcgManager manager{&farm.osal};
    ScriptedTcgDrive* drive = nullptr;
};

// Each bad file must be refused before the security set receives a single call. The accepted
// updates follow the loop because they change the drive's version.
TEST_F(TcgSAreaTest, SizeVersionAndModeChecks) {
    Enumerate();
    const std::wstring good = WriteSArea(dir, "good.bin", 2097152, "V000002V");
    // Dropping the first byte leaves the version and info block intact, so only the size is wrong.
    dir.Write("short.bin", MakeSAreaImage(2097152, "V000002V").substr(1));
    dir.Write("marker.bin", MakeSAreaImage(1048576, "X000002V"));
    const std::wstring same = WriteSArea(dir, "same.bin", 1048576, "V000001V");
    const std::wstring older = WriteSArea(dir, "older.bin", 1048576, "V000000V");
    // 129 MiB of image: a sparse file.
    {
        std::ofstream big(dir.File("big.bin"), std::ios::binary);
    }
    // truncate() needs an existing file, so the stream above creates it and closes at the end of
    // its block. The 266 bytes on top of 129 MiB stand for the part behind the image, leaving the
    // maximum size as the check that fails.
    ASSERT_EQ(truncate(dir.File("big.bin").c_str(), 129LL * 1048576 + 266), 0);
    auto wide = [&](const std::string& name) {
        std::wstring path;
        EXPECT_TRUE(ToWidePath(dir.File(name), path));
        return path;
    };
    struct Case {
        const char* name;
        std::wstring path;
        bool versionCheck;
        const char* line;
    };
    const Case cases[] = {
        {"one byte short", wide("short.bin"), true, "invalid S-Area file size"},
        {"over 128 MiB", wide("big.bin"), true, "S-Area file exceed max size"},
        {"no V marker", wide("marker.bin"), true, "invalid S-Area file format"},
        {"same version", same, true, "invalid S-Area file version"},
        {"older version", older, true, "invalid S-Area file version"},
        {"missing file", wide("none.bin"), true, "S-Area binary file error "},
        {"path longer than its field", L"/" + std::wstring(300, L's'), true,
         "S-Area binary file error "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->Clear();
        drive->Set()->calls.clear();
        EXPECT_FALSE(Update(c.path, c.versionCheck));
        EXPECT_TRUE(log->Contains(c.line));
        EXPECT_TRUE(drive->Set()->calls.empty());
    }
    // Without the version check an older image is taken.
    EXPECT_TRUE(Update(older, false));
    drive->Set()->calls.clear();
    // V000002V is newer than both the original version and the older one just written, so the
    // version check passes.
    EXPECT_TRUE(Update(good));
    // The length given to the set is that of the image, 2097152, and not the file size.
    EXPECT_EQ(drive->Set()->calls.front(), "SAreaStart1:2097152");
    // The drive now holds this same version, which would be refused as well; the logged line shows
    // that the null key was the reason.
    EXPECT_FALSE(Update(good, true, nullptr));
    EXPECT_TRUE(log->Contains("invalid parameter"));
}

// The first two cases keep security off so that only the spec version can cause the refusal. The
// last two use an accepted spec version, 01 01 01 00, so that only the security state can.
TEST(SAreaUpdate, RefusedBySpecVersionOrSecurityOn) {
    ScopedCapturingLogger log;
    TempDir dir;
    struct Case {
        std::array<uint8_t, 4> spec;
        uint8_t state;
        const char* line;
    };
    const Case cases[] = {
        {{0x00, 0x01, 0x01, 0x00}, kSecurityOff, "RDSK is not acceptable to run S-Area update"},
        {{0x01, 0x01, 0x0A, 0x00}, kSecurityOff, "RDSK is not acceptable to run S-Area update"},
        {{0x01, 0x01, 0x01, 0x00}, kSecurityUnlocked, "RDSK mode is not valid to run S-Area update"},
        {{0x01, 0x01, 0x01, 0x00}, kSecurityLocked, "RDSK mode is not valid to run S-Area update"},
    };
    const std::wstring path = WriteSArea(dir, "sarea.bin", 1048576, "V000002V");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Built inside the loop so that each farm is gone before the next one is created.
        DriveFarm caseFarm;
        caseFarm.AddTcgNvme("Korvane Roaming Disk M40");
        ScriptedTcgManager caseManager(&caseFarm.osal);
        DeviceStatusBlock caseStatus = HealthyTcgStatus();
        std::memcpy(caseStatus.specVersion, c.spec.data(), 4);
        caseStatus.securityState = c.state;
        caseManager.prepare = [&caseStatus](ScriptedSecuritySet& set) { set.status = caseStatus; };
        ASSERT_EQ(caseManager.EnumRDSK(6), 1);
        log->Clear();
        EXPECT_FALSE(caseManager.GetDevice(0)->RDSK_ExecuteSAreaUpdate(kKey, 32, &path, nullptr,
                                                                      true, nullptr));
        EXPECT_TRUE(log->Contains(c.line));
    }
}

// SAreaStart1 opens the write session and SAreaStart0 the verify session. Each is closed by
// SAreaEnd even when the step inside it fails, and SAreaComplete is reached only after both have
// succeeded.
TEST_F(TcgSAreaTest, FailedWriteOrVerifyClosesTheSessionAndCompletesNothing) {
    Enumerate();
    const std::wstring path = WriteSArea(dir, "sarea.bin", 1048576, "V000002V");
    struct Case {
        const char* failing;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"SAreaWrite", {"SAreaStart1:1048576", "SAreaWrite", "SAreaEnd"}},
        {"SAreaVerify",
         {"SAreaStart1:1048576", "SAreaWrite", "SAreaEnd", "SAreaStart0:1048576", "SAreaVerify",
          "SAreaEnd"}},
        {"SAreaComplete",
         {"SAreaStart1:1048576", "SAreaWrite", "SAreaEnd", "SAreaStart0:1048576", "SAreaVerify",
          "SAreaEnd", "SAreaComplete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        drive->Set()->calls.clear();
        // Assigning replaces the previous case's name, so exactly one step fails per round.
        drive->Set()->failing = {c.failing};
        log->Clear();
        EXPECT_FALSE(Update(path));
        EXPECT_EQ(drive->Set()->calls, c.calls);
        // The stored version stays at V000001V, which also lets the same file pass the version
        // check in the next round.
        EXPECT_EQ(Text(drive->GetSAreaVersion()), "V000001V");
        // Can fail only in the SAreaWrite case; in the other two the write did succeed and its
        // message is allowed.
        EXPECT_FALSE(log->Contains("S-Area write done") && std::string(c.failing) == "SAreaWrite");
    }
}

// The first update shows the normal refresh of the stored status. The second one fails just the
// status read that follows the writing.
TEST_F(TcgSAreaTest, StatusAfterTheUpdateIsStoredOnlyWhenItsReadSucceeded) {
    Enumerate();
    const std::wstring path = WriteSArea(dir, "sarea.bin", 1048576, "V000002V");
    ASSERT_TRUE(Update(path));
    EXPECT_EQ(Text(drive->GetSAreaVersion()), "V000002V");

    const DeviceStatusBlock before = drive->GetStatusSnapshot();
    const std::wstring next = WriteSArea(dir, "next.bin", 1048576, "V000003V");
    drive->Set()->statusFails = true;  // scribbles over the block it was given
    // The update still reports success, because the image was written and only the read afterwards
    // failed.
    EXPECT_TRUE(Update(next));
    const DeviceStatusBlock after = drive->GetStatusSnapshot();
    // The whole block has to be unchanged, so the stored version is still V000002V although
    // V000003V was written. Storing the block before checking the read's result would break this.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_TRUE(log->Contains("Failed to get currentStatus after SAreaUpdate"));
}

}  // namespace
