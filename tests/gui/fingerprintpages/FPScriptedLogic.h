#pragma once

// A business logic object over one drive with a fingerprint sensor whose
// four slot names a test sets. The drive operations of the fingerprint
// pages are scripted: command 8 and 11 answer set outcomes (11 also changes
// the names as the drive would), and command 9 runs until the test feeds it
// touches, a completion or an ending, or until a page writes a stop request
// into the scan state, which it then answers as the command layer does.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command/logic/BLCommand.h"
#include "command/logic/CRDSKBL.h"
#include "device/drive/CDeviceMgmt.h"
#include "device/drive/CRDSKev.h"

namespace fptest {

using Names = std::array<std::string, 4>;

class FPDrive : public CRDSKev {
public:
    explicit FPDrive(Names names) : m_names(std::move(names)) {}

    void SetNames(const Names& names) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_names = names;
    }
    std::string GetFingerPrintName(uint8_t slot) override {
        std::lock_guard<std::mutex> guard(m_lock);
        return slot < 4 ? m_names[slot] : std::string();
    }
    uint8_t GetFingerPrintCount() override {
        std::lock_guard<std::mutex> guard(m_lock);
        uint8_t count = 0;
        for (const std::string& name : m_names) count += name.empty() ? 0 : 1;
        return count;
    }
    bool SetFingerPrintName(uint8_t slot, const std::string& name) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (slot >= 4) return false;
        m_names[slot] = name;
        return true;
    }
    bool HasFingerPrintSensor() override { return true; }
    DeviceSecurityState GetSecurityState() override { return static_cast<DeviceSecurityState>(3); }
    std::string GetUserName() override { return "owner"; }
    std::string GetSerialNumber() override { return "SERIALFP00000001"; }
    std::string GetProductName() override { return "RDSK FP"; }
    std::string GetFirmwareRevision() override { return "FW000001"; }
    bool RDSK_UpdateCurrentStatus() override { return true; }

private:
    std::mutex m_lock;
    Names m_names;
};

class FPDeviceMgmt : public CDeviceMgmt {
public:
    explicit FPDeviceMgmt(Names names) : m_drive(std::make_unique<FPDrive>(std::move(names))) {}

    uint8_t EnumRDSK(int) override { return 1; }
    CRDSKev* GetDevice(uint16_t index) override { return index == 0 ? m_drive.get() : nullptr; }
    uint16_t GetDeviceCount() override { return 1; }
    FPDrive& Drive() { return *m_drive; }

private:
    std::unique_ptr<FPDrive> m_drive;
};

// What command 9 does next.
enum class ScanStep {
    Touch,         // status 8: request 16
    BadTouch,      // status 9: request 18
    Complete,      // status 4: request 17
    TimeOut,       // status 3: request 15, code 25
    StatusFailed,  // failed status read: request 15, failure
    CancelFailed,  // a stop request whose cancel fails: request 22, code 12
};

class FPScriptedLogic : public CRDSKBL {
public:
    explicit FPScriptedLogic(Names names) : CRDSKBL(std::make_unique<FPDeviceMgmt>(names)) {}
    ~FPScriptedLogic() override {
        Stop();
        WaitForCommandEnd();
    }

    FPDrive& Drive() { return static_cast<FPDeviceMgmt*>(DeviceManager())->Drive(); }

    // Outcomes of commands 8 and 11 (0 success, else an operation code).
    int32_t startOutcome = OPR_OK;
    int32_t setInfoOutcome = OPR_OK;

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
    }

    // The next thing command 9 reports.
    void Feed(ScanStep step) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_steps.push_back(step);
        m_cond.notify_all();
    }
    // Waits until command 9 polls the drive (scan state 1).
    bool WaitScanning(int timeoutMs = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!IsFingerPrintScanning()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::unique_lock<std::mutex> lock(m_lock);
            m_cond.wait_for(lock, std::chrono::milliseconds(2));
        }
        return true;
    }
    // Touches reported so far (their events are queued by then).
    int Reported() const { return m_reported.load(); }
    // The raw scan state, for the stop values the pages write.
    uint8_t ScanState() const { return m_fingerPrintScanState.load(); }
    void WaitIdle() { WaitForCommandEnd(); }

    int32_t StartScanFingerPrint(uint16_t, uint8_t slot) override {
        Record("StartScan(" + std::to_string(slot) + ")");
        return startOutcome;
    }

    int32_t GetFingerPrintStatus(uint16_t, FingerPrintStatusCallback callback) override {
        Record("ScanStatus");
        m_fingerPrintScanState.store(FP_SCAN_RUNNING);
        for (;;) {
            ScanStep step;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_cond.notify_all();
                // Short waits: a stop request is a plain store, not a notification.
                while (m_steps.empty() && !m_stopping &&
                       m_fingerPrintScanState.load() == FP_SCAN_RUNNING)
                    m_cond.wait_for(lock, std::chrono::milliseconds(2));
                if (m_stopping) {
                    m_fingerPrintScanState.store(FP_SCAN_IDLE);
                    return OPR_FAILED;
                }
                const uint8_t state = m_fingerPrintScanState.load();
                if (state != FP_SCAN_RUNNING) {
                    m_calls.push_back("Stop(" + std::to_string(state) + ")");
                    if (!m_steps.empty() && m_steps.front() == ScanStep::CancelFailed) {
                        m_steps.pop_front();
                        return OPR_FP_CANCEL_FAILED;
                    }
                    switch (state & 0x0F) {
                        case 2:
                            return OPR_FP_ENDED_FIRST;  // 22
                        case 3:
                            return OPR_FP_ENDED_FIRST + 1;  // 23
                        case 4:
                            return OPR_FP_ENDED_FIRST + 2;  // 24
                        default:
                            return OPR_FAILED;
                    }
                }
                step = m_steps.front();
                m_steps.pop_front();
            }
            switch (step) {
                case ScanStep::Touch:
                    callback(8);
                    ++m_reported;
                    break;
                case ScanStep::BadTouch:
                    callback(9);
                    ++m_reported;
                    break;
                case ScanStep::Complete:
                    m_fingerPrintScanState.store(FP_SCAN_IDLE);
                    return OPR_OK;
                case ScanStep::TimeOut:
                    m_fingerPrintScanState.store(FP_SCAN_IDLE);
                    return OPR_FP_ENDED_LAST;
                case ScanStep::StatusFailed:
                    m_fingerPrintScanState.store(FP_SCAN_IDLE);
                    return OPR_FAILED;
                case ScanStep::CancelFailed:
                    break;
            }
        }
    }

    int32_t SetFingerPrintInfo(uint16_t, uint8_t slot, const std::string& name) override {
        Record("SetFPInfo(" + std::to_string(slot) + "," + name + ")");
        if (setInfoOutcome == OPR_OK) Drive().SetFingerPrintName(slot, name);
        return setInfoOutcome;
    }

    // Ends a running command 9 (teardown).
    void Stop() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        m_cond.notify_all();
    }

private:
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
    }

    std::mutex m_lock;
    std::condition_variable m_cond;
    std::deque<ScanStep> m_steps;
    std::vector<std::string> m_calls;
    bool m_stopping = false;
    std::atomic<int> m_reported{0};
};

}  // namespace fptest
