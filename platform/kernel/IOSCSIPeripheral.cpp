/*
 * Carries SCSI commands from a peripheral driver to the target behind its nub. A driver takes a
 * task, fills in command block, direction, count, buffer and timeout, sends it, then reads status
 * and sense before reusing or releasing it. Each step looks up the nub through the driver's
 * provider, so the driver has to be attached throughout. The nub counts tasks handed out and sent,
 * and can be told to refuse chosen steps. The disk driver adds exclusive opening of the nub around
 * its device support hooks.
 */
#include "platform/kernel/IOSCSIPeripheral.h"

#include <algorithm>
#include <cstring>

namespace kernel {

OSDefineMetaClassAndStructors(SCSITask, OSObject)
OSDefineMetaClassAndStructors(IOSCSIProtocolInterface, IOService)
OSDefineMetaClassAndStructors(IOSCSILogicalUnitNub, IOSCSIProtocolInterface)
OSDefineMetaClassAndStructors(IOSCSIPrimaryCommandsDevice, IOService)
OSDefineMetaClassAndStructors(IOSCSIPeripheralDeviceType00, IOSCSIPrimaryCommandsDevice)

void SCSITask::setAutoSenseData(const uint8_t* sense, size_t size) {
    if (sense == nullptr)
        m_autoSense.clear();
    else
        m_autoSense.assign(sense, sense + size);
}

// Shared by task reuse and destruction. It gives back the reference that SetDataBuffer() took, so
// a reset task no longer keeps its old buffer alive.
void SCSITask::Reset() {
    m_cdb.fill(0);
    m_cdbSize = 0;
    m_direction = kSCSIDataTransferNoData;
    m_timeoutMs = 0;
    m_requestedCount = m_realizedCount = 0;
    if (m_dataBuffer != nullptr) m_dataBuffer->release();
    m_dataBuffer = nullptr;
    m_status = kSCSITaskStatusGood;
    m_autoSense.clear();
}

void SCSITask::free() {
    Reset();
    OSObject::free();
}

// Replaces the count for this step; zero or less cancels pending refusals.
void IOSCSIProtocolInterface::FailStep(SCSITaskStep step, int count) {
    std::lock_guard<std::mutex> guard(m_faultLock);
    if (count <= 0)
        m_faults.erase(step);
    else
        m_faults[step] = count;
}

bool IOSCSIProtocolInterface::TakeFault(SCSITaskStep step) {
    std::lock_guard<std::mutex> guard(m_faultLock);
    auto it = m_faults.find(step);
    if (it == m_faults.end()) return false;
    // The entry goes when its count runs out. After FailStep(step, 2), the first call leaves 1,
    // the second erases the entry, and the third finds nothing and proceeds.
    if (--it->second <= 0) m_faults.erase(it);
    return true;
}

// Null when the driver is not attached or its first provider is not a protocol nub; the task steps
// then refuse.
IOSCSIProtocolInterface* IOSCSIPrimaryCommandsDevice::GetProtocolDriver() const {
    return OSDynamicCast(IOSCSIProtocolInterface, getProvider());
}

SCSITaskIdentifier IOSCSIPrimaryCommandsDevice::GetSCSITask() {
    IOSCSIProtocolInterface* nub = GetProtocolDriver();
    if (nub == nullptr || nub->TakeFault(SCSITaskStep::GetTask)) return nullptr;
    // Counted on the nub until ReleaseSCSITask(). The new task's single reference belongs to the
    // caller.
    ++nub->m_outstanding;
    return new SCSITask;
}

void IOSCSIPrimaryCommandsDevice::ReleaseSCSITask(SCSITaskIdentifier task) {
    if (task == nullptr) return;
    IOSCSIProtocolInterface* nub = GetProtocolDriver();
    // The count drops only while the nub can still be found, so tasks should be given back before
    // the driver is detached.
    if (nub != nullptr) --nub->m_outstanding;
    task->release();
}

bool IOSCSIPrimaryCommandsDevice::ResetForNewTask(SCSITaskIdentifier task) {
    IOSCSIProtocolInterface* nub = GetProtocolDriver();
    if (task == nullptr || nub == nullptr || nub->TakeFault(SCSITaskStep::Reset)) return false;
    task->Reset();
    return true;
}

bool IOSCSIPrimaryCommandsDevice::SetCommandDescriptorBlock(SCSITaskIdentifier task,
                                                            const uint8_t* cdb, uint8_t size) {
    IOSCSIProtocolInterface* nub = GetProtocolDriver();
    if (task == nullptr || cdb == nullptr || nub == nullptr) return false;
    // Bounds the copy to the 16-byte block. It precedes the fault test, so a bad size does not use
    // up an injected refusal.
    if (size != 6 && size != 10 && size != 12 && size != 16) return false;
    if (nub->TakeFault(SCSITaskStep::CommandDescriptorBlock)) return false;
    // Clears what a longer earlier command left behind: after a 6-byte command, bytes 6 to 15 are
    // zero.
    task->m_cdb.fill(0);
    std::memcpy(task->m_cdb.data(), cdb, size);
    task->m_cdbSize = size;
    return true;
}

bool IOSCSIPrimaryCommandsDevice::SetTimeoutDuration(SCSITaskIdentifier task, uint32_t timeoutMs) {
    IOSCSIProtocolInterface* nub = GetProtocolDriver();
    if (task == nullptr || nub == nullptr || nub->TakeFault(SCSITaskStep::Timeout)) return false;
    task->m_timeoutMs = timeoutMs;
    return true;
}

bool IOSCSIPrimaryCommandsDevice::SetDataTransferDirection(SCSITaskIdentifier task,
                                                           uint8_t direction) {
    IOSCSIProtocolInterface* nub = GetProtocolDriver();
    if (task == nullptr || nub == nullptr || nub->TakeFault(SCSITaskStep::Direction)) return false;
    task->m_direction = direction;
    return true;
}

bool IOSCSIPrimaryCommandsDevice::SetRequestedDataTransferCount(SCSITaskIdentifier task,
                                                                uint64_t count) {
    IOSCSIProtocolInterface* nub = GetProtocolDriver();
    if (task == nullptr || nub == nullptr || nub->TakeFault(SCSITaskStep::TransferCount))
        return false;
    task->m_requestedCount = count;
    return true;
}

bool IOSCSIPrimaryCommandsDevice::SetDataBuffer(SCSITaskIdentifier task,
                                                IOMemoryDescriptor* buffer) {
    IOSCSIProtocolInterface* nub = GetProtocolDriver();
    if (task == nullptr || nub == nullptr || nub->TakeFault(SCSITaskStep::DataBuffer)) return false;
    // Retain before release: if the same buffer is set again, releasing first could free it. A
    // null buffer just drops the old one.
    if (buffer != nullptr) buffer->retain();
    if (task->m_dataBuffer != nullptr) task->m_dataBuffer->release();
    task->m_dataBuffer = buffer;
    return true;
}

SCSIServiceResponse IOSCSIPrimaryCommandsDevice::SendCommand(SCSITaskIdentifier task,
                                                             uint32_t timeoutMs) {
    IOSCSIProtocolInterface* nub = GetProtocolDriver();
    if (task == nullptr || nub == nullptr || nub->m_target == nullptr)
        return SCSIServiceResponse::ServiceDeliveryOrTargetFailure;
    // Zero keeps the duration set earlier with SetTimeoutDuration(); other values replace it in
    // the task.
    if (timeoutMs != 0) task->m_timeoutMs = timeoutMs;
    // Drops the result of an earlier run, so a resent task cannot show old status or sense.
    task->m_status = kSCSITaskStatusGood;
    task->m_autoSense.clear();
    ++nub->m_executed;
    return nub->m_target->ExecuteTask(*task);
}

// Good is also what a null task or one that was never delivered reads as, so check first that
// SendCommand() answered TaskComplete.
uint8_t IOSCSIPrimaryCommandsDevice::GetTaskStatus(SCSITaskIdentifier task) const {
    return task == nullptr ? kSCSITaskStatusGood : task->m_status;
}

bool IOSCSIPrimaryCommandsDevice::GetAutoSenseData(SCSITaskIdentifier task, uint8_t* sense,
                                                   uint8_t size) const {
    if (task == nullptr || sense == nullptr || task->m_autoSense.empty()) return false;
    // Copies the smaller of the two sizes. With 18 sense bytes held, a size of 8 copies 8, and a
    // size of 32 copies 18 and leaves the rest of the caller's buffer as it was.
    std::memcpy(sense, task->m_autoSense.data(), std::min<size_t>(size, task->m_autoSense.size()));
    return true;
}

bool IOSCSIPeripheralDeviceType00::start(IOService* provider) {
    if (!IOSCSIPrimaryCommandsDevice::start(provider)) return false;
    IOSCSIProtocolInterface* nub = OSDynamicCast(IOSCSIProtocolInterface, provider);
    // Opening fails when another driver holds the nub, and this driver's start fails with it.
    if (nub == nullptr || !nub->open(this)) return false;
    if (!InitializeDeviceSupport()) {
        // MatchPersonality() detaches a driver that fails to start without calling stop(), so the
        // opening is undone here.
        nub->close(this);
        return false;
    }
    CreateStorageServiceNub();
    return true;
}

void IOSCSIPeripheralDeviceType00::stop(IOService* provider) {
    IOSCSIProtocolInterface* nub = OSDynamicCast(IOSCSIProtocolInterface, provider);
    // Being the opener shows that start() got through, so the hooks do not run for a driver that
    // never started, nor again on a second stop(). They run before close() and, under terminate(),
    // before the detach, so they can still send tasks.
    if (nub != nullptr && nub->isOpen(this)) {
        StopDeviceSupport();
        TerminateDeviceSupport();
        nub->close(this);
    }
    IOSCSIPrimaryCommandsDevice::stop(provider);
}

// Subclasses override this to set up the device; false makes start() fail.
bool IOSCSIPeripheralDeviceType00::InitializeDeviceSupport() {
    return true;
}

void IOSCSIPeripheralDeviceType00::SuspendDeviceSupport() {}
void IOSCSIPeripheralDeviceType00::StopDeviceSupport() {}
void IOSCSIPeripheralDeviceType00::TerminateDeviceSupport() {}
void IOSCSIPeripheralDeviceType00::CreateStorageServiceNub() {}

}  // namespace kernel
