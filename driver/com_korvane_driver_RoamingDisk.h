#pragma once

#include <cstdint>

#include "driver/PassThroughRequest.h"
#include "platform/kernel/IOSCSIPeripheral.h"
#include "platform/kernel/IOUserClient.h"

// Data direction of a request: the byte at offset 1 of the request, which
// is also the family's transfer direction.
enum _eDirection : uint8_t {
    kDirectionNone = 0,
    kDirectionHostToDevice = 1,
    kDirectionDeviceToHost = 2,
};
static_assert(kDirectionNone == kScsiRequestNoData &&
                  kDirectionHostToDevice == kScsiRequestHostToDevice &&
                  kDirectionDeviceToHost == kScsiRequestDeviceToHost,
              "the driver reads the direction values the request carries");

// The only connection type the driver serves.
constexpr uint32_t kRoamingDiskUserClientType = 0;
// The probe score with which the driver claims one of the maker's drives
// ahead of the system's own disk driver.
constexpr int32_t kRoamingDiskProbeScore = 70000;

// The pass-through driver of the maker's drives: a direct-access SCSI
// peripheral driver (so the drive stays an ordinary disk) that also runs
// caller-built SCSI commands, one per call of its user client. It keeps no
// state between commands and logs nothing; every failure is an IOReturn.
class com_korvane_driver_RoamingDisk : public kernel::IOSCSIPeripheralDeviceType00 {
    OSDeclareDefaultStructors(com_korvane_driver_RoamingDisk)

public:
    bool init(kernel::OSDictionary* properties = nullptr) override;
    bool willTerminate(kernel::IOService* provider, IOOptionBits options) override;
    bool didTerminate(kernel::IOService* provider, IOOptionBits options, bool* defer) override;
    kernel::IOService* probe(kernel::IOService* provider, int32_t* score) override;
    bool start(kernel::IOService* provider) override;
    void stop(kernel::IOService* provider) override;
    bool terminate(IOOptionBits options = 0) override;
    bool finalize(IOOptionBits options) override;
    bool attach(kernel::IOService* provider) override;
    void detach(kernel::IOService* provider) override;
    // Only a connection of type 0 from a process of a user logged in at
    // this machine: any other opener gets kIOReturnNotPrivileged.
    IOReturn newUserClient(kernel::task_t owningTask, void* securityToken, uint32_t type,
                           kernel::OSDictionary* properties,
                           kernel::IOUserClient** handler) override;

    // Makes a competing direct-access driver let go of the same nub.
    bool TryToStopPeripheralClient(kernel::IOService* provider);
    // The named property of the nearest object up the provider chain,
    // beginning with this driver's provider (not retained), or null.
    kernel::OSObject* GetParentProperty(const char* name) const;

    // Runs one command; `buffer` is a kernel buffer of the request's data
    // length for a command with data. Status and sense are written only
    // when the command completed (kIOReturnSuccess).
    IOReturn SendScsiCommand(_SCSI_COMMAND* request, void* buffer);
    // Obtains a task and sets it up from the request (no data buffer yet).
    IOReturn InitRequest(kernel::SCSITaskIdentifier* task, const _SCSI_COMMAND* request);
    // Attaches a prepared descriptor over the kernel buffer to the task.
    IOReturn SetMemoryDescriptor(kernel::SCSITaskIdentifier task,
                                 kernel::IOMemoryDescriptor** descriptor, void* buffer,
                                 uint64_t length, _eDirection direction);

protected:
    void free() override;
    bool InitializeDeviceSupport() override;
    void SuspendDeviceSupport() override;
    void StopDeviceSupport() override;
    void TerminateDeviceSupport() override;
    void CreateStorageServiceNub() override;

    OSMetaClassDeclareReservedUnused(com_korvane_driver_RoamingDisk, 0)
    OSMetaClassDeclareReservedUnused(com_korvane_driver_RoamingDisk, 1)
    OSMetaClassDeclareReservedUnused(com_korvane_driver_RoamingDisk, 2)
    OSMetaClassDeclareReservedUnused(com_korvane_driver_RoamingDisk, 3)
    OSMetaClassDeclareReservedUnused(com_korvane_driver_RoamingDisk, 4)
    OSMetaClassDeclareReservedUnused(com_korvane_driver_RoamingDisk, 5)
    OSMetaClassDeclareReservedUnused(com_korvane_driver_RoamingDisk, 6)
    OSMetaClassDeclareReservedUnused(com_korvane_driver_RoamingDisk, 7)
    OSMetaClassDeclareReservedUnused(com_korvane_driver_RoamingDisk, 8)
    OSMetaClassDeclareReservedUnused(com_korvane_driver_RoamingDisk, 9)
};
