#pragma once

// The security states a drive reports, as GetDevSecurityState answers them:
// the pages read them from here rather than from the security layer.
#include "security/vendor/DeviceStatusBlock.h"

using DriveSecurityState = DeviceSecurityState;
