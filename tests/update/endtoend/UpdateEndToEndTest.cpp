// An update from check to report: the command manager with the real update
// handler, the local update server (TLS answers, package serving), packages
// from the independent builder, and emulated drives taking the firmware.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "command/manager/BLManager.h"
#include "device/drive/CDeviceMgmt.h"
#include "device/protocol/CSNTProtocol.h"
#include "emulator/DriveFarm.h"
#include "emulator/ScsiSense.h"
#include "platform/diskarb/DiskArbitration.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "support/config/ConfigManager.h"
#include "support/crypto/DataKey.h"
#include "support/crypto/SecureWipe.h"
#include "support/text/StringUtils.h"
#include "tests/command/WxTestEnvironment.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/update/common/UpdatePackages.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;

std::vector<uint8_t> PackageKey() {
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xC3 ^ (i * 5));
    return key;
}

std::vector<uint8_t> Pattern(size_t length, unsigned seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 251 + seed + i / 509);
    return bytes;
}

// A bridge-board file for the M30: 128-byte configuration block (model id at
// 126, sum of bytes 4-126 at 127), then the image.
std::vector<uint8_t> BridgeFile(size_t imageLength) {
    std::vector<uint8_t> file = Pattern(128 + imageLength, 3);
    file[126] = 90;
    uint8_t sum = 0;
    for (size_t i = 4; i < 127; ++i) sum = static_cast<uint8_t>(sum + file[i]);
    file[127] = sum;
    return file;
}

// The plain texts of the requests the server received (reference decryption
// by the library).
std::vector<Json::Value> Messages(const std::string& raw) {
    std::vector<Json::Value> messages;
    size_t at = 0;
    while ((at = raw.find("POST ", at)) != std::string::npos) {
        const size_t body = raw.find("\r\n\r\n", at);
        if (body == std::string::npos) break;
        size_t end = raw.find("POST ", body);
        if (end == std::string::npos) end = raw.size();
        std::vector<uint8_t> cipher;
        Base64Decode(raw.substr(body + 4, end - body - 4), cipher);
        std::vector<uint8_t> key = MakeDataKey();
        std::vector<uint8_t> plain(cipher.size() + 16);
        int length = 0;
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(context, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(context, 0);
        EVP_DecryptUpdate(context, plain.data(), &length, cipher.data(), static_cast<int>(cipher.size()));
        EVP_CIPHER_CTX_free(context);
        SecureWipe(key);
        messages.push_back(updatetest::ParseJson(std::string(plain.begin(), plain.begin() + length).c_str()));
        at = end;
    }
    return messages;
}

class UpdateEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        UPDATE_TEST_NEEDS_NETWORK();
        for (const char* name : {"ComodoCA.crt", "RootCA.crt"})
            std::filesystem::copy_file(updatetest::CaFolder() + "/" + name, m_data.File(name));
        SetUpdatePathProvider(std::make_shared<updatetest::PathsIn>(m_data.Path()));
        ConfigManager::GetInstance().SetConfigValue(CFG_UPDATE_SERVER, "");
        m_volumes.Clear();
        m_volumes.AddDisk("disk4", "usb-1");
        m_drive = &AddDrive();
        BLManager::SetLogicFactoryForTesting(
            [this] { return std::make_unique<CRDSKBL>(std::make_unique<CDeviceMgmt>(&m_farm.osal)); });
        BLManager::SetUpdateSideFactory(MakeUpdateHandlerSide);
        m_manager = BLManager::GetInstance();
        m_manager->RegisterEventWindow(m_destination);
        ASSERT_TRUE(m_manager->SendCommand(R"({"CommandDetails":{"CommandID":0}})", m_destination));
        Wait([this] { return !m_page.Drain().empty(); });
        ASSERT_TRUE(m_manager->GetDevInfo(m_info, 0));
    }
    void TearDown() override {
        BLManager::ReleaseInstance();
        m_page.Drain();  // the update events still queued own their data blocks
        BLManager::SetLogicFactoryForTesting(nullptr);
        BLManager::SetUpdateSideFactory(nullptr);
        SetUpdatePathProvider(nullptr);
        m_volumes.Clear();
        for (const UpdateRecord& record : ConfigManager::GetInstance().GetUpdateRecords())
            ConfigManager::GetInstance().RemoveUpdateRecord(std::string(record.serial));
    }

    // The drive under update. Its bridge reports the RBuf version 4B310507:
    // the application knows the drive by the code "4B", the first two
    // characters of that version as 8 hexadecimal digits, and firmware file
    // names carry it.
    virtual FarmDrive& AddDrive() {
        FarmDrive& m30 = m_farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
        m30.sat->SetRBufVersion(0x4B310507);
        m_driveCode = "4B";
        return m30;
    }

    template <typename Condition>
    void Wait(Condition done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        ASSERT_TRUE(done());
    }

    // The first update event with this id, once it arrived.
    RecordingPage::Received Event(int id) {
        RecordingPage::Received found{};
        Wait([&] {
            for (const auto& received : m_page.Drain())
                if (received.id == id) {
                    found = received;
                    return true;
                }
            return false;
        });
        return found;
    }

    // Builds the packages into the served folder and writes the server's
    // answer: the drive firmware for the drive's code, and a bridge-board
    // image unless left out.
    void Offer(const std::string& fwDigestOverride = "", bool bridge = true) {
        m_firmware = Pattern(70000, 11);
        const std::string fwDigest =
            updatetest::BuildPackage("fwup", m_served.File("fwup.zip"), m_firmware, PackageKey(), "", m_driveCode);
        ASSERT_FALSE(fwDigest.empty());
        const std::string key = Base64Encode(PackageKey());
        const std::string url = "http://127.0.0.1:8080/files/";
        std::string bridgeEntry;
        if (bridge) {
            const std::string bbDigest = updatetest::BuildPackage("bbfw", m_served.File("bbfw.zip"),
                                                                  BridgeFile(2000), PackageKey(), "230101000000.bin");
            ASSERT_FALSE(bbDigest.empty());
            bridgeEntry = R"({"FUNCNAME":"BBFW","VER":"23010100000000 )" + bbDigest + R"(","URL":")" + url +
                          R"(bbfw.zip?token=1","FWKEY":")" + key + R"(","NOTICE":"bridge"},)";
        }
        m_data.Write("answer.json",
                     R"({"MSG":"R2","SSDLIST":[{"MODELNAME":")" + m_info.productName + R"(","FW":")" +
                         m_info.firmwareRevision + R"(","SN":")" + m_info.serialNumber + R"(","SSDFUNCLIST":[)" +
                         bridgeEntry + R"({"FUNCNAME":"FWUP","VER":"RDFW0200 )" +
                         (fwDigestOverride.empty() ? fwDigest : fwDigestOverride) + R"(","URL":")" + url +
                         R"(fwup.zip","FWKEY":")" + key + R"(","NOTICE":"firmware"}]}]})");
        ASSERT_TRUE(m_server.Start({"--answer-file", m_data.File("answer.json"), "--serve-dir", m_served.Path()}));
    }

    void Check() {
        ASSERT_TRUE(m_manager->SendCommand(R"({"CommandDetails":{"CommandID":50001}})", m_destination));
        const RecordingPage::Received done = Event(EVT_UPDATE_CHECK_DONE);
        ASSERT_EQ(done.dataValue, UPDATE_CODE_CHECK_DONE);
        m_manager->CheckModifyedDevice();
        ASSERT_EQ(m_manager->GetTotalUpdateItemCount(), 1);
    }

    // The pending-update records of the drive under update.
    std::vector<UpdateRecord> RecordsOfTheDrive() {
        const std::string stored = m_info.serialNumber.substr(0, UpdateRecord::kSerialChars);
        std::vector<UpdateRecord> mine;
        for (const UpdateRecord& record : ConfigManager::GetInstance().GetUpdateRecords())
            if (record.serial == stored) mine.push_back(record);
        return mine;
    }

    void ApplyButtonZero() {
        ASSERT_TRUE(m_manager->SendCommand(
            R"({"CommandDetails":{"CommandID":50002,"CommandData":{"ButtonIdx":0}}})", m_destination));
    }

    ScopedCapturingLogger m_log;
    TempDir m_data;
    TempDir m_served;
    updatetest::UpdateTestServer m_server;
    DiskArbitration& m_volumes = DiskArbitration::Instance();
    DriveFarm m_farm;
    FarmDrive* m_drive = nullptr;
    BLManager* m_manager = nullptr;
    RecordingPage m_page;
    RDSKEventTarget m_destination = RDSKEventDestination::Make(&m_page);
    RDSKDevInfo m_info;
    std::string m_driveCode;
    std::vector<uint8_t> m_firmware;
};

TEST_F(UpdateEndToEndTest, CheckDownloadVerifyApplyAndReport) {
    Offer();
    Check();
    const std::vector<UpdateItem> items = m_manager->GetUpdateItems();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].files.size(), 2u);
    EXPECT_EQ(items[0].files[0].module, "FWUP");
    EXPECT_EQ(items[0].files[1].module, "BBFW");

    ASSERT_TRUE(m_manager->SendCommand(R"({"CommandDetails":{"CommandID":50002,"CommandData":{"ButtonIdx":0}}})",
                                       m_destination));
    const RecordingPage::Received done = Event(EVT_FW_UPDATE_DONE);
    EXPECT_EQ(done.dataValue, UPDATE_CODE_FW_UPDATE_DONE);
    EXPECT_EQ(Event(EVT_DOWNLOAD_DONE).dataValue, UPDATE_CODE_DOWNLOAD_DONE);

    // The drive holds the new firmware byte for byte (zero-filled to its
    // 512-byte blocks) and took the bridge image.
    std::vector<uint8_t> expected = m_firmware;
    expected.resize((expected.size() + 511) / 512 * 512, 0);
    EXPECT_EQ(m_drive->sat->FirmwareImage(), expected);
    EXPECT_FALSE(m_drive->drive->BridgeImage().empty());

    // The server saw the request and one report per file.
    const std::vector<Json::Value> messages = Messages(m_server.Requests());
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["MSG"].asString(), "T2");
    EXPECT_EQ(messages[0]["SSDLIST"][0]["SN"].asString(), m_info.serialNumber);
    EXPECT_EQ(messages[1]["MSG"].asString(), "T3");
    EXPECT_EQ(messages[1]["RESULT"].asInt(), 6);
    EXPECT_EQ(messages[2]["RESULT"].asInt(), 4);
    EXPECT_NE(m_server.HttpRequests().find("/files/bbfw.zip?token=1"), std::string::npos);

    // Exactly one pending-update record for the drive: the firmware's version.
    const std::vector<UpdateRecord> records = RecordsOfTheDrive();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].firmwareVersion, "RDFW0200");

    EXPECT_TRUE(m_manager->GetUpdateItems().empty());
    // The folder goes just after the result is posted.
    Wait([this] { return !std::filesystem::exists(m_data.File("Downloads")); });
    EXPECT_FALSE(m_manager->IsUpdateInProgress());
    const std::vector<uint8_t> key = PackageKey();
    EXPECT_FALSE(m_log->ContainsSecret(std::string(key.begin(), key.end())));
}

// The drive refuses the firmware (every ATA command fails): the server hears
// of the failed firmware file, the bridge file is never sent, and the item
// stays on offer.
TEST_F(UpdateEndToEndTest, ARefusedFirstFileEndsTheItemAndIsReported) {
    Offer();
    Check();
    m_drive->drive->RefuseCommands(ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x24, 0), 1000, 0x85);
    ApplyButtonZero();
    EXPECT_EQ(Event(EVT_FW_UPDATE_DONE).dataValue, UPDATE_CODE_FW_UPDATE_FAILED);
    EXPECT_EQ(Event(EVT_DOWNLOAD_DONE).dataValue, UPDATE_CODE_DOWNLOAD_DONE);
    EXPECT_TRUE(m_log->Contains("Command failure"));
    EXPECT_TRUE(m_drive->sat->FirmwareImage().empty());
    EXPECT_TRUE(m_drive->drive->BridgeImage().empty());

    const std::vector<Json::Value> messages = Messages(m_server.Requests());
    ASSERT_EQ(messages.size(), 2u);  // the request and one report
    EXPECT_EQ(messages[1]["MSG"].asString(), "T3");
    EXPECT_EQ(messages[1]["MODULENAME"].asString(), "FWUP");
    EXPECT_EQ(messages[1]["RESULT"].asInt(), 7);
    EXPECT_TRUE(RecordsOfTheDrive().empty());
    EXPECT_EQ(m_manager->GetUpdateItems().size(), 1u);
    EXPECT_FALSE(m_manager->IsUpdateInProgress());
}

// A newer application: its package is fetched and checked, the page is told
// the installer is ready (10008 without data) and the server gets the
// application's report.
TEST_F(UpdateEndToEndTest, ApplicationItemAnnouncesTheInstallerAndReports) {
    const std::string installer = "RDSK_1.8.0_Mac.pkg";
    const std::string digest =
        updatetest::BuildPackage("sw", m_served.File("sw.zip"), Pattern(900, 2), PackageKey(), installer);
    ASSERT_FALSE(digest.empty());
    m_data.Write("answer.json", R"({"MSG":"R2","NEWZEM":{"ZEMVER":"1.8.0","NOTICE":"app","URL":")"
                                R"(http://127.0.0.1:8080/files/sw.zip )" + digest + R"("}})");
    ASSERT_TRUE(m_server.Start({"--answer-file", m_data.File("answer.json"), "--serve-dir", m_served.Path()}));
    Check();
    ApplyButtonZero();
    const RecordingPage::Received ready = Event(EVT_SW_UPDATE_READY);
    EXPECT_TRUE(ready.hasData);
    EXPECT_EQ(ready.dataValue, UPDATE_CODE_NO_RESULT);
    EXPECT_EQ(Event(EVT_DOWNLOAD_DONE).dataValue, UPDATE_CODE_DOWNLOAD_DONE);

    // The report follows the announcement.
    std::vector<Json::Value> messages;
    Wait([&] {
        messages = Messages(m_server.Requests());
        return messages.size() == 2 && messages[1]["MSG"].asString() == "T3";
    });
    EXPECT_EQ(messages[1]["MODULENAME"].asString(), "RDSKSW");
    EXPECT_EQ(messages[1]["RESULT"].asInt(), 1);
    EXPECT_EQ(messages[1]["TARGETVER"].asString(), "1.8.0");
    EXPECT_EQ(messages[1]["MODE"].asInt(), -1);
    EXPECT_TRUE(std::filesystem::exists(m_data.File("Downloads/SW_0_sw.zip.d/" + installer)));
    EXPECT_TRUE(m_manager->IsUpdateInProgress());  // until the page opens the installer
    EXPECT_TRUE(m_drive->sat->FirmwareImage().empty());
    EXPECT_TRUE(ConfigManager::GetInstance().GetUpdateRecords().empty());
}

TEST_F(UpdateEndToEndTest, DigestMismatchAppliesNothing) {
    Offer("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    Check();
    ASSERT_TRUE(m_manager->SendCommand(R"({"CommandDetails":{"CommandID":50002,"CommandData":{"ButtonIdx":0}}})",
                                       m_destination));
    EXPECT_EQ(Event(EVT_DOWNLOAD_DONE).dataValue, UPDATE_CODE_DOWNLOAD_FAILED);
    EXPECT_TRUE(m_drive->sat->FirmwareImage().empty());
    EXPECT_TRUE(m_drive->drive->BridgeImage().empty());
    EXPECT_EQ(Messages(m_server.Requests()).size(), 1u);  // the request only, no report
    EXPECT_TRUE(m_log->Contains("Zip file is invalid : "));
    EXPECT_FALSE(std::filesystem::exists(m_data.File("Downloads")));  // deleted before the result is posted
}

TEST_F(UpdateEndToEndTest, ShutdownDuringAnUpdateReportsNoHalfSuccess) {
    Offer();
    Check();
    ASSERT_TRUE(m_manager->SendCommand(R"({"CommandDetails":{"CommandID":50002,"CommandData":{"ButtonIdx":0}}})",
                                       m_destination));
    BLManager::ReleaseInstance();
    m_manager = nullptr;
    // Every success the server heard of is on the drive.
    for (const Json::Value& message : Messages(m_server.Requests())) {
        if (message["MSG"].asString() != "T3") continue;
        if (message["RESULT"].asInt() == 6) {
            std::vector<uint8_t> expected = m_firmware;
            expected.resize((expected.size() + 511) / 512 * 512, 0);
            EXPECT_EQ(m_drive->sat->FirmwareImage(), expected);
        }
        if (message["RESULT"].asInt() == 4) {
            EXPECT_FALSE(m_drive->drive->BridgeImage().empty());
        }
    }
}

}  // namespace

namespace {

// The worker writes an image for the update service only to the drive it
// names by serial.
TEST_F(UpdateEndToEndTest, WorkerRefusesAnImageForAnotherDrivesSerial) {
    m_data.Write("fw.bin", "0123456789abcdef");
    const std::string key = Base64Encode(PackageKey());
    for (const std::string& serial : {std::string("OTHER-SERIAL"), std::string(), m_info.serialNumber + " "}) {
        SCOPED_TRACE(serial);
        const size_t before = m_page.Drain().size();
        ASSERT_TRUE(m_manager->SendCommand(
            R"({"CommandDetails":{"CommandID":7,"CommandData":{"ButtonIdx":0,"DiskNumber":0,"Key":")" + key +
                R"(","KeyLength":32,"FilePath":")" + m_data.File("fw.bin") +
                R"(","TotalCnt":1,"RemainCnt":1,"SerialNumber":")" + serial + R"("}}})",
            m_destination));
        Wait([&] { return m_page.Drain().size() > before; });
        EXPECT_EQ(m_page.Drain().back().id, 12);        // request code of an S-Area write
        EXPECT_EQ(m_page.Drain().back().value, 0x0102);  // failure code 1
        EXPECT_TRUE(m_log->Contains("Drive at the index is not the update's drive"));
    }
}

}  // namespace

namespace {

// A second download while one runs is refused and leaves the first alone;
// closing the manager stops the stalled one.
TEST_F(UpdateEndToEndTest, SecondDownloadWhileOneRunsIsRefused) {
    m_data.Write("answer.json",
                 R"({"MSG":"R2","SSDLIST":[{"MODELNAME":"M","FW":")" + m_info.firmwareRevision + R"(","SN":")" +
                     m_info.serialNumber +
                     R"(","SSDFUNCLIST":[{"FUNCNAME":"FWUP","VER":"RDFW0200 D","URL":"http://127.0.0.1:8080/package/stall/200000","FWKEY":"K","NOTICE":""}]}]})");
    ASSERT_TRUE(m_server.Start({"--answer-file", m_data.File("answer.json")}));
    Check();
    const std::string download = R"({"CommandDetails":{"CommandID":50002,"CommandData":{"ButtonIdx":0}}})";
    ASSERT_TRUE(m_manager->SendCommand(download, m_destination));
    Wait([this] { return m_server.HttpRequests().find("/package/stall/") != std::string::npos; });
    EXPECT_FALSE(m_manager->SendCommand(download, m_destination));
    EXPECT_TRUE(m_log->Contains("Download Thread is already Running"));
    BLManager::ReleaseInstance();
    m_manager = nullptr;
    EXPECT_TRUE(m_drive->sat->FirmwareImage().empty());
    EXPECT_EQ(Messages(m_server.Requests()).size(), 1u);  // no report
}

}  // namespace

namespace {

// The M40 behind the NVMe bridge, its security set up without a password (a
// drive takes firmware only without one). Its bridge reports the RBuf
// version 5A3C1234 (in its Identify data): the firmware file for it carries "5A".
class TcgUpdateEndToEndTest : public UpdateEndToEndTest {
protected:
    FarmDrive& AddDrive() override {
        FarmDrive& m40 = m_farm.AddTcgNvme("Korvane Roaming Disk M40");
        m40.snt->SetRBufVersion(0x5A3C1234);
        m_driveCode = "5A";
        CSNTProtocol protocol(&m_farm.osal);
        CRDSKDevVerTCG set(&protocol, m40.drive->Handle());
        EXPECT_TRUE(set.RDSK_InitTCGDevice());
        EXPECT_TRUE(set.RDSK_SetMasterUserNameInFactoryMode("Owner"));
        m40.drive->ClearTrace();
        return m40;
    }
};

TEST_F(TcgUpdateEndToEndTest, TheFirmwareFileWithTheDrivesCodeIsAppliedToTheNvmeDrive) {
    Offer("", false);
    Check();
    ASSERT_TRUE(m_manager->SendCommand(R"({"CommandDetails":{"CommandID":50002,"CommandData":{"ButtonIdx":0}}})",
                                       m_destination));
    EXPECT_EQ(Event(EVT_FW_UPDATE_DONE).dataValue, UPDATE_CODE_FW_UPDATE_DONE);
    EXPECT_FALSE(m_log->Contains("Not found FW binary"));
    EXPECT_EQ(m_drive->snt->CommittedImage(), m_firmware);
    const std::vector<Json::Value> messages = Messages(m_server.Requests());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]["RESULT"].asInt(), 6);
}

// A package whose file names carry the bridge's raw version bytes (5A 3C,
// "Z<") in place of the drive code has nothing for this drive.
TEST_F(TcgUpdateEndToEndTest, FirmwareNamedForTheRawVersionBytesIsNotFoundAndNothingIsWritten) {
    m_driveCode = "\x5A\x3C";
    Offer("", false);
    Check();
    ASSERT_TRUE(m_manager->SendCommand(R"({"CommandDetails":{"CommandID":50002,"CommandData":{"ButtonIdx":0}}})",
                                       m_destination));
    // The package holds no file for the drive: it fails as a whole, before
    // anything reaches the drive.
    EXPECT_EQ(Event(EVT_DOWNLOAD_DONE).dataValue, UPDATE_CODE_DOWNLOAD_FAILED);
    EXPECT_TRUE(m_log->Contains("Not found FW binary"));
    EXPECT_EQ(m_drive->snt->CommitCount(), 0);
    EXPECT_TRUE(m_drive->snt->DownloadPieces().empty());
}

}  // namespace
