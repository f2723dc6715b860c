#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "device/protocol/IRDSKProtocolInterface.h"

// A drive's protocol that counts what goes through it: every command of the
// drive object and of its security set passes here, so a drive object can
// tell whether what it read is still what the drive would answer (nothing
// was sent to the drive since).
class CountingProtocol final : public IRDSKProtocolInterface {
public:
    explicit CountingProtocol(std::unique_ptr<IRDSKProtocolInterface> protocol)
        : m_protocol(std::move(protocol)) {}

    OSALStatus ExecuteCommandById(uint64_t handle, uint32_t commandId, void* bufferOrRequest,
                                  uint32_t size, uint64_t extra) override {
        ++m_calls;
        return m_protocol->ExecuteCommandById(handle, commandId, bufferOrRequest, size, extra);
    }
    OSALStatus SecurityCommand(uint64_t handle, bool send, uint8_t securityProtocol,
                               uint16_t spSpecific, void* buffer, uint32_t length) override {
        ++m_calls;
        return m_protocol->SecurityCommand(handle, send, securityProtocol, spSpecific, buffer,
                                           length);
    }
    OSALStatus GetDeviceInfo(uint64_t handle, ProtocolRequest* request,
                             uint32_t requestSize) override {
        ++m_calls;
        return m_protocol->GetDeviceInfo(handle, request, requestSize);
    }
    OSALStatus IdentifyDevice(uint64_t handle, void* buffer, uint32_t length) override {
        ++m_calls;
        return m_protocol->IdentifyDevice(handle, buffer, length);
    }

    // Calls so far, whatever they answered.
    uint64_t Calls() const { return m_calls.load(); }

private:
    std::unique_ptr<IRDSKProtocolInterface> m_protocol;
    // Commands run one at a time, though not always on the same thread.
    std::atomic<uint64_t> m_calls{0};
};
