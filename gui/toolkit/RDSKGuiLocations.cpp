/*
 * Derives the resource folders from the running bundle's path and the user data folder, both asked
 * for anew on each call through the functions that SetGuiLocations() installs; a path that is not
 * known gives an empty result.
 */
#include "gui/toolkit/RDSKGuiLocations.h"

#include <utility>

#include "platform/bundle/BundleLocator.h"
#include "platform/foundation/FoundationString.h"

namespace {

RDSKGuiLocations& Locations() {
    static RDSKGuiLocations locations;
    return locations;
}

std::wstring Call(const std::function<std::wstring()>& source) {
    return source ? source() : std::wstring();
}

// The running bundle as the bundle locator finds it, unless the shell or a
// test said otherwise.
std::wstring RunningBundle() {
    if (Locations().runningBundlePath) return Locations().runningBundlePath();
    const FoundationString path(MainBundlePath());
    return FromNSString(&path);
}

// A lone "/" stays as it is, since the last remaining character is not removed.
std::wstring WithoutTrailingSlashes(std::wstring path) {
    while (path.size() > 1 && path.back() == L'/') path.pop_back();
    return path;
}

const wchar_t kResourcesInBundle[] = L"/Contents/Resources";

}  // namespace

void SetGuiLocations(RDSKGuiLocations locations) {
    Locations() = std::move(locations);
}

std::wstring GuiResourceFolder() {
    const std::wstring bundle = WithoutTrailingSlashes(RunningBundle());
    if (bundle.empty()) return std::wstring();
    return bundle + kResourcesInBundle;
}

std::wstring InstalledResourceFolder() {
    const std::wstring bundle = WithoutTrailingSlashes(RunningBundle());
    const std::wstring userData = WithoutTrailingSlashes(Call(Locations().userDataPath));
    if (bundle.empty() || userData.empty()) return std::wstring();
    // With the bundle "/Apps/Demo.app/" and the user data folder "/Data" the name is "Demo.app"
    // and the result "/Data/Demo.app/Contents/Resources".
    const std::wstring::size_type slash = bundle.rfind(L'/');
    const std::wstring bundleName = slash == std::wstring::npos ? bundle : bundle.substr(slash + 1);
    // Happens for the bundle path "/", where nothing follows the slash.
    if (bundleName.empty()) return std::wstring();
    return userData + L"/" + bundleName + kResourcesInBundle;
}
