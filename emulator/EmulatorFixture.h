#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/osal/COSALMac.h"
#include "device/osal/DeviceRecord.h"
#include "settings/BuildSettings.h"
#include "emulator/DriveEmulator.h"

namespace kernel {
class IOSCSIProtocolInterface;
class IOService;
}  // namespace kernel

// How the OS layer reaches the drives: straight to the emulated drive at the
// registry stand-in, or through the pass-through driver (user client ->
// driver -> SCSI task -> drive) over the kernel stand-in. Default takes the
// road from the environment: RDSK_EMULATOR_ROUTE=driver routes every
// fixture through the driver, anything else goes direct.
enum class EmulatorRoute { Default, Direct, ThroughDriver };

// The road every device test takes: N emulated drives registered in the
// registry stand-in and a COSALMac over it.
//
//   EmulatorFixture rig(2);                      // two SATA-bridge drives, disk4 and disk5
//   EmulatedDrive& drive = rig.Drive(0);
//   std::vector<DeviceRecord> records = rig.Scan();
//   rig.osal.SendSCSICommand(drive.Handle(), ...);
//   EXPECT_EQ(drive.Trace().size(), 1u);
//
//   EmulatorFixture viaDriver(1, 0, EmulatorRoute::ThroughDriver);  // same, through the driver
class EmulatorFixture {
public:
    // A drive config of a model with a SATA bridge (table entry 13) or an
    // NVMe bridge (entry 7), and BSD name "disk<4 + index>".
    static EmulatedDriveConfig SataDriveConfig(int index = 0);
    static EmulatedDriveConfig NvmeDriveConfig(int index = 0);

    explicit EmulatorFixture(int sataDrives = 1, int nvmeDrives = 0,
                             EmulatorRoute route = EmulatorRoute::Default);
    ~EmulatorFixture();

    EmulatedDrive& Drive(size_t index) { return emulator.Drive(index); }
    // A new drive; on the driver road it gets its driver at once.
    EmulatedDrive& AddDrive(EmulatedDriveConfig config);

    // Puts every drive, and each one added later, behind the pass-through
    // driver: the drive's USB device and SCSI nub in the kernel stand-in, the
    // driver matched from its bundle and started on the nub, and the
    // registry's service entry opening the driver's user client. False when
    // the driver did not take a drive.
    bool RouteThroughDriver();
    bool ThroughDriver() const { return m_throughDriver; }
    // On the driver road: the SCSI nub of a drive and the driver started on
    // it (null on the direct road). A drive that re-attaches (Replug) is
    // served directly until routed again.
    kernel::IOSCSIProtocolInterface* NubOf(const EmulatedDrive& drive) const;
    kernel::IOService* DriverOf(const EmulatedDrive& drive) const;
    // ScanDevice over 32 records; the filled ones.
    std::vector<DeviceRecord> Scan(int maxRecords = 32);

    DriveEmulator emulator;
    COSALMac osal;

private:
    struct DriverRoute;
    bool Route(EmulatedDrive& drive);

    bool m_throughDriver = false;
    std::vector<std::unique_ptr<DriverRoute>> m_routes;
};
