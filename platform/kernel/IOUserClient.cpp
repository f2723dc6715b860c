/*
 * Gives connections their default behaviour. A null task is refused at initialisation, and an
 * external method call has to pass every check against its dispatch entry before the entry's
 * function runs. Privilege questions are answered from the token's fields alone. Closing is left
 * to derived classes.
 */
#include "platform/kernel/IOUserClient.h"

#include <cstring>

namespace kernel {

OSDefineMetaClassAndStructors(IOUserClient, IOService)

bool IOUserClient::initWithTask(task_t owningTask, void* /*securityToken*/, uint32_t /*type*/) {
    return owningTask != nullptr && IOService::init();
}

IOReturn IOUserClient::externalMethod(uint32_t /*selector*/, IOExternalMethodArguments* arguments,
                                      IOExternalMethodDispatch* dispatch, OSObject* target,
                                      void* reference) {
    if (isInactive()) return kIOReturnNotOpen;
    // Tested before the arguments, so a call without an entry answers kIOReturnUnsupported even
    // when arguments is null as well.
    if (dispatch == nullptr) return kIOReturnUnsupported;
    if (arguments == nullptr || dispatch->function == nullptr) return kIOReturnBadArgument;
    // Counts must match exactly: an entry asking for 2 scalars refuses a caller passing 3 just as
    // it refuses one passing 1.
    if (arguments->scalarInputCount != dispatch->checkScalarInputCount ||
        arguments->scalarOutputCount != dispatch->checkScalarOutputCount)
        return kIOReturnBadArgument;
    // A variable size passes unchecked, so the function must check structureInputSize itself.
    if (dispatch->checkStructureInputSize != kIOUCVariableStructureSize &&
        arguments->structureInputSize != dispatch->checkStructureInputSize)
        return kIOReturnBadArgument;
    if (dispatch->checkStructureOutputSize != kIOUCVariableStructureSize &&
        arguments->structureOutputSize != dispatch->checkStructureOutputSize)
        return kIOReturnBadArgument;
    return dispatch->function(target != nullptr ? target : this, reference, arguments);
}

IOReturn IOUserClient::clientClose() {
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::clientDied() {
    // A virtual call, so overriding clientClose covers this case too.
    return clientClose();
}

IOReturn IOUserClient::clientHasPrivilege(void* securityToken, const char* privilegeName) {
    const SecurityToken* token = static_cast<const SecurityToken*>(securityToken);
    if (token == nullptr || privilegeName == nullptr) return kIOReturnNotPrivileged;
    if (std::strcmp(privilegeName, kIOClientPrivilegeLocalUser) == 0)
        return token->localSession ? kIOReturnSuccess : kIOReturnNotPrivileged;
    if (std::strcmp(privilegeName, kIOClientPrivilegeAdministrator) == 0)
        return token->uid == 0 ? kIOReturnSuccess : kIOReturnNotPrivileged;
    return kIOReturnNotPrivileged;
}

}  // namespace kernel
