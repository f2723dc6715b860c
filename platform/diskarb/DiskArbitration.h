#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the disk-arbitration service says of one disk (a whole disk or one of
// its partitions).
struct DADiskDescription {
    std::string bsdName;     // "disk4s1"
    std::string devicePath;  // "DADevicePath": the physical device, the same for
                             // a whole disk and each of its partitions; may be empty
    std::string volumePath;  // where the disk is mounted; empty when it is not
};

// One mounted file system, as the file manager lists it.
struct DAMountedVolume {
    std::string mountPath;   // "/Volumes/DATA"
    std::string bsdName;     // the disk it is mounted from; empty for a network volume
    bool hidden = false;     // left out when the list skips hidden volumes
    uint64_t freeBytes = 0;  // file-system attributes
    uint64_t totalBytes = 0;
    bool attributesReadable = true;
    bool refusesUnmount = false;  // in use: an unmount request leaves it mounted
};

// The disks and mounted volumes of the machine, standing in for the
// disk-arbitration service and the file manager's volume queries. Tests fill
// it; in a run against the simulator program it is filled from the farm's
// description of each drive's volumes. Every call is thread-safe and
// synchronous; unmount requests are recorded in the order made.
class DiskArbitration {
public:
    static DiskArbitration& Instance();

    // --- Filling ---
    // A disk or partition and its device path. A disk added again is replaced.
    void AddDisk(const std::string& bsdName, const std::string& devicePath);
    // A disk whose description cannot be made (the query fails for it).
    void SetDescriptionUnreadable(const std::string& bsdName, bool unreadable = true);
    // Mounts a volume (replacing one at the same path).
    void Mount(const DAMountedVolume& volume);
    // Removes every disk, volume and recorded request.
    void Clear();

    // --- What the application asks ---
    // The description of the disk with this BSD name; none when there is no
    // such disk or its description cannot be read.
    std::optional<DADiskDescription> DescribeDisk(const std::string& bsdName) const;
    // The description of the disk a mounted volume comes from; none when the
    // path is not mounted or has no disk behind it (a network volume).
    std::optional<DADiskDescription> DescribeVolume(const std::string& mountPath) const;
    // Mount paths of the mounted volumes, in mount order; hidden ones only
    // when asked for.
    std::vector<std::string> MountedVolumePaths(bool includeHidden) const;
    // Free and total bytes of the file system mounted at the path; false
    // when its attributes cannot be read.
    bool FileSystemAttributes(const std::string& mountPath, uint64_t& freeBytes,
                              uint64_t& totalBytes) const;
    // Asks for the volume mounted from this disk to be unmounted (one
    // volume, not forced, no completion report). The volume goes unless it
    // is in use.
    void RequestUnmount(const std::string& bsdName);

    // --- What tests check ---
    std::vector<std::string> UnmountRequests() const;
    bool IsMounted(const std::string& mountPath) const;

private:
    struct Disk {
        std::string devicePath;
        bool unreadable = false;
    };

    const DAMountedVolume* FindVolumeLocked(const std::string& mountPath) const;

    mutable std::mutex m_lock;
    std::map<std::string, Disk> m_disks;
    std::vector<DAMountedVolume> m_volumes;
    std::vector<std::string> m_unmountRequests;
};
