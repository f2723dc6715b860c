/*
 * Keeps a table of disks and a list of mounted volumes in memory and answers queries from them.
 * The two are linked only by BSD name, looked up when a description is asked for, so a volume can
 * be mounted before its disk is added. Methods that touch this state take m_lock, which is not
 * recursive: one locking method may call another only after letting go of it. Results are handed
 * out as copies.
 */
#include "platform/diskarb/DiskArbitration.h"

#include <algorithm>

DiskArbitration& DiskArbitration::Instance() {
    static DiskArbitration instance;
    return instance;
}

void DiskArbitration::AddDisk(const std::string& bsdName, const std::string& devicePath) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The whole record is replaced, so adding a disk again also clears its unreadable mark.
    m_disks[bsdName] = Disk{devicePath, false};
}

void DiskArbitration::SetDescriptionUnreadable(const std::string& bsdName, bool unreadable) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_disks.find(bsdName);
    // An unknown name is ignored, so the disk must be added before it can be marked.
    if (found != m_disks.end()) found->second.unreadable = unreadable;
}

void DiskArbitration::Mount(const DAMountedVolume& volume) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto same = std::find_if(m_volumes.begin(), m_volumes.end(), [&](const DAMountedVolume& v) {
        return v.mountPath == volume.mountPath;
    });
    // Replacing in place keeps the volume's position in the mount order and keeps each mount path
    // unique in the list.
    if (same != m_volumes.end())
        *same = volume;
    else
        m_volumes.push_back(volume);
}

void DiskArbitration::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_disks.clear();
    m_volumes.clear();
    m_unmountRequests.clear();
}

std::optional<DADiskDescription> DiskArbitration::DescribeDisk(const std::string& bsdName) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_disks.find(bsdName);
    // An empty name is refused even if such a disk was added, because network volumes carry an
    // empty bsdName and would match it below.
    if (bsdName.empty() || found == m_disks.end() || found->second.unreadable) return std::nullopt;
    DADiskDescription description{bsdName, found->second.devicePath, ""};
    // The loop runs to the end, so for a disk mounted at /Volumes/A and then /Volumes/B the
    // description carries /Volumes/B.
    for (const DAMountedVolume& volume : m_volumes)
        if (volume.bsdName == bsdName) description.volumePath = volume.mountPath;
    return description;
}

std::optional<DADiskDescription> DiskArbitration::DescribeVolume(
    const std::string& mountPath) const {
    std::string bsdName;
    {
        // The lock covers only this block, because DescribeDisk takes it again and would deadlock.
        // If the volume is unmounted between the two, the description comes back with an empty
        // volumePath.
        std::lock_guard<std::mutex> guard(m_lock);
        const DAMountedVolume* volume = FindVolumeLocked(mountPath);
        if (volume == nullptr || volume->bsdName.empty()) return std::nullopt;
        bsdName = volume->bsdName;
    }
    return DescribeDisk(bsdName);
}

std::vector<std::string> DiskArbitration::MountedVolumePaths(bool includeHidden) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> paths;
    for (const DAMountedVolume& volume : m_volumes)
        if (includeHidden || !volume.hidden) paths.push_back(volume.mountPath);
    return paths;
}

bool DiskArbitration::FileSystemAttributes(const std::string& mountPath, uint64_t& freeBytes,
                                           uint64_t& totalBytes) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const DAMountedVolume* volume = FindVolumeLocked(mountPath);
    // On false, freeBytes and totalBytes keep the values the caller gave them.
    if (volume == nullptr || !volume->attributesReadable) return false;
    freeBytes = volume->freeBytes;
    totalBytes = volume->totalBytes;
    return true;
}

void DiskArbitration::RequestUnmount(const std::string& bsdName) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Recorded first and unconditionally, so requests for unknown or busy disks show up in
    // UnmountRequests too.
    m_unmountRequests.push_back(bsdName);
    m_volumes.erase(std::remove_if(m_volumes.begin(), m_volumes.end(),
                                   [&](const DAMountedVolume& v) {
                                       // Names must match exactly: a request for disk4 leaves a
                                       // volume on disk4s1 mounted.
                                       return v.bsdName == bsdName && !v.refusesUnmount;
                                   }),
                    m_volumes.end());
}

std::vector<std::string> DiskArbitration::UnmountRequests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_unmountRequests;
}

bool DiskArbitration::IsMounted(const std::string& mountPath) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return FindVolumeLocked(mountPath) != nullptr;
}

// The caller holds m_lock and must finish with the pointer before releasing it, since mounting or
// unmounting can move the list's elements.
const DAMountedVolume* DiskArbitration::FindVolumeLocked(const std::string& mountPath) const {
    for (const DAMountedVolume& volume : m_volumes)
        if (volume.mountPath == mountPath) return &volume;
    return nullptr;
}
