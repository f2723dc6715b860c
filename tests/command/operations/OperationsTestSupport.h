/*
 * Lets tests run real business logic operations with nothing but the drives replaced. OperationsBL
 * owns a ScriptDeviceMgmt, which owns the ScriptDrive objects and hands them out by index. The
 * answers to security commands are fixed by a DriveScript when a drive is added, while those for
 * fingerprints, images and NVMe are public members that a test may change between calls.
 * Successful commands also change the drive's own name, password, state or print count, so later
 * reads see their effect.
 */
#pragma once

// Drives whose security commands answer what a test scripts and record
// what reached them, behind a device manager the business logic object
// runs its own operations against.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command/logic/CRDSKBL.h"
#include "tests/command/CommandTestSupport.h"

// The defaults describe a drive that accepts its commands, given the right password. `password` is
// live state as well as script: setting or changing the password overwrites it.
struct DriveScript {
    std::string password = "right-pass";
    bool unlockRefused = false;
    int relinkFailures = 0;  // refused relink answers before one succeeds
    bool m10 = false;
    bool nameRefused = false;
    bool storesNameAs = false;  // the drive keeps another name than it was given
    bool passwordRefused = false;
    bool statusFails = false;
    bool fingerPrintDeletionFails = false;
    int changeAnswer = 0;         // answer to a password change with the right password
    int removalAnswer = 0;        // answer to a password removal with the right password
    bool stateSticks = false;     // the security state does not follow a change
};

class ScriptDrive : public FakeDrive {
public:
    ScriptDrive(DriveSpec spec, DriveScript script)
        : FakeDrive(std::move(spec)), m_script(std::move(script)) {}

    // Records the command's name but not the password, and leaves the security state alone.
    bool RDSK_ValidateUserPassword(const char* password) override {
        calls.push_back("validate");
        return m_script.password == password;
    }
    // A scripted refusal wins over the right password. Success does not touch `m_state`, so
    // GetSecurityState answers the same before and after an unlock.
    bool RDSK_UnlockUserPassword(const char* password) override {
        calls.push_back("unlock");
        return !m_script.unlockRefused && m_script.password == password;
    }
    std::string GetUserName() override { return m_name; }
    DeviceSecurityState GetSecurityState() override {
        return static_cast<DeviceSecurityState>(m_state);
    }
    uint8_t GetFingerPrintCount() override { return m_fingerPrints; }
    bool IsM10Model() override { return m_script.m10; }
    bool RDSK_SetMasterUserNameInFactoryMode(const char* name) override {
        calls.push_back("factory-name");
        return StoreName(name);
    }
    // The password is not compared; only `nameRefused` makes this fail.
    bool RDSK_SetMasterUserNameWithPassword(const char* name, const char*) override {
        calls.push_back("name");
        return StoreName(name);
    }
    bool RDSK_SetUserPassword(const char* password) override {
        calls.push_back("set-password");
        // A refusal leaves both password and state unchanged. With `stateSticks` the new password
        // is stored and true returned, but the state does not move to 3.
        if (m_script.passwordRefused) return false;
        m_script.password = password;
        if (!m_script.stateSticks) m_state = 3;
        return true;
    }
    bool RDSK_UpdateCurrentStatus() override {
        calls.push_back("status");
        return !m_script.statusFails;
    }
    int RDSK_ChangeUserPassword(const char* current, const char* next) override {
        calls.push_back("change");
        // A wrong current password gives 2 before the scripted answer is looked at. The new
        // password is stored only when that answer is 0.
        if (m_script.password != current) return 2;
        if (m_script.changeAnswer == 0) m_script.password = next;
        return m_script.changeAnswer;
    }
    int RDSK_DeleteUserPassword(const char* password) override {
        calls.push_back("remove");
        if (m_script.password != password) return 2;
        // Removal shows as state 2, and only for answer 0; the stored password itself stays as it
        // was.
        if (m_script.removalAnswer == 0 && !m_script.stateSticks) m_state = 2;
        return m_script.removalAnswer;
    }
    bool DeleteAllFingerPrints() override {
        calls.push_back("delete-fp");
        if (m_script.fingerPrintDeletionFails) return false;
        // Resets the count that GetFingerPrintCount reports; the entries in `names` are left
        // alone.
        m_fingerPrints = 0;
        return true;
    }
    bool RDSK_CancelFingerPrintProc() override {
        calls.push_back("cancel");
        return cancelAnswer;
    }
    bool HasFingerPrintSensor() override { return FakeDrive::HasFingerPrintSensor(); }
    // Accepts any slot, so the refusal of slots above 3 has to come from the business logic. Slot
    // 3 is recorded as "scan 3".
    bool RDSK_StartScanFingerPrint(uint32_t slot) override {
        calls.push_back("scan " + std::to_string(slot));
        return startAnswer;
    }
    // Answers the scripted statuses in turn, then 0; a read past a scripted
    // -1 fails.
    bool RDSK_GetFingerPrintStatus(uint32_t* status) override {
        // Counted before the hook and before a scripted failure, so the hook sees 1 on the first
        // read and failed reads count too.
        ++statusReads;
        if (onStatusRead) onStatusRead(statusReads);
        int32_t next = 0;
        if (!statuses.empty()) {
            next = statuses.front();
            statuses.erase(statuses.begin());
        }
        // The -1 has already been taken off the list, and `*status` is left unwritten.
        if (next < 0) return false;
        *status = static_cast<uint32_t>(next);
        return true;
    }
    // Does not clear the stored name; that takes a separate SetFingerPrintName call, recorded as
    // "name 2" after "delete 2".
    bool RDSK_DeleteFingerPrint(uint32_t slot) override {
        calls.push_back("delete " + std::to_string(slot));
        return deleteAnswer;
    }
    bool SetFingerPrintName(uint8_t slot, const std::string& name) override {
        calls.push_back("name " + std::to_string(slot));
        names[slot] = name;
        return true;
    }
    // The remainder keeps the index within the four names, so slot 5 reads `names[1]`.
    std::string GetFingerPrintName(uint8_t slot) override { return names[slot % 4]; }
    bool RDSK_FPSensorCalibration() override { return true; }
    bool RDSK_FPGetTouch(uint32_t) override { return true; }
    bool RDSK_FPGetCOSVersion(char* version) override {
        version[0] = '1';
        return true;
    }
    // Image writes: records kind, key bytes, version check and whether a
    // decrypt function came; refuses the first `imageRefusals` attempts.
    struct ImageCall {
        std::string kind;
        std::vector<uint8_t> key;
        bool versionCheck;
        bool decrypt;
        bool progress;
    };
    // Shared by the three update commands, which differ only in `kind`. The key is copied because
    // the pointer need not stay valid after the call.
    bool Image(const char* kind, const uint8_t* key, uint32_t length, bool check,
               const ImageDecryptCallback& decrypt, const UpdateProgressCallback& progress) {
        imageCalls.push_back({kind, std::vector<uint8_t>(key, key + length), check,
                              static_cast<bool>(decrypt), static_cast<bool>(progress)});
        // The attempt is already recorded here, so refused ones count too: one refusal and a
        // successful retry leave two entries.
        if (imageRefusals > 0) {
            --imageRefusals;
            return false;
        }
        return true;
    }
    bool RDSK_ExecuteBBFWUpdate(const uint8_t* key, uint32_t length, const std::wstring*,
                                UpdateProgressCallback progress, bool check,
                                ImageDecryptCallback decrypt) override {
        return Image("bb", key, length, check, decrypt, progress);
    }
    bool RDSK_ExecuteDeviceFWUpdate(const uint8_t* key, uint32_t length, const std::wstring*,
                                    UpdateProgressCallback progress, bool check,
                                    ImageDecryptCallback decrypt) override {
        return Image("fw", key, length, check, decrypt, progress);
    }
    bool RDSK_ExecuteSAreaUpdate(const uint8_t* key, uint32_t length, const std::wstring*,
                                 UpdateProgressCallback progress, bool check,
                                 ImageDecryptCallback decrypt) override {
        return Image("sarea", key, length, check, decrypt, progress);
    }
    bool RDSK_SendNVMeCmd(int, const std::wstring&, uint32_t size, std::vector<uint8_t>& command,
                          std::vector<uint8_t>& completion) override {
        // Stored before the size check, so a refused command can be inspected as well;
        // `completion` is filled only on success.
        nvmeCommand = command;
        // Sizes must be multiples of 512: 4096 passes, 1000 does not.
        if (size % 512 != 0) return false;
        completion = nvmeCompletion;
        return true;
    }
    bool RDSK_GetTelemetry(const std::wstring&) override { return telemetryAnswer; }
    OSALStatus RelinkBridge() override {
        calls.push_back("relink");
        // Counts down per call: with 2, two attempts answer kOsalBadParameter and the third
        // succeeds.
        if (m_script.relinkFailures > 0) {
            --m_script.relinkFailures;
            return kOsalBadParameter;
        }
        return kOsalSuccess;
    }

    // Command names in the order they arrived. Status reads, image writes and NVMe commands are
    // not in it; they go to `statusReads`, `imageCalls` and `nvmeCommand`.
    std::vector<std::string> calls;
    bool cancelAnswer = true;
    bool startAnswer = true;
    bool deleteAnswer = true;
    // Used up from the front; once empty, reads answer 0 without end.
    std::vector<int32_t> statuses;
    std::vector<ImageCall> imageCalls;
    int imageRefusals = 0;
    std::vector<uint8_t> nvmeCommand;
    // All zero means success in an NVMe completion.
    std::vector<uint8_t> nvmeCompletion = std::vector<uint8_t>(16, 0);
    bool telemetryAnswer = true;
    int statusReads = 0;
    // Called inside each status read with the running count, before the status is chosen, so it
    // can act in the middle of a poll.
    std::function<void(int)> onStatusRead;
    std::string names[4] = {"one", "two", "three", "four"};

private:
    bool StoreName(const char* name) {
        if (m_script.nameRefused) return false;
        // With `storesNameAs`, "Home" is kept as "Home~" and true is still returned, so the
        // difference shows only when the name is read back.
        m_name = m_script.storesNameAs ? std::string(name) + "~" : std::string(name);
        return true;
    }

    DriveScript m_script;
    // This and the next two initialisers name FakeDrive explicitly: a plain call would reach the
    // overrides above, which return the very members being initialised.
    std::string m_name = FakeDrive::GetUserName();
    int32_t m_state = FakeDrive::GetSecurityState();
    uint8_t m_fingerPrints = FakeDrive::GetFingerPrintCount();
};

class ScriptDeviceMgmt : public CDeviceMgmt {
public:
    // The order of adding gives the drive's index. Drives are held by pointer, so references to
    // earlier ones stay valid as the list grows.
    void Add(DriveSpec spec, DriveScript script = {}) {
        m_drives.push_back(std::make_unique<ScriptDrive>(std::move(spec), std::move(script)));
    }
    // Searches for nothing: a refresh finds whatever drives the list holds at that moment.
    uint8_t EnumRDSK(int) override { return static_cast<uint8_t>(m_drives.size()); }
    // Answers null past the end, which is how the business logic meets a drive that does not
    // exist.
    CRDSKev* GetDevice(uint16_t index) override {
        return index < m_drives.size() ? m_drives[index].get() : nullptr;
    }
    uint16_t GetDeviceCount() override { return static_cast<uint16_t>(m_drives.size()); }
    // For tests, which must name an existing drive: `at` throws for a bad index where GetDevice
    // gives null.
    ScriptDrive& Drive(uint16_t index) { return *m_drives.at(index); }
    // The next refreshes find only the first `count` drives.
    void Keep(size_t count) { m_drives.resize(count); }

private:
    std::vector<std::unique_ptr<ScriptDrive>> m_drives;
};

// A business logic object that runs its own operations over scripted drives.
class OperationsBL : public CRDSKBL {
public:
    explicit OperationsBL(std::unique_ptr<ScriptDeviceMgmt> devices)
        : CRDSKBL(std::move(devices)) {}
    // The cast holds because the constructor accepts no other kind of device manager.
    ScriptDeviceMgmt& Devices() { return static_cast<ScriptDeviceMgmt&>(*DeviceManager()); }
    using CRDSKBL::MarkValidated;
    // What the GUI's request does, without a command running.
    void RequestScanEnd(uint8_t value) {
        // The value is taken only while the state is FP_SCAN_RUNNING; with no scan running the
        // request has no effect. Tests therefore call this from `onStatusRead`, during a poll.
        uint8_t expected = FP_SCAN_RUNNING;
        m_fingerPrintScanState.compare_exchange_strong(expected, value);
    }
    using CRDSKBL::RetrieveRoamingDiskInfo;
};
