#pragma once

#include <cstdint>
#include <memory>

#include "device/osal/ClientSimSession.h"

// The process-wide entry to the simulator: one instance, made on first use,
// owning one session. Each operation forwards to the session.
class SimClient {
public:
    // The instance, made on first use (once, even when threads race).
    static SimClient* GetSimInstance();
    // Deletes the instance (and its session); the next GetSimInstance makes a new one.
    static void DestroySimInstance();
    // Where the next instance made connects (the agreed fifos and semaphore
    // unless told otherwise).
    static void SetSimChannelConfig(const SimChannelConfig& config);

    virtual ~SimClient() = default;

    bool ConnectSimulator() { return m_session->ConnectSimulator(); }
    SimCOSALIf* GetSimOSALIf() { return m_session->GetSimOSALIf(); }
    int GetSimSystemLanguage() { return m_session->GetSimSystemLanguage(); }
    int GetSimDeviceCount() { return m_session->GetSimDeviceCount(); }
    std::unique_ptr<DeviceRecord> GetSimDeviceInfo(int index) {
        return m_session->GetSimDeviceInfo(index);
    }
    bool GetSimDiskSpace(uint64_t drive, uint64_t& freeBytes, uint64_t& totalBytes) {
        return m_session->GetSimDiskSpace(drive, freeBytes, totalBytes);
    }
    OSALStatus SendSimScsiCommand(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength,
                                  void* data, uint64_t dataLength, uint8_t direction,
                                  uint32_t timeoutSeconds, uint8_t* sense, uint8_t senseLength) {
        return m_session->SendSimScsiCommand(handle, cdb, cdbLength, data, dataLength, direction,
                                             timeoutSeconds, sense, senseLength);
    }

private:
    explicit SimClient(const SimChannelConfig& config)
        : m_session(std::make_unique<ClientSimSession>(config)) {}

    std::unique_ptr<ClientSimSession> m_session;
};
