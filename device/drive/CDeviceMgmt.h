#pragma once

// The entry point of the device layer: enumerates the connected drives
// through the OS layer into drive objects, owns them and hands them out by
// index.
//
// Lifetime of a drive object: the list holds shared references. EnumRDSK
// drops the list's references to the old objects, under the list mutex, and
// builds the new list; an object goes when its last reference goes.
//   - GetDevice returns a plain pointer that stays valid until the next
//     EnumRDSK. A caller that reads on another thread while EnumRDSK may
//     run holds its own lock around the refresh and every read (the
//     command layer's drive-list lock).
//   - GetDeviceShared returns a reference that keeps its object alive past
//     a re-enumeration; a reader that holds no such lock uses it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device/drive/CRDSKev.h"
#include "device/osal/COSALIf.h"
#include "device/osal/DeviceRecord.h"
#include "device/protocol/DeviceIdentity.h"

class CDeviceMgmt {
public:
    static constexpr int kRecordCount = 32;

    // osal null: the manager makes its own COSALMac and owns it; otherwise it
    // uses the given layer (the simulator's), which outlives the manager.
    explicit CDeviceMgmt(COSALIf* osal = nullptr);
    virtual ~CDeviceMgmt();
    CDeviceMgmt(const CDeviceMgmt&) = delete;
    CDeviceMgmt& operator=(const CDeviceMgmt&) = delete;

    // Rebuilds the drive list; at most maxCount (and 32) objects.
    virtual uint8_t EnumRDSK(int maxCount);
    // A drive object made from the OS layer's record of that index, not put
    // in the list: the caller owns it. Null when there is no such record or
    // the drive is not eligible.
    virtual std::unique_ptr<CRDSKev> CreateDeviceByIndex(int index);
    virtual CRDSKev* GetDevice(uint16_t index);
    virtual uint16_t GetDeviceCount();

    std::shared_ptr<CRDSKev> GetDeviceShared(uint16_t index);

protected:
    // A new, not yet initialised drive object (a seam for tests).
    virtual std::unique_ptr<CRDSKev> MakeDrive();

    std::unique_ptr<CRDSKev> AllocRDSK(const DeviceRecord& record, uint8_t index);
    bool IsEligibleDevice(int devType, int ssdType, uint64_t handle, DeviceIdentity* identity,
                          const DeviceRecord& record);

private:
    // True the first time this device manager makes a drive object for the
    // drive with this serial number.
    bool FirstSight(const DeviceIdentity& identity);

    COSALIf* m_osal;
    std::unique_ptr<COSALIf> m_ownedOsal;
    std::vector<std::shared_ptr<CRDSKev>> m_drives;
    std::vector<DeviceRecord> m_records;
    // Serial numbers of the drives seen since the device manager was made.
    std::set<std::string> m_seenSerials;
    std::mutex m_seenLock;
    // Held for the whole enumeration and by every list read.
    std::mutex m_listLock;
};
