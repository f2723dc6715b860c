#include "emulator/EmulatorFixture.h"

EmulatedDriveConfig EmulatorFixture::SataDriveConfig(int index) {
    EmulatedDriveConfig config;
    config.vendorId = static_cast<uint16_t>(BuildSettings::kUsbVendorId);
    config.productId = static_cast<uint16_t>(BuildSettings::kProductIdTable[13]);
    config.bsdName = "disk" + std::to_string(4 + index);
    config.serial = "RDSATA" + std::to_string(100000 + index);
    config.model = "Korvane Roaming Disk M10";
    return config;
}

EmulatedDriveConfig EmulatorFixture::NvmeDriveConfig(int index) {
    EmulatedDriveConfig config;
    config.vendorId = static_cast<uint16_t>(BuildSettings::kUsbVendorId);
    config.productId = static_cast<uint16_t>(BuildSettings::kProductIdTable[7]);
    config.bsdName = "disk" + std::to_string(4 + index);
    config.serial = "RDNVME" + std::to_string(100000 + index);
    config.model = "KORVANE NVMe SSD K700";
    config.firmware = "RDNV0100";
    config.capacityBlocks = 244190646;
    config.blockSize = 4096;
    return config;
}

EmulatorFixture::EmulatorFixture(int sataDrives, int nvmeDrives) {
    int index = 0;
    for (int i = 0; i < sataDrives; ++i) emulator.AddDrive(SataDriveConfig(index++));
    for (int i = 0; i < nvmeDrives; ++i) emulator.AddDrive(NvmeDriveConfig(index++));
}

std::vector<DeviceRecord> EmulatorFixture::Scan(int maxRecords) {
    std::vector<DeviceRecord> records(32);
    if (maxRecords > 32) records.resize(maxRecords);
    int count = osal.ScanDevice(records.data(), maxRecords);
    records.resize(count < 0 ? 0 : count);
    return records;
}
