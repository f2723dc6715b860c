#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "emulator/EmulatedDrive.h"

// Several drives at once, registered in the registry stand-in. Creating the
// emulator empties the registry; destroying it removes its drives and empties
// the registry again, so each test starts from no drives.
class DriveEmulator {
public:
    DriveEmulator();
    ~DriveEmulator();
    DriveEmulator(const DriveEmulator&) = delete;
    DriveEmulator& operator=(const DriveEmulator&) = delete;

    // A new drive, registered at once; the reference lives as long as the emulator.
    EmulatedDrive& AddDrive(EmulatedDriveConfig config = {});
    size_t DriveCount() const { return m_drives.size(); }
    EmulatedDrive& Drive(size_t index) { return *m_drives.at(index); }
    // The drive registered under a handle, or null.
    EmulatedDrive* FindByHandle(uint64_t handle);

private:
    std::vector<std::unique_ptr<EmulatedDrive>> m_drives;
};
