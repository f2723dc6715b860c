#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/iokit/IOKitTypes.h"

// The object behind one open connection to a service: it serves the
// connection's external methods. The drive emulator serves it in tests; the
// pass-through driver's own user client plugs in at the same seam.
class IOUserClient {
public:
    virtual ~IOUserClient() = default;

    // One IOConnectCallMethod. Scalars and structures are the caller's; the
    // output sizes come in as capacities and go out as the sizes written.
    virtual IOReturn ExternalMethod(uint32_t selector, const uint64_t* scalarInput,
                                    uint32_t scalarInputCount, const void* structInput,
                                    size_t structInputSize, uint64_t* scalarOutput,
                                    uint32_t* scalarOutputCount, void* structOutput,
                                    size_t* structOutputSize) = 0;
};

// What the system knows of a task that opens a connection: its user and
// group, and whether it runs in a session of a user logged in at this
// machine (not over the network, not a background daemon of another user).
struct IOTaskCredentials {
    uint32_t uid = UINT32_MAX;
    uint32_t gid = UINT32_MAX;
    bool localSession = false;
};

// The opener of a connection: its task and the security token that the
// system hands a service with the task, made of the task's credentials.
struct IOOpeningTask {
    task_port_t task = 0;
    IOTaskCredentials credentials;
};

// Makes the user client of a service when a connection is opened.
class IOUserClientProvider {
public:
    virtual ~IOUserClientProvider() = default;
    virtual IOReturn NewUserClient(task_port_t owningTask, uint32_t type,
                                   std::unique_ptr<IOUserClient>& client) = 0;
    // What IOServiceOpen calls: the opener's task with its security token.
    // A provider that checks who opens overrides this; the default passes
    // the task alone on.
    virtual IOReturn NewUserClientForTask(const IOOpeningTask& opener, uint32_t type,
                                          std::unique_ptr<IOUserClient>& client) {
        return NewUserClient(opener.task, type, client);
    }
};
