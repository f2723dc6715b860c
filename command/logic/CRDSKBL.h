#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command/events/RDSKEvents.h"
#include "command/logic/BLCommand.h"
#include "command/logic/DriveCommand.h"
#include "command/logic/DriveOperations.h"
#include "support/text/WipingText.h"

class CDeviceMgmt;
class CRDSKev;
class CRDSKLogicThread;
struct CommandDestination;
class DiskHandler;
class RDSK_MessageHandler;
class SimClient;

// The business logic over the connected drives: owns the device manager,
// the volume handler and the one-command worker; keeps the current drive;
// accepts one drive command at a time; answers the pages' read-only
// questions from the drive objects' cached data; keeps the firmware-update
// records that wait for a reconnection.
//
// Drive-list lock: held by the drive-list refresh while it rebuilds the drive
// objects, and by every read-only query while it looks a drive up and reads
// it, so a query made during a refresh waits for the new objects. Queries
// keep no drive object afterwards.
//
// The drive operations are the worker's DriveOperations; they stay virtual
// in subclasses so that tests can stand in for them.
class CRDSKBL : public DriveOperations {
public:
    // An operation of the operation table: (request code in/out, command text) -> code.
    using Operation = std::function<int32_t(int32_t*, const std::string&)>;

    // Without arguments the device manager is built as the configuration
    // says: on the simulator's OS layer when simulator mode (key 4) is "1"
    // and the simulator answers, otherwise on the platform's own layer.
    // Given a device manager (tests), it is used as is, on the platform's
    // own layer.
    CRDSKBL();
    explicit CRDSKBL(std::unique_ptr<CDeviceMgmt> deviceManager);
    // Waits for a running command, then releases the device manager and the
    // volume handler.
    ~CRDSKBL() override;
    CRDSKBL(const CRDSKBL&) = delete;
    CRDSKBL& operator=(const CRDSKBL&) = delete;

    // --- Commands ---
    // Starts the worker on the command; its result goes to the page as an
    // event. False when a command is running. The worker keeps the command
    // until it ends, then wipes it.
    bool ExecuteCommand(DriveCommand command, RDSKEventTarget destination,
                        ProgressFunction progress);
    // The same, with the result going to the message thread as message 20003.
    bool ExecuteCommand(DriveCommand command, RDSK_MessageHandler* messages);
    // The same for a command text, read here.
    bool ExecuteCommand(const std::string& text, RDSKEventTarget destination,
                        ProgressFunction progress);
    bool ExecuteCommand(const std::string& text, RDSK_MessageHandler* messages);
    // True from the acceptance of a command until just before its result goes out.
    bool IsCommandRunning() const;

    int32_t DoOperation(int32_t id, int32_t* requestCode, const std::string& text) override;
    bool RegisterOperation(int32_t id, Operation operation);

    // --- Current drive ---
    int32_t GetCurOprRDSKIdx() override;
    bool SetCurOprRDSKIdx(int32_t index);
    // The drive at the index (negative: the current drive), or null. A
    // caller on another thread than the worker holds the drive-list lock.
    CRDSKev* GetCurrentRDSK(int32_t index);

    // --- Read-only queries (-1: the current drive) ---
    uint16_t GetDevCount();
    bool IsFingerPrintSupported(int32_t index);
    bool IsDeviceVersionSupported(int32_t index);
    uint64_t GetDevSize();
    int32_t GetDevSecurityState(int32_t index);
    std::string GetDevName(int32_t index);
    bool GetDevInfo(RDSKDevInfo& info, int32_t index) override;
    std::string GetCurRDSKFingerPrintName(uint8_t slot, int32_t index);
    uint8_t GetCurRDSKFingerPrintCnt(int32_t index);
    // Free and total bytes of the current drive's volumes; false, outputs
    // untouched, without a current drive.
    bool GetVolumeSpace(uint64_t& freeBytes, uint64_t& totalBytes);

    // --- Fingerprint scan state ---
    void SetFingerPrintScanState(int32_t value);
    bool IsFingerPrintScanning();

    // --- Firmware-update records ---
    bool RemoveFWUpdateRecord(const std::string& serial, const std::string& firmware);
    bool CheckFWUpdateRecord(const std::string& serial, const std::string& firmware);

    // --- Volumes ---
    // Why the drive's volumes are taken offline.
    enum class OfflinePurpose { Unlock, ImageWrite };
    // Unmounts the drive's volumes and waits until none is mounted. True when
    // none is; before an image write, a drive whose volumes cannot be told
    // (no description, no device path) gives false.
    bool OfflineDiskAndWait(CRDSKev* drive, OfflinePurpose purpose);
    // True when the device manager runs on the simulator's OS layer.
    bool IsOnSimulator() const { return m_simulator != nullptr; }

    // --- Drive operations, run by the worker ---
    void RetrieveRoamingDiskInfo() override;
    int32_t SetUserRegistrationRespInformation(uint16_t index, const std::string& userName,
                                               const WipingText& password, bool& relinked) override;
    int32_t ChangeMasterUserName(uint16_t index, const std::string& userName,
                                 const WipingText& password) override;
    int32_t DeleteMasterUserPassword(uint16_t index, const WipingText& password) override;
    int32_t ReadyToEnrollFingerPrint(uint16_t index, const WipingText& password) override;
    int32_t SetMasterUserPassword(uint16_t index, const WipingText& newPassword) override;
    int32_t DeleteAllFingerPrint(uint16_t index, const WipingText& password) override;
    int32_t ChangeMasterUserPassword(uint16_t index, const WipingText& password,
                                     const WipingText& newPassword) override;
    int32_t UnlockUserPassword(uint16_t index, const WipingText& password) override;
    int32_t ExecuteImageUpdate(int32_t commandId, uint16_t index, const std::string& key,
                               uint32_t keyLength, const std::string& path,
                               ProgressFunction progress) override;
    int32_t StartScanFingerPrint(uint16_t index, uint8_t slot) override;
    int32_t GetFingerPrintStatus(uint16_t index, FingerPrintStatusCallback callback) override;
    int32_t CancelFingerPrintProc(uint16_t index) override;
    int32_t SetFingerPrintInfo(uint16_t index, uint8_t slot, const std::string& name) override;
    int32_t FPSensorCalibration(uint16_t index) override;
    int32_t FPGetTouch(uint16_t index) override;
    int32_t FPGetCOSVersion(uint16_t index) override;
    int32_t SendNVMePassThrough(uint16_t index, int32_t direction, uint32_t dataSize,
                                const std::string& path, uint32_t cdw0, uint32_t cdw1,
                                uint32_t cdw10, uint32_t cdw11, uint32_t cdw12, uint32_t cdw13,
                                uint32_t cdw14, uint32_t cdw15) override;
    int32_t RunDeviceFileOperation(uint16_t index, const std::string& path) override;
    // Tells the drive to re-attach through its bridge: 0, or 14 after two
    // refused attempts or without a drive.
    virtual int32_t RelinkOpr(uint16_t index);
    // Tests a password without changing anything: 0, 10 refused, 1 no drive.
    int32_t ValidatePasswordOnly(uint16_t index, const WipingText& password);

    // --- Validated drives ---
    // Whether the user has given the drive's password in this run (by serial
    // number). Fingerprint management runs only on such a drive.
    bool IsDriveValidated(uint16_t index);

protected:
    CDeviceMgmt* DeviceManager() { return m_deviceManager.get(); }
    // The drive at 'index' of the device manager; null without a manager or
    // without a drive there.
    CRDSKev* DriveAt(uint16_t index);
    DiskHandler* VolumeHandler() { return m_volumeHandler.get(); }
    std::mutex& DriveListLock() { return m_driveListLock; }
    void SetCurrentIndexRaw(int32_t index) { m_currentIndex.store(index); }
    // Waits for the thread of the last command to end. A subclass whose
    // operations use its own members calls it in its destructor.
    void WaitForCommandEnd();

    std::atomic<uint8_t> m_fingerPrintScanState{FP_SCAN_IDLE};

    // Fingerprint management needs an unlocked drive whose password was given.
    bool MayManageFingerPrints(uint16_t index, CRDSKev* drive);
    void MarkValidated(CRDSKev* drive);
    void ClearValidated(CRDSKev* drive);
    // Keeps only the marks of drives that are still connected.
    void KeepValidatedOf(const std::vector<std::string>& serials);

private:
    void Init(std::unique_ptr<CDeviceMgmt> deviceManager);
    bool StartCommand(DriveCommand command, CommandDestination destination,
                      ProgressFunction progress);
    // Looks the drive up under the drive-list lock and hands it to `read`.
    template <typename Result, typename Read>
    Result QueryDrive(int32_t index, Result fallback, Read read);

    std::mutex m_operationLock;
    std::map<int32_t, Operation> m_operations;
    std::unique_ptr<CRDSKLogicThread> m_worker;
    std::atomic<int32_t> m_currentIndex{-1};
    // The wrong index and drive count last logged by GetCurOprRDSKIdx (index
    // in the high half), or kNoWrongIndexLogged: pages ask on every poll.
    static constexpr int64_t kNoWrongIndexLogged = INT64_MIN;
    std::atomic<int64_t> m_loggedWrongIndex{kNoWrongIndexLogged};
    std::unique_ptr<CDeviceMgmt> m_deviceManager;
    std::unique_ptr<DiskHandler> m_volumeHandler;
    std::mutex m_driveListLock;
    // The simulator client whose OS layer the device manager runs on; null
    // when it runs on the platform's own layer.
    SimClient* m_simulator = nullptr;
    std::mutex m_validatedLock;
    std::vector<std::string> m_validatedSerials;
};
