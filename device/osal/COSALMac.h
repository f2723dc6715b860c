#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "device/osal/COSALIf.h"
#include "driver/PassThroughRequest.h"
#include "platform/iokit/IOKitLib.h"

// Driver service classes the scan matches, in this order: the system's own
// pass-through driver, then a second driver family outside this system.
constexpr char kRDSKDriverClassName[] = "com_korvane_driver_RoamingDisk";
constexpr char kRDSKDriverNClassName[] = "com_korvane_driverN_RoamingDisk";

// The BSD-name wait of the scan: tries, and the pause after each failed try.
constexpr int kBsdNameTries = 15;
constexpr uint32_t kBsdNameRetryMs = 1000;

// The OS layer over the pass-through driver's user client. It holds no
// state: every command finds its drive again by handle, opens a connection,
// calls selector 0 with one request and closes the connection.
class COSALMac : public COSALIf {
public:
    COSALMac() = default;
    ~COSALMac() override = default;

    bool GetDeviceRecord(int index, DeviceRecord& out) override;
    int ScanDevice(DeviceRecord* records, int maxRecords) override;
    OSALStatus SendSCSICommand(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength, void* buffer,
                               uint64_t length, uint8_t direction, uint32_t timeoutSeconds,
                               uint8_t* sense, uint8_t senseLength) override;
    int SendNVMeCommand(const std::wstring& devicePath, const uint8_t* entry, uint32_t entryDwords,
                        void* buffer, uint32_t dataLength, uint8_t direction,
                        uint32_t timeoutSeconds, uint8_t* completion, uint32_t completionDwords,
                        uint32_t reserved) override;
    int CommitNVMeFirmware(const std::wstring& devicePath) override;

private:
    // One matching iterator per driver class that could be looked up, with its class name.
    using DriverIterators = std::vector<std::pair<io_iterator_t, std::string>>;
    DriverIterators GetIteratorsForRDSKDrivers();
    static void ReleaseIterators(DriverIterators& iterators);

    // Fills one record from a service of the first or second driver class;
    // false when the service is skipped.
    bool ReadServiceRecord(io_service_t service, const std::string& className,
                           DeviceRecord& record);

    io_connect_t OpenDevice(uint64_t handle);
    OSALStatus SCSIDeviceIo(uint64_t handle, _SCSI_COMMAND& request);
};
