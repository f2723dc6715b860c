#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One package of an update item.
struct UpdateFileEntry {
    std::string digest;       // SHA-256 of the package file, Base64
    std::string module;       // "SW", "FWUP", "BBFW" or "SAREA"
    std::string address;      // download URL
    std::string version;      // the version the package installs
    std::string packageKey;   // Base64 of the 32-byte package key; empty for "SW"
    std::wstring downloadPath;  // where the package is stored; empty when its name was refused
    std::wstring unpackedPath;  // the file to apply (the installer for "SW"), once unpacked
};

// One row of the update page: the application update or one drive's updates.
struct UpdateItem {
    int32_t buttonIndex = -1;  // -1: a drive item without files
    int32_t driveIndex = -1;
    std::string serial;    // empty for the application item
    std::string firmware;  // as the answer gave it; empty for the application item
    std::vector<std::wstring> lines;
    bool securityOn = false;
    std::wstring title;
    std::vector<UpdateFileEntry> files;  // FWUP, BBFW, SAREA order; one "SW" file for the application
};
