#pragma once

#include <cstdint>
#include <string>

// Command messages of the fingerprint pages:
// {"CommandDetails":{"CommandID":id,"CommandData":{...}}}. The names are
// UTF-8 texts; "timeout" is always 0 (the command layer does not read it).

// Command 8: arm the sensor for the slot.
std::string MakeStartScanFPCommand(uint8_t slot);
// Command 9: poll the sensor until the fingerprint is complete or the scan ends.
std::string MakeFPStatusCommand();
// Command 11: rename the slot's fingerprint, or delete it with an empty name.
std::string MakeSetFPInfoCommand(uint8_t slot, const std::string& utf8Name);
