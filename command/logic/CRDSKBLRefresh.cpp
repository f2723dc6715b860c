#include "command/logic/CRDSKBL.h"
#include "device/drive/CDeviceMgmt.h"
#include "device/drive/CRDSKev.h"
#include "support/logging/LogMacros.h"

namespace {
const char* const kModule = "RDSKBL";
// The drive list shows at most six drives.
const int kMaxDrives = 6;
}  // namespace

void CRDSKBL::RetrieveRoamingDiskInfo() {
    // Queries wait while the drive objects are replaced and their status read.
    std::lock_guard<std::mutex> guard(DriveListLock());
    SetCurrentIndexRaw(-1);
    CDeviceMgmt* devices = DeviceManager();
    if (devices == nullptr || devices->EnumRDSK(kMaxDrives) == 0) {
        RDSK_LOG(kModule, LOG_INFO, "Couldn't find any eligible device");
        KeepValidatedOf({});
        return;
    }
    SetCurrentIndexRaw(0);
    std::vector<std::string> connected;
    for (uint16_t index = 0; index < devices->GetDeviceCount(); ++index) {
        CRDSKev* drive = devices->GetDevice(index);
        if (drive == nullptr) {
            RDSK_LOG(kModule, LOG_CRITICAL, "Failure on gathering rdsk " << index);
            continue;
        }
        const std::string serial = drive->GetSerialNumber();
        const std::string firmware = drive->GetFirmwareRevision();
        connected.push_back(serial);
        if (RemoveFWUpdateRecord(serial, firmware)) {
            RDSK_LOG(kModule, LOG_INFO, "Latest FW Applied sn :" << serial);
            RDSK_LOG(kModule, LOG_INFO, "Latest FW Applied fw :" << firmware);
        }
        if (!drive->RDSK_UpdateCurrentStatus())
            RDSK_LOG(kModule, LOG_INFO, "Failure on gathering rdsk info " << index);
    }
    // A drive that went away comes back as a new attachment.
    KeepValidatedOf(connected);
}
