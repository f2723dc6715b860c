#pragma once

#include <cstdint>
#include <string>

// Where the OS major and minor version numbers come from. The platform's own
// query is not available here, so the default source answers the version of
// the build setting kOsVersionStandIn; a source reading the system's version
// file (ProductVersion of System/Library/CoreServices/SystemVersion.plist
// below a root folder) serves a system that has one; tests put a source of
// their own in front.
class IOSVersionSource {
public:
    virtual ~IOSVersionSource() = default;
    // Writes what it knows into major and minor; values it cannot find are
    // left as they were, just as the platform query leaves them.
    virtual void Query(int32_t& major, int32_t& minor) = 0;
};

// Asks the current source.
void QueryOSVersion(int32_t& major, int32_t& minor);

// The default source: a version text such as "10.15" ("11" alone is 11.0).
class FixedVersionSource : public IOSVersionSource {
public:
    // The build setting kOsVersionStandIn.
    FixedVersionSource();
    explicit FixedVersionSource(std::string version) : m_version(std::move(version)) {}
    void Query(int32_t& major, int32_t& minor) override;

private:
    std::string m_version;
};

// Reads the version file below rootFolder ("/" normally).
class SystemVersionFileSource : public IOSVersionSource {
public:
    explicit SystemVersionFileSource(std::string rootFolder = "/")
        : m_root(std::move(rootFolder)) {}
    void Query(int32_t& major, int32_t& minor) override;

private:
    std::string m_root;
};

// Test seam: the given source answers every query while set; null restores
// the default.
void SetOSVersionSourceForTesting(IOSVersionSource* source);
