/*
 * Finds a drive's mounted volumes by matching device paths, then unmounts, detects or sums them.
 * The three volume calls hand a callback to one shared walk, and the callback's answer decides
 * whether the walk goes on. CanDescribeDrive makes the same path test as the walk, so a caller can
 * tell a drive without volumes from one that could not be looked up.
 */
#include "command/volume/DiskHandler.h"

#include <functional>
#include <optional>

#include "platform/diskarb/DiskArbitration.h"

namespace {

// The drive's device path; none when its disk or description cannot be made.
std::optional<std::string> DrivePath(const std::string& bsdName) {
    std::optional<DADiskDescription> drive = DiskArbitration::Instance().DescribeDisk(bsdName);
    if (!drive) return std::nullopt;
    return drive->devicePath;
}

// Calls `visit` with the description of each mounted volume of the drive, in
// list order, until it answers false.
void ForEachVolumeOfDrive(const std::string& bsdName, bool includeHidden,
                          const std::function<bool(const DADiskDescription&)>& visit) {
    std::optional<std::string> drivePath = DrivePath(bsdName);
    // Without a device path nothing can be told to be on this drive.
    if (!drivePath || drivePath->empty()) return;
    DiskArbitration& arbitration = DiskArbitration::Instance();
    for (const std::string& mountPath : arbitration.MountedVolumePaths(includeHidden)) {
        std::optional<DADiskDescription> volume = arbitration.DescribeVolume(mountPath);
        // The drive path is not empty here, so a volume without a device path of its own cannot
        // match.
        if (!volume || volume->devicePath != *drivePath) continue;
        // GetVolumeSizes reads the attributes by this path, so a description that lacks one takes
        // the path it was listed under.
        if (volume->volumePath.empty()) volume->volumePath = mountPath;
        if (!visit(*volume)) return;
    }
}

}  // namespace

bool DiskHandler::UnmountVolumes(uint64_t /*handle*/, const std::string& bsdName) {
    ForEachVolumeOfDrive(bsdName, true, [](const DADiskDescription& volume) {
        DiskArbitration::Instance().RequestUnmount(volume.bsdName);
        return true;
    });
    return true;
}

bool DiskHandler::IsVolumeMounted(uint64_t /*handle*/, const std::string& bsdName, bool& mounted) {
    mounted = false;
    ForEachVolumeOfDrive(bsdName, true, [&](const DADiskDescription&) {
        mounted = true;
        // One volume settles the answer, so the walk ends here.
        return false;
    });
    return true;
}

bool DiskHandler::GetVolumeSizes(uint64_t /*handle*/, const std::string& bsdName,
                                 uint64_t& freeBytes, uint64_t& totalBytes) {
    uint64_t freeSum = 0;
    uint64_t totalSum = 0;
    bool found = false;
    // Hidden volumes are left out, unlike in IsVolumeMounted: a drive with only a hidden volume
    // counts as mounted there, yet gives false here.
    ForEachVolumeOfDrive(bsdName, false, [&](const DADiskDescription& volume) {
        found = true;
        uint64_t volumeFree = 0;
        uint64_t volumeTotal = 0;
        if (DiskArbitration::Instance().FileSystemAttributes(volume.volumePath, volumeFree,
                                                             volumeTotal)) {
            // With 100 of 500 bytes free on one volume and 50 of 300 on another, the sums are 150
            // and 800.
            freeSum += volumeFree;
            totalSum += volumeTotal;
        }
        return true;
    });
    freeBytes = freeSum;
    totalBytes = totalSum;
    return found;
}

bool DiskHandler::CanDescribeDrive(uint64_t /*handle*/, const std::string& bsdName) {
    std::optional<std::string> drivePath = DrivePath(bsdName);
    return drivePath && !drivePath->empty();
}
