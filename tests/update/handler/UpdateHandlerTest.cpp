/*
 * Drives UpdateHandler through its whole road: a check's answer becomes items with button indexes,
 * packages are unpacked and verified, and commands go to the drives while results and reports come
 * out. Most tests hand the answer to OnUpdateCheckDone and the finished download to OnDownloadDone
 * themselves, so no network or thread takes part; a few run the real check or download against a
 * local port. RecordingSink keeps posted results and sent commands, and the report callback
 * collects JSON in m_reports. Drives must be added before the answer is read, because an answer is
 * matched against them by serial number. Configuration and update records live in a singleton, so
 * tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "app/install/AppConstants.h"
#include "settings/UpdateSettings.h"
#include "platform/process/ToolRunner.h"
#include "support/config/ConfigManager.h"
#include "support/crypto/DataKey.h"
#include "support/crypto/SecureWipe.h"
#include "support/osinfo/OSInfo.h"
#include "support/text/StringUtils.h"
#include "support/text/TextConversion.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/update/common/UpdateCatalogs.h"
#include "tests/update/common/UpdatePackages.h"
#include "update/Communicator.h"
#include "update/UpdateHandler.h"

using updatetest::ParseJson;
using updatetest::RecordingSink;

namespace {

// Widens byte by byte, which is right for the plain ASCII paths used here and for nothing wider.
std::wstring W(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string N(const std::wstring& text) {
    std::string narrow;
    ToNarrowPath(text, narrow);
    return narrow;
}

// The bytes run from 0x31 to 0x8E in steps of 3, without wrapping, so no two are equal and a
// shifted or swapped byte shows.
std::vector<uint8_t> PackageKey() {
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x31 + i * 3);
    return key;
}

// Each byte is i * 131 + seed modulo 256. With seed 7 the bytes begin 7, 138, 13, so the content
// differs from place to place yet can be made again at will.
std::vector<uint8_t> Pattern(size_t length, unsigned seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + seed);
    return bytes;
}

// An R2 answer: the application part and the drives' entries as JSON texts.
std::string Answer(const std::string& appVersion, const std::string& drives = "") {
    // The URL field holds the address and the digest with one space between them. An empty version
    // leaves out the application part and empty drives leave out the list. The texts go in without
    // JSON escaping, so they must hold no quotes.
    std::string text = R"({"MSG":"R2")";
    if (!appVersion.empty())
        text += R"(,"NEWZEM":{"ZEMVER":")" + appVersion +
                R"(","NOTICE":"New app","URL":"http://127.0.0.1:8080/files/RDSK_)" + appVersion +
                R"(.zip SWDIGEST"})";
    if (!drives.empty()) text += R"(,"SSDLIST":[)" + drives + "]";
    return text + "}";
}

// For a drive's function the digest travels in VER, after the version and a space, as in RDFW0200
// FWDIGEST. Without a url the address is built from the function's name.
std::string Function(const std::string& name, const std::string& ver, const std::string& url = "",
                     const std::string& key = "KEY") {
    return R"({"FUNCNAME":")" + name + R"(","VER":")" + ver + R"(","URL":")" +
           (url.empty() ? "http://127.0.0.1:8080/files/" + name + ".zip" : url) + R"(","FWKEY":")" + key +
           R"(","NOTICE":")" + name + R"( notice"})";
}

// Model and firmware match the defaults of AddDrive, so the serial alone decides which drive the
// entry belongs to.
std::string Drive(const std::string& serial, const std::string& functions) {
    return R"({"MODELNAME":"Korvane Roaming Disk M30","FW":"RDFW0100","SN":")" + serial +
           R"(","SSDFUNCLIST":[)" + functions + "]}";
}

// The handler is a member that tests may replace, because some of them look at what its making or
// its end does.
class UpdateHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The paths must be in place first: the constructor of UpdateHandler already empties the
        // Downloads folder they lead to.
        SetUpdatePathProvider(std::make_shared<updatetest::PathsIn>(m_data.Path()));
        ConfigManager::GetInstance().SetConfigValue(CFG_UPDATE_SERVER, "");
        // Reports are parsed and kept instead of sent, so a test can read them field by field.
        m_handler = std::make_unique<UpdateHandler>(
            &m_sink, [this](const std::string& text, const std::string&) { m_reports.push_back(ParseJson(text)); });
    }
    void TearDown() override {
        // The handler goes first, while the sink, the paths and m_reports that it may still use
        // are alive. Left to the members' own order, m_reports would be destroyed before it.
        m_handler.reset();
        SetUpdatePathProvider(nullptr);
    }

    // Security states 3 and 4 are passed on as security switched on, the others as off. The extra
    // version begins with K1, the drive code by which the firmware file is later picked from a
    // package.
    void AddDrive(const std::string& serial, int32_t index, const std::string& model = "Korvane Roaming Disk M30",
                  const std::string& bridge = "22010100000001", int32_t state = 2) {
        m_handler->AddDevice(model, "RDFW0100", serial, bridge, "Owner " + serial, std::vector<uint8_t>(8, 1),
                             {'K', '1', 0, 0, 0, 0, 0, 0}, state == 3 || state == 4, index, state);
    }
    // Gives the index of every item in list order; -1 marks an item that has no row.
    std::vector<int32_t> ButtonIndexes() {
        std::vector<int32_t> indexes;
        for (const UpdateItem& item : m_handler->GetUpdateItems()) indexes.push_back(item.buttonIndex);
        return indexes;
    }

    ScopedCapturingLogger m_log;
    TempDir m_data;
    RecordingSink m_sink;
    std::unique_ptr<UpdateHandler> m_handler;
    std::vector<Json::Value> m_reports;
};

// ------------------------------------------------------------ check and items

TEST_F(UpdateHandlerTest, NewerApplicationGivesOneSoftwareItem) {
    m_handler->OnUpdateCheckDone(true, Answer("1.8.0"));
    // A check ends in exactly one result under 10002: 40006 when the answer was read, 40005 when
    // it failed or was unreadable, 40007 when it was cancelled.
    ASSERT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10002, 40006}}));
    const std::vector<UpdateItem> items = m_handler->GetUpdateItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].buttonIndex, 0);
    // The title names the offered version and the first line the running one, shown without its
    // build number.
    EXPECT_EQ(items[0].title, L"Software 1.8.0");
    EXPECT_EQ(items[0].lines, (std::vector<std::wstring>{L"Current Version 1.7.5", L"New app"}));
    EXPECT_TRUE(items[0].serial.empty());
    ASSERT_EQ(items[0].files.size(), 1u);
    const UpdateFileEntry& file = items[0].files[0];
    EXPECT_EQ(file.module, "SW");
    EXPECT_EQ(file.address, "http://127.0.0.1:8080/files/RDSK_1.8.0.zip");
    EXPECT_EQ(file.digest, "SWDIGEST");
    EXPECT_EQ(file.version, "1.8.0");
    // A download name is the module, the file's place in the item and the last part of the
    // address, here SW, 0 and RDSK_1.8.0.zip.
    EXPECT_EQ(N(file.downloadPath), m_data.File("Downloads/SW_0_RDSK_1.8.0.zip"));
    EXPECT_EQ(m_handler->GetTotalUpdateItemCount(), 1);
}

// Versions are compared number by number, so 1.7.10 is newer than 1.7.5. When one is the beginning
// of the other the longer is newer, which makes 1.7.5 older than 1.7.5.4. Empty parts, letters and
// numbers too large for the parser make a version that is never offered.
TEST_F(UpdateHandlerTest, ApplicationVersionsThatAreNotNewerGiveNoItem) {
    struct Case {
        const char* version;
        bool newer;
    };
    const Case cases[] = {{"1.7.5", false}, {"1.7.4", false},  {"1.7", false},
                          {"1.x.0", false}, {"1.7.5a", false}, {"99999999999.0.0", false},
                          {"1..8", false},  {"1.8", true},     {"1.7.10", true},
                          {"2", true},
                          // Against the running 1.7.5.4: a patch release is
                          // newer, the running release and older ones are not.
                          {"1.7.5.4", false}, {"1.7.5.3", false}, {"1.7.5.5", true},
                          {"1.7.5.4.1", true}, {"1.7.5.10", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Starts the round without the item of the round before, so the counts below speak for
        // this version alone.
        m_handler->ResetUpdateCheck();
        m_handler->OnUpdateCheckDone(true, Answer(c.version));
        EXPECT_EQ(m_handler->GetUpdateItems().size(), c.newer ? 1u : 0u);
        EXPECT_EQ(m_handler->CompareSWVersion(), c.newer);
    }
}

// The answer lists SAREA before FWUP and names FWUP twice. The item must put FWUP first, keep only
// the first FWUP entry and number the download names by the new order: FWUP_0 and SAREA_1.
TEST_F(UpdateHandlerTest, DriveFilesComeInModuleOrderWithButtonIndexes) {
    AddDrive("SER-A", 0);
    AddDrive("SER-B", 1);
    const std::string drives =
        Drive("SER-A", Function("SAREA", "ffffff SADIGEST") + "," + Function("FWUP", "RDFW0200 FWDIGEST") +
                           "," + Function("FWUP", "RDFW0300 OTHER")) +
        "," + Drive("SER-B", Function("XYZ", "1 D"));
    for (bool withApp : {false, true}) {
        SCOPED_TRACE(withApp);
        m_handler->ResetUpdateCheck();
        // The drives are given again after the reset, before the answer that is matched against
        // them.
        AddDrive("SER-A", 0);
        AddDrive("SER-B", 1);
        m_handler->OnUpdateCheckDone(true, Answer(withApp ? "1.8.0" : "", drives));
        std::vector<UpdateItem> items = m_handler->GetUpdateItems();
        // The application's item stands first. It is taken out so that the same positions can be
        // checked with and without it.
        if (withApp) items.erase(items.begin());
        ASSERT_EQ(items.size(), 2u);
        // The application takes button 0 when it is offered and moves the drives' buttons up by
        // one.
        EXPECT_EQ(items[0].buttonIndex, withApp ? 1 : 0);
        EXPECT_EQ(items[0].title, L"Owner SER-A");
        ASSERT_EQ(items[0].files.size(), 2u);
        EXPECT_EQ(items[0].files[0].module, "FWUP");
        EXPECT_EQ(items[0].files[0].version, "RDFW0200");
        EXPECT_EQ(items[0].files[0].digest, "FWDIGEST");
        EXPECT_EQ(items[0].files[0].packageKey, "KEY");
        EXPECT_EQ(N(items[0].files[0].downloadPath), m_data.File("Downloads/FWUP_0_FWUP.zip"));
        EXPECT_EQ(items[0].files[1].module, "SAREA");
        EXPECT_EQ(N(items[0].files[1].downloadPath), m_data.File("Downloads/SAREA_1_SAREA.zip"));
        EXPECT_EQ(items[1].buttonIndex, -1);  // only an unknown function: no row
        EXPECT_TRUE(items[1].files.empty());
        // An item without a row is not counted: two drives are in the list, but only one of them
        // has something to install.
        EXPECT_EQ(m_handler->GetTotalUpdateItemCount(), withApp ? 2 : 1);
    }
    // Belongs to the last round: one application and one drive with files make two.
    EXPECT_TRUE(m_log->Contains("Update checking completed. total:2 sw:1 dev:1"));
}

// The bridge part is characters 8 to 11 of the bridge version: ABCDEFGH1234 gives 1234 and
// 22010100000900 gives 0009. A text too short for that shows INVALID, but an empty one on the M10
// leaves the part out. The M30 rows end in 010101 from the S-area version, the M10 rows do not.
TEST_F(UpdateHandlerTest, DetailLinesShowBridgeAndSAreaParts) {
    struct Case {
        const char* model;
        const char* bridge;
        const char* offeredBridge;
        std::vector<std::wstring> lines;
    };
    const std::vector<Case> cases = {
        {"Korvane Roaming Disk M30", "ABCDEFGH1234", "22010100000900",
         {L"Firmware Update RDFW0200_0009_010101", L"Current Version RDFW0100_1234_010101", L"FWUP notice",
          L"BBFW notice"}},
        {"Korvane Roaming Disk M30", "ABC", "2201",
         {L"Firmware Update RDFW0200_INVALID_010101", L"Current Version RDFW0100_INVALID_010101", L"FWUP notice",
          L"BBFW notice"}},
        {"Korvane Roaming Disk M10", "", "22010100000900",
         {L"Firmware Update RDFW0200_0009", L"Current Version RDFW0100", L"FWUP notice", L"BBFW notice"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bridge);
        m_handler->ResetUpdateCheck();
        AddDrive("SER-A", 0, c.model, c.bridge);
        std::vector<std::wstring> lines;
        UpdateInfoFunction fw{"FWUP", "RDFW0200", "", "FWUP notice", ""};
        UpdateInfoFunction bb{"BBFW", c.offeredBridge, "", "BBFW notice", ""};
        // Called directly with a drive index and two functions, so the texts are tested without an
        // answer or an item around them.
        m_handler->MakeButtonStringForDeviceUpdate(0, {fw, bb}, lines);
        EXPECT_EQ(lines, c.lines);
    }
}

// The rows show their texts in the language of the catalog in force.
TEST_F(UpdateHandlerTest, RowsShowTheirTextsInTheCatalogsLanguage) {
    const TempDir folder;
    folder.Write("de.po", updatetest::TestGermanUpdatePo());
    // The text catalog is compiled and put in force for the length of this test only.
    const updatetest::ScopedCatalog catalog(RDSK_MSGFMT, folder.File("de.po"), folder.File("de.mo"), "de");
    ASSERT_TRUE(catalog.Active());
    AddDrive("SER-A", 0);
    // Only firmware is offered, so the new version's line shows the bridge part the drive already
    // has: characters 8 to 11 of 22010100000001 are 0000.
    m_handler->OnUpdateCheckDone(true, Answer("1.8.0", Drive("SER-A", Function("FWUP", "RDFW0200 FWDIGEST"))));
    const std::vector<UpdateItem> items = m_handler->GetUpdateItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, L"Software 1.8.0 verf\u00fcgbar");
    // The notice is the server's own text and passes through untranslated.
    EXPECT_EQ(items[0].lines, (std::vector<std::wstring>{L"Aktuelle Version 1.7.5", L"New app"}));
    EXPECT_EQ(items[1].lines,
              (std::vector<std::wstring>{L"Firmware-Aktualisierung RDFW0200_0000_010101",
                                         L"Aktuelle Version RDFW0100_0000_010101", L"FWUP notice"}));
}

// The cancel flag outranks the outcome: both checks after the cancel end in 40007, one with a good
// connection and one without. Only the start of a new check clears it, and from then on failures
// are 40005 again.
TEST_F(UpdateHandlerTest, CancelNoConnectionAndUnreadableAnswers) {
    AddDrive("SER-A", 0);
    const std::string answer = Answer("1.8.0", Drive("SER-A", Function("FWUP", "RDFW0200 D")));
    m_handler->CancelDownload();
    m_handler->OnUpdateCheckDone(true, answer);
    m_handler->OnUpdateCheckDone(false, answer);  // the flag stays until the next check starts
    EXPECT_TRUE(m_handler->GetUpdateItems().empty());
    // The start fails, yet it has already cleared the cancel flag. The next result depends on
    // that.
    EXPECT_FALSE(m_handler->StartUpdateCheck());  // no CA files: nothing is sent, and the flag is cleared
    m_handler->OnUpdateCheckDone(false, answer);
    // Well-formed JSON, but the message name must be R2 in capitals, so this counts as unreadable.
    m_handler->OnUpdateCheckDone(true, R"({"MSG":"r2"})");
    EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{
                                    {10002, 40007}, {10002, 40007}, {10002, 40005}, {10002, 40005}}));
    EXPECT_TRUE(m_handler->GetUpdateItems().empty());
    EXPECT_TRUE(m_log->Contains("Server connection success but data parsing Error"));
    // A failed check empties the answer: nothing is on offer any more.
    EXPECT_EQ(m_handler->GetTotalUpdateItemCount(), 0);
    EXPECT_EQ(m_handler->GetSWUpdateItemPath(), L"");
    EXPECT_TRUE(m_log->Contains("No update is available"));
}

// The configured address is only compared with two built-in alternatives and never used as it
// stands. One space too many or one character too few brings back the default server.
TEST_F(UpdateHandlerTest, ConfigurationKeyTwoSelectsOnlyAnExactAlternative) {
    ConfigManager& config = ConfigManager::GetInstance();
    const std::string first = UpdateSettings::kUpdateServerUrlFirstAlternative;
    const std::string second = UpdateSettings::kUpdateServerUrlSecondAlternative;
    const std::pair<std::string, std::string> cases[] = {
        {"", UpdateSettings::kUpdateServerUrl},
        {first, first},
        {second, second},
        {first + " ", UpdateSettings::kUpdateServerUrl},
        {first.substr(0, first.size() - 1), UpdateSettings::kUpdateServerUrl},
        {"https://attacker.example/update", UpdateSettings::kUpdateServerUrl},
    };
    for (const auto& c : cases) {
        // The address is worked out anew on each call, so one handler can serve all cases.
        config.SetConfigValue(CFG_UPDATE_SERVER, c.first);
        EXPECT_EQ(m_handler->GetUpdateServerURL(), c.second) << c.first;
    }
    // The configuration outlives the test, so the empty value is put back for the tests that
    // follow.
    config.SetConfigValue(CFG_UPDATE_SERVER, "");
}

// The library encrypts the text here and the handler decrypts it, so a mistake shared by the
// project's own two directions cannot hide.
TEST_F(UpdateHandlerTest, StoredTextsDecryptAgainstTheLibrary) {
    const std::string plain = "https://localhost/update/check";
    std::vector<uint8_t> key = MakeDataKey();
    std::vector<uint8_t> padded(plain.begin(), plain.end());
    // The address has 30 bytes and would fit into 32. Filling it to 48 adds a third block of
    // nothing but zeros, and the handler must drop all 18 fill bytes.
    padded.resize(48, 0);
    // Holds the 48 bytes and one spare block that the encryption call may ask for.
    std::vector<uint8_t> cipher(64);
    int length = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    // The text is already filled to whole blocks, and PKCS#7 padding would add another one that
    // the stored form does not have. It also means the update call alone delivers all output, so
    // no final step follows.
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_EncryptUpdate(context, cipher.data(), &length, padded.data(), static_cast<int>(padded.size()));
    EVP_CIPHER_CTX_free(context);
    SecureWipe(key);
    // Cuts the buffer to the 48 bytes written, because the spare block must not be encoded along
    // with them.
    cipher.resize(static_cast<size_t>(length));
    // Unlike the text of an exchange, a stored text comes back without its fill.
    EXPECT_EQ(UpdateHandler::DecryptStoredText(Base64Encode(cipher)), plain);
    EXPECT_EQ(UpdateHandler::DecryptStoredText(""), "");
}

// Any value but 0 switches the check on, so 2 counts like 1. Ending on 0 after that shows that it
// can be switched off again.
TEST_F(UpdateHandlerTest, AutomaticCheckSettingFollowsKeyOne) {
    for (int32_t value : {0, 1, 2, 0}) {
        m_handler->SetAutoUpdateCheck(value);
        EXPECT_EQ(m_handler->IsAutoUpdateCheckEnabled(), value != 0) << value;
    }
    // The loop ends with the check switched off, so it is switched on again before the test
    // leaves.
    m_handler->SetAutoUpdateCheck(1);
}

// After the connected drives have changed, items are matched to them by serial number. An item
// goes when its drive is absent or no longer has the firmware it had at the check; a drive that
// only moved keeps its item, with index and security state brought up to date.
TEST_F(UpdateHandlerTest, CheckModifyedDeviceDropsUpdatedAndUnpluggedDrives) {
    // The fifth letter of the serial gives the index: A is 0, B is 1, C is 2.
    for (const char* serial : {"SER-A", "SER-B", "SER-C"}) AddDrive(serial, static_cast<int32_t>(serial[4] - 'A'));
    const std::string fw = Function("FWUP", "RDFW0200 D");
    m_handler->OnUpdateCheckDone(true, Answer("1.8.0", Drive("SER-A", fw) + "," + Drive("SER-B", fw) + "," +
                                                           Drive("SER-C", fw)));
    EXPECT_EQ(ButtonIndexes(), (std::vector<int32_t>{0, 1, 2, 3}));

    // SER-A was updated (new firmware), SER-B is gone, SER-C moved to index 0
    // and is locked now.
    UpdateDriveRecord a{"Korvane Roaming Disk M30", "RDFW0200", "SER-A", "", "", {}, {}, 2, 1};
    // State 4 at index 0: the item must take over both, as it was made with state 2 at index 2.
    UpdateDriveRecord c{"Korvane Roaming Disk M30", "RDFW0100", "SER-C", "", "", {}, {}, 4, 0};
    m_handler->CheckModifyedDevice({c, a});
    const std::vector<UpdateItem> items = m_handler->GetUpdateItems();
    ASSERT_EQ(items.size(), 2u);
    // The application's item belongs to no drive and stays whatever is plugged in.
    EXPECT_EQ(items[0].files[0].module, "SW");
    EXPECT_EQ(items[1].serial, "SER-C");
    EXPECT_EQ(items[1].driveIndex, 0);
    EXPECT_TRUE(items[1].securityOn);
    // The buttons are numbered afresh without gaps, so the item that had button 3 is now button 1.
    EXPECT_EQ(ButtonIndexes(), (std::vector<int32_t>{0, 1}));

    // Only the application item left: nothing to reconcile.
    m_handler->CheckModifyedDevice({});
    m_handler->ResetUpdateCheck();
    m_handler->OnUpdateCheckDone(true, Answer("1.8.0"));
    // The log is cleared so that the line below can only come from the next call.
    m_log->Clear();
    m_handler->CheckModifyedDevice({});
    EXPECT_TRUE(m_log->Contains("Need not re search"));
    EXPECT_EQ(ButtonIndexes(), (std::vector<int32_t>{0}));
}

// An item made of unknown functions has an empty file list. The reconciling must drop it by its
// serial without looking at a first file that is not there.
TEST_F(UpdateHandlerTest, CheckModifyedDeviceReadsNoFileOfAnItemWithout) {
    AddDrive("SER-A", 0);
    AddDrive("SER-B", 1);
    m_handler->OnUpdateCheckDone(true, Answer("", Drive("SER-A", Function("XYZ", "1 D")) + "," +
                                                      Drive("SER-B", Function("BBFW", "99990000000000 D"))));
    EXPECT_EQ(ButtonIndexes(), (std::vector<int32_t>{-1, 0}));
    // The drive is still at its old firmware and has only moved to index 0, so its item stays.
    UpdateDriveRecord b{"Korvane Roaming Disk M30", "RDFW0100", "SER-B", "", "", {}, {}, 2, 0};
    m_handler->CheckModifyedDevice({b});
    EXPECT_EQ(ButtonIndexes(), (std::vector<int32_t>{0}));
}

// The name is what follows the last slash once query and fragment are cut off, so slashes inside
// those do not count. Nothing, a single dot or two dots are refused with an empty path, since they
// would name a folder and not a file in Downloads.
TEST_F(UpdateHandlerTest, DownloadNamesAreConfinedToTheDownloadsFolder) {
    const std::string downloads = m_data.File("Downloads/");
    struct Case {
        const char* address;
        const char* expected;  // empty: refused
    };
    const Case cases[] = {
        {"http://h/a/pkg.zip", "FWUP_3_pkg.zip"},
        {"http://h/a/pkg.zip?x=/../../evil#frag", "FWUP_3_pkg.zip"},
        {"http://h/a/pkg.zip#a/b", "FWUP_3_pkg.zip"},
        {"pkg.zip", "FWUP_3_pkg.zip"},
        {"http://h/a/", ""},
        {"http://h/a/..", ""},
        {"http://h/a/.", ""},
        {"http://h/a/..?q", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::wstring path = UpdateHandler::MakeDownloadPath(c.address, "FWUP", 3);
        // An empty expectation stands for a refusal, so the folder is put in front only where a
        // name is expected.
        EXPECT_EQ(N(path), *c.expected ? downloads + c.expected : "") << c.address;
    }
    // The length 12 is given explicitly, because the literal would otherwise end at its zero byte
    // after 10 characters. System calls would end the name there too, so such an address is
    // refused.
    EXPECT_EQ(UpdateHandler::MakeDownloadPath(std::string("http://h/a\0b", 12), "FWUP", 0), L"");
}

TEST_F(UpdateHandlerTest, DeleteDirectoryRemovesEverythingButFollowsNoLink) {
    TempDir outside;
    outside.Write("keep.txt", "keep");
    const std::string downloads = m_data.File("Downloads");
    std::filesystem::create_directories(downloads + "/sub/.hidden");
    m_data.Write("Downloads/a.zip", "a");
    m_data.Write("Downloads/.dot", "d");
    m_data.Write("Downloads/sub/.hidden/x", "x");
    // A link inside the tree that leads out of it. Removing the tree must take away the link and
    // leave keep.txt alone.
    ASSERT_EQ(::symlink(outside.Path().c_str(), (downloads + "/sub/link").c_str()), 0);
    EXPECT_TRUE(UpdateHandler::DeleteDirectory(W(downloads)));
    EXPECT_FALSE(std::filesystem::exists(downloads));
    EXPECT_EQ(outside.Read("keep.txt"), "keep");

    // A link in place of the folder itself is removed, its target kept.
    ASSERT_EQ(::symlink(outside.Path().c_str(), downloads.c_str()), 0);
    EXPECT_TRUE(UpdateHandler::DeleteDirectory(W(downloads)));
    // symlink_status looks at the link itself and does not follow it to the folder behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(downloads)));
    EXPECT_EQ(outside.Read("keep.txt"), "keep");
    // The folder is gone by now, and deleting what is not there returns false.
    EXPECT_FALSE(UpdateHandler::DeleteDirectory(W(downloads)));

    // The handler empties an earlier run's Downloads folder when it is made.
    m_data.Write("Downloads", "");
    std::filesystem::remove(downloads);
    std::filesystem::create_directories(downloads + "/old");
    m_data.Write("Downloads/old/f", "f");
    // The old handler ends before the new one is made, so only the new one's constructor can be
    // what empties the folder here.
    m_handler.reset();
    m_handler = std::make_unique<UpdateHandler>(&m_sink);
    EXPECT_FALSE(std::filesystem::exists(downloads));
}

// The running version the check compares with is the application's full
// version (version and build number as the installer steps know them).
TEST_F(UpdateHandlerTest, TheRunningFullVersionIsNeverOfferedToItself) {
    // Built from the constants, so the test keeps its meaning when the version is raised.
    const std::string running = std::string(AppConstants::kAppVersion) + "." + AppConstants::kAppBuildNumber;
    for (const std::string& offered : {running, std::string(AppConstants::kAppVersion)}) {
        m_handler->ResetUpdateCheck();
        m_handler->OnUpdateCheckDone(true, Answer(offered));
        EXPECT_TRUE(m_handler->GetUpdateItems().empty()) << offered;
    }
    m_handler->ResetUpdateCheck();
    // One more part makes the running version newer. This shows that the empty lists above come
    // from the comparison and not from an answer that was not read.
    m_handler->OnUpdateCheckDone(true, Answer(running + ".1"));
    EXPECT_EQ(m_handler->GetUpdateItems().size(), 1u);
}

// Answers that do not parse end the check as unreadable (40005) and never
// end the process: nesting past the reader's limit, long and wide texts.
TEST_F(UpdateHandlerTest, HostileAnswersAreUnreadableNotFatal) {
    // The first text is only just over 1000 levels deep, the second hides the depth inside an
    // otherwise valid R2 answer, and the third opens 100000 objects and closes none.
    const std::string deep = std::string(1001, '[') + std::string(1001, ']');
    const std::string deepObject = R"({"MSG":"R2","NEWZEM":)" + std::string(5000, '[') + "1" + std::string(5000, ']') + "}";
    const std::string deepAndCut = std::string(100000, '{');
    for (const std::string& answer : {deep, deepObject, deepAndCut}) {
        // Only the first 40 characters go into the trace, because the longest text has 100000.
        SCOPED_TRACE(answer.substr(0, 40));
        m_sink.Clear();
        m_log->Clear();
        m_handler->OnUpdateCheckDone(true, answer);
        EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10002, 40005}}));
        EXPECT_TRUE(m_log->Contains("Fail to parsing 2nd data_1"));
    }
}

// ------------------------------------------------------------ download and apply

// An item whose packages were "downloaded" (placed where the download puts
// them) by the independent builder; the apply step runs through
// OnDownloadDone as the download thread would call it.
class ApplyTest : public UpdateHandlerTest {
protected:
    void SetUp() override {
        UpdateHandlerTest::SetUp();
        AddDrive("SER-A", 0);
        AddDrive("SER-B", 1);
        // The handler's constructor removed the folder, and the packages are copied into it by
        // hand, so it must exist again.
        std::filesystem::create_directories(m_data.File("Downloads"));
    }

    // Makes the check's items from the answer and places the packages.
    void Offer(const std::vector<std::pair<std::string, std::string>>& functions, bool secondDriveToo = true) {
        // The key in the answer is the base64 form of the one the packages are built with;
        // otherwise they could not be opened.
        const std::string key = Base64Encode(PackageKey());
        std::string list;
        for (const auto& f : functions) {
            // Every name other than FWUP and BBFW builds an S-area package.
            const std::string kind = f.first == "FWUP" ? "fwup" : f.first == "BBFW" ? "bbfw" : "sarea";
            const std::string url = "http://127.0.0.1:8080/files/" + f.first + ".zip";
            // The second text of each pair is the name of the file inside the package, and it is
            // empty for firmware. The digest returned goes into the answer, so the handler can
            // check the very file that was built.
            const std::string digest =
                updatetest::BuildPackage(kind, m_data.File("built-" + f.first + ".zip"), Pattern(3000, 7),
                                         PackageKey(), f.second);
            ASSERT_FALSE(digest.empty());
            if (!list.empty()) list += ",";
            list += Function(f.first, std::string(f.first == "BBFW" ? "23010100000000" : "RDFW0200") + " " +
                                          digest,
                             url, key);
        }
        std::string drives = Drive("SER-A", list);
        // The second drive's package is never built. Its item is there to show what happens to the
        // rest of the list.
        if (secondDriveToo) drives += "," + Drive("SER-B", Function("FWUP", "RDFW0200 D"));
        m_handler->OnUpdateCheckDone(true, Answer("", drives));
        const std::vector<UpdateItem> items = m_handler->GetUpdateItems();
        ASSERT_FALSE(items.empty());
        // Only the first item's packages are placed, each under the name the handler chose, such
        // as Downloads/FWUP_0_FWUP.zip.
        for (const UpdateFileEntry& file : items[0].files)
            std::filesystem::copy_file(m_data.File("built-" + file.module + ".zip"), N(file.downloadPath));
        // Forgets the result of the check, so tests see only what downloading and applying post.
        m_sink.Clear();
    }

    // Gives the details of every command sent to a drive, in the order of sending. All of them
    // must go out under message 20002.
    std::vector<Json::Value> Commands() {
        std::vector<Json::Value> commands;
        for (const auto& m : m_sink.Sent()) {
            EXPECT_EQ(m.id, 20002);
            commands.push_back(ParseJson(m.text)["CommandDetails"]);
        }
        return commands;
    }
};

// Follows one item to its end: both packages are unpacked, two commands go out in file order, each
// is reported, and the item, its folder and the busy flag are gone afterwards.
TEST_F(ApplyTest, FirmwareAndBridgeFilesAreAppliedInTurnAndReported) {
    Offer({{"FWUP", ""}, {"BBFW", "230101000000.bin"}});
    m_handler->OnDownloadDone(true, 0);

    const std::vector<Json::Value> commands = Commands();
    ASSERT_EQ(commands.size(), 2u);
    // The module decides the command: 6 for FWUP, 5 for BBFW and 7 for SAREA.
    EXPECT_EQ(commands[0]["CommandID"].asInt(), 6);
    EXPECT_EQ(commands[1]["CommandID"].asInt(), 5);
    for (int i = 0; i < 2; ++i) {
        const Json::Value& data = commands[i]["CommandData"];
        EXPECT_EQ(data["ButtonIdx"].asInt(), 0);
        EXPECT_EQ(data["DiskNumber"].asInt(), 0);
        EXPECT_EQ(data["Key"].asString(), Base64Encode(PackageKey()));
        EXPECT_EQ(data["KeyLength"].asUInt(), 32u);
        EXPECT_EQ(data["TotalCnt"].asInt(), 2);
        // The count includes the file being applied, so it reads 2 for the first and 1 for the
        // second, and reaches 0 only after the last.
        EXPECT_EQ(data["RemainCnt"].asInt(), 2 - i);
        EXPECT_EQ(data["SerialNumber"].asString(), "SER-A");
    }
    // The drive's own firmware variant was picked (drive code K1), and the
    // bridge file is the first unpacked file.
    EXPECT_EQ(commands[0]["CommandData"]["FilePath"].asString(),
              m_data.File("Downloads/FWUP_0_FWUP.zip.d/FW_ABCDEFK1_01.enc"));
    EXPECT_EQ(commands[1]["CommandData"]["FilePath"].asString(),
              m_data.File("Downloads/BBFW_1_BBFW.zip.d/230101000000.bin"));

    ASSERT_EQ(m_reports.size(), 2u);
    // A firmware file that went through is reported as 6 and a bridge file as 4; a refused
    // firmware file is reported as 7.
    EXPECT_EQ(m_reports[0]["RESULT"].asInt(), 6);
    EXPECT_EQ(m_reports[0]["MODULENAME"].asString(), "FWUP");
    EXPECT_EQ(m_reports[0]["SN"].asString(), "SER-A");
    EXPECT_EQ(m_reports[0]["FWVER"].asString(), "RDFW0100");
    EXPECT_EQ(m_reports[0]["TARGETVER"].asString(), "RDFW0200");
    // The mode is the drive's security state, which AddDrive sets to 2.
    EXPECT_EQ(m_reports[0]["MODE"].asInt(), 2);
    EXPECT_EQ(m_reports[1]["RESULT"].asInt(), 4);

    // 10005 ends the download and unpacking, with 40002 for success and 40001 for failure. 10007
    // ends the applying, with 40004 for success and 40003 for failure.
    EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10005, 40002}, {10007, 40004}}));
    // The item left, the other drive's item moved up to button 0.
    const std::vector<UpdateItem> items = m_handler->GetUpdateItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].serial, "SER-B");
    EXPECT_EQ(items[0].buttonIndex, 0);
    EXPECT_FALSE(std::filesystem::exists(m_data.File("Downloads")));
    EXPECT_FALSE(m_handler->IsUpdateInProgress());
    EXPECT_EQ(m_handler->GetTotalCount(), 2);
    EXPECT_EQ(m_handler->GetRemainingCount(), 0);

    // Exactly one pending-update record for the drive, for the firmware file
    // (the bridge file leaves none).
    const std::vector<UpdateRecord> records = ConfigManager::GetInstance().GetUpdateRecords();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const UpdateRecord& record) { return record.serial == "SER-A"; }),
              1);
    EXPECT_EQ(records.size(), 1u);
    if (!records.empty()) {
        EXPECT_EQ(records.front().firmwareVersion, "RDFW0200");
    }
    // Records are kept in the configuration singleton and would be counted by the next test.
    ConfigManager::GetInstance().RemoveUpdateRecord("SER-A");
    const std::vector<uint8_t> key = PackageKey();
    // The package key must stay out of the log both as raw bytes and in the base64 form the
    // commands carry.
    EXPECT_FALSE(m_log->ContainsSecret(std::string(key.begin(), key.end())));
    EXPECT_FALSE(m_log->Contains(Base64Encode(key)));
}

// The drive was updated once and not reconnected since, then updated again:
// its one record names the newest firmware, the one it will report after the
// reconnect (a record kept at the first version would never be cleared, and
// the drive's security pages would ask for a reconnect for good).
TEST_F(ApplyTest, ASecondUpdateBeforeTheReconnectLeavesOneRecordOfTheNewFirmware) {
    ConfigManager& config = ConfigManager::GetInstance();
    // Stands for the first update, whose reconnect has not happened yet.
    config.AddUpdateRecord("SER-A", "RDFW0150");
    // Also makes sure that no earlier test left a record behind, which would spoil the count at
    // the end.
    ASSERT_EQ(config.GetUpdateRecords().size(), 1u);
    Offer({{"FWUP", ""}});
    m_handler->OnDownloadDone(true, 0);
    EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10005, 40002}, {10007, 40004}}));
    const std::vector<UpdateRecord> records = config.GetUpdateRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].serial, "SER-A");
    EXPECT_EQ(records[0].firmwareVersion, "RDFW0200");
    config.RemoveUpdateRecord("SER-A");
}

// When a drive refuses a file, the files after it are not tried, since they belong to the same
// update.
TEST_F(ApplyTest, ARefusedFirstFileStopsTheItem) {
    Offer({{"FWUP", ""}, {"BBFW", "230101000000.bin"}});
    // The sink answers the first command with 0, which the handler takes for a refusal.
    m_sink.Answer({0});
    m_handler->OnDownloadDone(true, 0);
    EXPECT_EQ(Commands().size(), 1u);
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0]["RESULT"].asInt(), 7);
    EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10005, 40002}, {10007, 40003}}));
    // The item keeps its button, so the update can be chosen again, although its downloaded
    // packages are gone.
    EXPECT_EQ(ButtonIndexes(), (std::vector<int32_t>{0, 1}));
    EXPECT_FALSE(std::filesystem::exists(m_data.File("Downloads")));
    EXPECT_TRUE(ConfigManager::GetInstance().GetUpdateRecords().empty());
}

// All packages of an item are checked before the first command is sent. A fault in the second one
// must therefore stop the first as well, so that a drive is not left half updated.
TEST_F(ApplyTest, PackagesThatFailTheirChecksApplyNothing) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&, UpdateHandler&)> spoil;
        const char* line;
    };
    const Case cases[] = {
        {"digest of the second package differs",
         [](const TempDir& d, UpdateHandler&) { d.Write("Downloads/BBFW_1_BBFW.zip", "not the package"); }, "Zip file is invalid : "},
        {"second package missing",
         [](const TempDir& d, UpdateHandler&) { std::filesystem::remove(d.File("Downloads/BBFW_1_BBFW.zip")); }, "File is not exist"},
        {"no request drive for the item", [](const TempDir&, UpdateHandler& h) { h.ClearDeviceList(); },
         "Not found matching device idx for FWUpdate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_handler->ResetUpdateCheck();
        AddDrive("SER-A", 0);
        AddDrive("SER-B", 1);
        // The round before ended with the folder deleted, so it is made anew for the next
        // packages.
        std::filesystem::create_directories(m_data.File("Downloads"));
        m_sink.Clear();
        Offer({{"FWUP", ""}, {"BBFW", "230101000000.bin"}});
        // Spoils the state after the packages were placed and before the handler looks at them.
        c.spoil(m_data, *m_handler);
        m_handler->OnDownloadDone(true, 0);
        EXPECT_TRUE(m_sink.Sent().empty());
        EXPECT_TRUE(m_reports.empty());
        EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10005, 40001}}));
        EXPECT_TRUE(m_log->Contains(c.line));
        EXPECT_FALSE(std::filesystem::exists(m_data.File("Downloads")));
        EXPECT_FALSE(m_handler->IsUpdateInProgress());
    }
    m_sink.Clear();
    // A failed download is reported once even when no item has this button.
    m_handler->OnDownloadDone(false, 7);
    EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10005, 40001}}));
}

TEST_F(ApplyTest, TheDriveMustStillBeThereForTheApply) {
    Offer({{"BBFW", "230101000000.bin"}});
    // The drive went away between unpacking and applying.
    ASSERT_TRUE(m_handler->ExtractZipFileAndParsePath(0));
    // The two steps of OnDownloadDone are called by hand, so the drive can vanish between them.
    m_handler->ClearDeviceList();
    EXPECT_FALSE(m_handler->ExecuteFWUpdate(0));
    EXPECT_TRUE(m_sink.Sent().empty());
    // With no drive to be found, firmware and serial are empty and the mode is -1.
    EXPECT_TRUE(m_log->Contains("Invalid Device info fw: sn: mode: -1"));
    // Even this early end posts a result, because whoever started the update waits for one.
    EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10007, 40003}}));
}

// A command needs both a known module and an unpacked file that exists. SAREA fails with the
// missing file and passes with the present one.
TEST_F(ApplyTest, UnknownModuleIsNotApplied) {
    UpdateFileEntry file;
    file.module = "XYZ";
    int32_t command = 0;
    EXPECT_FALSE(UpdateHandler::GetOpcode(file, command));
    EXPECT_TRUE(m_log->Contains("Invalid update module"));
    file.module = "SAREA";
    file.unpackedPath = W(m_data.File("missing.bin"));
    EXPECT_FALSE(UpdateHandler::GetOpcode(file, command));
    m_data.Write("present.bin", "x");
    file.unpackedPath = W(m_data.File("present.bin"));
    EXPECT_TRUE(UpdateHandler::GetOpcode(file, command));
    EXPECT_EQ(command, 7);
}

// An application package sends no command to a drive. After unpacking, the handler announces the
// installer and stays busy until the installer's path is asked for.
TEST_F(ApplyTest, ApplicationPackageAnnouncesTheInstallerAndReports) {
    const std::string digest = updatetest::BuildPackage("sw", m_data.File("built-sw.zip"), Pattern(500, 3),
                                                        PackageKey(), "RDSK_1.8.0_Mac.pkg");
    m_handler->OnUpdateCheckDone(true, R"({"MSG":"R2","NEWZEM":{"ZEMVER":"1.8.0","NOTICE":"n","URL":"http://h/sw.zip )" +
                                           digest + R"("}})");
    std::filesystem::copy_file(m_data.File("built-sw.zip"), m_data.File("Downloads/SW_0_sw.zip"));
    m_sink.Clear();
    m_handler->OnDownloadDone(true, 0);
    ASSERT_EQ(m_sink.Posted().size(), 2u);
    // The second message, after the end of the download, says that the installer is ready. It
    // carries no data.
    EXPECT_EQ(m_sink.Posted()[1].id, 10008);
    EXPECT_TRUE(ParseJson(m_sink.Posted()[1].text).isNull());
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0]["MODULENAME"].asString(), "RDSKSW");
    EXPECT_EQ(m_reports[0]["RESULT"].asInt(), 1);
    // No drive is involved, so there is no security state to report and -1 stands in its place.
    EXPECT_EQ(m_reports[0]["MODE"].asInt(), -1);
    EXPECT_EQ(m_reports[0]["TARGETVER"].asString(), "1.8.0");
    const std::string os = GetOSInfoString();
    // In place of a drive's serial number the report carries the operating system text up to its
    // first bar.
    EXPECT_EQ(m_reports[0]["SN"].asString(), os.substr(0, os.find('|')));
    EXPECT_TRUE(m_sink.Sent().empty());
    EXPECT_TRUE(m_handler->IsUpdateInProgress());
    EXPECT_TRUE(std::filesystem::exists(m_data.File("Downloads/SW_0_sw.zip.d/RDSK_1.8.0_Mac.pkg")));

    // The installer carries no signature of the maker: it is not handed out,
    // and the road that left the busy flag set is over.
    EXPECT_EQ(m_handler->GetSWUpdateItemPath(), L"");
    EXPECT_TRUE(m_log->Contains("Installer signature is not valid"));
    EXPECT_FALSE(m_handler->IsUpdateInProgress());
}

// The installer arrives with its signature beside it (made by the
// development signing tool): signed with the build's chain it is handed out
// and the application road stays open; signed with a chain of somebody
// else's making it is not.
TEST_F(ApplyTest, SignedInstallerIsHandedOutOnlyUnderOurChain) {
    const std::string installer = "RDSK_1.8.0_Mac.pkg";
    const std::string foreignChain = m_data.File("foreign-chain");
    // A complete chain made by the same tool, so the refused installer differs from the accepted
    // one only in who signed it.
    ASSERT_EQ(RunTool({RDSK_CODESIGN_TOOL_PATH, "--make-chain", foreignChain}), 0);
    struct Case {
        std::string chain;
        bool accepted;
    };
    for (const Case& c : {Case{foreignChain, false}, Case{RDSK_CODESIGN_CHAIN, true}}) {
        SCOPED_TRACE(c.chain);
        // A fresh handler: it empties the Downloads folder of the last round.
        m_handler.reset();
        m_handler = std::make_unique<UpdateHandler>(&m_sink, [](const std::string&, const std::string&) {});
        std::filesystem::create_directories(m_data.File("Downloads"));
        // Removes the installer and signature of the round before, so the package cannot pick up
        // an old signature.
        std::filesystem::remove_all(m_data.File("signed"));
        std::filesystem::create_directories(m_data.File("signed"));
        const std::vector<uint8_t> bytes = Pattern(700, 5);
        m_data.Write("signed/" + installer, std::string(bytes.begin(), bytes.end()));
        ASSERT_EQ(RunTool({RDSK_CODESIGN_TOOL_PATH, "--sign", c.chain, m_data.File("signed/" + installer)}), 0);
        // The last argument puts the signature file into the package, so it is unpacked next to
        // the installer.
        const std::string digest =
            updatetest::BuildPackage("sw", m_data.File("built-sw.zip"), bytes, PackageKey(), installer, "K1",
                                     m_data.File("signed/" + installer + ".codesig"));
        ASSERT_FALSE(digest.empty());
        m_handler->OnUpdateCheckDone(
            true, R"({"MSG":"R2","NEWZEM":{"ZEMVER":"1.8.0","NOTICE":"n","URL":"http://h/sw.zip )" + digest + R"("}})");
        std::filesystem::copy_file(m_data.File("built-sw.zip"), m_data.File("Downloads/SW_0_sw.zip"),
                                   std::filesystem::copy_options::overwrite_existing);
        // The refusal line of the first round would otherwise still be found in the second.
        m_log->Clear();
        m_handler->OnDownloadDone(true, 0);
        // Unpacking succeeds under either chain; the signature is judged only when the path is
        // asked for.
        ASSERT_TRUE(m_handler->IsUpdateInProgress());
        const std::string unpacked = m_data.File("Downloads/SW_0_sw.zip.d/" + installer);
        ASSERT_TRUE(std::filesystem::exists(unpacked + ".codesig"));

        EXPECT_EQ(N(m_handler->GetSWUpdateItemPath()), c.accepted ? unpacked : "");
        EXPECT_EQ(m_log->Contains("Installer signature is not valid"), !c.accepted);
        // After an accepted installer the handler stays busy, because the installation is still to
        // come.
        EXPECT_EQ(m_handler->IsUpdateInProgress(), c.accepted);
    }
}

// The name contains .pkg but ends in .txt. The ending decides, so the package passes its digest
// and still offers no installer.
TEST_F(ApplyTest, ApplicationPackageWithoutInstallerFails) {
    const std::string digest = updatetest::BuildPackage("sw", m_data.File("built-sw.zip"), Pattern(500, 3),
                                                        PackageKey(), "RDSK_1.8.0_Mac.pkg.txt");
    m_handler->OnUpdateCheckDone(true, R"({"MSG":"R2","NEWZEM":{"ZEMVER":"1.8.0","NOTICE":"n","URL":"http://h/sw.zip )" +
                                           digest + R"("}})");
    std::filesystem::copy_file(m_data.File("built-sw.zip"), m_data.File("Downloads/SW_0_sw.zip"));
    m_handler->OnDownloadDone(true, 0);
    EXPECT_TRUE(m_log->Contains("Can not find update file"));
    // The sink was not cleared here, so the good result of the check stands before the failed
    // download.
    EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10002, 40006}, {10005, 40001}}));
    EXPECT_TRUE(m_reports.empty());
    EXPECT_FALSE(m_handler->IsUpdateInProgress());
}

TEST_F(ApplyTest, DownloadOfAnUnknownButtonFails) {
    // Nothing listens on the package port: the download of button 5 (no
    // such item) fails at once with 40001.
    ASSERT_TRUE(m_handler->DownloadAndUpdateExecute(5));
    // The download runs on its own thread, so the result is waited for, up to 6000 times 10 ms,
    // one minute.
    for (int i = 0; i < 6000 && m_sink.Results().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The thread is ended before the results are compared, so nothing more can be posted in
    // between.
    m_handler->DeleteDownloadThread();
    EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10005, 40001}}));
    m_handler->DeleteDownloadThread();  // nothing to delete
}


// ------------------------------------------------------------ cut answers

// Hands the exchange one fixed answer.
class CannedTransport : public NetworkProtocol {
public:
    // Connects with any CA file and gives the same answer each time, so the outcome depends on the
    // text alone.
    explicit CannedTransport(std::string answer) : m_answer(std::move(answer)) {}
    void Close() override {}
    bool Connect(const std::string&, uint16_t, const std::string&) override { return true; }
    bool Send(const std::string&) override { return true; }
    bool Receive(std::string& out) override {
        out = m_answer;
        return true;
    }

private:
    std::string m_answer;
};

// The connection may end anywhere without close_notify and still count as
// an answer; a body cut anywhere must then come out as an unreadable answer
// (40005), never as a check that succeeded. With and without a length in
// the head: without one only the body itself can tell.
TEST_F(UpdateHandlerTest, AnAnswerCutAnywhereIsUnreadable) {
    // The transport is a stand, but Communicator still checks the CA files first and would not
    // connect without genuine ones.
    for (const char* name : {"ComodoCA.crt", "RootCA.crt"})
        std::filesystem::copy_file(updatetest::CaFolder() + "/" + name, m_data.File(name));
    AddDrive("SER-A", 0);
    const std::string json = Answer("1.8.0", Drive("SER-A", Function("FWUP", "RDFW0200 D")));
    std::string plain = json;
    // Encrypted with the project's own function, as the handler will decrypt it.
    const std::string body = EncryptString(plain);
    for (bool withLength : {false, true}) {
        const std::string head = "HTTP/1.1 200 OK\r\n" +
                                 (withLength ? "Content-Length: " + std::to_string(body.size()) + "\r\n"
                                             : std::string()) +
                                 "\r\n";
        const std::string whole = head + body;
        // Runs from an empty answer up to and including the whole one. Without a length, a cut
        // after 64 base64 characters leaves 48 bytes, three whole blocks that decrypt well; only
        // the JSON breaking off shows that something is missing.
        for (size_t cut = 0; cut <= whole.size(); ++cut) {
            SCOPED_TRACE(std::to_string(withLength) + " cut at " + std::to_string(cut));
            CannedTransport transport(whole.substr(0, cut));
            Communicator communicator;
            communicator.SetNetworkProtocol(&transport);
            m_sink.Clear();
            // Each cut is a check of its own and must not find the items or drives of the one
            // before.
            m_handler->ResetUpdateCheck();
            AddDrive("SER-A", 0);
            ASSERT_TRUE(communicator.SendData("T2", "https://localhost/update/check",
                                              [this](bool ok, std::string answer) {
                                                  m_handler->OnUpdateCheckDone(ok, answer);
                                              },
                                              true));
            // Only the uncut answer may succeed, with 40006.
            const int32_t expected = cut == whole.size() ? 40006 : 40005;
            // Stops at the first wrong cut, since the same fault would otherwise be repeated for
            // many lengths.
            ASSERT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10002, expected}}));
            if (expected == 40005) {
                ASSERT_TRUE(m_handler->GetUpdateItems().empty());
            }
        }
    }
}

// ------------------------------------------------------------ closing during a check

// The handler goes (the window closes) while the server holds the answer:
// the check is aborted at once instead of sitting out the 30 s read time-out,
// and it reports itself cancelled.
TEST_F(UpdateHandlerTest, ClosingAbortsACheckInFlight) {
    UPDATE_TEST_NEEDS_NETWORK();
    for (const char* name : {"ComodoCA.crt", "RootCA.crt"})
        std::filesystem::copy_file(updatetest::CaFolder() + "/" + name, m_data.File(name));
    updatetest::UpdateTestServer server;
    ASSERT_TRUE(server.Start({"--mode", "stall"}));
    AddDrive("SER-A", 0);
    ASSERT_TRUE(m_handler->StartUpdateCheck());
    // Waits up to 10 s until the server has the request. Closing earlier would test a check that
    // has not yet reached the network.
    for (int i = 0; i < 1000 && server.Requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(server.Requests().empty());
    // The handler ends on another thread, so this one can measure how long that takes.
    std::future<void> closed = std::async(std::launch::async, [this] { m_handler.reset(); });
    const bool ended = closed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Waits for the end even when the limit has passed, so TearDown does not touch the handler
    // while it is still being destroyed.
    closed.get();
    EXPECT_TRUE(ended) << "closing waited for the network time-out";
    // The result is posted during the closing, so the sink must outlive the handler.
    EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10002, 40007}}));
}

// ------------------------------------------------------------ the right drive

// Three drives of one model share one package address. A download runs for
// the middle one while the list is rebuilt (a drive leaves): the finished
// download goes to its own drive, wherever it now sits, or to none.
class DriveBindingTest : public UpdateHandlerTest {
protected:
    void SetUp() override {
        UpdateHandlerTest::SetUp();
        // A skip in the base set-up leaves only that function, so it is asked for here before
        // going on.
        if (IsSkipped()) return;
        UPDATE_TEST_NEEDS_NETWORK();
        std::filesystem::create_directories(m_data.File("served"));
        const std::string digest = updatetest::BuildPackage("fwup", m_data.File("served/FWUP.zip"),
                                                            Pattern(200000, 7), PackageKey(), "");
        ASSERT_FALSE(digest.empty());
        // The real download runs in these tests, so the package is served from a folder instead of
        // being copied into place.
        ASSERT_TRUE(m_server.Start({"--serve-dir", m_data.File("served")}));
        for (int32_t i = 0; i < 3; ++i) AddDrive(kSerials[i], i);
        const std::string function =
            Function("FWUP", "RDFW0200 " + digest, "http://127.0.0.1:8080/files/FWUP.zip", Base64Encode(PackageKey()));
        // All three entries share address, digest and key, so nothing but the serial number can
        // tell whose download it is.
        m_handler->OnUpdateCheckDone(true, Answer("", Drive("SER-A", function) + "," + Drive("SER-B", function) +
                                                          "," + Drive("SER-C", function)));
        ASSERT_EQ(ButtonIndexes(), (std::vector<int32_t>{0, 1, 2}));
        m_sink.Clear();
    }
    void TearDown() override {
        // The thread is ended before onPost is cleared, because it is the thread that calls it.
        if (m_handler) m_handler->DeleteDownloadThread();
        m_sink.onPost = nullptr;
        UpdateHandlerTest::TearDown();
    }
    // Repeats the values AddDrive gives, so a drive in the new list counts as unchanged except for
    // its index.
    static UpdateDriveRecord Record(const std::string& serial, int32_t index) {
        UpdateDriveRecord drive;
        drive.model = "Korvane Roaming Disk M30";
        drive.firmware = "RDFW0100";
        drive.serial = serial;
        drive.bridgeVersion = "22010100000001";
        drive.userName = "Owner " + serial;
        drive.sAreaVersion = std::vector<uint8_t>(8, 1);
        drive.extraVersion = {'K', '1', 0, 0, 0, 0, 0, 0};
        drive.securityState = 2;
        drive.driveIndex = index;
        return drive;
    }
    // Downloads button 1 (SER-B); at the first progress report the list is
    // rebuilt from `connected`. True once the item's road has ended.
    bool DownloadWhileTheListChanges(const std::vector<UpdateDriveRecord>& connected) {
        // Makes sure the list is rebuilt once only, however many progress reports follow.
        std::atomic<bool> changed{false};
        // Runs in the middle of the download, on the thread that posts the progress.
        m_sink.onPost = [&](int32_t id) {
            if (id == UpdateMsgId::kDownloadProgress && !changed.exchange(true))
                m_handler->CheckModifyedDevice(connected);
        };
        if (!m_handler->DownloadAndUpdateExecute(1)) return false;
        for (int i = 0; i < 6000; ++i) {
            // The road ends either with the result of the applying or, if it never gets that far,
            // with 40001.
            for (const auto& result : m_sink.Results())
                if (result.first == UpdateMsgId::kFwUpdateDone || result.second == 40001) {
                    // The callback refers to local variables of this function, so the thread must
                    // be over before it is cleared and they go out of scope.
                    m_handler->DeleteDownloadThread();
                    m_sink.onPost = nullptr;
                    // Without a progress report the list never changed and the test would prove
                    // nothing, so that counts as a failure.
                    return changed.load();
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    const char* const kSerials[3] = {"SER-A", "SER-B", "SER-C"};
    updatetest::UpdateTestServer m_server;
};

// The download was started for button 1, but the drive's serial is what it stays bound to. The
// command must go to SER-B under its new disk number 0, and not to SER-C, which now has button 1.
TEST_F(DriveBindingTest, AnotherDriveLeavingMovesTheIndexNotTheTarget) {
    // SER-A leaves: SER-B is now drive 0 and button 0, SER-C button 1.
    ASSERT_TRUE(DownloadWhileTheListChanges({Record("SER-B", 0), Record("SER-C", 1)}));
    const std::vector<updatetest::RecordingSink::Message> sent = m_sink.Sent();
    ASSERT_EQ(sent.size(), 1u);
    const Json::Value data = ParseJson(sent[0].text)["CommandDetails"]["CommandData"];
    EXPECT_EQ(data["SerialNumber"].asString(), "SER-B");
    // The index is looked up again when the command is made; the one from the start of the
    // download would be 1.
    EXPECT_EQ(data["DiskNumber"].asInt(), 0);
    EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10005, 40002}, {10007, 40004}}));
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0]["SN"].asString(), "SER-B");
    // SER-B's item is done; SER-C's stays, at button 0.
    const std::vector<UpdateItem> items = m_handler->GetUpdateItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].serial, "SER-C");
    EXPECT_FALSE(m_handler->IsUpdateInProgress());
    // The successful firmware update left a record in the shared configuration.
    ConfigManager::GetInstance().RemoveUpdateRecord("SER-B");
}

// The package is sound and button 1 exists, but its owner is gone. The end is a failed download,
// with no command, no report and no record for anyone.
TEST_F(DriveBindingTest, TheDriveItselfLeavingFailsTheItem) {
    // SER-B leaves: button 1 is now SER-C's, which must not get B's firmware.
    ASSERT_TRUE(DownloadWhileTheListChanges({Record("SER-A", 0), Record("SER-C", 1)}));
    EXPECT_TRUE(m_sink.Sent().empty());
    EXPECT_TRUE(m_reports.empty());
    EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10005, 40001}}));
    EXPECT_FALSE(m_handler->IsUpdateInProgress());
    // The items of the two remaining drives are untouched.
    EXPECT_EQ(m_handler->GetUpdateItems().size(), 2u);
    EXPECT_TRUE(ConfigManager::GetInstance().GetUpdateRecords().empty());
}

// The item goes after unpacking, just before it would be applied: the road
// still ends with a result and a cleared busy flag, so later updates run.
TEST_F(ApplyTest, AnItemGoneBeforeTheApplyEndsWithAResult) {
    Offer({{"FWUP", ""}});
    m_sink.onPost = [this](int32_t id) {
        // The download result is posted between unpacking and applying, so emptying the drive list
        // here removes the item at exactly that point.
        if (id == UpdateMsgId::kDownloadDone) m_handler->CheckModifyedDevice({});
    };
    m_handler->OnDownloadDone(true, 0);
    m_sink.onPost = nullptr;
    EXPECT_TRUE(m_sink.Sent().empty());
    // The download was already reported as good, so the failure must come as the result of the
    // applying.
    EXPECT_EQ(m_sink.Results(), (std::vector<std::pair<int32_t, int32_t>>{{10005, 40002}, {10007, 40003}}));
    EXPECT_FALSE(m_handler->IsUpdateInProgress());
}

}  // namespace
