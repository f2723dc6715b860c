#pragma once

#include <memory>

#include "platform/iokit/IOUserClient.h"
#include "platform/kernel/IOService.h"

namespace kernel {

// Connects the user-side registry stand-in to a kernel service: opening a
// connection asks the service's newUserClient with the opener's kernel task
// and security token; each call of the connection goes to the user
// client's externalMethod with its arguments copied into kernel memory;
// closing the connection calls clientClose and gives the user client back.
class UserClientBridge : public IOUserClientProvider {
public:
    // Holds a reference to the service.
    explicit UserClientBridge(IOService* service);
    ~UserClientBridge() override;
    UserClientBridge(const UserClientBridge&) = delete;
    UserClientBridge& operator=(const UserClientBridge&) = delete;

    // Without the opener's credentials no connection is made.
    IOReturn NewUserClient(task_port_t owningTask, uint32_t type,
                           std::unique_ptr<::IOUserClient>& client) override;
    IOReturn NewUserClientForTask(const IOOpeningTask& opener, uint32_t type,
                                  std::unique_ptr<::IOUserClient>& client) override;

private:
    IOService* m_service;
};

}  // namespace kernel
