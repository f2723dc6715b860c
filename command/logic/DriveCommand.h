#pragma once

#include <cstdint>
#include <string>

#include "support/text/WipingText.h"

// One command message ({"CommandDetails":{"CommandID":..,"CommandData":{..}}})
// read once into its members. The passwords are taken out of the text before
// it is parsed, so no JSON value and none of the parser's buffers ever holds
// one; they live in wiping texts only, and go with the command.
//
// Only the members the command's id uses are read. An absent or null member
// reads as 0 or the empty text; a member of another JSON type clears
// `dataValid`, so that the command fails instead of running on a guess.
struct DriveCommand {
    bool parsed = false;  // the text is a JSON object
    bool hasId = false;   // with an integer "CommandID"
    int32_t commandId = 0;

    bool hasDisk = false;  // "DiskNumber" present and not null
    bool diskValid = true;
    int32_t diskNumber = 0;
    bool dataValid = true;

    // Security commands (1, 3, 4).
    int32_t mode = 0;
    std::string userName;
    WipingText password;
    WipingText newPassword;

    // Image updates (5, 6, 7); "ButtonIdx" also for the update side's 50002.
    int32_t buttonIdx = 0;
    int32_t totalCnt = 0;
    int32_t remainCnt = 0;
    std::string key;
    uint32_t keyLength = 0;
    std::string filePath;  // also commands 15 and 16
    bool hasSerial = false;
    std::string serialNumber;

    // Fingerprints (8, 11).
    int32_t fpIndex = 0;
    std::string fpName;

    // NVMe pass-through (15): CDW0, CDW1, CDW10 to CDW15.
    int32_t dataIO = 0;
    uint32_t dataSize = 0;
    uint32_t cdw[8] = {};

    // The text itself, kept only for a command of the operation table,
    // which reads its own members.
    std::string text;
};

// Reads the command text into `command` (which starts empty). False when the
// text does not parse as a JSON object; `command.hasId` tells whether it
// names a command.
bool ParseDriveCommand(const std::string& text, DriveCommand& command);
