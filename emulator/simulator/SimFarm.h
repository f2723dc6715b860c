#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A farm of emulated drives as the simulator program serves it, read from a
// small JSON file:
//
//   { "language": 59,
//     "drives": [ { "name": "m20-hash", "model": "Korvane Roaming Disk M20",
//                   "bridge": "sata", "security": "v1.1-hash", "state": "locked",
//                   "userName": "Owner", "password": "...", "serial": "...",
//                   "firmware": "...", "fingerprint": false,
//                   "sArea": { "status": 1, "version": "01000000" },
//                   "capacityBytes": 1000204886016, "readOnly": false,
//                   "volumes": [ { "mountPath": "/Volumes/RDSK", "totalBytes": 1000000000000,
//                                  "freeBytes": 900000000000 } ],
//                   "plugged": true } ] }
//
// bridge: "sata" or "nvme"; security: "none", "v1.0", "v1.1-hash", "v1.1-rsa"
// or "tcg"; state: "factory", "off" (registered, no password), "unlocked" or
// "locked". The password is the drive's, never printed.

struct SimVolume {
    std::string mountPath;
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
};

struct SimFarmDrive {
    std::string name;  // how the control interface names the drive
    std::string model;
    std::string bridge = "sata";
    // Entry of the product table for the drive's USB product id; -1: the
    // first entry of the bridge's kind.
    int productEntry = -1;
    std::string security = "none";
    std::string state = "factory";
    std::string userName;
    std::string password;
    std::string serial;
    std::string firmware;
    std::string bsdName;  // empty: "disk<4 + position in the farm>"
    bool fingerprint = false;
    int sAreaStatus = 1;
    std::string sAreaVersion;
    uint64_t capacityBytes = 1000204886016ull;
    bool readOnly = false;
    std::vector<SimVolume> volumes;
    bool plugged = true;
};

struct SimFarm {
    int language = 59;
    std::vector<SimFarmDrive> drives;
};

// False with a message that names the offending member (never a password).
bool ParseSimFarm(const std::string& text, SimFarm& farm, std::string& error);
bool LoadSimFarm(const std::string& path, SimFarm& farm, std::string& error);
