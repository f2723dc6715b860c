/*
 * Checks ConfigManager's settings file, its rules for values in memory and its locking, using real
 * files in a temporary folder. The file holds a 0x830-byte block and, when there are update
 * records, a section of 28-byte records, both ECB-encrypted under the reference data key and
 * followed by the SHA-256 of the ciphertext. Some tests build such files with OpenSSL and load
 * them, others let the manager save and decrypt the result with OpenSSL, so reading and writing
 * are each checked apart from the other. A manager takes its path from the first load that names
 * one, so a test has to load before it can save, and that load returns false while there is no
 * file.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "settings/BuildSettings.h"
#include "support/config/ConfigManager.h"
#include "tests/common/OpensslReference.h"
#include "tests/common/TempDir.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// SHA256 writes 32 bytes through the pointer it is given, so the vector has its full size
// beforehand.
Bytes Sha256(const Bytes& data) {
    Bytes digest(32);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
std::string AsString(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Joins four bytes, lowest first, so 01 00 00 00 gives 1 whatever the byte order of the host. Each
// byte is widened before its shift: left as it is, it would be promoted to a signed int, and a top
// byte of 0x80 or more would be shifted into the sign bit. The caller must leave four bytes from
// the offset on.
uint32_t Le32(const Bytes& bytes, size_t offset) {
    return uint32_t(bytes[offset]) | (uint32_t(bytes[offset + 1]) << 8) |
           (uint32_t(bytes[offset + 2]) << 16) | (uint32_t(bytes[offset + 3]) << 24);
}

// A configuration file made with OpenSSL from a plain block and record bytes.
std::string MakeFile(const Bytes& block, const Bytes& records = {}) {
    // Block and records are encrypted apart and then joined. ECB treats each 16 bytes on their own
    // and 0x830 is exactly 131 cipher blocks, so the result is the same as one pass over both, and
    // PlainFile can decrypt the whole in one call.
    Bytes cipher = OpensslEcb(block, ReferenceDataKey(), true);
    if (!records.empty()) {
        const Bytes section = OpensslEcb(records, ReferenceDataKey(), true);
        cipher.insert(cipher.end(), section.begin(), section.end());
    }
    // The digest covers the ciphertext, records included, and is itself not encrypted. A file
    // built here with an odd count or odd bytes therefore still has a right digest, and a refusal
    // has to come from another check.
    const Bytes digest = Sha256(cipher);
    cipher.insert(cipher.end(), digest.begin(), digest.end());
    return AsString(cipher);
}

// The block that stands for the defaults. The update check at 0x15 is the number 1, while the log
// level at 0x817 is the character '3'. It must agree with ExpectDefaults, which states the same
// defaults as the texts the getter returns.
Bytes DefaultBlock() {
    Bytes block(0x830, 0);
    block[0x15] = 1;
    block[0x817] = '3';
    return block;
}

// The serial takes the first 20 bytes and the version the last 8, with zeros after a shorter text
// and no terminator after a full one. The copies use the text's own length, so callers must keep
// to 20 and 8 characters.
Bytes RecordBytes(const std::string& serial, const std::string& version) {
    Bytes bytes(28, 0);
    std::memcpy(bytes.data(), serial.data(), serial.size());
    std::memcpy(bytes.data() + 20, version.data(), version.size());
    return bytes;
}

// GoogleTest builds a new fixture object for each test, so no settings file is carried from one
// test to the next. The managers are made in the tests themselves, since many need a second one
// that knows only what the file says.
class ConfigManagerTest : public ::testing::Test {
protected:
    // The path as LoadConfig takes it, without the extension. The manager adds ".cfg" itself,
    // which gives the name below; the two must be changed together.
    std::string Base() const { return m_dir.File("KorvaneRoamingDisk_1.0"); }
    std::string FileName() const { return "KorvaneRoamingDisk_1.0.cfg"; }
    std::string FileBytes() const { return m_dir.Read(FileName()); }

    // The plain bytes of the file, decrypted by OpenSSL, without the digest.
    Bytes PlainFile() const {
        const Bytes file = AsBytes(FileBytes());
        EXPECT_GE(file.size(), 0x830u + 32);
        // The last 32 bytes are the digest and all before them is ciphertext. The zero fill of the
        // record section stays in the result, so three records come back as 96 bytes and not 84.
        const Bytes cipher(file.begin(), file.end() - 32);
        EXPECT_EQ(Bytes(file.end() - 32, file.end()), Sha256(cipher));
        return OpensslEcb(cipher, ReferenceDataKey(), false);
    }

    // The defaults as texts: flags and the answer read as "0" or "1", and an empty text field as
    // "". They differ from the state before any load, where the update check reads "0" and the log
    // level "".
    void ExpectDefaults(ConfigManager& manager) {
        EXPECT_EQ(manager.GetConfigValue(CFG_RESERVED), "");
        EXPECT_EQ(manager.GetConfigValue(CFG_AUTO_UPDATE_CHECK), "1");
        EXPECT_EQ(manager.GetConfigValue(CFG_UPDATE_SERVER), "");
        EXPECT_EQ(manager.GetConfigValue(CFG_LOG_LEVEL), "3");
        EXPECT_EQ(manager.GetConfigValue(CFG_SIMULATOR_MODE), "0");
        EXPECT_EQ(manager.GetConfigValue(CFG_GDPR_ANSWER), "0");
        EXPECT_TRUE(manager.GetUpdateRecords().empty());
    }

    // Lets a test notice a temporary file or copy that should not be there. The iterator leaves
    // out "." and "..", so an empty folder counts 0.
    size_t FolderEntries() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(m_dir.Path()),
                                                 std::filesystem::directory_iterator()));
    }

    TempDir m_dir;
};

}  // namespace

// Gives each setting a value other than its default and compares the plain file byte for byte, so
// that a shifted, swapped or unwritten field shows up.
TEST_F(ConfigManagerTest, SavedFileHasTheExactRecordLayoutAndSize) {
    ConfigManager manager;
    EXPECT_FALSE(manager.LoadConfig(Base()));  // missing: defaults
    manager.SetConfigValue(CFG_RESERVED, "reserved-text");
    manager.SetConfigValue(CFG_AUTO_UPDATE_CHECK, "0");
    manager.SetConfigValue(CFG_UPDATE_SERVER, "server-2");
    manager.SetConfigValue(CFG_LOG_LEVEL, "5");
    manager.SetConfigValue(CFG_SIMULATOR_MODE, "1");
    manager.SetConfigValue(CFG_GDPR_ANSWER, "2");
    // Each successful add saves the whole file, so the settings above reach the disk without a
    // call to SaveConfig.
    ASSERT_TRUE(manager.AddUpdateRecord("SERIAL-A", "FW1.2"));
    ASSERT_TRUE(manager.AddUpdateRecord("SERIAL-B", "FW9"));
    ASSERT_TRUE(manager.AddUpdateRecord("SERIAL-C", "12345678"));

    // Three records: 84 bytes, R = 96.
    EXPECT_EQ(FileBytes().size(), 0x830u + 96 + 32);
    const Bytes plain = PlainFile();
    ASSERT_EQ(plain.size(), 0x830u + 96);
    // The level is stored as the character '5', but the update check, the simulator mode, the
    // answer and the record count are numbers. Starting from zeros also requires the bytes between
    // the fields and after each text to be zero.
    Bytes expected(0x830, 0);
    std::memcpy(&expected[0x000], "reserved-text", 13);
    expected[0x015] = 0;
    std::memcpy(&expected[0x016], "server-2", 8);
    expected[0x817] = '5';
    expected[0x819] = 1;
    expected[0x81C] = 2;
    expected[0x820] = 3;
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 0x830), expected);
    Bytes records = RecordBytes("SERIAL-A", "FW1.2");
    for (const Bytes& more : {RecordBytes("SERIAL-B", "FW9"), RecordBytes("SERIAL-C", "12345678")})
        records.insert(records.end(), more.begin(), more.end());
    // The fill behind the last record is compared too, so it must be zeros and not leftovers from
    // memory.
    records.resize(96, 0);
    EXPECT_EQ(Bytes(plain.begin() + 0x830, plain.end()), records);

    // And a fresh manager reads it all back.
    ConfigManager reader;
    ASSERT_TRUE(reader.LoadConfig(Base()));
    EXPECT_EQ(reader.GetConfigValue(CFG_RESERVED), "reserved-text");
    EXPECT_EQ(reader.GetConfigValue(CFG_AUTO_UPDATE_CHECK), "0");
    EXPECT_EQ(reader.GetConfigValue(CFG_UPDATE_SERVER), "server-2");
    EXPECT_EQ(reader.GetConfigValue(CFG_LOG_LEVEL), "5");
    EXPECT_EQ(reader.GetConfigValue(CFG_SIMULATOR_MODE), "1");
    EXPECT_EQ(reader.GetConfigValue(CFG_GDPR_ANSWER), "2");
    const auto list = reader.GetUpdateRecords();
    ASSERT_EQ(list.size(), 3u);
    // The list keeps the order of adding. This record's version fills all 8 bytes of its field, so
    // the reader must end it by the field's width.
    EXPECT_EQ(list[2].serial, "SERIAL-C");
    EXPECT_EQ(list[2].firmwareVersion, "12345678");
}

// Without records there is no record section at all: 0x830 + 32 = 2128 bytes. The failed load is
// needed first, as it sets both the path and the defaults that are saved.
TEST_F(ConfigManagerTest, DefaultsFileWithoutRecordsIsBlockAndDigestOnly) {
    ConfigManager manager;
    EXPECT_FALSE(manager.LoadConfig(Base()));
    ASSERT_TRUE(manager.SaveConfig());
    // Whole files can be compared because ECB uses no random start value: the same block under the
    // same key gives the same bytes.
    EXPECT_EQ(FileBytes(), MakeFile(DefaultBlock()));
    ConfigManager reader;
    EXPECT_TRUE(reader.LoadConfig(Base()));
    ExpectDefaults(reader);
}

TEST_F(ConfigManagerTest, FilesMadeByOpensslLoadAndOddBytesReadByTheKeyRules) {
    Bytes block(0x830, 0);
    std::memcpy(&block[0], "abc", 3);
    block[0x15] = 2;  // any non-zero byte reads as on
    block[0x817] = '4';
    block[0x819] = 2;  // only 1 reads as on
    // The answer is a signed 32-bit number. Read as unsigned, these four bytes would give
    // "4294967295".
    block[0x81C] = 0xFF, block[0x81D] = 0xFF, block[0x81E] = 0xFF, block[0x81F] = 0xFF;  // -1
    block[0x820] = 1;
    // Serial and version both fill their fields. A reader that looked for a terminator would run
    // from the serial into the version and return 28 characters.
    m_dir.Write(FileName(), MakeFile(block, RecordBytes("12345678901234567890", "ABCDEFGH")));
    ConfigManager manager;
    ASSERT_TRUE(manager.LoadConfig(Base()));
    EXPECT_EQ(manager.GetConfigValue(CFG_RESERVED), "abc");
    EXPECT_EQ(manager.GetConfigValue(CFG_AUTO_UPDATE_CHECK), "1");
    EXPECT_EQ(manager.GetConfigValue(CFG_LOG_LEVEL), "4");
    EXPECT_EQ(manager.GetConfigValue(CFG_SIMULATOR_MODE), "0");
    EXPECT_EQ(manager.GetConfigValue(CFG_GDPR_ANSWER), "-1");
    const auto list = manager.GetUpdateRecords();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serial, "12345678901234567890");  // full 20 bytes, no terminator in the file
    EXPECT_EQ(list[0].firmwareVersion, "ABCDEFGH");
}

TEST_F(ConfigManagerTest, BadFilesGiveFalseAndTheDefaults) {
    const std::string good = MakeFile(DefaultBlock());
    // One record above the cap of 100. The digest is right, so the count itself must be refused.
    // The variant with 101 real records makes sure that the refusal does not merely come from a
    // record section that is too short.
    Bytes count101 = DefaultBlock();
    count101[0x820] = 101;
    Bytes records101;
    for (int i = 0; i < 101; ++i) {
        const Bytes record = RecordBytes("SER" + std::to_string(i), "1.0");
        records101.insert(records101.end(), record.begin(), record.end());
    }
    // Two records need 56 bytes, but the file made from this block carries one of 28, so the count
    // must be checked against the bytes that are there.
    Bytes count2 = DefaultBlock();
    count2[0x820] = 2;
    // A single flipped bit leaves the length right, so the digest has to give these two files
    // away: once because the ciphertext no longer fits it, once because the digest itself was
    // changed.
    std::string flipped = good;
    flipped[100] ^= 0x01;
    std::string flippedDigest = good;
    flippedDigest[good.size() - 1] ^= 0x01;
    // The contents are std::string because they include zero bytes, at which a plain C string
    // would end. The two cuts at 0x82F and 0x830 stand on either side of a complete block.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short block", good.substr(0, 0x82F)},
        {"no digest", good.substr(0, 0x830)},
        {"short digest", good.substr(0, good.size() - 1)},
        {"one extra byte", good + "x"},
        {"changed block byte", flipped},
        {"changed digest byte", flippedDigest},
        {"count of 101 with a right digest", MakeFile(count101)},
        {"101 real records with a right digest", MakeFile(count101, records101)},
        {"count of 2 with one record", MakeFile(count2, RecordBytes("S", "V"))},
        {"zeros", std::string(0x830 + 32, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_dir.Write(FileName(), c.bytes);
        ConfigManager manager;
        // Values in memory before the load must not survive a failed one.
        manager.SetConfigValue(CFG_GDPR_ANSWER, "2");
        EXPECT_FALSE(manager.LoadConfig(Base()));
        ExpectDefaults(manager);
    }
    // After a failed load the next save writes a valid file with the defaults.
    ConfigManager manager;
    // The file of the last case is still in place, so this load fails on a bad file and not on a
    // missing one.
    EXPECT_FALSE(manager.LoadConfig(Base()));
    ASSERT_TRUE(manager.SaveConfig());
    EXPECT_EQ(FileBytes(), good);
}

// A file that is there but cannot be read is not lost to the defaults the
// next save writes: one copy stays beside it, the copy of the next failure
// replacing it; a missing or a good file makes none.
TEST_F(ConfigManagerTest, AnUnreadableFileIsKeptBesideItOnce) {
    const std::string copyName = FileName() + ConfigManager::kUnreadableSuffix;
    {
        ConfigManager manager;
        EXPECT_FALSE(manager.LoadConfig(Base()));
        EXPECT_EQ(manager.UnreadableCopyPath(), "");
        EXPECT_FALSE(m_dir.Exists(copyName));
    }
    std::string flipped = MakeFile(DefaultBlock(), {});
    flipped[100] ^= 0x01;
    m_dir.Write(FileName(), flipped);
    {
        ConfigManager manager;
        EXPECT_FALSE(manager.LoadConfig(Base()));
        // The path is that of a copy. The save further down replaces the settings file and must
        // leave the copy's bytes alone.
        EXPECT_EQ(manager.UnreadableCopyPath(), m_dir.File(copyName));
        EXPECT_EQ(m_dir.Read(copyName), flipped);
        ASSERT_TRUE(manager.SaveConfig());
        EXPECT_EQ(m_dir.Read(copyName), flipped);
        struct stat st {};
        ASSERT_EQ(stat(m_dir.File(copyName).c_str(), &st), 0);
        // The mask 077 picks the permission bits of group and others: 0600 gives 0 and passes,
        // 0640 gives 040 and fails.
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
    {
        // The save above put a good file in place of the broken one. The path is empty now
        // although the old copy still lies in the folder, so it tells what this manager's load did
        // and not what the folder holds.
        ConfigManager manager;
        EXPECT_TRUE(manager.LoadConfig(Base()));
        EXPECT_EQ(manager.UnreadableCopyPath(), "");
    }
    m_dir.Write(FileName(), "garbage");
    {
        ConfigManager manager;
        EXPECT_FALSE(manager.LoadConfig(Base()));
        EXPECT_EQ(m_dir.Read(copyName), "garbage");
    }
    // The settings file and one copy. A copy under a new name for each failure would make three.
    EXPECT_EQ(FolderEntries(), 2u);
}

// Only the temporary files our own saves make ("<name>.cfg.XXXXXX"), plain
// files of this user old enough that no save can still be writing them.
TEST_F(ConfigManagerTest, StaleTemporaryFilesOfOurSavesAreRemovedAtTheFirstLoad) {
    // Moves a file's times the given number of seconds into the past. lutimes changes a symbolic
    // link itself, where utimes would follow it and try to change /etc/hostname. The ASSERT leaves
    // only this lambda, not the test.
    const auto age = [&](const std::string& name, int seconds) {
        struct timeval times[2] = {};
        times[0].tv_sec = times[1].tv_sec = time(nullptr) - seconds;
        ASSERT_EQ(lutimes(m_dir.File(name).c_str(), times), 0) << name;
    };
    const std::string cfg = FileName();
    // This is the one file that must go: six characters after the dot, an hour old, plain and our
    // own. The others each miss one condition: ".Zz9Zz9" is new, ".short" has five characters,
    // ".a1B2c3d" has seven, "Other_1.0" is another base name, ".LiNk00" is a link and ".Folder" a
    // directory.
    m_dir.Write(cfg + ".a1B2c3", "left by a killed save");
    age(cfg + ".a1B2c3", 3600);
    m_dir.Write(cfg + ".Zz9Zz9", "being written right now");
    m_dir.Write(cfg + ".short", "not of the pattern");
    age(cfg + ".short", 3600);
    m_dir.Write(cfg + ".a1B2c3d", "not of the pattern");
    age(cfg + ".a1B2c3d", 3600);
    m_dir.Write("Other_1.0.cfg.a1B2c3", "another file's");
    age("Other_1.0.cfg.a1B2c3", 3600);
    ASSERT_EQ(symlink("/etc/hostname", m_dir.File(cfg + ".LiNk00").c_str()), 0);
    age(cfg + ".LiNk00", 3600);
    ASSERT_EQ(mkdir(m_dir.File(cfg + ".Folder").c_str(), 0700), 0);
    age(cfg + ".Folder", 3600);
    bool foreignCase = false;
    m_dir.Write(cfg + ".NotOur", "another user's");
    // Only root can give a file to another user. Without that the file is our own, old and of the
    // pattern, so it would rightly be removed, and the check at the end is left out.
    if (geteuid() == 0) foreignCase = chown(m_dir.File(cfg + ".NotOur").c_str(), 4242, 4242) == 0;
    age(cfg + ".NotOur", 3600);

    ConfigManager manager;
    // There is no settings file here, so the load returns false, yet the clean-up must have been
    // done.
    EXPECT_FALSE(manager.LoadConfig(Base()));
    EXPECT_FALSE(m_dir.Exists(cfg + ".a1B2c3"));
    for (const char* kept : {".Zz9Zz9", ".short", ".a1B2c3d", ".LiNk00", ".Folder"})
        EXPECT_TRUE(m_dir.Exists(cfg + kept)) << kept;
    EXPECT_TRUE(m_dir.Exists("Other_1.0.cfg.a1B2c3"));
    if (foreignCase) {
        EXPECT_TRUE(m_dir.Exists(cfg + ".NotOur"));
    }
}

TEST_F(ConfigManagerTest, PathIsFixedByTheFirstLoadAndSaveNeedsIt) {
    ConfigManager manager;
    EXPECT_FALSE(manager.SaveConfig());
    // Neither a missing nor an empty base path names a file, so the manager stays without one.
    // Such a load does not even set the defaults, unlike a failed load with a path, and the save
    // after it is still refused.
    EXPECT_FALSE(manager.LoadConfig());
    EXPECT_FALSE(manager.LoadConfig(""));
    EXPECT_EQ(manager.GetConfigValue(CFG_AUTO_UPDATE_CHECK), "0");  // all zero before any load
    EXPECT_EQ(manager.GetConfigValue(CFG_LOG_LEVEL), "");
    EXPECT_FALSE(manager.SaveConfig());
    EXPECT_EQ(FolderEntries(), 0u);

    // The file is missing, but this load fixes the path all the same, which is why the save that
    // follows succeeds.
    EXPECT_FALSE(manager.LoadConfig(Base()));
    ASSERT_TRUE(manager.SaveConfig());
    // A later base path is ignored: this loads the first file again.
    EXPECT_TRUE(manager.LoadConfig(m_dir.File("other")));
    manager.SetConfigValue(CFG_LOG_LEVEL, "1");
    ASSERT_TRUE(manager.SaveConfig());
    EXPECT_FALSE(m_dir.Exists("other.cfg"));
    // Without an argument the fixed path is read again. The level "1" coming back shows that the
    // save before went to that file.
    EXPECT_TRUE(manager.LoadConfig());
    EXPECT_EQ(manager.GetConfigValue(CFG_LOG_LEVEL), "1");
}

// The update check is off for "0" but on for "00", while the simulator mode goes by the first
// character, so "00" is off. Answer and log level keep one character: "12" gives 1 and "42" gives
// 4, and an answer starting with a letter gives 0. An empty text counts as "0" for all six keys,
// the text fields included.
TEST_F(ConfigManagerTest, SetterRulesPerKey) {
    struct Case {
        ConfigKey key;
        std::string set;
        std::string get;
    };
    // The cuts follow from the layout: 21 bytes lie between 0x000 and 0x015, room for 20
    // characters and a zero, and 2049 between 0x016 and 0x817, room for 2048 and a zero.
    const Case cases[] = {
        {CFG_AUTO_UPDATE_CHECK, "00", "1"},
        {CFG_AUTO_UPDATE_CHECK, "0", "0"},
        {CFG_AUTO_UPDATE_CHECK, "", "0"},
        {CFG_AUTO_UPDATE_CHECK, "no", "1"},
        {CFG_SIMULATOR_MODE, "00", "0"},
        {CFG_SIMULATOR_MODE, "1", "1"},
        {CFG_SIMULATOR_MODE, "x", "1"},
        {CFG_SIMULATOR_MODE, "", "0"},
        {CFG_GDPR_ANSWER, "12", "1"},
        {CFG_GDPR_ANSWER, "2", "2"},
        {CFG_GDPR_ANSWER, "x9", "0"},
        {CFG_GDPR_ANSWER, "", "0"},
        {CFG_LOG_LEVEL, "42", "4"},
        {CFG_LOG_LEVEL, "", "0"},
        {CFG_RESERVED, "", "0"},
        {CFG_RESERVED, std::string(25, 'r'), std::string(20, 'r')},
        {CFG_UPDATE_SERVER, "", "0"},
        {CFG_UPDATE_SERVER, std::string(3000, 's'), std::string(2048, 's')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " <- " + c.set.substr(0, 30));
        // No load is needed, since the setters work on memory alone. A new manager for each case
        // keeps the value of one from passing for the result of the next.
        ConfigManager manager;
        manager.SetConfigValue(c.key, c.set);
        EXPECT_EQ(manager.GetConfigValue(c.key), c.get);
    }
    // A shorter text after a longer one leaves no tail of the old one.
    ConfigManager manager;
    manager.SetConfigValue(CFG_UPDATE_SERVER, "a-long-selector");
    manager.SetConfigValue(CFG_UPDATE_SERVER, "b");
    EXPECT_EQ(manager.GetConfigValue(CFG_UPDATE_SERVER), "b");
    // Keys outside 0-5.
    manager.SetConfigValue(static_cast<ConfigKey>(6), "1");
    manager.SetConfigValue(static_cast<ConfigKey>(-1), "1");
    EXPECT_EQ(manager.GetConfigValue(static_cast<ConfigKey>(6)), "");
    EXPECT_EQ(manager.GetConfigValue(static_cast<ConfigKey>(-1)), "");
}

TEST_F(ConfigManagerTest, SetterChangesTheFileOnlyAtTheNextSave) {
    ConfigManager manager;
    manager.LoadConfig(Base());
    ASSERT_TRUE(manager.SaveConfig());
    const std::string before = FileBytes();
    manager.SetConfigValue(CFG_GDPR_ANSWER, "1");
    EXPECT_EQ(FileBytes(), before);
    ASSERT_TRUE(manager.SaveConfig());
    // 0x81C is the lowest byte of the answer, which is stored as the number 1 and not as the
    // character '1'.
    EXPECT_EQ(PlainFile()[0x81C], 1);
}

TEST_F(ConfigManagerTest, UpdateRecordsAreDeduplicatedCutAndCapped) {
    ConfigManager manager;
    manager.LoadConfig(Base());
    ASSERT_TRUE(manager.AddUpdateRecord("SER1", "1.0"));
    const std::string afterFirst = FileBytes();
    // The same serial again neither adds nor saves.
    m_dir.Write(FileName(), "sentinel");
    EXPECT_FALSE(manager.AddUpdateRecord("SER1", "2.0"));
    // Any save would have replaced the sentinel. Comparing with the earlier file would prove less,
    // as saving an unchanged list could write the same bytes again.
    EXPECT_EQ(FileBytes(), "sentinel");
    m_dir.Write(FileName(), afterFirst);

    // Long fields are cut; the cut serial is what later calls are compared with.
    const std::string longSerial = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    ASSERT_TRUE(manager.AddUpdateRecord(longSerial, "123456789"));
    // The 26 letters must be cut to 20 before the search. Compared whole, they would not match the
    // stored 20 and the serial would be listed twice.
    EXPECT_FALSE(manager.AddUpdateRecord(longSerial, "1"));
    auto list = manager.GetUpdateRecords();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].serial, longSerial.substr(0, 20));
    EXPECT_EQ(list[1].firmwareVersion, "12345678");

    // Two records are there already, so 2 to 99 adds 98 and reaches the cap of 100.
    for (int i = 2; i < 100; ++i)
        ASSERT_TRUE(manager.AddUpdateRecord("S" + std::to_string(i), "v"));
    ASSERT_EQ(manager.GetUpdateRecords().size(), 100u);
    const std::string full = FileBytes();
    // 100 * 28 = 2800 bytes are exactly 175 cipher blocks, so a full list has no fill.
    EXPECT_EQ(full.size(), 0x830u + 2800 + 32);
    // A full list refuses a new serial; it does not push out an old record, and it writes nothing.
    EXPECT_FALSE(manager.AddUpdateRecord("ONE-TOO-MANY", "v"));
    EXPECT_EQ(manager.GetUpdateRecords().size(), 100u);
    EXPECT_EQ(FileBytes(), full);
    ConfigManager reader;
    EXPECT_TRUE(reader.LoadConfig(Base()));
    EXPECT_EQ(reader.GetUpdateRecords().size(), 100u);
}

TEST_F(ConfigManagerTest, RemovingARecordSavesAndAnUnknownSerialChangesNothing) {
    ConfigManager manager;
    manager.LoadConfig(Base());
    ASSERT_TRUE(manager.AddUpdateRecord("A", "1"));
    ASSERT_TRUE(manager.AddUpdateRecord("B", "2"));
    const std::string before = FileBytes();
    EXPECT_FALSE(manager.RemoveUpdateRecord("C"));
    EXPECT_EQ(FileBytes(), before);
    EXPECT_TRUE(manager.RemoveUpdateRecord("A"));
    const auto list = manager.GetUpdateRecords();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serial, "B");
    // The count must go down together with the list. All four of its bytes are read, so a stray
    // upper byte would show as well.
    EXPECT_EQ(Le32(PlainFile(), 0x820), 1u);
    EXPECT_TRUE(manager.RemoveUpdateRecord("B"));
    // With the last record the whole section goes, and the file is back to block and digest.
    EXPECT_EQ(FileBytes().size(), 0x830u + 32);
    // The serial a long text is listed under is found by the same long text.
    ASSERT_TRUE(manager.AddUpdateRecord(std::string(30, 'Z'), "1"));
    EXPECT_TRUE(manager.RemoveUpdateRecord(std::string(30, 'Z')));
    EXPECT_TRUE(manager.GetUpdateRecords().empty());
}

TEST_F(ConfigManagerTest, SaveStoppedBeforeTheRenameLeavesTheOldFileWhole) {
    ConfigManager manager;
    manager.LoadConfig(Base());
    ASSERT_TRUE(manager.AddUpdateRecord("KEEP", "1.0"));
    const std::string old = FileBytes();

    std::string seenTemp;
    size_t seenSize = 0;
    // The hook is called once the temporary file is complete and before it is renamed over the
    // settings file; returning false ends the save there. Path and size are noted inside the hook
    // because the temporary file is gone when the save returns.
    manager.SetBeforeRenameHookForTesting([&](const std::string& temp) {
        seenTemp = temp;
        seenSize = std::filesystem::file_size(temp);
        return false;  // the process dies here
    });
    manager.SetConfigValue(CFG_GDPR_ANSWER, "2");
    EXPECT_FALSE(manager.SaveConfig());
    // The add fails at its save, but the record stays in the list in memory. That is why the last
    // attempt held two records and why the save at the end writes both.
    EXPECT_FALSE(manager.AddUpdateRecord("LOST", "2.0"));
    EXPECT_EQ(FileBytes(), old);
    // The new file was complete and beside the old one, and is gone again.
    EXPECT_EQ(std::filesystem::path(seenTemp).parent_path(), std::filesystem::path(m_dir.Path()));
    // Two records take 56 bytes, filled up to 64.
    EXPECT_EQ(seenSize, 0x830u + 64u + 32u);  // the last attempt held two records
    EXPECT_EQ(FolderEntries(), 1u);
    ConfigManager reader;
    ASSERT_TRUE(reader.LoadConfig(Base()));
    ASSERT_EQ(reader.GetUpdateRecords().size(), 1u);
    EXPECT_EQ(reader.GetConfigValue(CFG_GDPR_ANSWER), "0");

    // Without a hook the rename takes place. The answer and the second record reach the file with
    // no setter called again, as the failed saves left them in memory.
    manager.SetBeforeRenameHookForTesting(nullptr);
    EXPECT_TRUE(manager.SaveConfig());
    ASSERT_TRUE(reader.LoadConfig(Base()));
    EXPECT_EQ(reader.GetConfigValue(CFG_GDPR_ANSWER), "2");
    EXPECT_EQ(reader.GetUpdateRecords().size(), 2u);
    EXPECT_EQ(FolderEntries(), 1u);
}

TEST_F(ConfigManagerTest, SaveIntoAMissingFolderFailsCleanly) {
    ConfigManager manager;
    // The path is fixed although its folder does not exist, so the saves below fail at the file
    // and not for want of a path.
    EXPECT_FALSE(manager.LoadConfig(m_dir.File("no-such-folder/base")));
    EXPECT_FALSE(manager.SaveConfig());
    // False from an add has two meanings: a repeated serial or a full list leaves the list as it
    // was, while a failed save leaves the new record in it. A caller that must know has to look at
    // the list.
    EXPECT_FALSE(manager.AddUpdateRecord("A", "1"));
    EXPECT_EQ(manager.GetUpdateRecords().size(), 1u);  // memory keeps it, as before
}

TEST_F(ConfigManagerTest, ConcurrentCallersSeeWholeValuesAndWriteAValidFile) {
    ConfigManager manager;
    manager.LoadConfig(Base());
    // Values that fill the field leave the most room for a mixture: a read that overlaps a write
    // would return some of each letter, or a wrong length.
    const std::string first(2048, 'a');
    const std::string second(2048, 'b');
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                manager.SetConfigValue(CFG_UPDATE_SERVER, (i + t) % 2 ? first : second);
                const std::string seen = manager.GetConfigValue(CFG_UPDATE_SERVER);
                if (seen != first && seen != second) torn = true;
                manager.AddUpdateRecord("T" + std::to_string(t) + "-" + std::to_string(i), "v");
                // Removes the records for i = 0, 5, 10, 15 and 20, so each thread leaves 20 of its
                // 25. The four together leave 80 and stay below the cap of 100 throughout, so no
                // add is refused for lack of room.
                if (i % 5 == 0)
                    manager.RemoveUpdateRecord("T" + std::to_string(t) + "-" + std::to_string(i));
                manager.GetUpdateRecords();
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) manager.SaveConfig();
    });
    // Joined before the result is read, and before the manager and the texts the threads refer to
    // go out of scope.
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(torn);
    ASSERT_TRUE(manager.SaveConfig());
    ConfigManager reader;
    ASSERT_TRUE(reader.LoadConfig(Base()));
    EXPECT_EQ(reader.GetUpdateRecords().size(), 80u);
    EXPECT_EQ(FolderEntries(), 1u);
}

// While a save holds the manager, no other operation may run: each one,
// started from another thread inside the save, must still be waiting when
// the save lets go. Without the lock every probe finishes at once.
TEST_F(ConfigManagerTest, EveryOperationWaitsForASaveInProgress) {
    ConfigManager manager;
    manager.LoadConfig(Base());
    ASSERT_TRUE(manager.AddUpdateRecord("A", "1"));
    const struct {
        const char* name;
        std::function<void()> run;
    } operations[] = {
        {"GetConfigValue", [&] { manager.GetConfigValue(CFG_LOG_LEVEL); }},
        {"SetConfigValue", [&] { manager.SetConfigValue(CFG_LOG_LEVEL, "4"); }},
        {"AddUpdateRecord", [&] { manager.AddUpdateRecord("B", "2"); }},
        {"GetUpdateRecords", [&] { manager.GetUpdateRecords(); }},
        {"RemoveUpdateRecord", [&] { manager.RemoveUpdateRecord("B"); }},
        {"SaveConfig", [&] { manager.SaveConfig(); }},
        {"LoadConfig", [&] { manager.LoadConfig(); }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.name);
        std::atomic<bool> done{false};
        std::atomic<bool> saving{false};
        // Starts with the failing value, so only the look taken inside the hook can clear it.
        bool finishedDuringTheSave = true;
        std::thread probe;
        manager.SetBeforeRenameHookForTesting([&](const std::string&) {
            // Adding, removing and saving call the hook a second time, on the probe's thread.
            // exchange returns the old value, false the first time and true then, so the second
            // call leaves at once. Going on would assign to a std::thread that is still running,
            // which ends the program.
            if (saving.exchange(true)) return true;  // the probe's own save, later
            probe = std::thread([&] {
                operation.run();
                done = true;
            });
            // The wait needs its limit: the probe waits for the save to end, and the save waits
            // for this hook. Without a lock the probe would set done early and end the wait.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Noted before the hook returns, since the save can let go of the manager from then
            // on.
            finishedDuringTheSave = done;
            return true;
        });
        ASSERT_TRUE(manager.SaveConfig());
        // The join has to come after the save; inside the hook it would never return.
        probe.join();
        EXPECT_FALSE(finishedDuringTheSave);
        EXPECT_TRUE(done);
        // The hook refers to locals of this round, so it is taken out before they go out of scope.
        manager.SetBeforeRenameHookForTesting(nullptr);
    }
}

// The process's instance exists, empty, before start-up loads the file:
// an all-zero block (not the defaults) and no file, so nothing can be saved.
TEST(ConfigManagerInstanceTest, TheProcessInstanceIsEmptyUntilTheFirstLoad) {
    // The instance is shared by the whole test program, so this holds only as long as no test run
    // before it in the same process loads or sets anything through GetInstance.
    ConfigManager& instance = ConfigManager::GetInstance();
    EXPECT_EQ(instance.GetConfigValue(CFG_LOG_LEVEL), "");
    EXPECT_EQ(instance.GetConfigValue(CFG_AUTO_UPDATE_CHECK), "0");
    EXPECT_TRUE(instance.GetUpdateRecords().empty());
    EXPECT_FALSE(instance.SaveConfig());
    EXPECT_FALSE(instance.LoadConfig());
}
