/*
 * Answers the OS layer's calls by passing them to the simulator session, connecting before each
 * lookup, scan or SCSI command. A failed connection ends the call before any request is sent. NVMe
 * commands and firmware commits fail without touching the session.
 */
#include "device/osal/SimCOSALIf.h"

#include "device/osal/ClientSimSession.h"

#include <algorithm>

namespace {

// The device manager never holds more drives than this; a simulator that
// announces more is not asked past it, answered or not.
constexpr int kMaxScanIndexes = 32;

}  // namespace

bool SimCOSALIf::GetDeviceRecord(int index, DeviceRecord& out) {
    if (!m_session.ConnectSimulator()) return false;
    std::unique_ptr<DeviceRecord> record = m_session.GetSimDeviceInfo(index);
    if (!record) return false;
    // Reached only with a record in hand, so a failed lookup leaves the caller's 'out' as it was.
    out = *record;
    return true;
}

int SimCOSALIf::ScanDevice(DeviceRecord* records, int maxRecords) {
    if (records == nullptr || maxRecords <= 0 || !m_session.ConnectSimulator()) return 0;
    // With 40 drives and room for 64 records, 32 indexes are asked for; a count of zero or below
    // skips the loop and returns 0.
    const int count = std::min({m_session.GetSimDeviceCount(), maxRecords, kMaxScanIndexes});
    int filled = 0;
    for (int index = 0; index < count; ++index) {
        std::unique_ptr<DeviceRecord> record = m_session.GetSimDeviceInfo(index);
        // If index 1 of three fails, drive 2 lands in records[1] and the result is 2, so a
        // record's position need not be its simulator index.
        if (record) records[filled++] = *record;
    }
    return filled;
}

OSALStatus SimCOSALIf::SendSCSICommand(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength,
                                       void* buffer, uint64_t length, uint8_t direction,
                                       uint32_t timeoutSeconds, uint8_t* sense,
                                       uint8_t senseLength) {
    if (!m_session.ConnectSimulator()) return kOsalCallFailed;
    return m_session.SendSimScsiCommand(handle, cdb, cdbLength, buffer, length, direction,
                                        timeoutSeconds, sense, senseLength);
}

int SimCOSALIf::SendNVMeCommand(const std::wstring&, const uint8_t*, uint32_t, void*, uint32_t,
                                uint8_t, uint32_t, uint8_t*, uint32_t, uint32_t) {
    return kOsalCallFailed;
}

int SimCOSALIf::CommitNVMeFirmware(const std::wstring&) { return kOsalCallFailed; }
