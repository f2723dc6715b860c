#pragma once

#include "platform/kernel/OSContainers.h"

// The driver as the kernel loads it: its bundle property list and its two
// classes registered with the object runtime.
//
// The property list text of the bundle ("CFBundleShortVersionString"
// "2.1.0", the personality with "Identifiers").
const char* RoamingDiskBundleInfo();

// Makes sure the driver's classes are known to the runtime by name, as
// loading the bundle does; answers the bundle's personalities (one
// reference) or null when the property list cannot be read.
kernel::OSDictionary* LoadRoamingDiskBundle();
