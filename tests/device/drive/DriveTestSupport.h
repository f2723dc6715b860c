#pragma once

// Fixtures of the drive object and device manager tests: an emulated farm
// enumerated by a device manager, and a scripted stand-in security set for
// the TCG models (what the drive object does around its set, not what the
// set does on the wire).

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/drive/CDeviceMgmt.h"
#include "device/drive/CRDSKev.h"
#include "emulator/DriveFarm.h"
#include "tests/common/CapturingLogger.h"

// A security set whose answers a test sets: the status it reports, and
// which operations fail. It records every call by name, in order.
class ScriptedSecuritySet : public CRDSKDevBase {
public:
    ScriptedSecuritySet(IRDSKProtocolInterface* protocol, uint64_t handle)
        : CRDSKDevBase(protocol, handle) {}

    DeviceStatusBlock status{};
    bool statusFails = false;
    // Names of the operations that answer false, with the slot for the
    // per-slot ones ("DeleteFingerPrint1").
    std::vector<std::string> failing;
    // What RDSK_UpdateFingerPrintInfo reports.
    DeviceStatusBlock fingerprints{};
    std::vector<std::string> calls;

    bool RDSK_GetCurrentStatus(DeviceStatusBlock* out, RDSKModelHolder*) override {
        calls.push_back("GetCurrentStatus");
        if (statusFails) {
            // A failed read may leave anything in the caller's block.
            std::memset(out, 0xEE, sizeof *out);
            return false;
        }
        *out = status;
        return true;
    }
    bool RDSK_GetMasterUserName(char* name) override {
        if (!Answer("GetMasterUserName")) return false;
        std::memset(name, 0, 128);
        std::memcpy(name, status.userName, 127);
        return true;
    }
    bool RDSK_StartFingerPrintManagement() override { return Answer("StartFingerPrintManagement"); }
    bool RDSK_EndFingerPrintManagement() override { return Answer("EndFingerPrintManagement"); }
    bool RDSK_SetFingerPrintInfo(uint32_t slot, const char* name) override {
        return Answer("SetFingerPrintInfo" + std::to_string(slot) + "=" + name);
    }
    bool RDSK_DeleteFingerPrint(uint32_t slot) override {
        return Answer("DeleteFingerPrint" + std::to_string(slot));
    }
    bool RDSK_UpdateFingerPrintInfo(DeviceStatusBlock* out) override {
        if (!Answer("UpdateFingerPrintInfo")) return false;
        *out = fingerprints;
        return true;
    }
    bool RDSK_SetSAreaInfoStart(uint8_t mode, uint32_t length) override {
        return Answer("SAreaStart" + std::to_string(mode) + ":" + std::to_string(length));
    }
    bool RDSK_SetSAreaInfoWrite(uint32_t, std::istream&, UpdateProgressCallback progress,
                                uint32_t) override {
        if (progress) progress(50);
        return Answer("SAreaWrite");
    }
    bool RDSK_SAreaInfoVerify(uint32_t, std::istream&, UpdateProgressCallback, uint32_t) override {
        return Answer("SAreaVerify");
    }
    bool RDSK_SetSAreaInfoEnd(const uint32_t*) override { return Answer("SAreaEnd"); }
    bool RDSK_SetSAreaInfoComplete(const uint8_t* version) override {
        if (!Answer("SAreaComplete")) return false;
        std::memcpy(status.sAreaVersion, version, 8);
        return true;
    }

private:
    bool Answer(const std::string& call) {
        calls.push_back(call);
        for (const std::string& name : failing)
            if (call.rfind(name, 0) == 0) return false;
        return true;
    }
};

// A drive object whose TCG security set is the scripted one. The test sets
// up the set before InitInfo through 'prepare'.
class ScriptedTcgDrive : public CRDSKev {
public:
    using Prepare = std::function<void(ScriptedSecuritySet&)>;
    explicit ScriptedTcgDrive(Prepare prepare) : m_prepare(std::move(prepare)) {}
    ScriptedSecuritySet* Set() const { return m_set; }

protected:
    std::unique_ptr<CRDSKDevBase> MakeSecuritySet(SecuritySetKind kind) override {
        if (kind != SecuritySetKind::Tcg) return CRDSKev::MakeSecuritySet(kind);
        auto set = std::make_unique<ScriptedSecuritySet>(Protocol(), GetDeviceHandle());
        m_set = set.get();
        if (m_prepare) m_prepare(*set);
        return set;
    }

private:
    Prepare m_prepare;
    ScriptedSecuritySet* m_set = nullptr;
};

// A device manager whose drive objects are ScriptedTcgDrive.
class ScriptedTcgManager : public CDeviceMgmt {
public:
    using CDeviceMgmt::CDeviceMgmt;
    ScriptedTcgDrive::Prepare prepare;

protected:
    std::unique_ptr<CRDSKev> MakeDrive() override {
        return std::make_unique<ScriptedTcgDrive>(prepare);
    }
};

// The status a healthy TCG drive reports: security off, S-Area valid,
// version "V0000001V".
inline DeviceStatusBlock HealthyTcgStatus() {
    DeviceStatusBlock status{};
    status.securityState = kSecurityOff;
    status.sAreaStatus = 1;
    std::memcpy(status.sAreaVersion, "V000001V", 8);
    const uint8_t spec[4] = {0x01, 0x01, 0x01, 0x00};
    std::memcpy(status.specVersion, spec, 4);
    SetStatusBlockUserName(status, "owner");
    return status;
}

inline std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
