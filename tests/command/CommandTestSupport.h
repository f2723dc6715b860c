/*
 * Stands in for the drives and the business logic beneath the command worker, so a test decides
 * what the worker sees and when. FakeDeviceMgmt turns DriveSpec values into FakeDrive objects;
 * ScriptedBL is built on such a manager and routes its drive operations through Op, which records
 * the call, waits at a gate if one is set and returns the scripted outcome. The mutexes cover the
 * drive list and the recorded calls, while scripts and gates are plain members to be set before a
 * command starts. Gates are borrowed and must outlive their use here.
 */
#pragma once

// Fixtures of the command-layer tests: drives with set cached data behind a
// device manager whose refresh a test can hold, and a business logic object
// whose drive operations answer what a test scripts (the operations' own
// steps are tested with them; here what matters is how the worker reads a
// command, calls its operation and delivers the outcome).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command/logic/CRDSKBL.h"
#include "device/drive/CDeviceMgmt.h"
#include "device/drive/CRDSKev.h"
#include "tests/common/BoundedWait.h"
#include "tests/common/Gate.h"

// What a drive's cache holds.
struct DriveSpec {
    std::string userName = "owner";
    std::string serial = "SERIAL0000000000001";
    std::string firmware = "FW000001";
    std::string product = "RDSK M40";
    std::string bridge = "BB 1.0";
    std::string bsdName = "disk4";
    uint64_t handle = 0x1000;
    // The suffix makes the shift 64 bits wide: 512 shifted by 30 is 549755813888, too large for a
    // 32-bit int.
    uint64_t capacity = 512ull << 30;
    int32_t securityState = 2;
    uint8_t fingerPrints = 0;
    bool sensor = false;
    bool versionSupported = true;
};

// Answers from its own copy of the spec, so a changed farm shows only in drives built by a later
// refresh.
class FakeDrive : public CRDSKev {
public:
    explicit FakeDrive(DriveSpec spec) : m_spec(std::move(spec)) {}

    std::string GetUserName() override { return m_spec.userName; }
    DeviceSecurityState GetSecurityState() override {
        return static_cast<DeviceSecurityState>(m_spec.securityState);
    }
    uint8_t GetSAreaStatus() override { return 3; }
    // Differs in every byte from the extra version bytes below, so a test can tell which of the
    // two it received.
    std::vector<uint8_t> GetSAreaVersion() override { return {1, 2, 3, 4, 5, 6, 7, 8}; }
    std::vector<uint8_t> GetExtraVersionBytes() override { return {9, 9, 9, 9, 9, 9, 9, 9}; }
    uint64_t GetDeviceHandle() override { return m_spec.handle; }
    std::string GetDevicePath() override { return m_spec.bsdName; }
    uint64_t GetCapacity() override { return m_spec.capacity; }
    std::string GetProductName() override { return m_spec.product; }
    std::string GetFirmwareRevision() override { return m_spec.firmware; }
    std::string GetBridgeVersion() override { return m_spec.bridge; }
    std::string GetSerialNumber() override { return m_spec.serial; }
    uint8_t GetFingerPrintCount() override { return m_spec.fingerPrints; }
    std::string GetFingerPrintName(uint8_t slot) override {
        // The name depends on the slot alone, not on fingerPrints: slot 3 gives "finger3", slot 4
        // an empty name.
        return slot < 4 ? "finger" + std::to_string(slot) : std::string();
    }
    bool IsDeviceVersionSupported() override { return m_spec.versionSupported; }
    bool HasFingerPrintSensor() override { return m_spec.sensor; }
    bool RDSK_UpdateCurrentStatus() override { return true; }

private:
    DriveSpec m_spec;
};

// A device manager over a list of drive specs: each refresh destroys the
// drive objects and builds new ones from the current list. A test may hold
// a refresh between the two steps.
class FakeDeviceMgmt : public CDeviceMgmt {
public:
    explicit FakeDeviceMgmt(std::vector<DriveSpec> farm) : m_farm(std::move(farm)) { Build(); }

    // Clears and rebuilds under separate locks. The lock is free while the gate holds the refresh,
    // so other threads can still call the manager and find a count of 0 and null drives.
    uint8_t EnumRDSK(int maxCount) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_drives.clear();
        }
        if (m_holdRefresh) m_holdRefresh->Arrive();
        std::lock_guard<std::mutex> guard(m_lock);
        // Three specs with a maxCount of 2 give two drives and a return value of 2. The cast keeps
        // the comparison signed, so a negative maxCount gives no drives.
        for (const DriveSpec& spec : m_farm)
            if (static_cast<int>(m_drives.size()) < maxCount)
                m_drives.push_back(std::make_unique<FakeDrive>(spec));
        return static_cast<uint8_t>(m_drives.size());
    }
    // The lock covers only the lookup. The manager keeps ownership, so the pointer is valid only
    // until the next refresh destroys the drive. An index past the end gives null.
    CRDSKev* GetDevice(uint16_t index) override {
        std::lock_guard<std::mutex> guard(m_lock);
        return index < m_drives.size() ? m_drives[index].get() : nullptr;
    }
    uint16_t GetDeviceCount() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<uint16_t>(m_drives.size());
    }

    // The next refreshes find this farm.
    void SetFarm(std::vector<DriveSpec> farm) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_farm = std::move(farm);
    }
    // Refreshes wait at the gate after the old drives are gone.
    void HoldRefreshAt(TestGate* gate) { m_holdRefresh = gate; }

private:
    // Called only from the constructor, before another thread can know the object, and so takes no
    // lock.
    void Build() {
        for (const DriveSpec& spec : m_farm) m_drives.push_back(std::make_unique<FakeDrive>(spec));
    }

    std::mutex m_lock;
    std::vector<DriveSpec> m_farm;
    std::vector<std::unique_ptr<FakeDrive>> m_drives;
    TestGate* m_holdRefresh = nullptr;
};

// A business logic object whose drive operations answer scripted outcomes
// and record how they were called ("Unlock(1,pw)"). An operation that is not
// scripted answers 0.
class ScriptedBL : public CRDSKBL {
public:
    explicit ScriptedBL(std::vector<DriveSpec> farm = {})
        : CRDSKBL(std::make_unique<FakeDeviceMgmt>(std::move(farm))) {}
    // A running command may still call the overrides and use the members below, so the wait must
    // end before this class is torn down; a wait in the base destructor would come too late.
    // onDestroy runs first, so a test can open a gate there.
    ~ScriptedBL() override {
        if (onDestroy) onDestroy();
        WaitForCommandEnd();
    }

    // Waits until the last command has delivered its result.
    void Finish() { WaitForCommandEnd(); }

    FakeDeviceMgmt& Devices() { return static_cast<FakeDeviceMgmt&>(*DeviceManager()); }

    // Outcome of an operation by name; a gate the operation waits at; what
    // the fingerprint status operation reports through its callback.
    std::map<std::string, int32_t> outcomes;
    // As in outcomes, the keys are the short names passed to Op, not the method names:
    // "SecurityOff" stands for DeleteMasterUserPassword.
    std::map<std::string, TestGate*> gates;
    std::vector<int32_t> fingerPrintStatuses;
    std::vector<uint32_t> progressToReport;
    bool relink = false;
    std::function<void()> onDestroy;

    // Returns a copy made under the lock, so a test can read it while the worker goes on
    // recording.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }

    int32_t SetUserRegistrationRespInformation(uint16_t index, const std::string& user,
                                               const WipingText& password,
                                               bool& relinked) override {
        // Set before Op, so the caller gets it whatever outcome is scripted.
        relinked = relink;
        return Op("Register", index, user + "," + password.c_str());
    }
    int32_t ChangeMasterUserName(uint16_t index, const std::string& user,
                                 const WipingText& password) override {
        return Op("ChangeName", index, user + "," + password.c_str());
    }
    int32_t DeleteMasterUserPassword(uint16_t index, const WipingText& password) override {
        return Op("SecurityOff", index, password.c_str());
    }
    int32_t ReadyToEnrollFingerPrint(uint16_t index, const WipingText& password) override {
        return Op("ReadyToEnroll", index, password.c_str());
    }
    int32_t SetMasterUserPassword(uint16_t index, const WipingText& newPassword) override {
        return Op("SecurityOn", index, newPassword.c_str());
    }
    int32_t DeleteAllFingerPrint(uint16_t index, const WipingText& password) override {
        return Op("DeleteAllFP", index, password.c_str());
    }
    int32_t ChangeMasterUserPassword(uint16_t index, const WipingText& password,
                                     const WipingText& newPassword) override {
        return Op("ChangePassword", index, std::string(password.c_str()) + "," + newPassword.c_str());
    }
    int32_t UnlockUserPassword(uint16_t index, const WipingText& password) override {
        return Op("Unlock", index, password.c_str());
    }
    int32_t ExecuteImageUpdate(int32_t commandId, uint16_t index, const std::string& key,
                               uint32_t keyLength, const std::string& path,
                               ProgressFunction progress) override {
        // Progress is reported before the call is recorded or held at a gate: {10, 50} gives
        // progress(10), progress(50), then Op. An empty function is skipped and recorded as
        // "none".
        for (uint32_t percent : progressToReport)
            if (progress) progress(percent);
        return Op("Image", index,
                  std::to_string(commandId) + "," + key + "," + std::to_string(keyLength) + "," +
                      path + "," + (progress ? "progress" : "none"));
    }
    int32_t StartScanFingerPrint(uint16_t index, uint8_t slot) override {
        return Op("StartScan", index, std::to_string(slot));
    }
    int32_t GetFingerPrintStatus(uint16_t index, FingerPrintStatusCallback callback) override {
        for (int32_t status : fingerPrintStatuses) callback(status);
        return Op("FPStatus", index, "");
    }
    int32_t CancelFingerPrintProc(uint16_t index) override { return Op("CancelFP", index, ""); }
    int32_t SetFingerPrintInfo(uint16_t index, uint8_t slot, const std::string& name) override {
        return Op("SetFPInfo", index, std::to_string(slot) + "," + name);
    }
    int32_t FPSensorCalibration(uint16_t index) override { return Op("Calibrate", index, ""); }
    int32_t FPGetTouch(uint16_t index) override { return Op("Touch", index, ""); }
    int32_t FPGetCOSVersion(uint16_t index) override { return Op("COSVersion", index, ""); }
    int32_t SendNVMePassThrough(uint16_t index, int32_t direction, uint32_t size,
                                const std::string& path, uint32_t cdw0, uint32_t cdw1,
                                uint32_t cdw10, uint32_t cdw11, uint32_t cdw12, uint32_t cdw13,
                                uint32_t cdw14, uint32_t cdw15) override {
        std::string args = std::to_string(direction) + "," + std::to_string(size) + "," + path;
        // The words follow in decimal: index 0, direction 1, size 512, path "/tmp/x" and cdw0 of 6
        // with the rest 0 give "NVMe(0,1,512,/tmp/x,6,0,0,0,0,0,0,0)".
        for (uint32_t dword : {cdw0, cdw1, cdw10, cdw11, cdw12, cdw13, cdw14, cdw15})
            args += "," + std::to_string(dword);
        return Op("NVMe", index, args);
    }
    int32_t RunDeviceFileOperation(uint16_t index, const std::string& path) override {
        return Op("Telemetry", index, path);
    }

private:
    // Records first and waits second, so a test that sees the gate reached finds the call in
    // Calls(). The lock is released before the wait, or Calls() would block while the gate holds.
    // Empty arguments drop the comma, as in "Touch(0)".
    int32_t Op(const std::string& name, uint16_t index, const std::string& args) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_calls.push_back(name + "(" + std::to_string(index) + (args.empty() ? "" : ",") +
                              args + ")");
        }
        // find leaves the map unchanged, where operator[] would insert a null gate for an
        // operation without one.
        auto gate = gates.find(name);
        if (gate != gates.end()) gate->second->Arrive();
        auto outcome = outcomes.find(name);
        return outcome == outcomes.end() ? 0 : outcome->second;
    }

    std::mutex m_lock;
    std::vector<std::string> m_calls;
};
