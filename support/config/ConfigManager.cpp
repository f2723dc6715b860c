/*
 * Keeps the settings block and the update records in memory and moves them to and from one
 * encrypted file with a digest. A load works on local copies and replaces the shared members only
 * once the digest matches; otherwise it puts the defaults in place. SetConfigValue changes memory
 * alone, while a save writes block and records together, so adding or removing a record also
 * stores settings changed since the last save. The public operations on an instance take one
 * non-recursive lock and call the Locked helpers, which expect it to be held.
 */
#include "support/config/ConfigManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "support/crypto/DataKey.h"
#include "support/crypto/SecureWipe.h"

namespace {

constexpr size_t kDigestSize = 32;

// Text of at most maxChars bytes at offset, up to its first zero byte.
std::string ReadText(const ConfigRecord& block, size_t offset, size_t maxChars) {
    const char* start = reinterpret_cast<const char*>(block.bytes + offset);
    return std::string(start, strnlen(start, maxChars));
}

// Cuts or zero-fills the text to maxChars characters; the byte after them is zero.
void WriteText(ConfigRecord& block, size_t offset, size_t maxChars, const std::string& text) {
    // Clearing the whole field first removes the rest of a longer old value: without it, "ab"
    // written over "server" would read back as "abrver".
    std::memset(block.bytes + offset, 0, maxChars + 1);
    std::memcpy(block.bytes + offset, text.data(), std::min(text.size(), maxChars));
}

// The stored form of a field: cut at its first zero and at its size.
std::string StoredField(const std::string& text, size_t maxChars) {
    // A serial of 25 characters becomes its first 20; one with a zero byte after 5 characters
    // becomes those 5. A save followed by a load gives the same text, so the record methods can
    // compare in this form.
    return text.substr(0, std::min(strnlen(text.c_str(), text.size()), maxChars));
}

// Rounds the packed records up to whole cipher blocks. With 16-byte blocks, 3 records take 84
// bytes and give 96, while 4 records take 112, already a multiple, and stay at 112.
size_t RecordSectionSize(size_t count, size_t blockSize) {
    return (count * UpdateRecord::kFileSize + blockSize - 1) / blockSize * blockSize;
}

// Reads exactly size bytes; false on a short read.
bool ReadExactly(std::FILE* file, std::vector<uint8_t>& bytes, size_t size) {
    bytes.assign(size, 0);
    return std::fread(bytes.data(), 1, size, file) == size;
}

// Loops because write may take only part of the data. A call interrupted by a signal is repeated;
// a result of zero counts as failure, so the loop cannot spin without progress.
bool WriteAll(int descriptor, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(descriptor, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Makes the rename itself durable: the folder's entry goes to disk too.
void SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    fsync(descriptor);
    close(descriptor);
}

// The folder and the name of a path ("." for a bare name).
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name mkstemp makes from "<configuration>.XXXXXX".
bool IsTemporaryName(const std::string& entry, const std::string& configName) {
    // The seven extra characters are the dot and the six that mkstemp fills in. For "a.cfg", the
    // name "a.cfg.Ab12Cd" has 5 + 7 = 12 and matches, while "a.cfg.unreadable" has 16 and is left
    // alone.
    if (entry.size() != configName.size() + 7 || entry.compare(0, configName.size(), configName) != 0 ||
        entry[configName.size()] != '.')
        return false;
    for (size_t i = configName.size() + 1; i < entry.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(entry[i]);
        if (!std::isalnum(c)) return false;
    }
    return true;
}

// Copies at most maxBytes of one file to another, replacing it whole.
bool CopyFileReplacing(const std::string& from, const std::string& to, size_t maxBytes) {
    const int source = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) return false;
    // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
    // writes the chosen name into this string, so the later calls use the real name.
    std::string tempPath = to + ".XXXXXX";
    const int target = mkstemp(&tempPath[0]);
    if (target < 0) {
        close(source);
        return false;
    }
    bool copied = true;
    size_t total = 0;
    uint8_t buffer[8192];
    while (total < maxBytes) {
        const ssize_t got = read(source, buffer, std::min(sizeof buffer, maxBytes - total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) copied = false;
        if (got <= 0) break;
        if (!WriteAll(target, buffer, static_cast<size_t>(got))) {
            copied = false;
            break;
        }
        total += static_cast<size_t>(got);
    }
    close(source);
    // close stands first so that it runs even after a failed copy; its own result counts too.
    copied = close(target) == 0 && copied;
    if (!copied || std::rename(tempPath.c_str(), to.c_str()) != 0) {
        unlink(tempPath.c_str());
        return false;
    }
    return true;
}

}  // namespace

ConfigManager& ConfigManager::GetInstance() {
    static ConfigManager instance;
    return instance;
}

// Until a load has been tried the block is all zeros, not the defaults: the log level reads as an
// empty text and the update check as "0".
ConfigManager::ConfigManager() = default;

ConfigManager::~ConfigManager() = default;

void ConfigManager::SetDefaults(ConfigRecord& block) {
    std::memset(block.bytes, 0, sizeof(block.bytes));
    block.bytes[ConfigRecord::kAutoUpdateOffset] = 1;
    block.bytes[ConfigRecord::kLogLevelOffset] = '3';
}

bool ConfigManager::LoadConfig(const std::string& basePath) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (basePath.empty()) return false;
    if (m_configPath.empty()) {
        m_configPath = basePath + ".cfg";
        RemoveStaleTemporaryFilesLocked();
    }
    return LoadLocked();
}

void ConfigManager::RemoveStaleTemporaryFilesLocked() {
    std::string folder;
    std::string name;
    SplitPath(m_configPath, folder, name);
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr) return;
    const time_t now = time(nullptr);
    while (const struct dirent* entry = readdir(entries)) {
        const std::string entryName = entry->d_name;
        if (!IsTemporaryName(entryName, name)) continue;
        // Only our own plain files, and only those no save can still be
        // writing: a save takes milliseconds, another copy of the
        // application may be in the middle of one.
        const std::string path = folder + "/" + entryName;
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link fails the regular-file test instead
        // of being judged by its target.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            now - st.st_mtime < kStaleTemporaryAgeSeconds)
            continue;
        unlink(path.c_str());
    }
    closedir(entries);
}

std::string ConfigManager::UnreadableCopyPath() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_unreadableCopy;
}

bool ConfigManager::LoadConfig() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_configPath.empty()) return false;
    return LoadLocked();
}

// Needs the lock held and the path set. valid becomes true only at the digest comparison, so a
// short read, a count that is too large or a wrong file size all end in the defaults branch below.
bool ConfigManager::LoadLocked() {
    ConfigRecord block;
    std::vector<UpdateRecord> records;
    bool valid = false;
    std::FILE* file = std::fopen(m_configPath.c_str(), "rb");
    const bool found = file != nullptr;
    if (found) {
        std::vector<uint8_t> cipher;
        std::vector<uint8_t> section;
        std::vector<uint8_t> stored;
        off_t fileSize = -1;
        if (fseeko(file, 0, SEEK_END) == 0) fileSize = ftello(file);
        if (fileSize >= 0 && fseeko(file, 0, SEEK_SET) == 0 &&
            ReadExactly(file, cipher, ConfigRecord::kSize)) {
            // The block has to be decrypted before the digest can be checked, because the record
            // count inside it tells how many more bytes to read.
            const std::vector<uint8_t> plain = AesDecryptBuffer(cipher);
            std::memcpy(block.bytes, plain.data(), ConfigRecord::kSize);
            const uint32_t count = block.GetUint32(ConfigRecord::kRecordCountOffset);
            // More records than a file may hold means the file is not ours.
            bool readable = count <= kMaxUpdateRecords;
            if (readable && count > 0) {
                // The limit above keeps this read small: 100 records are 2800 bytes, exactly 175
                // blocks of 16.
                const size_t sectionSize = RecordSectionSize(count, size_t(m_cipherBlockSize));
                readable = ReadExactly(file, section, sectionSize);
                if (readable) {
                    const std::vector<uint8_t> recordBytes = AesDecryptBuffer(section);
                    for (uint32_t i = 0; i < count; ++i) {
                        // Records lie 28 bytes apart: counting from zero, record 2 starts at byte
                        // 56 and its version at 76. A full field has no terminator, so strnlen
                        // needs the field size as its bound.
                        const char* at = reinterpret_cast<const char*>(recordBytes.data()) +
                                         i * UpdateRecord::kFileSize;
                        UpdateRecord record;
                        record.serial.assign(at, strnlen(at, UpdateRecord::kSerialChars));
                        const char* version = at + UpdateRecord::kSerialChars;
                        record.firmwareVersion.assign(
                            version, strnlen(version, UpdateRecord::kVersionChars));
                        records.push_back(record);
                    }
                    cipher.insert(cipher.end(), section.begin(), section.end());
                }
            }
            // The size test also refuses extra bytes after the digest. With 3 records the file
            // must have 2096 + 96 + 32 = 2224 bytes.
            if (readable && ReadExactly(file, stored, kDigestSize) &&
                static_cast<uint64_t>(fileSize) == cipher.size() + kDigestSize) {
                std::vector<uint8_t> digest(kDigestSize);
                Sha256OfBuffer(cipher, digest);
                valid = digest == stored;
            }
        }
        std::fclose(file);
    }
    // Set again below only when a copy was made, so a copy that failed leaves the path empty as
    // well.
    m_unreadableCopy.clear();
    if (!valid) {
        // A file that is there but cannot be read would be overwritten with
        // the defaults at the next save: one copy of it is kept beside it
        // (the copy of an earlier failure is replaced).
        if (found) {
            const std::string copy = m_configPath + kUnreadableSuffix;
            if (CopyFileReplacing(m_configPath, copy, kMaxUnreadableCopyBytes)) m_unreadableCopy = copy;
        }
        SetDefaults(m_block);
        m_records.clear();
        return false;
    }
    m_block = block;
    m_records.swap(records);
    return true;
}

bool ConfigManager::SaveConfig() {
    std::lock_guard<std::mutex> guard(m_lock);
    return SaveLocked();
}

// Needs the lock held. A failure up to and including the rename leaves the old file as it was, and
// the settings and records stay in memory, so a later save can try again.
bool ConfigManager::SaveLocked() {
    if (m_configPath.empty()) return false;
    m_block.SetUint32(ConfigRecord::kRecordCountOffset, static_cast<uint32_t>(m_records.size()));

    // The block, then 28 bytes per record; AesEncryptBuffer fills the end with zeros.
    std::vector<uint8_t> plain(m_block.bytes, m_block.bytes + ConfigRecord::kSize);
    for (const UpdateRecord& record : m_records) {
        uint8_t bytes[UpdateRecord::kFileSize] = {};
        std::memcpy(bytes, record.serial.data(),
                    std::min(record.serial.size(), UpdateRecord::kSerialChars));
        std::memcpy(bytes + UpdateRecord::kSerialChars, record.firmwareVersion.data(),
                    std::min(record.firmwareVersion.size(), UpdateRecord::kVersionChars));
        plain.insert(plain.end(), bytes, bytes + sizeof(bytes));
    }
    // Encrypting block and records in one run matches the load, which decrypts them apart: ECB
    // treats each 16-byte block by itself, and the 2096 bytes of the settings block are exactly
    // 131 of them.
    std::vector<uint8_t> content = AesEncryptBuffer(plain.data(), plain.size());
    SecureWipe(plain);
    std::vector<uint8_t> digest(kDigestSize);
    Sha256OfBuffer(content, digest);
    content.insert(content.end(), digest.begin(), digest.end());

    // Never truncate the file in place: a crash or a full disk would lose the
    // settings and the pending update records. The new file is written beside
    // it, flushed to disk and renamed over it in one step.
    std::string tempPath = m_configPath + ".XXXXXX";
    const int descriptor = mkstemp(&tempPath[0]);
    if (descriptor < 0) return false;
    bool written = WriteAll(descriptor, content.data(), content.size()) && fsync(descriptor) == 0;
    written = (close(descriptor) == 0) && written;
    // The hook runs with the lock held, so it must not call a method of this instance that takes
    // the lock.
    if (written && m_beforeRename) written = m_beforeRename(tempPath);
    if (!written || std::rename(tempPath.c_str(), m_configPath.c_str()) != 0) {
        unlink(tempPath.c_str());
        return false;
    }
    SyncFolderOf(m_configPath);
    return true;
}

std::string ConfigManager::GetConfigValue(ConfigKey key) {
    std::lock_guard<std::mutex> guard(m_lock);
    switch (key) {
        case CFG_RESERVED:
            return ReadText(m_block, ConfigRecord::kReservedOffset,
                            ConfigRecord::kReservedChars + 1);
        case CFG_AUTO_UPDATE_CHECK:
            // Every non-zero byte reads as on here, whereas the simulator byte must be exactly 1:
            // a stored 2 gives "1" here and "0" there.
            return m_block.bytes[ConfigRecord::kAutoUpdateOffset] == 0 ? "0" : "1";
        case CFG_UPDATE_SERVER:
            return ReadText(m_block, ConfigRecord::kUpdateServerOffset,
                            ConfigRecord::kUpdateServerChars + 1);
        case CFG_LOG_LEVEL:
            return ReadText(m_block, ConfigRecord::kLogLevelOffset, 1);
        case CFG_SIMULATOR_MODE:
            return m_block.bytes[ConfigRecord::kSimulatorOffset] == 1 ? "1" : "0";
        case CFG_GDPR_ANSWER:
            return std::to_string(
                static_cast<int32_t>(m_block.GetUint32(ConfigRecord::kGdprOffset)));
    }
    return std::string();
}

void ConfigManager::SetConfigValue(ConfigKey key, const std::string& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Guarantees at least one character, which the uses of text[0] below rely on.
    const std::string text = value.empty() ? "0" : value;
    switch (key) {
        case CFG_RESERVED:
            WriteText(m_block, ConfigRecord::kReservedOffset, ConfigRecord::kReservedChars, text);
            break;
        case CFG_AUTO_UPDATE_CHECK:
            // The whole text is compared, so "00" switches the check on; the simulator case looks
            // at the first character alone and takes "00" as off.
            m_block.bytes[ConfigRecord::kAutoUpdateOffset] = text == "0" ? 0 : 1;
            break;
        case CFG_UPDATE_SERVER:
            WriteText(m_block, ConfigRecord::kUpdateServerOffset, ConfigRecord::kUpdateServerChars,
                      text);
            break;
        case CFG_LOG_LEVEL:
            m_block.bytes[ConfigRecord::kLogLevelOffset] = static_cast<uint8_t>(text[0]);
            m_block.bytes[ConfigRecord::kLogLevelOffset + 1] = 0;
            break;
        case CFG_SIMULATOR_MODE:
            m_block.bytes[ConfigRecord::kSimulatorOffset] = text[0] == '0' ? 0 : 1;
            break;
        case CFG_GDPR_ANSWER: {
            const char first = text[0];
            // Only the first character counts: "27" becomes 2, and a text that starts with no
            // digit, such as "-1", becomes 0.
            const int32_t answer = first >= '0' && first <= '9' ? first - '0' : 0;
            m_block.SetUint32(ConfigRecord::kGdprOffset, static_cast<uint32_t>(answer));
            break;
        }
    }
}

// False can mean a serial already listed, a full list or a failed save. After a failed save the
// record stays in memory and goes out with the next save that succeeds.
bool ConfigManager::AddUpdateRecord(const std::string& serial, const std::string& firmwareVersion) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Compared in the form the file keeps, so a long serial is not listed twice.
    const std::string stored = StoredField(serial, UpdateRecord::kSerialChars);
    for (const UpdateRecord& record : m_records)
        if (record.serial == stored) return false;
    // A 101st record would make the next load refuse the whole file.
    if (m_records.size() >= kMaxUpdateRecords) return false;
    m_records.push_back({stored, StoredField(firmwareVersion, UpdateRecord::kVersionChars)});
    // SaveLocked sets the count too, but returns before that when no path is known; this keeps the
    // block in step with the list even then.
    m_block.SetUint32(ConfigRecord::kRecordCountOffset, static_cast<uint32_t>(m_records.size()));
    return SaveLocked();
}

std::vector<UpdateRecord> ConfigManager::GetUpdateRecords() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_records;
}

bool ConfigManager::RemoveUpdateRecord(const std::string& serial) {
    std::lock_guard<std::mutex> guard(m_lock);
    const std::string stored = StoredField(serial, UpdateRecord::kSerialChars);
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        if (it->serial != stored) continue;
        // erase invalidates the iterator, so the method has to leave the loop right after it
        // instead of going on to the next record.
        m_records.erase(it);
        m_block.SetUint32(ConfigRecord::kRecordCountOffset,
                          static_cast<uint32_t>(m_records.size()));
        return SaveLocked();
    }
    return false;
}

void ConfigManager::SetBeforeRenameHookForTesting(std::function<bool(const std::string&)> hook) {
    std::lock_guard<std::mutex> guard(m_lock);
    // An empty function takes the hook away again, since a save tests it before the call.
    m_beforeRename = std::move(hook);
}
