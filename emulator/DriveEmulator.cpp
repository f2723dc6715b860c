/*
 * Owns the emulated drives of one test and clears the shared registry around their lifetime.
 */
#include "emulator/DriveEmulator.h"

#include "platform/iokit/IORegistry.h"

DriveEmulator::DriveEmulator() {
    IORegistry::Instance().Reset();
}

DriveEmulator::~DriveEmulator() {
    m_drives.clear();
    IORegistry::Instance().Reset();
}

EmulatedDrive& DriveEmulator::AddDrive(EmulatedDriveConfig config) {
    m_drives.push_back(std::make_unique<EmulatedDrive>(std::move(config)));
    return *m_drives.back();
}

EmulatedDrive* DriveEmulator::FindByHandle(uint64_t handle) {
    // A detached drive is skipped even if its handle matches; the result stays owned by the
    // emulator.
    for (auto& drive : m_drives)
        if (drive->IsAttached() && drive->Handle() == handle) return drive.get();
    return nullptr;
}
