#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/IOService.h"

namespace kernel {

// How the family reports the delivery of a task (only a completed task
// carries a status).
enum class SCSIServiceResponse : uint8_t {
    RequestInProcess,
    ServiceDeliveryOrTargetFailure,
    TaskComplete,
    FunctionRejected,
};

// SCSI status bytes of a completed task.
constexpr uint8_t kSCSITaskStatusGood = 0x00;
constexpr uint8_t kSCSITaskStatusCheckCondition = 0x02;

// Transfer directions of a task.
constexpr uint8_t kSCSIDataTransferNoData = 0;
constexpr uint8_t kSCSIDataTransferFromInitiatorToTarget = 1;
constexpr uint8_t kSCSIDataTransferFromTargetToInitiator = 2;

// One SCSI command as the family carries it to the device.
class SCSITask : public OSObject {
    OSDeclareDefaultStructors(SCSITask)

public:
    const std::array<uint8_t, 16>& commandDescriptorBlock() const { return m_cdb; }
    uint8_t commandDescriptorBlockSize() const { return m_cdbSize; }
    uint8_t dataTransferDirection() const { return m_direction; }
    uint32_t timeoutDuration() const { return m_timeoutMs; }
    uint64_t requestedDataTransferCount() const { return m_requestedCount; }
    // The data buffer (not retained), or null.
    IOMemoryDescriptor* dataBuffer() const { return m_dataBuffer; }

    // What the device sets when it ends the task.
    void setTaskStatus(uint8_t status) { m_status = status; }
    void setAutoSenseData(const uint8_t* sense, size_t size);
    void setRealizedDataTransferCount(uint64_t count) { m_realizedCount = count; }

protected:
    void free() override;

private:
    friend class IOSCSIPrimaryCommandsDevice;
    void Reset();

    std::array<uint8_t, 16> m_cdb{};
    uint8_t m_cdbSize = 0;
    uint8_t m_direction = kSCSIDataTransferNoData;
    uint32_t m_timeoutMs = 0;
    uint64_t m_requestedCount = 0;
    uint64_t m_realizedCount = 0;
    IOMemoryDescriptor* m_dataBuffer = nullptr;
    uint8_t m_status = kSCSITaskStatusGood;
    std::vector<uint8_t> m_autoSense;
};

using SCSITaskIdentifier = SCSITask*;

// What sits behind a SCSI logical unit: it carries out one task at a time
// per call and answers how the delivery went. The drive emulator fills it.
class SCSITaskTarget {
public:
    virtual ~SCSITaskTarget() = default;
    virtual SCSIServiceResponse ExecuteTask(SCSITask& task) = 0;
};

// The steps of the task interface that a test can make the family refuse.
enum class SCSITaskStep {
    GetTask,
    Reset,
    CommandDescriptorBlock,
    Timeout,
    Direction,
    TransferCount,
    DataBuffer,
};

// The nub of one SCSI logical unit: peripheral drivers attach to it and send
// it tasks, which it hands to its target.
class IOSCSIProtocolInterface : public IOService {
    OSDeclareDefaultStructors(IOSCSIProtocolInterface)

public:
    void SetTaskTarget(SCSITaskTarget* target) { m_target = target; }
    SCSITaskTarget* TaskTarget() const { return m_target; }

    // The next `count` calls of a step are refused (GetTask: no task).
    void FailStep(SCSITaskStep step, int count = 1);
    // Tasks handed out and not yet given back.
    int OutstandingTasks() const { return m_outstanding.load(); }
    // Tasks sent to the target.
    uint64_t TasksExecuted() const { return m_executed.load(); }

private:
    friend class IOSCSIPrimaryCommandsDevice;
    bool TakeFault(SCSITaskStep step);

    SCSITaskTarget* m_target = nullptr;
    std::mutex m_faultLock;
    std::map<SCSITaskStep, int> m_faults;
    std::atomic<int> m_outstanding{0};
    std::atomic<uint64_t> m_executed{0};
};

// The SCSI logical unit nub as a USB mass-storage transport publishes it.
class IOSCSILogicalUnitNub : public IOSCSIProtocolInterface {
    OSDeclareDefaultStructors(IOSCSILogicalUnitNub)
};

// A peripheral driver of SCSI primary commands: the task interface. Every
// setter answers false when the family refuses it.
class IOSCSIPrimaryCommandsDevice : public IOService {
    OSDeclareDefaultStructors(IOSCSIPrimaryCommandsDevice)

public:
    IOSCSIProtocolInterface* GetProtocolDriver() const;

protected:
    SCSITaskIdentifier GetSCSITask();
    void ReleaseSCSITask(SCSITaskIdentifier task);
    bool ResetForNewTask(SCSITaskIdentifier task);
    // A CDB of 6, 10, 12 or 16 bytes.
    bool SetCommandDescriptorBlock(SCSITaskIdentifier task, const uint8_t* cdb, uint8_t size);
    bool SetTimeoutDuration(SCSITaskIdentifier task, uint32_t timeoutMs);
    bool SetDataTransferDirection(SCSITaskIdentifier task, uint8_t direction);
    bool SetRequestedDataTransferCount(SCSITaskIdentifier task, uint64_t count);
    bool SetDataBuffer(SCSITaskIdentifier task, IOMemoryDescriptor* buffer);
    // Runs the task on the nub's target and waits for its end.
    SCSIServiceResponse SendCommand(SCSITaskIdentifier task, uint32_t timeoutMs);
    uint8_t GetTaskStatus(SCSITaskIdentifier task) const;
    // Copies up to `size` bytes of the task's auto-sense data; false when
    // the task has none.
    bool GetAutoSenseData(SCSITaskIdentifier task, uint8_t* sense, uint8_t size) const;
};

// The family's driver of direct-access devices (disks). Starting opens the
// nub for this driver alone: a second peripheral driver cannot start on a
// nub that another one holds.
class IOSCSIPeripheralDeviceType00 : public IOSCSIPrimaryCommandsDevice {
    OSDeclareDefaultStructors(IOSCSIPeripheralDeviceType00)

public:
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;

protected:
    virtual bool InitializeDeviceSupport();
    virtual void SuspendDeviceSupport();
    virtual void StopDeviceSupport();
    virtual void TerminateDeviceSupport();
    virtual void CreateStorageServiceNub();
};

}  // namespace kernel
