// Sets values in the application's configuration file of the current user
// (the one the application reads at start), through the application's own
// configuration manager:
//
//   rdsk_config_tool --set <key>=<value> [--set <key>=<value> ...]
//   rdsk_config_tool --get <key>
//
// Keys are 0-5. The file and its folder are made the owner's only.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/install/AppConstants.h"
#include "app/install/AppInstallation.h"
#include "support/config/ConfigManager.h"
#include "support/text/TextConversion.h"

namespace {

int Usage() {
    std::cerr << "usage: rdsk_config_tool --set <key>=<value> [--set ...] | --get <key>\n"
                 "       keys are 0 to 5\n";
    return 2;
}

bool ParseKey(const std::string& text, ConfigKey& key) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '5') return false;
    key = static_cast<ConfigKey>(text[0] - '0');
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<ConfigKey, std::string>> sets;
    bool get = false;
    ConfigKey getKey = CFG_RESERVED;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (option == "--set") {
            const size_t equals = value.find('=');
            ConfigKey key;
            if (equals == std::string::npos || !ParseKey(value.substr(0, equals), key)) return Usage();
            sets.emplace_back(key, value.substr(equals + 1));
        } else if (option == "--get") {
            if (get || !ParseKey(value, getKey)) return Usage();
            get = true;
        } else {
            return Usage();
        }
    }
    if (sets.empty() == !get) return Usage();

    std::string folder;
    if (!ToNarrowPath(AppInstallation().GetUserDataPath(), folder) || folder.empty()) {
        std::cerr << "rdsk_config_tool: no user data folder (is HOME set?)\n";
        return 1;
    }
    const std::string base = folder + "/" + AppConstants::kBaseName;
    ConfigManager& config = ConfigManager::GetInstance();
    config.LoadConfig(base);  // defaults when there is no valid file yet
    if (get) {
        std::cout << config.GetConfigValue(getKey) << "\n";
        return 0;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || chmod(folder.c_str(), 0700) != 0) {
        std::cerr << "rdsk_config_tool: cannot make " << folder << "\n";
        return 1;
    }
    for (const auto& [key, value] : sets) config.SetConfigValue(key, value);
    if (!config.SaveConfig() || chmod((base + ".cfg").c_str(), 0600) != 0) {
        std::cerr << "rdsk_config_tool: cannot write " << base << ".cfg\n";
        return 1;
    }
    return 0;
}
