#pragma once

#include <cstdint>
#include <string>

// The mounted volumes of one drive, named by the BSD name of its whole disk:
// a volume belongs to the drive when its disk has the drive's device path.
// Holds no state; every call may run on any thread. Logs nothing.
class DiskHandler {
public:
    virtual ~DiskHandler() = default;

    // Requests the unmount of every volume of the drive, hidden ones too,
    // without waiting for the system to carry it out. True once the list
    // has been walked (also when the drive cannot be described).
    virtual bool UnmountVolumes(uint64_t handle, const std::string& bsdName);
    // `mounted`: some volume of the drive, hidden ones included, is mounted.
    // Always true (the query ran); a drive that cannot be described has
    // nothing mounted.
    virtual bool IsVolumeMounted(uint64_t handle, const std::string& bsdName, bool& mounted);
    // Free and total bytes summed over the drive's visible volumes (a volume
    // whose attributes cannot be read adds 0). True when at least one volume
    // of the drive was found; 0 and 0 otherwise.
    virtual bool GetVolumeSizes(uint64_t handle, const std::string& bsdName, uint64_t& freeBytes,
                                uint64_t& totalBytes);
    // True when the drive's disk and its description can be made and name a
    // device path, so that the queries above can tell its volumes at all.
    virtual bool CanDescribeDrive(uint64_t handle, const std::string& bsdName);
};
