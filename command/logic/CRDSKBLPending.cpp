// Drive operations whose steps are built with the operations of the command
// layer (registration, security modes, unlock, fingerprints, image updates,
// NVMe pass-through, telemetry). Until each lands, it runs nothing on the
// drive and answers the generic failure, so a page sees a failed command,
// never a false success.
#include "command/logic/CRDSKBL.h"
#include "support/logging/LogMacros.h"

namespace {

int32_t NotAvailable(const char* operation) {
    RDSK_LOG("RDSKBL", LOG_ERROR, operation << " is not available");
    return OPR_FAILED;
}

}  // namespace

int32_t CRDSKBL::ExecuteImageUpdate(int32_t, uint16_t, const std::string&, uint32_t,
                                    const std::string&, ProgressFunction) {
    return NotAvailable("Image update");
}
int32_t CRDSKBL::StartScanFingerPrint(uint16_t, uint8_t) {
    return NotAvailable("Fingerprint scan");
}
int32_t CRDSKBL::GetFingerPrintStatus(uint16_t, FingerPrintStatusCallback) {
    return NotAvailable("Fingerprint status");
}
int32_t CRDSKBL::CancelFingerPrintProc(uint16_t) {
    return NotAvailable("Fingerprint cancel");
}
int32_t CRDSKBL::SetFingerPrintInfo(uint16_t, uint8_t, const std::string&) {
    return NotAvailable("Fingerprint name");
}
int32_t CRDSKBL::FPSensorCalibration(uint16_t) {
    return NotAvailable("Sensor calibration");
}
int32_t CRDSKBL::FPGetTouch(uint16_t) {
    return NotAvailable("Sensor touch");
}
int32_t CRDSKBL::FPGetCOSVersion(uint16_t) {
    return NotAvailable("Sensor version");
}
int32_t CRDSKBL::SendNVMePassThrough(uint16_t, int32_t, uint32_t, const std::string&, uint32_t,
                                     uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                     uint32_t) {
    return NotAvailable("NVMe pass-through");
}
int32_t CRDSKBL::RunDeviceFileOperation(uint16_t, const std::string&) {
    return NotAvailable("Telemetry");
}
