// The desktop application's program.
#include <wx/wx.h>

#include "app/shell/PlatformVersion.h"
#include "app/shell/RDSKApp.h"

namespace {

// Runs before the toolkit creates the application object.
struct PlatformSetUp {
    PlatformSetUp() { UsePlatformVersionSource(); }
} g_platformSetUp;

}  // namespace

wxIMPLEMENT_APP(RDSKApp);
