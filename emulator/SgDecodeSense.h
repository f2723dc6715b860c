#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Decodes sense data with sg3-utils' sg_decode_sense, an independent reader
// of the SCSI sense formats. No value when the tool is not installed (tests
// then skip the cross-check).
std::optional<std::string> SgDecodeSense(const std::vector<uint8_t>& sense);
