#pragma once

#include <cstdint>
#include <string>

#include "device/protocol/NvmeCommandRequest.h"
#include "device/protocol/ProtocolRequest.h"

class COSALIf;

// Builds the NVMe admin submission entries sent to drives behind the
// USB-NVMe bridge and judges their completion entries. The vendor operations
// address a drive by its path through the OS layer's NVMe calls, which no OS
// layer of this system carries out, so they end in the OS layer's failure.
class NVMeProtocol {
public:
    explicit NVMeProtocol(COSALIf* osal) : m_osal(osal) {}

    // Stores the request as the current one and builds its entry: 0 when
    // built, 5 for an unknown opcode, an EntrySize other than 64, a null
    // Entry, or a download piece of 0 bytes or with a size or offset that is
    // not a whole number of dwords (the entry could not say it, so it is
    // refused rather than cut short).
    int BuildCommand(NvmeCommandRequest* request);

    // Builders of the current request's entry; false when it cannot be built.
    bool BuildIdentifyController();
    bool BuildFirmwareCommit();
    bool BuildFirmwareImageDownload();

    // 0 when the status code and status code type of the completion are 0,
    // else 2 with a log line naming both.
    static int ParseCompletionQueueEntry(const uint8_t* completion);

    // The vendor operations take a 48-byte ProtocolRequest whose data and
    // count are the drive's path text and its length; the handle is not used.
    int VUEnableCommands(uint64_t handle, ProtocolRequest* record, uint32_t recordSize);
    int VUResetSmartData(uint64_t handle, ProtocolRequest* record, uint32_t recordSize);
    int VUInitEraseCount(uint64_t handle, ProtocolRequest* record, uint32_t recordSize);
    int FWUpdate_Commit(uint64_t handle, ProtocolRequest* record, uint32_t recordSize);

protected:
    COSALIf* NvmeOsal() const { return m_osal; }
    // Drops the current request: a caller whose request lives on its own
    // stack calls this before returning, so no builder reaches a dead object.
    void ForgetCurrentRequest() { m_currentRequest = nullptr; }

private:
    // The vendor reset to the drive at the record's path, judged; its lines
    // are logged under the name of 'operation', the vendor operation it serves.
    int SendVendorReset(ProtocolRequest* record, uint32_t recordSize, const char* operation);
    // The OS layer's status of a vendor command, logged (under 'operation')
    // when it failed, else the judgement of its completion entry.
    static int JudgeVendorCommand(int status, const uint8_t* completion, const char* operation);

    COSALIf* m_osal;
    NvmeCommandRequest* m_currentRequest = nullptr;
};
