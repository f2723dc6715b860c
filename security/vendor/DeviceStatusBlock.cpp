/*
 * Moves the master user name between a std::string and the fixed 128-byte field.
 */
#include "security/vendor/DeviceStatusBlock.h"

#include <cstring>

std::string StatusBlockUserName(const DeviceStatusBlock& status) {
    return std::string(status.userName, strnlen(status.userName, sizeof status.userName));
}

void SetStatusBlockUserName(DeviceStatusBlock& status, const std::string& name) {
    std::memset(status.userName, 0, sizeof status.userName);
    // The limit of 127 keeps the last byte zero; an embedded zero ends the name early.
    const size_t length = strnlen(name.c_str(), sizeof status.userName - 1);
    std::memcpy(status.userName, name.data(), length);
}
