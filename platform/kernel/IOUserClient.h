#pragma once

#include <cstdint>

#include "platform/kernel/IOService.h"

namespace kernel {

// The security token the kernel hands a service with the task that opens a
// connection: the task's credentials at the time of opening.
struct SecurityToken {
    uint32_t uid = UINT32_MAX;
    uint32_t gid = UINT32_MAX;
    bool localSession = false;
};

// Privileges a user client can ask clientHasPrivilege about.
// A process of a user logged in at this machine.
constexpr char kIOClientPrivilegeLocalUser[] = "local-user";
// A process running as the administrator (user 0).
constexpr char kIOClientPrivilegeAdministrator[] = "administrator";

// The arguments of one external method call, in kernel memory.
struct IOExternalMethodArguments {
    uint32_t selector = 0;
    const uint64_t* scalarInput = nullptr;
    uint32_t scalarInputCount = 0;
    const void* structureInput = nullptr;
    uint32_t structureInputSize = 0;
    uint64_t* scalarOutput = nullptr;
    uint32_t scalarOutputCount = 0;
    // In: the caller's capacity; out: the bytes the method wrote.
    void* structureOutput = nullptr;
    uint32_t structureOutputSize = 0;
};

using IOExternalMethodAction = IOReturn (*)(OSObject* target, void* reference,
                                            IOExternalMethodArguments* arguments);

// One entry of a user client's method table: the function and the counts
// and sizes the base class checks before it calls it.
struct IOExternalMethodDispatch {
    IOExternalMethodAction function;
    uint32_t checkScalarInputCount;
    uint32_t checkStructureInputSize;
    uint32_t checkScalarOutputCount;
    uint32_t checkStructureOutputSize;
};

// A size that the base class does not check.
constexpr uint32_t kIOUCVariableStructureSize = 0xFFFFFFFF;

// The kernel object behind one connection of an application to a service.
class IOUserClient : public IOService {
    OSDeclareDefaultStructors(IOUserClient)

public:
    virtual bool initWithTask(task_t owningTask, void* securityToken, uint32_t type);

    // With a dispatch entry: checks the counts and sizes against it
    // (kIOReturnBadArgument), then calls its function on the target (this
    // user client when none is given). Without one: kIOReturnUnsupported.
    // A terminated user client answers kIOReturnNotOpen.
    virtual IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                                    IOExternalMethodDispatch* dispatch = nullptr,
                                    OSObject* target = nullptr, void* reference = nullptr);
    // The application closed its connection; the base cannot close.
    virtual IOReturn clientClose();
    // The application ended without closing: handled as a close.
    virtual IOReturn clientDied();

    // kIOReturnSuccess when the token carries the privilege, else
    // kIOReturnNotPrivileged (also for no token or an unknown privilege).
    static IOReturn clientHasPrivilege(void* securityToken, const char* privilegeName);
};

}  // namespace kernel
