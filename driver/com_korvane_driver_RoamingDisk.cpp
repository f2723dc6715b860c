/*
 * Drives a disk as a SCSI block device and carries raw SCSI commands for user space over the same
 * nub. During matching, probe sets a fixed score for listed USB vendor and product ids, and start
 * evicts a competing driver when its own first attempt fails. newUserClient then builds the
 * connection object. SendScsiCommand takes one request through InitRequest, SetMemoryDescriptor
 * and SendCommand, and writes status and sense back into that same request. The two helpers
 * release what they acquired when they fail; after they succeed, SendScsiCommand owns the task and
 * the descriptor.
 */
#include "driver/com_korvane_driver_RoamingDisk.h"

#include <cstring>

using kernel::IOMemoryDescriptor;
using kernel::IOService;
using kernel::IOSCSIPeripheralDeviceType00;
using kernel::OSCollectionIterator;
using kernel::OSDictionary;
using kernel::OSIterator;
using kernel::OSNumber;
using kernel::OSObject;
using kernel::OSString;
using kernel::SCSITaskIdentifier;

OSDefineMetaClassAndStructors(com_korvane_driver_RoamingDisk, IOSCSIPeripheralDeviceType00)

namespace {

// Must equal the name the client class registers under. The class is looked up at run time, so the
// compiler does not notice a mismatch; newUserClient would answer kIOReturnUnsupported.
constexpr char kClientClassName[] = "com_korvane_driver_RoamingDiskClient";
// Auto-sense bytes the family hands over: fixed-format sense data.
constexpr uint8_t kAutoSenseSize = 18;
// Sense byte 8 = 09h: the ATA Status Return descriptor of descriptor-format
// sense data begins there, and its STATUS field (sense byte 21) lies beyond
// the 18 bytes obtained. Setting DRDY and ERR (41h) there keeps the
// application's verdict (ERROR non-zero together with ERR or DF) working
// on cut sense: a command is a failure exactly when its ERROR register
// (sense byte 11, inside the 18 bytes) is non-zero.
constexpr uint8_t kAtaStatusReturnDescriptor = 0x09;
// Zero-based: the descriptor starts at sense byte 8 and its STATUS field is 13 bytes in, 8 + 13 =
// 21.
constexpr size_t kAtaStatusSenseByte = 21;
// DRDY is 40h and ERR is 01h, together 41h.
constexpr uint8_t kAtaStatusDrdyErr = 0x41;

}  // namespace

// Like the other plain overrides down to CreateStorageServiceNub, this adds nothing to the
// family's behaviour: arguments and result pass straight through to the base class.
bool com_korvane_driver_RoamingDisk::init(OSDictionary* properties) {
    return IOSCSIPeripheralDeviceType00::init(properties);
}

// The base call ends the object's life, so any resource added to this class has to be released
// before it.
void com_korvane_driver_RoamingDisk::free() {
    IOSCSIPeripheralDeviceType00::free();
}

bool com_korvane_driver_RoamingDisk::willTerminate(IOService* provider, IOOptionBits options) {
    return IOSCSIPeripheralDeviceType00::willTerminate(provider, options);
}

bool com_korvane_driver_RoamingDisk::didTerminate(IOService* provider, IOOptionBits options,
                                                  bool* defer) {
    return IOSCSIPeripheralDeviceType00::didTerminate(provider, options, defer);
}

void com_korvane_driver_RoamingDisk::stop(IOService* provider) {
    IOSCSIPeripheralDeviceType00::stop(provider);
}

bool com_korvane_driver_RoamingDisk::terminate(IOOptionBits options) {
    return IOSCSIPeripheralDeviceType00::terminate(options);
}

bool com_korvane_driver_RoamingDisk::finalize(IOOptionBits options) {
    return IOSCSIPeripheralDeviceType00::finalize(options);
}

bool com_korvane_driver_RoamingDisk::attach(IOService* provider) {
    return IOSCSIPeripheralDeviceType00::attach(provider);
}

void com_korvane_driver_RoamingDisk::detach(IOService* provider) {
    IOSCSIPeripheralDeviceType00::detach(provider);
}

bool com_korvane_driver_RoamingDisk::InitializeDeviceSupport() {
    return IOSCSIPeripheralDeviceType00::InitializeDeviceSupport();
}

void com_korvane_driver_RoamingDisk::SuspendDeviceSupport() {
    IOSCSIPeripheralDeviceType00::SuspendDeviceSupport();
}

void com_korvane_driver_RoamingDisk::StopDeviceSupport() {
    IOSCSIPeripheralDeviceType00::StopDeviceSupport();
}

void com_korvane_driver_RoamingDisk::TerminateDeviceSupport() {
    IOSCSIPeripheralDeviceType00::TerminateDeviceSupport();
}

void com_korvane_driver_RoamingDisk::CreateStorageServiceNub() {
    IOSCSIPeripheralDeviceType00::CreateStorageServiceNub();
}

// The search begins at the provider, not at this object, and climbs until a service has the
// property, so the nearest ancestor wins. The caller gets a borrowed reference and must not
// release it; null means no ancestor has the property.
OSObject* com_korvane_driver_RoamingDisk::GetParentProperty(const char* name) const {
    for (IOService* service = getProvider(); service != nullptr; service = service->getProvider())
        if (OSObject* value = service->getProperty(name)) return value;
    return nullptr;
}

// The family's own probe decides whether the disk is acceptable at all. The id lookup can only
// change the score: a missing property or an unlisted drive still returns the family's result,
// with the score as the family left it.
IOService* com_korvane_driver_RoamingDisk::probe(IOService* provider, int32_t* score) {
    IOService* result = IOSCSIPeripheralDeviceType00::probe(provider, score);
    if (result == nullptr) return nullptr;

    // On a USB-attached drive these are the USB device's, above the SCSI nub.
    OSNumber* vendor = OSDynamicCast(OSNumber, GetParentProperty("idVendor"));
    if (vendor == nullptr) return result;
    OSNumber* product = OSDynamicCast(OSNumber, GetParentProperty("idProduct"));
    if (product == nullptr) return result;
    OSDictionary* identifiers = OSDynamicCast(OSDictionary, getProperty("Identifiers"));
    if (identifiers == nullptr || score == nullptr) return result;

    // The iterator is the one object owned here. Keys, entries and numbers are borrowed from the
    // dictionaries, so every way out of the loop leads to the single release after it.
    OSCollectionIterator* keys = OSCollectionIterator::withCollection(identifiers);
    if (keys == nullptr) return result;
    while (OSString* key = OSDynamicCast(OSString, keys->getNextObject())) {
        OSDictionary* entry =
            OSDynamicCast(OSDictionary, identifiers->getObject(key->getCStringNoCopy()));
        if (entry == nullptr) continue;
        OSNumber* entryVendor = OSDynamicCast(OSNumber, entry->getObject("VendorID"));
        if (entryVendor == nullptr) continue;
        OSNumber* entryProduct = nullptr;
        // The first of these keys that holds a number supplies the entry's product id. An entry
        // without any of them is skipped.
        for (const char* productKey : {"ProductID", "ProductID_500GB", "ProductID_1TB"}) {
            entryProduct = OSDynamicCast(OSNumber, entry->getObject(productKey));
            if (entryProduct != nullptr) break;
        }
        if (entryProduct == nullptr) continue;
        if (vendor->unsigned32BitValue() == entryVendor->unsigned32BitValue() &&
            product->unsigned32BitValue() == entryProduct->unsigned32BitValue()) {
            *score = kRoamingDiskProbeScore;
            break;
        }
    }
    keys->release();
    return result;
}

// A failed first start is taken as a sign that another driver holds the provider. One such driver
// is stopped and the start is tried once more; a second failure is final. registerService comes
// last so that clients are matched only against a started driver.
bool com_korvane_driver_RoamingDisk::start(IOService* provider) {
    if (!IOSCSIPeripheralDeviceType00::start(provider)) {
        if (!TryToStopPeripheralClient(provider)) return false;
        if (!IOSCSIPeripheralDeviceType00::start(provider)) return false;
    }
    registerService();
    return true;
}

// Looks among the provider's clients for another block-device driver and shuts down the first one
// that accepts each step. Instances of this class are passed over, which also keeps the driver
// from stopping itself. True means one peer was stopped and a second start is worth trying.
bool com_korvane_driver_RoamingDisk::TryToStopPeripheralClient(IOService* provider) {
    if (provider == nullptr) return false;
    OSIterator* clients = provider->getClientIterator();
    if (clients == nullptr) return false;
    while (OSObject* object = clients->getNextObject()) {
        IOSCSIPeripheralDeviceType00* other = OSDynamicCast(IOSCSIPeripheralDeviceType00, object);
        if (other == nullptr || OSDynamicCast(com_korvane_driver_RoamingDisk, object) != nullptr)
            continue;
        if (!other->attach(provider) || !other->terminate(0) || !other->willTerminate(provider, 0))
            continue;
        other->stop(provider);
        other->detach(provider);
        clients->release();
        return true;
    }
    clients->release();
    return false;
}

IOReturn com_korvane_driver_RoamingDisk::newUserClient(kernel::task_t owningTask,
                                                       void* securityToken, uint32_t type,
                                                       OSDictionary* /*properties*/,
                                                       kernel::IOUserClient** handler) {
    if (handler == nullptr) return kIOReturnBadArgument;
    // Raw SCSI reaches every block, the firmware and the drive's security:
    // only the application's own connection type, and only for a user
    // logged in at this machine.
    if (type != kRoamingDiskUserClientType ||
        kernel::IOUserClient::clientHasPrivilege(
            securityToken, kernel::kIOClientPrivilegeLocalUser) != kIOReturnSuccess)
        return kIOReturnNotPrivileged;

    // Creating the client by name keeps this file independent of the client's class definition.
    // The new object carries one reference, which must either reach the caller through handler or
    // be released here.
    OSObject* object = kernel::OSMetaClass::allocClassWithName(kClientClassName);
    kernel::IOUserClient* client = OSDynamicCast(kernel::IOUserClient, object);
    if (client == nullptr) {
        if (object != nullptr) object->release();
        return kIOReturnUnsupported;
    }
    // The steps depend on each other: initialise, attach, then start. Only a failed start needs a
    // detach, because after a failed init or attach there is no attachment to undo.
    bool ready = client->initWithTask(owningTask, securityToken, type) && client->attach(this);
    if (ready && !client->start(this)) {
        client->detach(this);
        ready = false;
    }
    if (!ready) {
        client->release();
        return kIOReturnUnsupported;
    }
    *handler = client;
    return kIOReturnSuccess;
}

// Builds a task from the request's CDB, time-out and direction. The caller's task is written only
// on success and must then be given to ReleaseSCSITask; on failure the new task is released here.
IOReturn com_korvane_driver_RoamingDisk::InitRequest(SCSITaskIdentifier* task,
                                                     const _SCSI_COMMAND* request) {
    if (task == nullptr || request == nullptr) return kIOReturnBadArgument;
    SCSITaskIdentifier newTask = GetSCSITask();
    if (newTask == nullptr) return kIOReturnNoMemory;

    IOReturn result = kIOReturnSuccess;
    if (!ResetForNewTask(newTask)) {
        result = kIOReturnInternalError;
    } else {
        // Only the four CDB sizes pass. A length of 9, for example, gives kIOReturnBadArgument and
        // skips the time-out and direction calls below.
        switch (request->cdbLength) {
            case 6:
            case 10:
            case 12:
            case 16:
                if (!SetCommandDescriptorBlock(newTask, request->cdb, request->cdbLength))
                    result = kIOReturnInternalError;
                break;
            default:
                result = kIOReturnBadArgument;
                break;
        }
    }
    if (result == kIOReturnSuccess && (!SetTimeoutDuration(newTask, request->timeoutMs) ||
                                       !SetDataTransferDirection(newTask, request->dataDirection)))
        result = kIOReturnInternalError;

    if (result != kIOReturnSuccess) {
        ReleaseSCSITask(newTask);
        return result;
    }
    *task = newTask;
    return kIOReturnSuccess;
}

// Wraps the buffer in a prepared descriptor and ties it to the task. On success the caller must
// complete and release the descriptor once the command has ended; on failure nothing is left to
// undo.
IOReturn com_korvane_driver_RoamingDisk::SetMemoryDescriptor(SCSITaskIdentifier task,
                                                             IOMemoryDescriptor** descriptor,
                                                             void* buffer, uint64_t length,
                                                             _eDirection direction) {
    if (descriptor == nullptr) return kIOReturnBadArgument;
    if (!SetRequestedDataTransferCount(task, length)) return kIOReturnInternalError;
    // The device writes into the buffer only for data from the device.
    const kernel::IODirection memoryDirection =
        direction == kDirectionDeviceToHost ? kernel::kIODirectionIn : kernel::kIODirectionOut;
    IOMemoryDescriptor* memory = IOMemoryDescriptor::withAddress(buffer, length, memoryDirection);
    if (memory == nullptr) return kIOReturnNoMemory;
    const IOReturn prepared = memory->prepare(memoryDirection);
    if (prepared != kIOReturnSuccess) {
        memory->release();
        return prepared;
    }
    // The memory is already prepared here, so a refusal has to complete it before dropping the
    // reference.
    if (!SetDataBuffer(task, memory)) {
        memory->complete(memoryDirection);
        memory->release();
        return kIOReturnInternalError;
    }
    *descriptor = memory;
    return kIOReturnSuccess;
}

// The return value tells whether the command was carried out, not whether the drive accepted it. A
// check condition still returns kIOReturnSuccess, so callers must also read taskStatus. Data moves
// through the buffer argument; the address held in the request is not used here.
IOReturn com_korvane_driver_RoamingDisk::SendScsiCommand(_SCSI_COMMAND* request, void* buffer) {
    if (request == nullptr) return kIOReturnBadArgument;
    SCSITaskIdentifier task = nullptr;
    IOReturn result = InitRequest(&task, request);
    if (result != kIOReturnSuccess) return result;

    IOMemoryDescriptor* memory = nullptr;
    const uint8_t direction = request->dataDirection;
    if (direction == kDirectionHostToDevice || direction == kDirectionDeviceToHost) {
        // A data direction needs both a buffer and a non-zero length. The task already exists at
        // this point, so it is released before returning.
        if (buffer == nullptr || request->dataLength == 0) {
            ReleaseSCSITask(task);
            return kIOReturnBadArgument;
        }
        result = SetMemoryDescriptor(task, &memory, buffer, request->dataLength,
                                     static_cast<_eDirection>(direction));
        if (result != kIOReturnSuccess) {
            ReleaseSCSITask(task);
            return result;
        }
    }

    const kernel::SCSIServiceResponse response = SendCommand(task, request->timeoutMs);
    if (response == kernel::SCSIServiceResponse::TaskComplete) {
        request->taskStatus = GetTaskStatus(task);
        uint8_t sense[kAutoSenseSize] = {};
        // Sense is copied only when the drive reports a check condition and the family has sense
        // to give. Otherwise the request's sense area keeps its earlier contents.
        if (request->taskStatus == kernel::kSCSITaskStatusCheckCondition &&
            GetAutoSenseData(task, sense, kAutoSenseSize)) {
            std::memcpy(request->senseData, sense, kAutoSenseSize);
            if (request->senseData[8] == kAtaStatusReturnDescriptor)
                request->senseData[kAtaStatusSenseByte] |= kAtaStatusDrdyErr;
        }
        result = kIOReturnSuccess;
    } else {
        result = kIOReturnError;
    }
    // The descriptor is null for commands without data. Completing balances the prepare in
    // SetMemoryDescriptor, and it waits until SendCommand has returned because the transfer uses
    // that memory.
    if (memory != nullptr) {
        memory->complete();
        memory->release();
    }
    ReleaseSCSITask(task);
    return result;
}
