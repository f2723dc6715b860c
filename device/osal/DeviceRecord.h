#pragma once

#include <cstdint>
#include <string>

// Kinds of drive in a record.
constexpr int32_t kDevTypeUnknown = 0;
constexpr int32_t kDevTypeMSeries = 1;  // served by the system's own driver class
constexpr int32_t kDevTypeNSeries = 2;

constexpr int32_t kSsdTypeUnknown = 0;
constexpr int32_t kSsdTypeSata = 1;  // SATA SSD behind a USB bridge (SAT protocol)
constexpr int32_t kSsdTypeNvme = 2;  // NVMe SSD behind a USB bridge (SNT protocol)

// One drive as the OS layer reports it.
struct DeviceRecord {
    // The drive's path: its BSD name (for example "disk4") as UTF-8; empty when unknown.
    std::string DriveID;
    // Drive handle: the registry-entry identifier of the driver service serving the drive.
    uint64_t phynum = 0;
    // Controller number; 0 on macOS.
    int32_t ControllerNum = 0;
    int32_t devType = kDevTypeUnknown;
    int32_t ssdType = kSsdTypeUnknown;
    // Empty on macOS.
    std::string InstanceId;
    std::string ExtraText;
};
