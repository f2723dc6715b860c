#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/config/ConfigRecord.h"

// The application's persistent settings and pending firmware-update records,
// kept in one encrypted file (base path + ".cfg"):
//
//   0            0x830  the ConfigRecord, AES-256-ECB under the data key
//   0x830        R      only with 1 to 100 records: count x 28 bytes, zero-filled
//                       to a multiple of 16 (R), AES-256-ECB under the data key
//   0x830 + R    32     SHA-256 of every byte before it
//
// One instance serves the whole process (GetInstance); every public
// operation runs under one lock, saving included.
class ConfigManager {
public:
    static ConfigManager& GetInstance();

    ConfigManager();
    virtual ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // A copy of a configuration file that could not be read is kept at its
    // path plus this, at most this many bytes of it.
    static constexpr const char* kUnreadableSuffix = ".unreadable";
    static constexpr size_t kMaxUnreadableCopyBytes = 1048576;
    // Temporary files of a save ("<name>.cfg.XXXXXX") at least this old are
    // left over from a save that never finished.
    static constexpr long kStaleTemporaryAgeSeconds = 60;

    // Loads basePath + ".cfg" (the path is fixed by the first call that gives
    // a non-empty base path; that call also removes the stale temporary files
    // of our own saves beside it). True when the file was read and verified;
    // otherwise the defaults are in force and the record list is empty. An
    // empty base path gives false and changes nothing.
    bool LoadConfig(const std::string& basePath);
    // Where the last load kept a copy of a file it found but could not read;
    // empty when the last load read its file or found none.
    std::string UnreadableCopyPath();
    // Loads from the stored path; false, nothing changed, before any path is known.
    bool LoadConfig();

    // Writes the whole file: a temporary file in the same folder, flushed to
    // disk, then renamed over the old one, so the old file stays whole until
    // the new one is. False when no path is known or anything failed.
    bool SaveConfig();

    // The value of a key as text; empty for a key outside 0-5.
    std::string GetConfigValue(ConfigKey key);
    // Stores a value in memory only (see ConfigKey); an empty text counts as
    // "0"; a key outside 0-5 is ignored.
    void SetConfigValue(ConfigKey key, const std::string& value);

    // Adds a record (serial cut to 20, version to 8 characters) unless one
    // with the same serial is listed or the list is full, then saves. True
    // when the record was added and saved.
    bool AddUpdateRecord(const std::string& serial, const std::string& firmwareVersion);
    std::vector<UpdateRecord> GetUpdateRecords();
    // Removes the first record with the same serial and saves. True when a
    // record was removed and saved; with no such record nothing happens.
    bool RemoveUpdateRecord(const std::string& serial);

    // The default settings: everything zero except key 1 = 1 and key 3 = "3".
    static void SetDefaults(ConfigRecord& block);

    // Test seam: called with the temporary file's path once it is written and
    // flushed, just before the rename; returning false stops the save there
    // (as a crash or a full disk would).
    void SetBeforeRenameHookForTesting(std::function<bool(const std::string&)> hook);

private:
    bool LoadLocked();
    bool SaveLocked();
    void RemoveStaleTemporaryFilesLocked();

    std::mutex m_lock;
    std::string m_configPath;
    ConfigRecord m_block;
    std::vector<UpdateRecord> m_records;
    int m_cipherBlockSize = 16;
    std::function<bool(const std::string&)> m_beforeRename;
    std::string m_unreadableCopy;
};
