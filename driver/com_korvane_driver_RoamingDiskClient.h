#pragma once

#include <cstdint>

#include "driver/PassThroughRequest.h"
#include "driver/com_korvane_driver_RoamingDisk.h"
#include "platform/kernel/IOUserClient.h"

// Selectors of the user client.
constexpr uint32_t kRoamingDiskSelectorSendScsiCommand = 0;
constexpr uint32_t kRoamingDiskSelectorCloseDriver = 1;
constexpr uint32_t kRoamingDiskMethodCount = 2;

// A code of the platform's common range: no request, a data direction with
// no data, or the caller's buffer without a kernel address.
constexpr IOReturn kRoamingDiskBadRequest = static_cast<IOReturn>(0xE0000001);

// The largest data transfer of one request. The application moves at most
// 128 KiB per command; a larger length is refused before anything is
// allocated.
constexpr uint64_t kRoamingDiskMaxDataLength = 1024 * 1024;

// The kernel object behind one connection to the pass-through driver.
// Selector 0 runs one request: the caller's data move through a zero-filled
// kernel buffer of exactly the data length, which is wiped and freed before
// the call returns. Selector 1 closes the connection.
class com_korvane_driver_RoamingDiskClient : public kernel::IOUserClient {
    OSDeclareDefaultStructors(com_korvane_driver_RoamingDiskClient)

public:
    bool start(kernel::IOService* provider) override;
    void stop(kernel::IOService* provider) override;
    bool terminate(IOOptionBits options = 0) override;
    bool finalize(IOOptionBits options) override;
    IOReturn externalMethod(uint32_t selector, kernel::IOExternalMethodArguments* arguments,
                            kernel::IOExternalMethodDispatch* dispatch = nullptr,
                            kernel::OSObject* target = nullptr,
                            void* reference = nullptr) override;
    bool initWithTask(kernel::task_t owningTask, void* securityToken, uint32_t type) override;
    IOReturn clientClose() override;
    IOReturn clientDied() override;

    static IOReturn sSendScsiCommand(kernel::OSObject* target, void* reference,
                                     kernel::IOExternalMethodArguments* arguments);
    static IOReturn sCloseDriver(kernel::OSObject* target, void* reference,
                                 kernel::IOExternalMethodArguments* arguments);

    IOReturn SendScsiCommand(void* reference, kernel::IOExternalMethodArguments* arguments);
    // Copies between the caller's buffer (in the owning task) and the
    // kernel buffer: inbound into the caller's memory, outbound out of it.
    IOReturn CopyBuffer(const _SCSI_COMMAND* request, void* kernelBuffer,
                        kernel::IODirection direction);

    static const kernel::IOExternalMethodDispatch Methods[kRoamingDiskMethodCount];

protected:
    void free() override;

private:
    com_korvane_driver_RoamingDisk* m_provider = nullptr;
    kernel::task_t m_owningTask = nullptr;
};
