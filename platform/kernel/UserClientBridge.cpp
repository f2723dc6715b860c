/*
 * Carries calls from a user-side connection to a kernel user client and brings the results back.
 * UserClientBridge holds one reference to the service and, for each opener, asks that service for
 * a handler using the opener's task and credentials. The handler is wrapped in a
 * BridgedConnection, which owns its reference until the connection is destroyed. Each
 * ExternalMethod call copies inputs into local vectors, lets the handler write into other vectors,
 * and copies back no more than the caller has room for.
 */
#include "platform/kernel/UserClientBridge.h"

#include <cstring>
#include <vector>

#include "platform/kernel/IOUserClient.h"

namespace kernel {

namespace {

// The user side of one open connection.
class BridgedConnection : public ::IOUserClient {
public:
    // Takes over the reference newUserClient handed out.
    explicit BridgedConnection(kernel::IOUserClient* client) : m_client(client) {}

    // The close comes before the release, because the release may drop the last reference and
    // destroy the handler.
    ~BridgedConnection() override {
        m_client->clientClose();
        m_client->release();
    }

    // On entry the two output counts hold the caller's capacity; after success they hold what was
    // written. When the handler fails, neither the counts nor the output buffers are touched.
    IOReturn ExternalMethod(uint32_t selector, const uint64_t* scalarInput,
                            uint32_t scalarInputCount, const void* structInput,
                            size_t structInputSize, uint64_t* scalarOutput,
                            uint32_t* scalarOutputCount, void* structOutput,
                            size_t* structOutputSize) override {
        constexpr size_t kInbandLimit = 4096;
        // A null pointer is accepted only with size 0. An input of 4096 bytes passes, one of 4097
        // is refused.
        if (structInputSize > kInbandLimit || (structInput == nullptr && structInputSize != 0))
            return kIOReturnBadArgument;
        const size_t outputCapacity = structOutputSize == nullptr ? 0 : *structOutputSize;
        if (outputCapacity > kInbandLimit || (structOutput == nullptr && outputCapacity != 0))
            return kIOReturnBadArgument;
        const uint32_t scalarOutputCapacity = scalarOutputCount == nullptr ? 0 : *scalarOutputCount;

        // The kernel works on its own copies of the caller's arguments.
        std::vector<uint64_t> scalarsIn(scalarInput, scalarInput + (scalarInput ? scalarInputCount : 0));
        std::vector<uint8_t> input(static_cast<const uint8_t*>(structInput),
                                   static_cast<const uint8_t*>(structInput) + structInputSize);
        // Output starts as zeros, so whatever the handler claims to have written but did not
        // reaches the caller as zeros.
        std::vector<uint64_t> scalarsOut(scalarOutputCapacity, 0);
        std::vector<uint8_t> output(outputCapacity, 0);

        IOExternalMethodArguments arguments;
        arguments.selector = selector;
        // Empty vectors are passed as null, so the handler sees null exactly when the count beside
        // it is 0.
        arguments.scalarInput = scalarsIn.empty() ? nullptr : scalarsIn.data();
        arguments.scalarInputCount = static_cast<uint32_t>(scalarsIn.size());
        arguments.structureInput = input.empty() ? nullptr : input.data();
        arguments.structureInputSize = static_cast<uint32_t>(input.size());
        arguments.scalarOutput = scalarsOut.empty() ? nullptr : scalarsOut.data();
        arguments.scalarOutputCount = scalarOutputCapacity;
        arguments.structureOutput = output.empty() ? nullptr : output.data();
        arguments.structureOutputSize = static_cast<uint32_t>(outputCapacity);

        const IOReturn result = m_client->externalMethod(selector, &arguments);
        if (result != kIOReturnSuccess) return result;
        // The handler may change the count, so it is held to the capacity: with room for 2 scalars
        // and a reported 5, only 2 are copied.
        const uint32_t scalarsWritten = std::min(arguments.scalarOutputCount, scalarOutputCapacity);
        if (scalarsWritten != 0)
            std::memcpy(scalarOutput, scalarsOut.data(), scalarsWritten * sizeof(uint64_t));
        if (scalarOutputCount != nullptr) *scalarOutputCount = scalarsWritten;
        const size_t written = std::min<size_t>(arguments.structureOutputSize, outputCapacity);
        if (written != 0) std::memcpy(structOutput, output.data(), written);
        if (structOutputSize != nullptr) *structOutputSize = written;
        return kIOReturnSuccess;
    }

private:
    kernel::IOUserClient* m_client;
};

}  // namespace

UserClientBridge::UserClientBridge(IOService* service) : m_service(service) {
    if (m_service != nullptr) m_service->retain();
}

UserClientBridge::~UserClientBridge() {
    if (m_service != nullptr) m_service->release();
}

IOReturn UserClientBridge::NewUserClient(task_port_t /*owningTask*/, uint32_t /*type*/,
                                         std::unique_ptr<::IOUserClient>& /*client*/) {
    return kIOReturnNotPrivileged;
}

IOReturn UserClientBridge::NewUserClientForTask(const IOOpeningTask& opener, uint32_t type,
                                                std::unique_ptr<::IOUserClient>& client) {
    // Checked at each opening, since the service can become inactive while this bridge still holds
    // its reference.
    if (m_service == nullptr || m_service->isInactive()) return kIOReturnNoDevice;
    SecurityToken token;
    token.uid = opener.credentials.uid;
    token.gid = opener.credentials.gid;
    token.localSession = opener.credentials.localSession;
    kernel::IOUserClient* handler = nullptr;
    // The token lives on this stack frame, so its address is valid only during the call.
    const IOReturn result = m_service->newUserClient(KernelTask::ForUserPort(opener.task), &token,
                                                     type, nullptr, &handler);
    if (result != kIOReturnSuccess) return result;
    // BridgedConnection uses its handler without a null test, so success without a handler must
    // end here.
    if (handler == nullptr) return kIOReturnError;
    client = std::make_unique<BridgedConnection>(handler);
    return kIOReturnSuccess;
}

}  // namespace kernel
