#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command/logic/BLCommand.h"
#include "support/text/WipingText.h"

// What the pages show of one drive.
struct RDSKDevInfo {
    std::string productName;
    std::string serialNumber;
    std::string firmwareRevision;
    std::string bridgeVersion;
    std::vector<uint8_t> sAreaVersion;       // 8 bytes
    std::vector<uint8_t> extraVersionBytes;  // 8 bytes of the drive identity
    uint8_t sAreaStatus = 0;
};

// The operations the command worker runs a drive command with, one per
// command or security mode, plus the two questions it asks before: which
// drive is current, and which drive sits at an index. The business logic
// implements them; the worker knows nothing else of it. Each operation
// answers an operation code (BLOperationCode, BLResult.h) and runs on the
// worker's thread.
class DriveOperations {
public:
    virtual ~DriveOperations() = default;

    // The current drive's index, or -1.
    virtual int32_t GetCurOprRDSKIdx() = 0;
    // What the pages show of the drive at the index; false without one.
    virtual bool GetDevInfo(RDSKDevInfo& info, int32_t index) = 0;

    // Command 0: rebuilds the drive list (reports no failure).
    virtual void RetrieveRoamingDiskInfo() = 0;
    // Command 1; `relinked` tells whether the drive was re-attached.
    virtual int32_t SetUserRegistrationRespInformation(uint16_t index, const std::string& userName,
                                                       const WipingText& password,
                                                       bool& relinked) = 0;
    // Command 3, by security mode.
    virtual int32_t ChangeMasterUserName(uint16_t index, const std::string& userName,
                                         const WipingText& password) = 0;
    virtual int32_t DeleteMasterUserPassword(uint16_t index, const WipingText& password) = 0;
    virtual int32_t ReadyToEnrollFingerPrint(uint16_t index, const WipingText& password) = 0;
    virtual int32_t SetMasterUserPassword(uint16_t index, const WipingText& newPassword) = 0;
    virtual int32_t DeleteAllFingerPrint(uint16_t index, const WipingText& password) = 0;
    virtual int32_t ChangeMasterUserPassword(uint16_t index, const WipingText& password,
                                             const WipingText& newPassword) = 0;
    // Command 4.
    virtual int32_t UnlockUserPassword(uint16_t index, const WipingText& password) = 0;
    // Commands 5, 6 and 7; `progress` is empty for the bridge firmware (5).
    virtual int32_t ExecuteImageUpdate(int32_t commandId, uint16_t index, const std::string& key,
                                       uint32_t keyLength, const std::string& path,
                                       ProgressFunction progress) = 0;
    // Commands 8 to 14.
    virtual int32_t StartScanFingerPrint(uint16_t index, uint8_t slot) = 0;
    virtual int32_t GetFingerPrintStatus(uint16_t index, FingerPrintStatusCallback callback) = 0;
    virtual int32_t CancelFingerPrintProc(uint16_t index) = 0;
    virtual int32_t SetFingerPrintInfo(uint16_t index, uint8_t slot, const std::string& name) = 0;
    virtual int32_t FPSensorCalibration(uint16_t index) = 0;
    virtual int32_t FPGetTouch(uint16_t index) = 0;
    virtual int32_t FPGetCOSVersion(uint16_t index) = 0;
    // Command 15.
    virtual int32_t SendNVMePassThrough(uint16_t index, int32_t direction, uint32_t dataSize,
                                        const std::string& path, uint32_t cdw0, uint32_t cdw1,
                                        uint32_t cdw10, uint32_t cdw11, uint32_t cdw12,
                                        uint32_t cdw13, uint32_t cdw14, uint32_t cdw15) = 0;
    // Command 16.
    virtual int32_t RunDeviceFileOperation(uint16_t index, const std::string& path) = 0;
    // Any other command id: the operation registered for it, which reads the
    // command text itself and may move the request code.
    virtual int32_t DoOperation(int32_t id, int32_t* requestCode, const std::string& text) = 0;
};
