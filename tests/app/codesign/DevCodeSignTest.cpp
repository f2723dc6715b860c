/*
 * Checks the signature verdicts on the bundle and agent the build really produced, then on copies
 * spoiled in different ways. The second test carries this into the launcher, where a verdict
 * decides whether a tool is run at all. Work is done on copies in temporary folders, so the built
 * bundle stays as it was.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/install/AppLauncher.h"
#include "platform/process/ToolRunner.h"
#include "support/signature/VerifySignature.h"
#include "support/text/TextConversion.h"
#include "tests/app/common/ShellFixture.h"

using namespace shelltest;

namespace {

const std::string kBundle = RDSK_BUILT_BUNDLE;
// Built from kBundle, so it has to stay below it: globals of one file are initialised in order of
// definition.
const std::string kAgent = kBundle + "/Contents/Resources/KorvaneRoamingDiskMon_1.0";

SignatureVerdict Check(const std::string& path) {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    std::wstring wide;
    EXPECT_TRUE(ToWidePath(path, wide));
    return VerifySignatureFromExecuteFile(wide);
}

void Append(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are written before the
    // next check reads the file.
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

}  // namespace

TEST(DevCodeSignTest, OurSignedProgramsPassAndTamperedOrForeignOnesFail) {
    EXPECT_EQ(Check(kBundle), SIGNATURE_ACCEPTED);
    EXPECT_EQ(Check(kAgent), SIGNATURE_ACCEPTED);
    EXPECT_EQ(Check("/bin/ls"), SIGNATURE_REJECTED);
    EXPECT_EQ(Check(kBundle + "/Contents/Resources/missing"), SIGNATURE_REJECTED);

    TempDir dir;
    // A copy keeps its signature; a changed byte breaks it.
    fs::copy(kBundle, dir.File("Copy.app"), fs::copy_options::recursive);
    EXPECT_EQ(Check(dir.File("Copy.app")), SIGNATURE_ACCEPTED);
    Append(dir.File("Copy.app/Contents/MacOS/KorvaneRoamingDisk_1.0"), "x");
    EXPECT_EQ(Check(dir.File("Copy.app")), SIGNATURE_REJECTED);
    // A second fresh copy, since the first is already broken and would be rejected whatever
    // happened to its plist.
    fs::copy(kBundle, dir.File("Plist.app"), fs::copy_options::recursive);
    Append(dir.File("Plist.app/Contents/Info.plist"), " ");
    EXPECT_EQ(Check(dir.File("Plist.app")), SIGNATURE_REJECTED);

    // Signed with a chain of somebody else's making: not anchored in ours.
    fs::copy_file(kAgent, dir.File("agent"));
    ASSERT_EQ(RunTool({RDSK_CODESIGN_TOOL_PATH, "--make-chain", dir.File("chain")}), 0);
    ASSERT_EQ(RunTool({RDSK_CODESIGN_TOOL_PATH, "--sign", dir.File("chain"), dir.File("agent")}), 0);
    EXPECT_EQ(RunTool({RDSK_CODESIGN_TOOL_PATH, "--verify", "--strict",
                       SigningRequirementArgument(), dir.File("agent")}),
              3);
    EXPECT_EQ(Check(dir.File("agent")), SIGNATURE_REJECTED);
}

TEST(DevCodeSignTest, ATamperedAgentIsNotLaunched) {
    ShellWorld world;
    // Has to follow the construction of the world, which puts its own fake check in place.
    SetSignatureCheckForTesting(nullptr);  // the real check
    world.runner.passThrough = false;
    // Copying a directory does not create missing parents of the target.
    fs::create_directories(world.Data());
    fs::copy(kBundle, world.Installed(), fs::copy_options::recursive);
    WriteText(world.LaunchList(), LaunchTemplate());

    EXPECT_TRUE(AppLauncher().InvokeMonitorApp());
    EXPECT_EQ(world.runner.CallsOf("/bin/launchctl").size(), 2u);

    world.runner.calls.clear();
    Append(world.Agent(), "tampered");
    EXPECT_FALSE(AppLauncher().InvokeMonitorApp());
    EXPECT_TRUE(world.runner.calls.empty());
    // The bundle itself is still ours: it is opened.
    EXPECT_TRUE(AppLauncher().InvokeRDSKSW(false));
    EXPECT_EQ(world.runner.CallsOf("/usr/bin/open").size(), 1u);
}
