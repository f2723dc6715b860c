/*
 * Builds ready-made drives for tests. Each Add method appends a FarmDrive, registers an emulated
 * drive from BaseConfig, then attaches the INQUIRY handler, the bridge personality and the
 * security engines. The FarmDrive owns the engines while the emulator owns the drive, so the two
 * refer to each other by plain pointers. The configuration must be complete before AddDrive, which
 * registers the drive at once.
 */
#include "emulator/DriveFarm.h"

#include <algorithm>

#include "emulator/ScriptedHandler.h"
#include "settings/BuildSettings.h"

namespace {

// The family tag the status page carries for a model of the line.
std::string FamilyTag(const std::string& model) {
    // The match is on a substring, so the full product name can be passed: "Korvane Roaming Disk
    // M30" contains neither text and gets RDSK.
    if (model.find("M10") != std::string::npos || model.find("M20") != std::string::npos) return "";
    return "RDSK";
}

}  // namespace

EmulatedDriveConfig DriveFarm::BaseConfig(const std::string& model, bool nvme) {
    // The count is taken before the new drive is added, which keeps names and serials distinct.
    // The first drive is disk4 with serial number 200000, the second disk5 with 200001, whichever
    // bridge they have.
    const size_t n = emulator.DriveCount();
    EmulatedDriveConfig config;
    config.vendorId = static_cast<uint16_t>(BuildSettings::kUsbVendorId);
    config.productId = static_cast<uint16_t>(BuildSettings::kProductIdTable[nvme ? 7 : 13]);
    config.bsdName = "disk" + std::to_string(4 + n);
    config.serial = (nvme ? "RDNV" : "RDSA") + std::to_string(200000 + n);
    config.model = model;
    // Newer than the default bridge firmware of every model.
    config.bridgeVersion = {0x22, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01};
    if (nvme) {
        config.firmware = "RDNV0100";
        // 244190646 blocks of 4096 bytes make 1000204886016 bytes, about 1 TB. The two values
        // belong together; a SATA drive keeps the configuration's defaults for both.
        config.capacityBlocks = 244190646;
        config.blockSize = 4096;
    }
    return config;
}

void DriveFarm::AddInquiry(FarmDrive& farmDrive) {
    // The farm's drives never move (a deque grows at its end), so the
    // identifier is read when the command comes, after any later set-up.
    const uint16_t* asicId = &farmDrive.bridgeAsicId;
    farmDrive.drive->AddPersonality<ScriptedHandler>(
        [asicId](EmulatedDrive& drive, ScsiExchange& exchange, ScsiResult& result) {
            // Standard INQUIRY only; the VPD pages stay the drive's and the bridge's.
            if (exchange.Opcode() != 0x12 || (exchange.Cdb(1) & 0x01) != 0 || exchange.Cdb(2) != 0)
                return false;
            const EmulatedDriveConfig& config = drive.Config();
            // Blanks fill the text fields, so a vendor, product or revision shorter than its 8, 16
            // or 4 bytes ends up padded as INQUIRY expects.
            std::vector<uint8_t> answer(38, ' ');
            answer[0] = 0x00;
            answer[1] = 0x00;
            answer[2] = 0x06;
            answer[3] = 0x02;
            // The additional length counts the bytes after this one: 38 - 5 = 33. It has to change
            // along with the answer's size.
            answer[4] = 33;
            answer[5] = answer[6] = answer[7] = 0;
            std::copy_n(config.inquiryVendor.begin(), std::min<size_t>(8, config.inquiryVendor.size()),
                        answer.begin() + 8);
            std::copy_n(config.inquiryProduct.begin(),
                        std::min<size_t>(16, config.inquiryProduct.size()), answer.begin() + 16);
            std::copy_n(config.inquiryRevision.begin(),
                        std::min<size_t>(4, config.inquiryRevision.size()), answer.begin() + 32);
            // Low byte first: 0x2105 is sent as 05h, 21h.
            answer[36] = static_cast<uint8_t>(*asicId);
            answer[37] = static_cast<uint8_t>(*asicId >> 8);
            const uint16_t allocation =
                static_cast<uint16_t>(exchange.Cdb(3) << 8 | exchange.Cdb(4));
            // The host gets no more than it asked for. With an allocation length of 36 the chip
            // identifier is cut off, so a host must ask for 38 bytes to see it.
            if (answer.size() > allocation) answer.resize(allocation);
            exchange.DataIn(answer);
            result.Good();
            return true;
        });
}

FarmDrive& DriveFarm::AddVendorSata(const std::string& model,
                                    VendorSecurityEngine::Flavour flavour, uint16_t bridgeAsicId) {
    // The entry is created in place before its handlers are set up, because AddInquiry keeps the
    // address of its bridgeAsicId.
    m_drives.emplace_back();
    FarmDrive& farmDrive = m_drives.back();
    farmDrive.bridgeAsicId = bridgeAsicId;
    farmDrive.drive = &emulator.AddDrive(BaseConfig(model, false));
    farmDrive.vendor = std::make_unique<VendorSecurityEngine>(flavour);
    farmDrive.vendor->SetFamilyTag(FamilyTag(model));
    farmDrive.vendor->SetSAreaStatus(1);
    AddInquiry(farmDrive);
    farmDrive.sat = &farmDrive.drive->AddPersonality<SatBridgePersonality>();
    farmDrive.drive->SetVendorSecurityTarget(farmDrive.vendor.get());
    return farmDrive;
}

FarmDrive& DriveFarm::AddVendorNvme(const std::string& model,
                                    VendorSecurityEngine::Flavour flavour) {
    m_drives.emplace_back();
    FarmDrive& farmDrive = m_drives.back();
    farmDrive.drive = &emulator.AddDrive(BaseConfig(model, true));
    farmDrive.vendor = std::make_unique<VendorSecurityEngine>(flavour);
    farmDrive.vendor->SetFamilyTag(FamilyTag(model));
    farmDrive.vendor->SetSAreaStatus(1);
    AddInquiry(farmDrive);
    farmDrive.telemetry = &farmDrive.drive->AddPersonality<TelemetryLogPersonality>();
    farmDrive.snt = &farmDrive.drive->AddPersonality<SntBridgePersonality>();
    farmDrive.drive->SetVendorSecurityTarget(farmDrive.vendor.get());
    return farmDrive;
}

FarmDrive& DriveFarm::AddTcgNvme(const std::string& model, uint16_t bridgeAsicId) {
    // The INQUIRY handler is already installed when the identifier is set on the next line. It
    // still reports the new value, since it reads the field through a pointer at each command.
    FarmDrive& farmDrive = AddVendorNvme(model, VendorSecurityEngine::Flavour::V11Hash);
    farmDrive.bridgeAsicId = bridgeAsicId;
    farmDrive.tcg = std::make_unique<TcgOpalEngine>();
    farmDrive.drive->SetSecurityProtocolTarget(0x01, farmDrive.tcg.get());
    return farmDrive;
}

FarmDrive& DriveFarm::AddOtherDriverDrive(const std::string& model) {
    m_drives.emplace_back();
    FarmDrive& farmDrive = m_drives.back();
    EmulatedDriveConfig config = BaseConfig(model, true);
    // Set before AddDrive so that the drive is registered under this class from the start. This
    // drive gets no family tag, S-Area status or telemetry personality, and its chip identifier
    // stays 0.
    config.driverClass = "com_korvane_driverN_RoamingDisk";
    farmDrive.drive = &emulator.AddDrive(config);
    farmDrive.vendor = std::make_unique<VendorSecurityEngine>(VendorSecurityEngine::Flavour::V11Hash);
    AddInquiry(farmDrive);
    farmDrive.snt = &farmDrive.drive->AddPersonality<SntBridgePersonality>();
    farmDrive.drive->SetVendorSecurityTarget(farmDrive.vendor.get());
    return farmDrive;
}
