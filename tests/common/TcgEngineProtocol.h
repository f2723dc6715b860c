#pragma once

// A drive protocol for the TCG device tests that hands every security
// command straight to an emulator engine (no bridge in between), answers
// GetDeviceInfo with a chosen model text, and lets a test replace single
// answers.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/protocol/IRDSKProtocolInterface.h"
#include "emulator/EmulatorTargets.h"

class EngineProtocol : public IRDSKProtocolInterface {
public:
    // Called before the engine for each security command; returning true
    // means the hook answered (with 'result') and the engine is not asked.
    using Hook = std::function<bool(bool send, uint8_t protocol, uint16_t spSpecific,
                                    uint8_t* buffer, uint32_t length, OSALStatus& result)>;

    // Called after the engine answered, with the buffer as the host will see it.
    using After = std::function<void(bool send, uint8_t protocol, uint16_t spSpecific,
                                     uint8_t* buffer, uint32_t length)>;

    explicit EngineProtocol(ISecurityProtocolTarget& target) : m_target(target) {}

    std::string model = "KRV Opal Drive 1TB";
    bool identifyFails = false;
    Hook hook;
    After after;
    // Optional: the target of security protocol F0h (the fingerprint sensor)
    // and of the vendor commands (ExecuteCommandById; ids 5 and 10 go out).
    ISecurityProtocolTarget* sensor = nullptr;
    IVendorSecurityTarget* vendor = nullptr;
    std::vector<uint32_t> vendorCommands;
    int securityCommands = 0;
    std::vector<uint64_t> handles;

    OSALStatus ExecuteCommandById(uint64_t, uint32_t commandId, void* buffer, uint32_t length,
                                  uint64_t) override {
        vendorCommands.push_back(commandId);
        if (vendor == nullptr) return 5;
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        const EngineResult answer =
            vendor->BlockOut(commandId, std::vector<uint8_t>(bytes, bytes + length));
        return answer == EngineResult::Ok ? 0 : 2;
    }

    OSALStatus SecurityCommand(uint64_t handle, bool send, uint8_t securityProtocol,
                               uint16_t spSpecific, void* buffer, uint32_t length) override {
        ++securityCommands;
        handles.push_back(handle);
        uint8_t* bytes = static_cast<uint8_t*>(buffer);
        OSALStatus result = 0;
        if (hook && hook(send, securityProtocol, spSpecific, bytes, length, result)) return result;
        EngineResult answer;
        ISecurityProtocolTarget& target =
            securityProtocol == 0xF0 && sensor != nullptr ? *sensor : m_target;
        if (send) {
            answer = target.IfSend(securityProtocol, spSpecific,
                                     std::vector<uint8_t>(bytes, bytes + length));
        } else {
            std::vector<uint8_t> data(length);
            answer = target.IfRecv(securityProtocol, spSpecific, data);
            std::memcpy(bytes, data.data(), length);
        }
        if (after) after(send, securityProtocol, spSpecific, bytes, length);
        return answer == EngineResult::Ok ? 0 : 2;
    }

    OSALStatus GetDeviceInfo(uint64_t, ProtocolRequest* request, uint32_t requestSize) override {
        if (identifyFails) return 2;
        if (request == nullptr || request->headerLength != requestSize || request->count != 112)
            return 5;
        DeviceIdentity* identity = static_cast<DeviceIdentity*>(request->data);
        Put(identity->modelText, sizeof(identity->modelText), model);
        Put(identity->firmwareRevision, sizeof(identity->firmwareRevision), "FW01");
        Put(identity->serialNumber, sizeof(identity->serialNumber), "SN123");
        Put(identity->bridgeFwVersion, sizeof(identity->bridgeFwVersion), "0102030405060A");
        return 0;
    }

    OSALStatus IdentifyDevice(uint64_t, void*, uint32_t) override { return 5; }

private:
    static void Put(char* field, size_t size, const std::string& text) {
        std::memset(field, 0, size);
        std::memcpy(field, text.data(), std::min(text.size(), size - 1));
    }

    ISecurityProtocolTarget& m_target;
};
