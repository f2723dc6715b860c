/*
 * Starts drive commands on a single worker and answers questions about the connected drives.
 * Commands arrive as objects or as text and all pass through StartCommand, which refuses them
 * while the worker is busy. Queries look the drive up under the drive-list lock and hand back
 * copies, so they can run beside a refresh of the list. The current index, the scan state and the
 * last logged wrong index are atomics, because pages and the worker touch them from different
 * threads. Volume work goes to the simulator or to the volume handler, depending on which layer
 * Init chose.
 */
#include "command/logic/CRDSKBL.h"

#include "command/logic/CRDSKLogicThread.h"
#include "command/volume/DiskHandler.h"
#include "device/drive/CDeviceMgmt.h"
#include "device/drive/CRDSKev.h"
#include "device/osal/SimCOSALIf.h"
#include "device/osal/SimClient.h"
#include "support/clock/Sleeper.h"
#include "support/config/ConfigManager.h"
#include "support/logging/LogMacros.h"

namespace {

const char* const kModule = "RDSKBL";
// The drive list uses this index to say that no drive is selected.
const int32_t kNoDriveSelected = 6;
// State and count answered when there is no such drive.
const int32_t kNoDriveSecurityState = 7;
// With the pause below this allows about 1.5 seconds (30 x 50 ms) for the volumes to go away, plus
// the time the checks take.
const int kOfflinePolls = 30;
const uint32_t kOfflinePollPauseMs = 50;

}  // namespace

CRDSKBL::CRDSKBL() {
    Init(nullptr);
}

CRDSKBL::CRDSKBL(std::unique_ptr<CDeviceMgmt> deviceManager) {
    Init(std::move(deviceManager));
}

void CRDSKBL::Init(std::unique_ptr<CDeviceMgmt> deviceManager) {
    m_currentIndex.store(-1);
    SetDeviceLayerLogger(GetLogger());
    if (deviceManager) {
        m_deviceManager = std::move(deviceManager);
    } else {
        // Stays null when simulator mode is off, the simulator does not answer or it offers no
        // layer; the device manager then runs on the platform's own layer.
        COSALIf* simulatorLayer = nullptr;
        if (ConfigManager::GetInstance().GetConfigValue(CFG_SIMULATOR_MODE) == "1") {
            SimClient* client = SimClient::GetSimInstance();
            if (client != nullptr && client->ConnectSimulator()) {
                simulatorLayer = client->GetSimOSALIf();
                // Set only together with a usable layer, because the volume methods take a
                // non-null client as the sign that the drives live in the simulator.
                if (simulatorLayer != nullptr) m_simulator = client;
            }
        }
        m_deviceManager = std::make_unique<CDeviceMgmt>(simulatorLayer);
    }
    m_worker = std::make_unique<CRDSKLogicThread>(*this);
    m_volumeHandler = std::make_unique<DiskHandler>();
}

CRDSKBL::~CRDSKBL() {
    // The worker goes first because its command may still use the device manager and the volume
    // handler released below.
    m_worker.reset();  // waits for a running command
    m_deviceManager.reset();
    m_volumeHandler.reset();
}

// ---------------------------------------------------------------- commands

bool CRDSKBL::ExecuteCommand(DriveCommand command, RDSKEventTarget destination,
                             ProgressFunction progress) {
    // Just one of the two destinations is filled: the page's event target here, the message
    // handler in the overload below.
    return StartCommand(std::move(command), CommandDestination{std::move(destination), nullptr},
                        std::move(progress));
}

bool CRDSKBL::ExecuteCommand(DriveCommand command, RDSK_MessageHandler* messages) {
    return StartCommand(std::move(command), CommandDestination{nullptr, messages},
                        ProgressFunction());
}

bool CRDSKBL::ExecuteCommand(const std::string& text, RDSKEventTarget destination,
                             ProgressFunction progress) {
    DriveCommand command;
    ParseDriveCommand(text, command);
    return ExecuteCommand(std::move(command), std::move(destination), std::move(progress));
}

bool CRDSKBL::ExecuteCommand(const std::string& text, RDSK_MessageHandler* messages) {
    DriveCommand command;
    ParseDriveCommand(text, command);
    return ExecuteCommand(std::move(command), messages);
}

bool CRDSKBL::StartCommand(DriveCommand command, CommandDestination destination,
                           ProgressFunction progress) {
    if (!m_worker) {
        RDSK_LOG(kModule, LOG_ERROR, "Thread is NULL");
        return false;
    }
    switch (m_worker->Start(std::move(command), std::move(destination), std::move(progress))) {
        case CRDSKLogicThread::StartResult::Busy:
            RDSK_LOG(kModule, LOG_ERROR, "Thread is running");
            return false;
        case CRDSKLogicThread::StartResult::NoThread:
            RDSK_LOG(kModule, LOG_ERROR, "Thread cannot be started");
            return false;
        case CRDSKLogicThread::StartResult::Started:
            break;
    }
    // Only an accepted command holds the caller for these 10 ms; a refused one returns at once.
    SleepMs(10);
    return true;
}

void CRDSKBL::WaitForCommandEnd() {
    if (m_worker) m_worker->WaitForEnd();
}

bool CRDSKBL::IsCommandRunning() const {
    return m_worker && m_worker->IsBusy();
}

int32_t CRDSKBL::DoOperation(int32_t id, int32_t* requestCode, const std::string& text) {
    // The operation is copied under the lock and called after it is released. A long operation
    // therefore does not block registration, and an operation may itself register or run others
    // without deadlocking.
    Operation operation;
    {
        std::lock_guard<std::mutex> guard(m_operationLock);
        auto found = m_operations.find(id);
        if (found != m_operations.end()) operation = found->second;
    }
    // Catches both an id that is not in the table and one registered with an empty function, which
    // would throw when called.
    if (!operation) {
        RDSK_LOG(kModule, LOG_CRITICAL, "Unknown command " << id << " is requsted");
        return OPR_NO_SUCH_OPERATION;
    }
    return operation(requestCode, text);
}

bool CRDSKBL::RegisterOperation(int32_t id, Operation operation) {
    std::lock_guard<std::mutex> guard(m_operationLock);
    // emplace does not replace an entry: a second registration of the same id returns false and
    // the first operation stays.
    return m_operations.emplace(id, std::move(operation)).second;
}

// ----------------------------------------------------------- current drive

int32_t CRDSKBL::GetCurOprRDSKIdx() {
    const int32_t index = m_currentIndex.load();
    const uint16_t count = m_deviceManager ? m_deviceManager->GetDeviceCount() : 0;
    if (m_deviceManager && index >= 0 && index < count) {
        // A valid index clears the memory, so the same wrong index is logged again if it comes
        // back later.
        m_loggedWrongIndex.store(kNoWrongIndexLogged);
        return index;
    }
    // Pages poll the current drive (twice a second while one checks volumes):
    // a wrong index is logged once, and again only when index or count change.
    const int64_t wrong =
        static_cast<int64_t>((uint64_t{static_cast<uint32_t>(index)} << 32) | count);
    // Index -1 with 2 drives becomes 0xFFFFFFFF00000002. The exchange stores the new pair and
    // returns the old one in a single step, so of several threads polling with the same pair only
    // one logs it.
    if (m_loggedWrongIndex.exchange(wrong) != wrong)
        RDSK_LOG(kModule, LOG_CRITICAL, "Wrong current dev idx " << index << "/" << count);
    return -1;
}

bool CRDSKBL::SetCurOprRDSKIdx(int32_t index) {
    const uint16_t count = m_deviceManager ? m_deviceManager->GetDeviceCount() : 0;
    if (index >= 0 && index < count) {
        m_currentIndex.store(index);
        return true;
    }
    // A refused index also drops the earlier selection, so later commands and queries cannot go on
    // using the previous drive by mistake.
    m_currentIndex.store(-1);
    if (index != kNoDriveSelected)
        RDSK_LOG(kModule, LOG_CRITICAL, "Wrong to set current dev idx " << index << "/" << count);
    return false;
}

CRDSKev* CRDSKBL::DriveAt(uint16_t index) {
    return m_deviceManager ? m_deviceManager->GetDevice(index) : nullptr;
}

CRDSKev* CRDSKBL::GetCurrentRDSK(int32_t index) {
    RDSK_LOG(kModule, LOG_VERBOSE, "Request for Get RDSK Info detail");
    if (!m_deviceManager) return nullptr;
    // Any negative index means the current drive, which is checked again against the present drive
    // count because the list may have shrunk since the selection. The pointer returned belongs to
    // the device manager and must not be kept across a refresh.
    if (index < 0) {
        const int32_t current = GetCurOprRDSKIdx();
        if (current < 0) return nullptr;
        return m_deviceManager->GetDevice(static_cast<uint16_t>(current));
    }
    const uint16_t count = m_deviceManager->GetDeviceCount();
    if (index < count) return m_deviceManager->GetDevice(static_cast<uint16_t>(index));
    RDSK_LOG(kModule, LOG_CRITICAL, "Wrong dev idx is requested " << index << "/" << count);
    return nullptr;
}

// --------------------------------------------------------------- queries

template <typename Result, typename Read>
Result CRDSKBL::QueryDrive(int32_t index, Result fallback, Read read) {
    // The result is returned by value, so nothing that points into the drive object leaves the
    // lock. The mutex is not recursive: `read` must not call another query of this class, or the
    // thread would deadlock.
    std::lock_guard<std::mutex> guard(m_driveListLock);
    CRDSKev* drive = GetCurrentRDSK(index);
    if (drive == nullptr) return fallback;
    return read(*drive);
}

uint16_t CRDSKBL::GetDevCount() {
    std::lock_guard<std::mutex> guard(m_driveListLock);
    return m_deviceManager ? m_deviceManager->GetDeviceCount() : 0;
}

bool CRDSKBL::IsFingerPrintSupported(int32_t index) {
    return QueryDrive(index, false, [](CRDSKev& drive) { return drive.HasFingerPrintSensor(); });
}

bool CRDSKBL::IsDeviceVersionSupported(int32_t index) {
    return QueryDrive(index, false,
                      [](CRDSKev& drive) { return drive.IsDeviceVersionSupported(); });
}

uint64_t CRDSKBL::GetDevSize() {
    return QueryDrive(-1, uint64_t(0), [](CRDSKev& drive) { return drive.GetCapacity(); });
}

int32_t CRDSKBL::GetDevSecurityState(int32_t index) {
    return QueryDrive(index, kNoDriveSecurityState, [](CRDSKev& drive) {
        return static_cast<int32_t>(drive.GetSecurityState());
    });
}

std::string CRDSKBL::GetDevName(int32_t index) {
    return QueryDrive(index, std::string(), [](CRDSKev& drive) { return drive.GetUserName(); });
}

bool CRDSKBL::GetDevInfo(RDSKDevInfo& info, int32_t index) {
    // The fields are filled under one lock, so they all describe the same drive object. Without a
    // drive, info is left as the caller passed it.
    return QueryDrive(index, false, [&info](CRDSKev& drive) {
        info.productName = drive.GetProductName();
        info.serialNumber = drive.GetSerialNumber();
        info.firmwareRevision = drive.GetFirmwareRevision();
        info.bridgeVersion = drive.GetBridgeVersion();
        info.sAreaVersion = drive.GetSAreaVersion();
        info.extraVersionBytes = drive.GetExtraVersionBytes();
        info.sAreaStatus = drive.GetSAreaStatus();
        return true;
    });
}

std::string CRDSKBL::GetCurRDSKFingerPrintName(uint8_t slot, int32_t index) {
    // Takes the lock itself instead of using QueryDrive because a missing drive is logged here;
    // the empty name alone would look like an unnamed slot.
    std::lock_guard<std::mutex> guard(m_driveListLock);
    CRDSKev* drive = GetCurrentRDSK(index);
    if (drive == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "failed to get cur rdsk");
        return std::string();
    }
    return drive->GetFingerPrintName(slot);
}

uint8_t CRDSKBL::GetCurRDSKFingerPrintCnt(int32_t index) {
    std::lock_guard<std::mutex> guard(m_driveListLock);
    CRDSKev* drive = GetCurrentRDSK(index);
    if (drive == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "failed to get cur rdsk");
        return 0;
    }
    return drive->GetFingerPrintCount();
}

bool CRDSKBL::GetVolumeSpace(uint64_t& freeBytes, uint64_t& totalBytes) {
    // Handle and path are copied under the lock and used after it is released, so a slow volume
    // lookup does not hold up a drive-list refresh or other queries.
    uint64_t handle = 0;
    std::string bsdName;
    {
        std::lock_guard<std::mutex> guard(m_driveListLock);
        CRDSKev* drive = GetCurrentRDSK(-1);
        if (drive == nullptr) return false;
        handle = drive->GetDeviceHandle();
        bsdName = drive->GetDevicePath();
    }
    // Only drives that live in the simulator have their sizes there.
    if (m_simulator != nullptr && m_simulator->ConnectSimulator()) {
        freeBytes = 0;
        totalBytes = 0;
        return m_simulator->GetSimDiskSpace(handle, freeBytes, totalBytes);
    }
    return m_volumeHandler->GetVolumeSizes(handle, bsdName, freeBytes, totalBytes);
}

// -------------------------------------------------------- scan state

void CRDSKBL::SetFingerPrintScanState(int32_t value) {
    // Without a running command there is no scan to end, and the request is dropped.
    if (!IsCommandRunning()) return;
    uint8_t expected = FP_SCAN_RUNNING;
    // Changes the state only from running, so the first reason to end a scan wins: after 0x13 has
    // been stored, a later 0x14 finds 0x13 instead of 1 and changes nothing.
    m_fingerPrintScanState.compare_exchange_strong(expected, static_cast<uint8_t>(value));
}

bool CRDSKBL::IsFingerPrintScanning() {
    // Only the low four bits count: 0x01 gives 1 and is scanning, while the end states 0x12, 0x13
    // and 0x14 give 2, 3 and 4 and are not.
    return (m_fingerPrintScanState.load() & 0x0F) == 1;
}

// ------------------------------------------------------ update records

bool CRDSKBL::RemoveFWUpdateRecord(const std::string& serial, const std::string& firmware) {
    ConfigManager& config = ConfigManager::GetInstance();
    // The first record with this serial decides. If it waits for another firmware version it is
    // kept and the answer is false; after a removal the loop is left at once, so it never
    // continues over a changed list.
    for (const UpdateRecord& record : config.GetUpdateRecords()) {
        if (record.serial != serial) continue;
        if (record.firmwareVersion != firmware) return false;
        // A failed save is the configuration's to report; the update has arrived either way.
        config.RemoveUpdateRecord(serial);
        return true;
    }
    return false;
}

bool CRDSKBL::CheckFWUpdateRecord(const std::string& serial, const std::string& firmware) {
    // Only a record that names another version gives false. A drive without a record gives true,
    // unlike in RemoveFWUpdateRecord, where it gives false.
    for (const UpdateRecord& record : ConfigManager::GetInstance().GetUpdateRecords())
        if (record.serial == serial) return record.firmwareVersion == firmware;
    return true;
}

// ------------------------------------------------------------- volumes

bool CRDSKBL::OfflineDiskAndWait(CRDSKev* drive, OfflinePurpose purpose) {
    if (drive == nullptr) return false;
    // Drives in the simulator have no volumes on this machine.
    if (m_simulator != nullptr && m_simulator->ConnectSimulator()) return true;
    const uint64_t handle = drive->GetDeviceHandle();
    const std::string bsdName = drive->GetDevicePath();
    // Only an image write is refused here; an unlock goes on and relies on the mount checks below.
    if (purpose == OfflinePurpose::ImageWrite &&
        !m_volumeHandler->CanDescribeDrive(handle, bsdName)) {
        // Nobody could tell whether a volume of this drive is still mounted.
        RDSK_LOG(kModule, LOG_ERROR, "Failed to set offline disk");
        return false;
    }
    bool mounted = true;
    // Two things are needed: the check itself succeeded and it found nothing mounted. A failed
    // check counts as still mounted, so the unmount is tried.
    if (m_volumeHandler->IsVolumeMounted(handle, bsdName, mounted) && !mounted) return true;
    if (!m_volumeHandler->UnmountVolumes(handle, bsdName)) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to set offline disk");
        return false;
    }
    // An accepted unmount is not taken as finished; the state is polled until it shows no mounted
    // volume. Checking before sleeping lets a drive that is already offline return without a
    // pause.
    for (int poll = 0; poll < kOfflinePolls; ++poll) {
        if (m_volumeHandler->IsVolumeMounted(handle, bsdName, mounted) && !mounted) return true;
        SleepMs(kOfflinePollPauseMs);
    }
    RDSK_LOG(kModule, LOG_ERROR, "Failed to set offline disk");
    return false;
}
