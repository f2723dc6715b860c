#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Keys of the configuration, read and written as texts.
enum ConfigKey : int {
    CFG_RESERVED = 0,           // text of up to 20 characters, used by nothing
    CFG_AUTO_UPDATE_CHECK = 1,  // "0" off, otherwise on (default on)
    CFG_UPDATE_SERVER = 2,      // update-server selector, up to 2048 characters
    CFG_LOG_LEVEL = 3,          // minimum log level, one character (default "3")
    CFG_SIMULATOR_MODE = 4,     // "1" on, otherwise off
    CFG_GDPR_ANSWER = 5,        // 0 not asked yet, 1 resident, 2 not resident
};

// The settings record exactly as the configuration file stores it (before
// encryption), 0x830 bytes, integers little-endian:
//
//   0x000  21    key 0, text of up to 20 characters, zero-terminated
//   0x015   1    key 1, automatic update check: 0 off, 1 on
//   0x016  2049  key 2, update-server selector, up to 2048 characters, zero-terminated
//   0x817   2    key 3, minimum log level: one character, zero-terminated
//   0x819   1    key 4, simulator mode: 0 off, 1 on
//   0x81A   2    zero
//   0x81C   4    key 5, answer to the European-resident question, signed 32-bit
//   0x820   4    number of update records, unsigned 32-bit
//   0x824  12    zero
struct ConfigRecord {
    static constexpr size_t kSize = 0x830;
    static constexpr size_t kReservedOffset = 0x000;
    static constexpr size_t kReservedChars = 20;
    static constexpr size_t kAutoUpdateOffset = 0x015;
    static constexpr size_t kUpdateServerOffset = 0x016;
    static constexpr size_t kUpdateServerChars = 2048;
    static constexpr size_t kLogLevelOffset = 0x817;
    static constexpr size_t kSimulatorOffset = 0x819;
    static constexpr size_t kGdprOffset = 0x81C;
    static constexpr size_t kRecordCountOffset = 0x820;

    uint8_t bytes[kSize] = {};

    uint32_t GetUint32(size_t offset) const {
        return uint32_t(bytes[offset]) | (uint32_t(bytes[offset + 1]) << 8) |
               (uint32_t(bytes[offset + 2]) << 16) | (uint32_t(bytes[offset + 3]) << 24);
    }
    void SetUint32(size_t offset, uint32_t value) {
        for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
};

// A firmware update that waits for the drive to come back: the drive's
// serial (at most 20 characters) and the firmware version it must then show
// (at most 8). In the file: 28 bytes, 20 of serial then 8 of version, each
// zero-filled, without terminators.
struct UpdateRecord {
    static constexpr size_t kSerialChars = 20;
    static constexpr size_t kVersionChars = 8;
    static constexpr size_t kFileSize = 28;

    std::string serial;
    std::string firmwareVersion;
};

// The file holds at most this many update records.
constexpr size_t kMaxUpdateRecords = 100;
