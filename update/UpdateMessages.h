#pragma once

#include <cstdint>
#include <string>

// The bodies of the messages the update handler sends the command layer
// (UpdateMessageSink), as the message thread reads them: JSON, three-blank
// indentation, the values under "CommandDetails"/"CommandData".

// End of a check (10002): "Result" only.
std::string CheckDoneMessage(int32_t result);

// A download's progress (10003): "ButtonIdx" and "Progress".
std::string DownloadProgressMessage(int32_t buttonIndex, int32_t percent);

// The end of a download or an update (10005, 10007): "ButtonIdx" and "Result".
std::string UpdateResultMessage(int32_t buttonIndex, int32_t result);

// The installer is ready (10008): no values.
std::string SwUpdateReadyMessage();

// The drive command that writes one update file (20002).
struct UpdateWriteCommand {
    int32_t commandId = 0;  // UpdateCommandId by the file's module
    int32_t buttonIndex = -1;
    int32_t driveIndex = -1;
    int32_t total = 0;
    int32_t remaining = 0;
    std::string filePath;
    std::string serial;
};
// The text holds the package key: the caller wipes it once it was sent.
std::string WriteCommandMessage(const UpdateWriteCommand& command, const std::string& packageKey);
