#pragma once

#include <cstdint>
#include <string>

#include "device/osal/DeviceRecord.h"
#include "device/osal/OSALStatus.h"

// The OS layer: lists the connected drives and carries one SCSI command at a
// time to a drive. Everything above it knows a drive only by its 64-bit handle.
class COSALIf {
public:
    virtual ~COSALIf() {}

    // The record at an index, when the layer keeps one.
    virtual bool GetDeviceRecord(int index, DeviceRecord& out) = 0;

    // Fills at most maxRecords records and returns how many it filled.
    virtual int ScanDevice(DeviceRecord* records, int maxRecords) = 0;

    // One SCSI command, synchronous. direction is the caller's view:
    // kScsiDirIn (1) data from the drive, kScsiDirOut (2) data to the drive, 0 none.
    // The caller owns buffer (length bytes) and sense (senseLength bytes).
    // Returns 0, 2 on check condition (sense delivered), or a transport failure.
    virtual OSALStatus SendSCSICommand(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength,
                                       void* buffer, uint64_t length, uint8_t direction,
                                       uint32_t timeoutSeconds, uint8_t* sense,
                                       uint8_t senseLength) = 0;

    // An NVMe command addressed by device path: 64-byte submission entry
    // (entryDwords 16), data direction 0 none or 2 to the drive, 16-byte
    // completion (completionDwords 4), reserved 0.
    virtual int SendNVMeCommand(const std::wstring& devicePath, const uint8_t* entry,
                                uint32_t entryDwords, void* buffer, uint32_t dataLength,
                                uint8_t direction, uint32_t timeoutSeconds, uint8_t* completion,
                                uint32_t completionDwords, uint32_t reserved) = 0;

    virtual int CommitNVMeFirmware(const std::wstring& devicePath) = 0;
};
