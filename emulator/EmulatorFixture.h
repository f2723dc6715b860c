#pragma once

#include <string>
#include <vector>

#include "device/osal/COSALMac.h"
#include "device/osal/DeviceRecord.h"
#include "settings/BuildSettings.h"
#include "emulator/DriveEmulator.h"

// The road every device test takes: N emulated drives registered in the
// registry stand-in and a COSALMac over it.
//
//   EmulatorFixture rig(2);                      // two SATA-bridge drives, disk4 and disk5
//   EmulatedDrive& drive = rig.Drive(0);
//   std::vector<DeviceRecord> records = rig.Scan();
//   rig.osal.SendSCSICommand(drive.Handle(), ...);
//   EXPECT_EQ(drive.Trace().size(), 1u);
class EmulatorFixture {
public:
    // A drive config of a model with a SATA bridge (table entry 13) or an
    // NVMe bridge (entry 7), and BSD name "disk<4 + index>".
    static EmulatedDriveConfig SataDriveConfig(int index = 0);
    static EmulatedDriveConfig NvmeDriveConfig(int index = 0);

    explicit EmulatorFixture(int sataDrives = 1, int nvmeDrives = 0);

    EmulatedDrive& Drive(size_t index) { return emulator.Drive(index); }
    EmulatedDrive& AddDrive(EmulatedDriveConfig config) {
        return emulator.AddDrive(std::move(config));
    }
    // ScanDevice over 32 records; the filled ones.
    std::vector<DeviceRecord> Scan(int maxRecords = 32);

    DriveEmulator emulator;
    COSALMac osal;
};
