// The fingerprint sensor of a drive: capture, status poll, cancel, names,
// calibration, touch and version.
//
// The drives let anybody enrol, rename or delete a fingerprint, so the host
// allows it only on an unlocked drive whose password was given in this run.
#include <mutex>

#include "command/logic/CRDSKBL.h"
#include "device/drive/CRDSKev.h"
#include "security/vendor/DeviceStatusBlock.h"
#include "support/clock/Sleeper.h"
#include "support/logging/LogMacros.h"

namespace {
const char* const kModule = "RDSKBL";
// With the 50 ms pause below, 5999 polls make 5999 x 50 = 299,950 ms, so a capture gets just under
// five minutes plus the time the status reads take.
const int kStatusPolls = 5999;
const uint32_t kStatusPollPauseMs = 50;
const uint32_t kPageLeftPauseMs = 350;
const uint32_t kTouchSeconds = 30;
const int32_t kStatusEnded = 3;
// Either of these two values ends GetFingerPrintStatus with success.
const int32_t kCaptureComplete = 4;
const int32_t kCaptureCompleteToo = 64;
}  // namespace

// The drive when it has a sensor; null (logged) otherwise.
static CRDSKev* SensorDrive(CRDSKev* drive) {
    if (drive == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "RDSK is null");
        return nullptr;
    }
    if (!drive->HasFingerPrintSensor()) {
        RDSK_LOG(kModule, LOG_ERROR, "This RDSK not support finger print");
        return nullptr;
    }
    return drive;
}

// Uses the drive without a null test, so callers test it first. Both conditions must hold: the
// drive is not locked now, and its password is on record as validated.
bool CRDSKBL::MayManageFingerPrints(uint16_t index, CRDSKev* drive) {
    const int32_t state = drive->GetSecurityState();
    if (state == kSecurityLocked || !IsDriveValidated(index)) {
        RDSK_LOG(kModule, LOG_ERROR, "The password of this RDSK is not validated");
        return false;
    }
    return true;
}

int32_t CRDSKBL::StartScanFingerPrint(uint16_t index, uint8_t slot) {
    CRDSKev* drive = SensorDrive(DriveAt(index));
    if (drive == nullptr) return OPR_FAILED;
    // Valid slots run from 0 to kFingerPrintSlots - 1. The slot is tested first, so a larger one
    // is refused without asking for the drive's state.
    if (slot >= kFingerPrintSlots || !MayManageFingerPrints(index, drive)) return OPR_FAILED;
    if (!drive->RDSK_StartScanFingerPrint(slot)) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to add finger print");
        return OPR_FAILED;
    }
    return OPR_OK;
}

// Ends the sensor's procedure: `code` when it ended, 12 when it did not.
static int32_t EndProcedure(CRDSKev* drive, int32_t code) {
    return drive->RDSK_CancelFingerPrintProc() ? code : OPR_FP_CANCEL_FAILED;
}

// Blocks the calling thread and polls until the capture ends, fails, runs out of polls or is
// stopped. A stop is requested from outside by storing a value in m_fingerPrintScanState, which
// each pass reads before it asks the sensor for its status.
int32_t CRDSKBL::GetFingerPrintStatus(uint16_t index, FingerPrintStatusCallback callback) {
    m_fingerPrintScanState.store(FP_SCAN_RUNNING);
    CRDSKev* drive = DriveAt(index);
    if (drive == nullptr) {
        m_fingerPrintScanState.store(FP_SCAN_IDLE);
        RDSK_LOG(kModule, LOG_ERROR, "RDSK is null");
        return OPR_FAILED;
    }
    if (!MayManageFingerPrints(index, drive)) {
        m_fingerPrintScanState.store(FP_SCAN_IDLE);
        return OPR_FAILED;
    }
    for (int budget = kStatusPolls;; --budget) {
        const uint8_t state = m_fingerPrintScanState.load();
        if (state != FP_SCAN_RUNNING) {
            // The low four bits hold the reason and a 1 in the high four asks for the sensor's
            // procedure to be cancelled first. With 0x12, 0x12 >> 4 is 1, so the cancel is sent,
            // and 0x12 & 0x0F is 2, which gives OPR_FP_ENDED_FOR_DRIVE_SCAN. A plain 0x02 gives
            // the same code without a cancel. If the cancel fails, that code replaces the reason.
            if ((state >> 4) == 1 && !drive->RDSK_CancelFingerPrintProc())
                return OPR_FP_CANCEL_FAILED;
            switch (state & 0x0F) {
                case 2:
                    return OPR_FP_ENDED_FOR_DRIVE_SCAN;
                case 4:
                    return OPR_FP_ENDED_FOR_WINDOW_CLOSE;
                case 3:
                    SleepMs(kPageLeftPauseMs);
                    return OPR_FP_ENDED_FOR_PAGE_LEFT;
                default:
                    break;
            }
        }
        // Tested after the stop request, so a request seen on the last pass wins over the timeout.
        if (budget == 0) {
            m_fingerPrintScanState.store(FP_SCAN_IDLE);
            return EndProcedure(drive, OPR_FP_ENDED_TIMED_OUT);
        }
        SleepMs(kStatusPollPauseMs);
        uint32_t status = 0;
        // One failed read ends the wait; there is no retry. The procedure is cancelled because
        // nobody polls it any longer.
        if (!drive->RDSK_GetFingerPrintStatus(&status)) {
            m_fingerPrintScanState.store(FP_SCAN_IDLE);
            return EndProcedure(drive, OPR_FAILED);
        }
        const int32_t value = static_cast<int32_t>(status);
        if (value == kStatusEnded) {
            m_fingerPrintScanState.store(FP_SCAN_IDLE);
            return EndProcedure(drive, OPR_FP_ENDED_TIMED_OUT);
        }
        // The capture has finished by itself, so no cancel is sent, unlike at the timeout and
        // failure exits above.
        if (value == kCaptureComplete || value == kCaptureCompleteToo) {
            m_fingerPrintScanState.store(FP_SCAN_IDLE);
            return OPR_OK;
        }
        // Zero is not reported. Other values are passed on at every poll, repeats included, and
        // the callback runs inside this loop, so a slow one lengthens the time between polls.
        if (value != 0 && callback) callback(value);
    }
}

// Talks to the sensor directly and leaves m_fingerPrintScanState alone, so a running
// GetFingerPrintStatus loop gets no stop request from here.
int32_t CRDSKBL::CancelFingerPrintProc(uint16_t index) {
    CRDSKev* drive = SensorDrive(DriveAt(index));
    if (drive == nullptr) return OPR_FAILED;
    if (!drive->RDSK_CancelFingerPrintProc()) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to cancel fingerprint process");
        return OPR_FAILED;
    }
    return OPR_OK;
}

int32_t CRDSKBL::SetFingerPrintInfo(uint16_t index, uint8_t slot, const std::string& name) {
    CRDSKev* drive = SensorDrive(DriveAt(index));
    if (drive == nullptr) return OPR_FAILED;
    if (slot >= kFingerPrintSlots || !MayManageFingerPrints(index, drive)) return OPR_FAILED;
    // Queries of the names wait while the cache is rewritten.
    std::lock_guard<std::mutex> guard(DriveListLock());
    // An empty name means deletion: slot 2 with "" deletes the print in slot 2 and then stores the
    // empty name for it. The print goes first, so when its deletion fails the name stays as it
    // was. A name with text skips this step and only renames.
    if (name.empty() && !drive->RDSK_DeleteFingerPrint(slot)) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to delete finger print at " << unsigned(slot));
        return OPR_FAILED;
    }
    if (!drive->SetFingerPrintName(slot, name)) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to change finger print name");
        return OPR_FAILED;
    }
    return OPR_OK;
}

int32_t CRDSKBL::FPSensorCalibration(uint16_t index) {
    CRDSKev* drive = SensorDrive(DriveAt(index));
    if (drive == nullptr) return OPR_FAILED;
    if (!drive->RDSK_FPSensorCalibration()) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to calibrate FP sensor");
        return OPR_FAILED;
    }
    return OPR_OK;
}

int32_t CRDSKBL::FPGetTouch(uint16_t index) {
    CRDSKev* drive = SensorDrive(DriveAt(index));
    if (drive == nullptr) return OPR_FAILED;
    if (!drive->RDSK_FPGetTouch(kTouchSeconds)) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to get Finger Print Touch");
        return OPR_FAILED;
    }
    return OPR_OK;
}

int32_t CRDSKBL::FPGetCOSVersion(uint16_t index) {
    CRDSKev* drive = SensorDrive(DriveAt(index));
    if (drive == nullptr) return OPR_FAILED;
    char version[512] = {};  // larger than any answer of the sensor
    if (!drive->RDSK_FPGetCOSVersion(version)) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to get COS Version");
        return OPR_FAILED;
    }
    return OPR_OK;
}
