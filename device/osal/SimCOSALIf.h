#pragma once

#include "device/osal/COSALIf.h"

class ClientSimSession;

// The OS layer over the simulator program: its drive scan and SCSI commands
// are answered by the simulated drives, so that everything above runs
// unchanged. It belongs to the session it was made by and speaks through it.
class SimCOSALIf : public COSALIf {
public:
    explicit SimCOSALIf(ClientSimSession& session) : m_session(session) {}
    ~SimCOSALIf() override = default;

    // False when the simulator does not answer or has no such drive.
    bool GetDeviceRecord(int index, DeviceRecord& out) override;
    // The drives the simulator reports, in its order, records filled without
    // gaps: a drive whose record does not arrive is left out. At most
    // min(count, maxRecords, 32) indexes are asked for, failed ones included.
    int ScanDevice(DeviceRecord* records, int maxRecords) override;
    OSALStatus SendSCSICommand(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength, void* buffer,
                               uint64_t length, uint8_t direction, uint32_t timeoutSeconds,
                               uint8_t* sense, uint8_t senseLength) override;
    // Not served by the simulator: 1 without doing anything.
    int SendNVMeCommand(const std::wstring& devicePath, const uint8_t* entry, uint32_t entryDwords,
                        void* buffer, uint32_t dataLength, uint8_t direction,
                        uint32_t timeoutSeconds, uint8_t* completion, uint32_t completionDwords,
                        uint32_t reserved) override;
    int CommitNVMeFirmware(const std::wstring& devicePath) override;

private:
    ClientSimSession& m_session;
};
