/*
 * Checks how the path of the running program is turned into its enclosing bundle, the resource
 * folder and single resource paths. Two setters override the executable path and the bundle path
 * for the whole process, so each test holds a guard that clears both at its end. Lookups then go
 * through the free functions, with no object to pass around.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bundle/BundleLocator.h"
#include "tests/common/TempDir.h"

namespace {

struct LocatorGuard {
    // Runs when a test returns early too, so an override cannot leak into the next test.
    ~LocatorGuard() {
        SetRunningExecutablePathForTesting("");
        SetMainBundlePathForTesting("");
    }
};

}  // namespace

TEST(BundleLocatorTest, AProgramInsideABundleAnswersThatBundleAndItsResources) {
    LocatorGuard guard;
    TempDir dir;
    std::filesystem::create_directories(dir.File("Roaming.app/Contents/Resources/img"));
    dir.Write("Roaming.app/Contents/Resources/RootCA.crt", "cert");
    SetRunningExecutablePathForTesting(dir.File("Roaming.app/Contents/MacOS/KorvaneRoamingDisk_1.0"));

    EXPECT_EQ(MainBundlePath(), dir.File("Roaming.app"));
    EXPECT_EQ(MainBundleResourceFolder(), dir.File("Roaming.app/Contents/Resources"));
    EXPECT_EQ(MainBundleResourcePath("RootCA", "crt"), dir.File("Roaming.app/Contents/Resources/RootCA.crt"));
    EXPECT_EQ(MainBundleResourcePath("RootCA.crt", ""), dir.File("Roaming.app/Contents/Resources/RootCA.crt"));
    EXPECT_EQ(MainBundleResourcePath("img", ""), dir.File("Roaming.app/Contents/Resources/img"));
    // Missing resources and names that leave the folder answer nothing.
    EXPECT_EQ(MainBundleResourcePath("ComodoCA", "crt"), "");
    EXPECT_EQ(MainBundleResourcePath("../Info", "plist"), "");
    EXPECT_EQ(MainBundleResourcePath("", ""), "");
}

TEST(BundleLocatorTest, AProgramOutsideABundleAnswersTheDevelopmentBundle) {
    LocatorGuard guard;
    // Three near misses: no bundle at all, one folder too deep below MacOS, and directly in the
    // .app folder.
    for (const char* path : {"/usr/bin/prog", "/x/A.app/Contents/MacOS/sub/prog", "/x/A.app/prog"}) {
        SetRunningExecutablePathForTesting(path);
        const std::string bundle = MainBundlePath();
        // The fallback depends on the machine, so an empty answer passes too.
        EXPECT_TRUE(bundle.empty() || bundle.find("/x/A.app") == std::string::npos) << path;
    }
    SetRunningExecutablePathForTesting("");
    EXPECT_FALSE(RunningExecutablePath().empty());
    SetMainBundlePathForTesting("/somewhere/B.app");
    EXPECT_EQ(MainBundlePath(), "/somewhere/B.app");
    EXPECT_EQ(MainBundleResourceFolder(), "");
}
