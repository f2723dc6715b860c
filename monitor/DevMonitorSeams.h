#pragma once

#include <cstdint>
#include <string>

// What the agent learns about one USB device arriving or leaving.
struct UsbDeviceEvent {
    std::string deviceId;  // the device's folder name, or the emulated drive's id
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // An emulated drive carries its medium with it; a real one is looked up.
    bool emulated = false;
    uint64_t mediaSize = 0;
    bool readOnly = false;
};

// The medium behind a real USB device.
class IMediaInfo {
public:
    virtual ~IMediaInfo() = default;
    // Size in bytes (0 when there is no medium); *blockName gets the block
    // device's name when one was found.
    virtual uint64_t GetMediaSize(const UsbDeviceEvent& device, std::string* blockName) = 0;
    // True unless the medium is known to be read-only.
    virtual bool IsMediaWritable(const std::string& blockName) = 0;
};

// The application, as the agent sees it.
class IMainApp {
public:
    virtual ~IMainApp() = default;
    virtual bool IsMainAppRunning() = 0;
    virtual void Activate() = 0;
    virtual void PostConnected() = 0;
    virtual void PostRemoved() = 0;
    virtual void PostSystemWake() = 0;
};
