#pragma once

// The driver alone over the kernel stand-in: a SCSI nub below a USB device,
// the driver matched on it from its own bundle, and a scripted target behind
// the nub that records every task and answers as told. Tests reach the
// driver and its user clients directly, as the kernel would.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "driver/RoamingDiskBundle.h"
#include "driver/com_korvane_driver_RoamingDisk.h"
#include "driver/com_korvane_driver_RoamingDiskClient.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOMatching.h"
#include "platform/kernel/IOSCSIPeripheral.h"
#include "platform/kernel/IOUserClient.h"
#include "settings/BuildSettings.h"

// A target that records each task and answers with the scripted response,
// status, sense and data.
class ScriptedTarget : public kernel::SCSITaskTarget {
public:
    struct Seen {
        std::vector<uint8_t> cdb;
        uint8_t direction = 0;
        uint32_t timeoutMs = 0;
        uint64_t requestedCount = 0;
        bool hasBuffer = false;
        kernel::IODirection bufferDirection = kernel::kIODirectionNone;
        std::vector<uint8_t> dataOut;
    };

    kernel::SCSIServiceResponse ExecuteTask(kernel::SCSITask& task) override {
        Seen seen;
        seen.cdb.assign(task.commandDescriptorBlock().begin(),
                        task.commandDescriptorBlock().begin() + task.commandDescriptorBlockSize());
        seen.direction = task.dataTransferDirection();
        seen.timeoutMs = task.timeoutDuration();
        seen.requestedCount = task.requestedDataTransferCount();
        kernel::IOMemoryDescriptor* buffer = task.dataBuffer();
        seen.hasBuffer = buffer != nullptr;
        if (buffer != nullptr) {
            seen.bufferDirection = buffer->getDirection();
            if (seen.direction == 1) {
                seen.dataOut.resize(static_cast<size_t>(buffer->getLength()));
                buffer->readBytes(0, seen.dataOut.data(), seen.dataOut.size());
            } else if (seen.direction == 2 && !dataIn.empty()) {
                buffer->writeBytes(0, dataIn.data(), dataIn.size());
            }
        }
        this->seen.push_back(std::move(seen));
        if (response == kernel::SCSIServiceResponse::TaskComplete) {
            task.setTaskStatus(status);
            if (!sense.empty()) task.setAutoSenseData(sense.data(), sense.size());
        }
        return response;
    }

    kernel::SCSIServiceResponse response = kernel::SCSIServiceResponse::TaskComplete;
    uint8_t status = kernel::kSCSITaskStatusGood;
    std::vector<uint8_t> sense;
    std::vector<uint8_t> dataIn;
    std::vector<Seen> seen;
};

inline kernel::SecurityToken LocalUserToken() {
    kernel::SecurityToken token;
    token.uid = 501;
    token.gid = 20;
    token.localSession = true;
    return token;
}

// A request with a CDB of `cdbLength` bytes (opcode 12h INQUIRY unless told).
inline _SCSI_COMMAND MakeRequest(uint8_t direction, void* buffer, uint64_t length,
                                 uint8_t cdbLength = 6, uint32_t timeoutMs = 30000) {
    _SCSI_COMMAND request;
    std::memset(&request, 0, sizeof(request));
    request.dataDirection = direction;
    request.dataBuffer = reinterpret_cast<uintptr_t>(buffer);
    request.dataLength = length;
    request.cdb[0] = 0x12;
    for (uint8_t i = 1; i < sizeof(request.cdb); ++i) request.cdb[i] = i;
    request.cdbLength = cdbLength;
    request.timeoutMs = timeoutMs;
    return request;
}

class DriverRig {
public:
    explicit DriverRig(uint32_t vendorId = BuildSettings::kUsbVendorId,
                       uint32_t productId = BuildSettings::kProductIdTable[13])
        : baselineObjects(kernel::OSObject::LiveObjectCount()),
          baselineBytes(kernel::IOMallocOutstandingBytes()) {
        personalities = LoadRoamingDiskBundle();
        nub = kernel::PublishUsbMassStorage(vendorId, productId, &target);
        if (personalities != nullptr && personalities->getCount() == 1)
            personality = OSDynamicCast(
                kernel::OSDictionary,
                personalities->getObject(personalities->getKey(0)->getCStringNoCopy()));
        driver = OSDynamicCast(com_korvane_driver_RoamingDisk,
                               kernel::MatchPersonality(nub, personality, &score));
        task = kernel::KernelTask::ForUserPort(0x7001);
        task->UnmapAll();
    }

    ~DriverRig() {
        kernel::RemoveUsbMassStorage(nub);
        if (personalities != nullptr) personalities->release();
        kernel::KernelTask::ResetUserTasks();
        kernel::IOMallocResetFaults();
        kernel::IOMemoryDescriptor::ResetFaults();
        EXPECT_EQ(kernel::OSObject::LiveObjectCount(), baselineObjects) << "kernel objects left";
        EXPECT_EQ(kernel::IOMallocOutstandingBytes(), baselineBytes) << "kernel memory left";
    }

    // A user client opened by the rig's task, or null with the code in `result`.
    com_korvane_driver_RoamingDiskClient* Open(IOReturn* result = nullptr, uint32_t type = 0) {
        kernel::SecurityToken token = LocalUserToken();
        kernel::IOUserClient* client = nullptr;
        const IOReturn opened = driver->newUserClient(task, &token, type, nullptr, &client);
        if (result != nullptr) *result = opened;
        return OSDynamicCast(com_korvane_driver_RoamingDiskClient, client);
    }

    // Closes and gives back a user client of Open.
    static void Close(com_korvane_driver_RoamingDiskClient* client) {
        client->clientClose();
        client->release();
    }

    // One call of a selector with the request as structure input and output
    // (capacity 80); `request` receives the output only when written.
    static IOReturn Call(kernel::IOUserClient* client, _SCSI_COMMAND& request,
                         uint32_t selector = kRoamingDiskSelectorSendScsiCommand,
                         uint32_t* outputSize = nullptr) {
        _SCSI_COMMAND input = request;
        _SCSI_COMMAND output;
        std::memset(&output, 0xEE, sizeof(output));
        kernel::IOExternalMethodArguments arguments;
        arguments.selector = selector;
        arguments.structureInput = &input;
        arguments.structureInputSize = sizeof(input);
        arguments.structureOutput = &output;
        arguments.structureOutputSize = sizeof(output);
        const IOReturn result = client->externalMethod(selector, &arguments);
        if (outputSize != nullptr) *outputSize = arguments.structureOutputSize;
        if (result == kIOReturnSuccess) request = output;
        return result;
    }

    // Maps a caller's buffer into the rig's task.
    void Map(const void* buffer, size_t length) {
        task->MapRange(reinterpret_cast<uintptr_t>(buffer), length);
    }

    const size_t baselineObjects;
    const size_t baselineBytes;
    ScriptedTarget target;
    kernel::OSDictionary* personalities = nullptr;
    kernel::OSDictionary* personality = nullptr;
    kernel::IOSCSIProtocolInterface* nub = nullptr;
    com_korvane_driver_RoamingDisk* driver = nullptr;
    int32_t score = 0;
    kernel::task_t task = nullptr;
};
