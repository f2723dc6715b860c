/*
 * Carries one application connection's requests to the driver service. externalMethod routes
 * selectors 0 and 1 through Methods to static handlers, which recover the object and call its
 * member functions. For selector 0, SendScsiCommand copies the request, brings outgoing data in
 * through CopyBuffer, runs the command on m_provider, and sends incoming data and the updated
 * request back. It needs both initWithTask, which records the task owning the caller's buffer, and
 * start, which sets and retains m_provider; free drops that reference.
 */
#include "driver/com_korvane_driver_RoamingDiskClient.h"

#include <cstring>

#include "driver/DriverWipe.h"
#include "platform/kernel/IOLib.h"

using kernel::IOExternalMethodArguments;
using kernel::IOExternalMethodDispatch;
using kernel::IOMemoryDescriptor;
using kernel::IOMemoryMap;
using kernel::IOService;
using kernel::IOUserClient;
using kernel::OSObject;

OSDefineMetaClassAndStructors(com_korvane_driver_RoamingDiskClient, IOUserClient)

const IOExternalMethodDispatch
    com_korvane_driver_RoamingDiskClient::Methods[kRoamingDiskMethodCount] = {
        // selector 0: one request in, the same request with status and sense out
        {&com_korvane_driver_RoamingDiskClient::sSendScsiCommand, 0, sizeof(_SCSI_COMMAND), 0,
         sizeof(_SCSI_COMMAND)},
        // selector 1: no arguments
        {&com_korvane_driver_RoamingDiskClient::sCloseDriver, 0, 0, 0, 0},
};

void com_korvane_driver_RoamingDiskClient::free() {
    // Balances the retain in start. The null test covers an object that never started, or whose
    // provider had the wrong class.
    if (m_provider != nullptr) m_provider->release();
    m_provider = nullptr;
    IOUserClient::free();
}

bool com_korvane_driver_RoamingDiskClient::start(IOService* provider) {
    com_korvane_driver_RoamingDisk* service =
        OSDynamicCast(com_korvane_driver_RoamingDisk, provider);
    if (service == nullptr) return false;
    // Held until the user client goes, so that a late call never reaches a freed service.
    service->retain();
    // A repeated start swaps the reference. The new service is retained before the old one is
    // released, so starting again on the same service cannot drop its last reference in between.
    if (m_provider != nullptr) m_provider->release();
    m_provider = service;
    return IOUserClient::start(provider);
}

void com_korvane_driver_RoamingDiskClient::stop(IOService* provider) {
    IOUserClient::stop(provider);
}

bool com_korvane_driver_RoamingDiskClient::terminate(IOOptionBits options) {
    return IOUserClient::terminate(options);
}

bool com_korvane_driver_RoamingDiskClient::finalize(IOOptionBits options) {
    return IOUserClient::finalize(options);
}

bool com_korvane_driver_RoamingDiskClient::initWithTask(kernel::task_t owningTask,
                                                        void* securityToken, uint32_t type) {
    // The task is recorded only once the base class has accepted the connection. Until then
    // m_owningTask stays null and SendScsiCommand answers kIOReturnInternalError.
    if (!IOUserClient::initWithTask(owningTask, securityToken, type)) return false;
    m_owningTask = owningTask;
    return true;
}

IOReturn com_korvane_driver_RoamingDiskClient::clientClose() {
    return terminate() ? kIOReturnSuccess : kIOReturnError;
}

IOReturn com_korvane_driver_RoamingDiskClient::clientDied() {
    return IOUserClient::clientDied();
}

IOReturn com_korvane_driver_RoamingDiskClient::externalMethod(uint32_t selector,
                                                              IOExternalMethodArguments* arguments,
                                                              IOExternalMethodDispatch* dispatch,
                                                              OSObject* target, void* reference) {
    // Selectors 0 and 1 get their table entry, with this object as target because the static
    // handlers cast it back. Selector 2 and above keep the dispatch and target they came with.
    // This bound also protects the index into Methods.
    if (selector < kRoamingDiskMethodCount)
        return IOUserClient::externalMethod(
            selector, arguments, const_cast<IOExternalMethodDispatch*>(&Methods[selector]), this,
            reference);
    return IOUserClient::externalMethod(selector, arguments, dispatch, target, reference);
}

IOReturn com_korvane_driver_RoamingDiskClient::sSendScsiCommand(OSObject* target, void* reference,
                                                                IOExternalMethodArguments* arguments) {
    com_korvane_driver_RoamingDiskClient* client =
        OSDynamicCast(com_korvane_driver_RoamingDiskClient, target);
    if (client == nullptr) return kRoamingDiskBadRequest;
    return client->SendScsiCommand(reference, arguments);
}

IOReturn com_korvane_driver_RoamingDiskClient::sCloseDriver(OSObject* target, void* /*reference*/,
                                                            IOExternalMethodArguments* /*arguments*/) {
    com_korvane_driver_RoamingDiskClient* client =
        OSDynamicCast(com_korvane_driver_RoamingDiskClient, target);
    if (client == nullptr) return kRoamingDiskBadRequest;
    // A connection without a provider reports an internal error here and is not terminated.
    if (client->m_provider == nullptr) return kIOReturnInternalError;
    // The same close as when the application closes its connection: the
    // user client ends, the service it runs on is left alone.
    return client->clientClose();
}

IOReturn com_korvane_driver_RoamingDiskClient::SendScsiCommand(void* /*reference*/,
                                                               IOExternalMethodArguments* arguments) {
    if (m_provider == nullptr || m_owningTask == nullptr) return kIOReturnInternalError;
    if (arguments == nullptr || arguments->structureInput == nullptr ||
        arguments->structureInputSize < sizeof(_SCSI_COMMAND))
        return kRoamingDiskBadRequest;
    _SCSI_COMMAND request;
    // Everything below works on this local copy, including the status and sense that the provider
    // writes. The caller's output structure is therefore touched only at the very end.
    std::memcpy(&request, arguments->structureInput, sizeof(request));

    // The direction is checked as a raw byte before anything relies on it: 0, 1 and 2 pass, while
    // 3 is refused with kIOReturnBadArgument.
    const uint8_t direction = request.dataDirection;
    if (direction != kDirectionNone && direction != kDirectionHostToDevice &&
        direction != kDirectionDeviceToHost)
        return kIOReturnBadArgument;
    void* buffer = nullptr;
    size_t length = 0;
    // Without a data phase dataLength is not looked at, and the provider receives a null buffer.
    if (direction != kDirectionNone) {
        if (request.dataLength == 0) return kRoamingDiskBadRequest;
        // The limit itself is allowed: 1048576 bytes pass and 1048577 are refused. Testing the
        // 64-bit value first also keeps the size_t conversion below from losing bits.
        if (request.dataLength > kRoamingDiskMaxDataLength) return kIOReturnBadArgument;
        length = static_cast<size_t>(request.dataLength);
        buffer = kernel::IOMalloc(length);
        if (buffer == nullptr) return kIOReturnNoMemory;
        // The copy back to the caller covers the full length, even if the drive delivered less.
        // Zeroing makes the remainder read as zeros instead of old kernel memory.
        std::memset(buffer, 0, length);
    }

    // From here on errors are carried in result rather than returned at once, so that every path
    // reaches the wipe and the free below.
    IOReturn result = kIOReturnSuccess;
    if (direction == kDirectionHostToDevice)
        result = CopyBuffer(&request, buffer, kernel::kIODirectionOut);
    if (result == kIOReturnSuccess) result = m_provider->SendScsiCommand(&request, buffer);
    // Data goes back only after a completed command. A failure of this copy becomes the result of
    // the whole call, although the drive has already run the command.
    if (result == kIOReturnSuccess && direction == kDirectionDeviceToHost)
        result = CopyBuffer(&request, buffer, kernel::kIODirectionIn);
    if (buffer != nullptr) {
        // The buffer carried the caller's data (password blocks among them).
        DriverWipe(buffer, length);
        kernel::IOFree(buffer, length);
    }
    // On failure the caller gets just the code; status and sense are not copied out.
    if (result != kIOReturnSuccess) return result;

    if (arguments->structureOutput == nullptr ||
        arguments->structureOutputSize < sizeof(_SCSI_COMMAND))
        return kRoamingDiskBadRequest;
    std::memcpy(arguments->structureOutput, &request, sizeof(request));
    arguments->structureOutputSize = sizeof(request);
    return kIOReturnSuccess;
}

IOReturn com_korvane_driver_RoamingDiskClient::CopyBuffer(const _SCSI_COMMAND* request,
                                                          void* kernelBuffer,
                                                          kernel::IODirection direction) {
    // The address in the request belongs to the owning task, so the descriptor is built for that
    // task and not for whichever one is running.
    IOMemoryDescriptor* memory = IOMemoryDescriptor::withAddressRange(
        request->dataBuffer, request->dataLength, direction, m_owningTask);
    if (memory == nullptr) return kIOReturnNoMemory;
    // Preparing makes the caller's pages resident for the copy. Once it succeeds, each exit must
    // call complete with the same direction before the release; when it fails, a release alone is
    // enough.
    const IOReturn prepared = memory->prepare(direction);
    if (prepared != kIOReturnSuccess) {
        memory->release();
        return prepared;
    }
    // The mapping gives the caller's pages an address in the kernel, which the plain memcpy below
    // needs.
    IOMemoryMap* mapping = memory->map(kernel::kIOMapAnywhere);
    if (mapping == nullptr) {
        memory->complete(direction);
        memory->release();
        return kIOReturnNoMemory;
    }
    const uint64_t address = mapping->getVirtualAddress();
    if (address == 0) {
        mapping->release();
        memory->complete(direction);
        memory->release();
        return kRoamingDiskBadRequest;
    }
    void* mapped = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    // Both copies use the full data length, so kernelBuffer must hold at least that much;
    // SendScsiCommand allocates exactly this size.
    const size_t length = static_cast<size_t>(request->dataLength);
    if (direction == kernel::kIODirectionIn)
        std::memcpy(mapped, kernelBuffer, length);
    else
        std::memcpy(kernelBuffer, mapped, length);
    // Undone in reverse order of set-up: mapping, preparation, descriptor.
    mapping->release();
    memory->complete(direction);
    memory->release();
    return kIOReturnSuccess;
}
