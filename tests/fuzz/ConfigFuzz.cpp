// Fuzz target: the configuration file, through the configuration manager.
// The first input byte picks the form of the file:
//   0: the rest of the input is the file as it stands;
//   1: the rest is the plaintext (settings record and update records),
//      sealed as the manager seals it (encrypted under the data key, its
//      digest appended), so the record count and the records themselves
//      come from the fuzzer;
//   2: the rest gives the settings and update records a manager stores and
//      saves.
// Whatever was loaded must survive a save and a load by a fresh manager
// unchanged: every key's value and every update record.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/config/ConfigManager.h"
#include "support/crypto/DataKey.h"

namespace {

const ConfigKey kKeys[] = {CFG_RESERVED,       CFG_AUTO_UPDATE_CHECK, CFG_UPDATE_SERVER,
                           CFG_LOG_LEVEL,      CFG_SIMULATOR_MODE,    CFG_GDPR_ANSWER};

// In memory where the system offers it: every save is flushed to disk.
std::string MakeFolder() {
    char shared[] = "/dev/shm/rdsk_fuzz_config_XXXXXX";
    if (mkdtemp(shared) != nullptr) return shared;
    char pattern[] = "/tmp/rdsk_fuzz_config_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    return pattern;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// Texts cut from the input at each zero byte.
class Texts {
public:
    Texts(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_pos < m_size; }
    std::string Next() {
        std::string text;
        while (m_pos < m_size && m_data[m_pos] != 0) text += static_cast<char>(m_data[m_pos++]);
        if (m_pos < m_size) ++m_pos;
        return text;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

void ExpectSame(ConfigManager& first, ConfigManager& second) {
    for (ConfigKey key : kKeys)
        if (first.GetConfigValue(key) != second.GetConfigValue(key)) abort();
    const std::vector<UpdateRecord> a = first.GetUpdateRecords();
    const std::vector<UpdateRecord> b = second.GetUpdateRecords();
    if (a.size() != b.size()) abort();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].serial != b[i].serial || a[i].firmwareVersion != b[i].firmwareVersion) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::string folder = MakeFolder();
    const std::string base = folder + "/settings";
    const std::string path = base + ".cfg";
    unlink(path.c_str());
    const uint8_t mode = data[0] % 3;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;

    if (mode == 2) {
        ConfigManager writer;
        writer.LoadConfig(base);
        Texts texts(rest, restSize);
        for (ConfigKey key : kKeys) writer.SetConfigValue(key, texts.Next());
        if (!writer.SaveConfig()) abort();
        for (int i = 0; i < 8 && texts.More(); ++i) {
            const std::string serial = texts.Next();
            writer.AddUpdateRecord(serial, texts.Next());
        }
        ConfigManager reader;
        if (!reader.LoadConfig(base)) abort();  // what was saved reads back
        ExpectSame(writer, reader);
    } else {
        std::vector<uint8_t> file;
        if (mode == 0) {
            file.assign(rest, rest + restSize);
        } else {
            file = AesEncryptBuffer(rest, restSize);
            std::vector<uint8_t> digest(32);
            Sha256OfBuffer(file, digest);
            file.insert(file.end(), digest.begin(), digest.end());
        }
        if (!WriteFile(path, file)) abort();
        ConfigManager loaded;
        if (loaded.LoadConfig(base)) {
            if (!loaded.SaveConfig()) abort();
            ConfigManager again;
            if (!again.LoadConfig(base)) abort();
            ExpectSame(loaded, again);
        }
    }
    // Whatever the manager left in the folder (a kept copy of an unreadable
    // file, say) goes too.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') unlink((folder + "/" + entry->d_name).c_str());
        closedir(dir);
    }
    return 0;
}
