// Fuzz target: the simulator's farm file, through its reader. A farm the
// reader takes must hold every rule the simulator builds drives on: named
// drives with distinct names and no blanks, known bridges, security sets and
// states, and volumes whose free bytes fit their size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "emulator/simulator/SimFarm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SimFarm farm;
    std::string error;
    if (!ParseSimFarm(text, farm, error)) {
        if (error.empty()) abort();  // a refusal always says why
        return 0;
    }
    static const std::set<std::string> kBridges = {"sata", "nvme"};
    static const std::set<std::string> kSecurity = {"none", "v1.0", "v1.1-hash", "v1.1-rsa", "tcg"};
    static const std::set<std::string> kStates = {"factory", "off", "unlocked", "locked"};
    std::set<std::string> names;
    std::set<std::string> bsdNames;
    for (const SimFarmDrive& drive : farm.drives) {
        if (drive.name.empty() || drive.name.find_first_of(" \t\r\n") != std::string::npos) abort();
        if (!names.insert(drive.name).second) abort();
        if (drive.bsdName.empty()) abort();
        if (!kBridges.count(drive.bridge) || !kSecurity.count(drive.security) ||
            !kStates.count(drive.state))
            abort();
        if (drive.productEntry < -1 || drive.productEntry >= 15) abort();
        if (drive.capacityBytes < 512) abort();
        if ((drive.state == "locked" || drive.state == "unlocked") && drive.password.empty()) abort();
        if (drive.fingerprint && drive.security != "tcg") abort();
        if (drive.sAreaStatus < 0 || drive.sAreaStatus > 255) abort();
        for (const SimVolume& volume : drive.volumes)
            if (volume.freeBytes > volume.totalBytes) abort();
    }
    return 0;
}
