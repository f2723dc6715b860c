// The desktop application's program.
#include <wx/wx.h>

#include "app/shell/RDSKApp.h"
#include "platform/osversion/OSVersionSource.h"
#include "platform/paths/StandardFolders.h"

namespace {

// This platform has no system version file of its own: the one below the
// system root is read when it exists, and otherwise the platform counts as
// the newest OS version the application was made for.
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
        if (foundMinor >= 0) minor = foundMinor;
    }
};

ThisPlatformVersionSource g_versionSource;

// Registers the version source before the toolkit creates the application.
struct PlatformSetUp {
    PlatformSetUp() { SetOSVersionSourceForTesting(&g_versionSource); }
} g_platformSetUp;

}  // namespace

wxIMPLEMENT_APP(RDSKApp);
