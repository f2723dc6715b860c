#pragma once

#include <functional>
#include <string>

// Where the window system finds its resources. The application shell fills
// these at start-up from its bundle locator and installation paths; tests
// point them at the resources the build generates.
struct RDSKGuiLocations {
    // The running application's bundle folder (the one holding Contents/);
    // when not set, the bundle locator's answer.
    std::function<std::wstring()> runningBundlePath;
    // The user data folder into which the application bundle is installed.
    std::function<std::wstring()> userDataPath;
};

void SetGuiLocations(RDSKGuiLocations locations);

// The running bundle's resource folder, holding img/ and the other
// resources; empty while no bundle is known.
std::wstring GuiResourceFolder();

// The resource folder of the installed copy of the bundle: the user data
// folder joined with the running bundle's folder name, then Contents/Resources.
// Empty while either location is unknown.
std::wstring InstalledResourceFolder();
