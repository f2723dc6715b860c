#pragma once

// A farm of emulated drives of the maker's line, each with its bridge, the
// engines behind it and the registry entries of a connected drive, ready to
// be enumerated by the device manager over a COSALMac.
//
//   DriveFarm farm;
//   FarmDrive& m30 = farm.AddVendorSata("Korvane Roaming Disk M30", VendorSecurityEngine::Flavour::V11Hash);
//   FarmDrive& m40 = farm.AddTcgNvme("Korvane Roaming Disk M40");
//   CDeviceMgmt manager(&farm.osal);
//   manager.EnumRDSK(6);
//
// Every drive answers a standard INQUIRY of 38 bytes whose last two bytes
// are its bridge chip identifier (low byte first), as the bridge boards do.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "device/osal/COSALMac.h"
#include "emulator/DriveEmulator.h"
#include "emulator/SatBridgePersonality.h"
#include "emulator/SntBridgePersonality.h"
#include "emulator/TcgOpalEngine.h"
#include "emulator/TelemetryLogPersonality.h"
#include "emulator/VendorSecurityEngine.h"

struct FarmDrive {
    EmulatedDrive* drive = nullptr;
    SatBridgePersonality* sat = nullptr;        // SATA bridge only
    SntBridgePersonality* snt = nullptr;        // NVMe bridge only
    TelemetryLogPersonality* telemetry = nullptr;  // NVMe bridge only
    std::unique_ptr<VendorSecurityEngine> vendor;  // vendor security drives
    std::unique_ptr<TcgOpalEngine> tcg;            // TCG Opal drives
    uint16_t bridgeAsicId = 0;
};

class DriveFarm {
public:
    DriveFarm() = default;
    DriveFarm(const DriveFarm&) = delete;
    DriveFarm& operator=(const DriveFarm&) = delete;

    // A vendor-security drive behind the SATA bridge (M10, M20, M30, M35).
    // Its engine reports S-Area status 1 and the model's family tag.
    FarmDrive& AddVendorSata(const std::string& model, VendorSecurityEngine::Flavour flavour,
                             uint16_t bridgeAsicId = 0x2105);
    // A vendor-security drive behind the NVMe bridge (N10).
    FarmDrive& AddVendorNvme(const std::string& model, VendorSecurityEngine::Flavour flavour);
    // A TCG Opal drive behind the NVMe bridge (M40, M40 Sense, M50), with the
    // vendor engine for its status page, the TCG engine on protocol 01h and
    // the telemetry log.
    FarmDrive& AddTcgNvme(const std::string& model, uint16_t bridgeAsicId = 0x2360);
    // A drive served by the second driver family's class.
    FarmDrive& AddOtherDriverDrive(const std::string& model);

    size_t Count() const { return m_drives.size(); }
    FarmDrive& At(size_t index) { return m_drives.at(index); }

    DriveEmulator emulator;
    COSALMac osal;

private:
    EmulatedDriveConfig BaseConfig(const std::string& model, bool nvme);
    void AddInquiry(FarmDrive& farmDrive);

    // Destroyed first: the engines go before the emulator's drives that
    // point at them, when no command can reach them any more.
    std::deque<FarmDrive> m_drives;
};
