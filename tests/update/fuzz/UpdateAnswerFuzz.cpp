// Fuzz target: an update answer (R2) read against two request drives, then
// the request and a report built from what was read. Nothing may crash,
// read out of bounds or throw; a refused answer leaves no drive behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/config/ConfigManager.h"
#include "update/protocol/UpdateInformation.h"

// The configuration is not part of what is fuzzed.
ConfigManager::ConfigManager() {}
ConfigManager::~ConfigManager() {}
ConfigManager& ConfigManager::GetInstance() {
    static ConfigManager instance;
    return instance;
}
std::string ConfigManager::GetConfigValue(ConfigKey) { return "1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UpdateInformation info;
    info.SetAppVersion();
    info.AddDevice("Korvane Roaming Disk M30", "RDFW0100", "SER-A", "22010100000001", "owner",
                   std::vector<uint8_t>(8, 1), {'K', '1'}, false, 0, 2);
    info.AddDevice("Korvane Roaming Disk M40", "RDFW0100", "SER-B", "", "", {}, {}, true, 1, 4);
    const std::string answer(reinterpret_cast<const char*>(data), size);
    if (!info.ParseServerResponse(answer) && !info.GetResponseDeviceList().empty()) {
        // A refused answer keeps the earlier (empty) one.
        std::abort();
    }
    for (const UpdateInfoDevice& device : info.GetResponseDeviceList())
        if (device.driveIndex != 0 && device.driveIndex != 1) std::abort();
    (void)info.BuildT2Request();
    UpdateInfoReport report;
    report.targetVersion = info.GetNewAppVersion();
    info.SetReportInfo(report);
    (void)info.BuildT3Report();
    return 0;
}
