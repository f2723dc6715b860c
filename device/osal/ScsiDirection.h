#pragma once

#include <cstdint>

// Data direction as callers of COSALIf::SendSCSICommand give it (the host's
// view). The OS layer turns it into the request's own direction values
// (driver/PassThroughRequest.h) where it talks to the driver.
constexpr uint8_t kScsiDirNone = 0;
constexpr uint8_t kScsiDirIn = 1;   // data from the drive to the host
constexpr uint8_t kScsiDirOut = 2;  // data from the host to the drive
