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
int32_t CRDSKBL::SendNVMePassThrough(uint16_t, int32_t, uint32_t, const std::string&, uint32_t,
                                     uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                     uint32_t) {
    return NotAvailable("NVMe pass-through");
}
int32_t CRDSKBL::RunDeviceFileOperation(uint16_t, const std::string&) {
    return NotAvailable("Telemetry");
}
