#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "monitor/DevMonitorSeams.h"

// Where arrivals and removals of USB devices come from. Start takes note of
// what is already there without reporting it (drives attached before the
// agent started are not announced); Poll reports what changed since.
class IUsbDeviceSource {
public:
    virtual ~IUsbDeviceSource() = default;
    virtual void Start() = 0;
    virtual void Poll(std::vector<UsbDeviceEvent>* arrived, std::vector<UsbDeviceEvent>* removed) = 0;
};

// The devices under a sysfs tree (/sys/bus/usb/devices), each folder with an
// idVendor and idProduct file; a missing tree means no devices.
class SysfsUsbSource : public IUsbDeviceSource {
public:
    explicit SysfsUsbSource(std::string root = "/sys/bus/usb/devices");
    void Start() override;
    void Poll(std::vector<UsbDeviceEvent>* arrived, std::vector<UsbDeviceEvent>* removed) override;

private:
    std::map<std::string, UsbDeviceEvent> Scan() const;
    std::string m_root;
    std::map<std::string, UsbDeviceEvent> m_present;
};

// The simulator program's event feed: one JSON line per arrival or removal
// of an emulated drive, appended to a file. Lines written before Start are
// history and are skipped. The feed is read only from a private folder of
// the user (no symbolic link, nobody else may enter) and only when it is a
// plain file of the user's that nobody else may write; otherwise it is
// refused with an "[ERROR] " line on standard error, once per reason.
class SimEventFeedSource : public IUsbDeviceSource {
public:
    explicit SimEventFeedSource(std::string feedPath);
    void Start() override;
    void Poll(std::vector<UsbDeviceEvent>* arrived, std::vector<UsbDeviceEvent>* removed) override;

private:
    // The feed opened for reading, or -1 when it is missing or refused.
    int OpenFeed();
    void Refuse(const std::string& why);

    std::string m_path;
    off_t m_offset = 0;
    std::string m_partial;
    std::string m_refusal;  // the reason last logged
};

// The medium of a real USB device: the block device below its sysfs folder.
class SysfsMediaInfo : public IMediaInfo {
public:
    // The block device may show up a little after the USB device: it is
    // looked for up to `tries` times, 50 ms apart.
    explicit SysfsMediaInfo(std::string root = "/sys/bus/usb/devices", int tries = 140);
    uint64_t GetMediaSize(const UsbDeviceEvent& device, std::string* blockName) override;
    bool IsMediaWritable(const std::string& blockName) override;

private:
    std::string m_root;
    int m_tries;
    std::map<std::string, std::string> m_blockFolders;  // block name -> its folder
};
