/*
 * Answers each version query by trying its sources in order until one gives a major version that
 * is not negative. UsePlatformVersionSource registers the object that does this.
 */
#include "app/shell/PlatformVersion.h"

#include "platform/osversion/OSVersionSource.h"
#include "platform/paths/StandardFolders.h"

namespace {

class ThisPlatformVersionSource : public IOSVersionSource {
public:
    void Query(int32_t& major, int32_t& minor) override {
        int32_t foundMajor = -1, foundMinor = -1;
        SystemVersionFileSource("/").Query(foundMajor, foundMinor);
        if (foundMajor < 0) SystemVersionFileSource(SystemRootFolder()).Query(foundMajor, foundMinor);
        if (foundMajor < 0) {
            foundMajor = 10;
            foundMinor = 15;
        }
        major = foundMajor;
        // Without a known minor version the caller's value stays untouched.
        if (foundMinor >= 0) minor = foundMinor;
    }
};

}  // namespace

void UsePlatformVersionSource() {
    // Static, because the registered pointer must stay valid after this function returns.
    static ThisPlatformVersionSource source;
    SetOSVersionSourceForTesting(&source);
}
