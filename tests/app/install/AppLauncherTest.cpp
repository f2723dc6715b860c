/*
 * Drives AppLauncher against an installed bundle and a launch-job list that still holds its
 * placeholder argument. Starting the agent is expected to rewrite that list, check the agent's
 * signature and only then call launchctl; opening the application goes through a signature check
 * to the open tool. The tests follow this order by looking at the list, the paths checked, the
 * recorded calls and the log.
 */
#include <gtest/gtest.h>
#include <limits.h>

#include "app/install/AppInstallation.h"
#include "app/install/AppLauncher.h"
#include "platform/bundle/PropertyList.h"
#include "support/text/TextConversion.h"
#include "tests/app/common/ShellFixture.h"
#include "tests/common/CapturingLogger.h"

using namespace shelltest;

namespace {

// An installed copy with its launch-job list as the installation left it.
class AppLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeBundle(m_world.Installed(), "1.7.5.4");
        WriteText(m_world.LaunchList(), LaunchTemplate());
    }
    std::vector<std::string> ProgramArguments() {
        std::vector<std::string> arguments;
        auto list = PropertyList::LoadFile(m_world.LaunchList());
        // A list that cannot be loaded gives an empty result, which differs from the untouched
        // list's single "x".
        if (list) list->GetStringArray("ProgramArguments", arguments);
        return arguments;
    }
    // The test framework builds a new fixture for every test, so calls, verdicts and files do not
    // carry over.
    ShellWorld m_world;
};

}  // namespace

TEST_F(AppLauncherTest, AgentAlreadyRunningRewritesAndRunsNothing) {
    // The path differs from the installed agent's, so the agent is recognised by its program name
    // wherever it runs from.
    m_world.processes.processes.push_back({200, "/opt/x/KorvaneRoamingDiskMon_1.0"});
    EXPECT_TRUE(AppLauncher().InvokeMonitorApp());
    EXPECT_TRUE(m_world.runner.calls.empty());
    EXPECT_TRUE(m_world.checked.empty());
    EXPECT_EQ(ProgramArguments(), std::vector<std::string>{"x"});
}

TEST_F(AppLauncherTest, AcceptedAgentIsLoadedAndStartedWithTheseArguments) {
    m_world.runner.passThrough = false;
    EXPECT_TRUE(AppLauncher().InvokeMonitorApp());
    EXPECT_EQ(ProgramArguments(), std::vector<std::string>{m_world.Agent()});
    EXPECT_EQ(m_world.runner.calls,
              (std::vector<Argv>{{"/bin/launchctl", "load", m_world.LaunchList()},
                                 {"/bin/launchctl", "start", Label()}}));
    std::wstring agent;
    ToWidePath(m_world.Agent(), agent);
    // Exactly one check, and on the agent's own file rather than on the bundle around it.
    EXPECT_EQ(m_world.checked, std::vector<std::wstring>{agent});
}

TEST_F(AppLauncherTest, RejectedAgentIsNotLaunchedButTheListIsRewritten) {
    m_world.signatureVerdict = 5;
    ScopedCapturingLogger logger;
    EXPECT_FALSE(AppLauncher().InvokeMonitorApp());
    // The list already names the agent although the launch was refused, so the rewrite comes
    // before the signature check.
    EXPECT_EQ(ProgramArguments(), std::vector<std::string>{m_world.Agent()});
    EXPECT_TRUE(m_world.runner.calls.empty());
    EXPECT_TRUE(logger->Contains("Digital Sign Verify fail - mon : " + m_world.Agent()));
}

TEST_F(AppLauncherTest, NoLaunchListMeansNoAgentAndNoLine) {
    std::filesystem::remove(m_world.LaunchList());
    ScopedCapturingLogger logger;
    EXPECT_FALSE(AppLauncher().InvokeMonitorApp());
    EXPECT_TRUE(logger->Lines().empty());
    EXPECT_TRUE(m_world.runner.calls.empty());
}

TEST_F(AppLauncherTest, InstalledCopyIsOpenedOnlyWhenItsSignatureIsAccepted) {
    m_world.runner.passThrough = false;
    EXPECT_TRUE(AppLauncher().InvokeRDSKSW(false));
    EXPECT_EQ(m_world.runner.calls, (std::vector<Argv>{{"/usr/bin/open", m_world.Installed()}}));

    // Cleared so that the check for open below sees only the refused launch.
    m_world.runner.calls.clear();
    m_world.signatureVerdict = 5;
    ScopedCapturingLogger logger;
    EXPECT_FALSE(AppLauncher().InvokeRDSKSW(true));
    EXPECT_TRUE(m_world.runner.CallsOf("/usr/bin/open").empty());
    EXPECT_TRUE(logger->Contains("Fail to invoke monitor application"));
    EXPECT_TRUE(logger->Contains("Digital Sign Verify fail - app : " + m_world.Installed()));

    // The opener's failure is the launch's failure.
    m_world.signatureVerdict = 0;
    m_world.runner.statusByTool["/usr/bin/open"] = 1;
    EXPECT_FALSE(AppLauncher().InvokeRDSKSW(false));
}

TEST_F(AppLauncherTest, OpenWithDefaultAppPassesThePathWholeAndRefusesOverlongOnes) {
    m_world.runner.passThrough = false;
    // The blank and the non-ASCII letter show that the path reaches the tool as one unquoted
    // argument and survives the conversion from wide text.
    const std::string path = m_world.Home() + "/Downloads/Setup Ümlaut_Mac.pkg";
    std::wstring wide;
    ASSERT_TRUE(ToWidePath(path, wide));
    EXPECT_TRUE(AppLauncher().OpenWithDefaultApp(wide));
    EXPECT_EQ(m_world.runner.calls, (std::vector<Argv>{{"/usr/bin/open", path}}));

    // 1024 bytes and more convert whole; PATH_MAX and more are refused.
    m_world.runner.calls.clear();
    // One slash and 1499 letters, each a single byte when converted, give the 1500 expected below.
    const std::wstring long1500 = L"/" + std::wstring(1499, L'a');
    EXPECT_TRUE(AppLauncher().OpenWithDefaultApp(long1500));
    EXPECT_EQ(m_world.runner.calls.at(0).at(1).size(), 1500u);
    // One slash and PATH_MAX - 1 letters make exactly PATH_MAX bytes, the shortest length to be
    // refused, as PATH_MAX also counts the closing null.
    const std::wstring tooLong = L"/" + std::wstring(PATH_MAX - 1, L'a');
    EXPECT_FALSE(AppLauncher().OpenWithDefaultApp(tooLong));
    EXPECT_FALSE(AppLauncher().OpenWithDefaultApp(L""));
    // Still the one call from the long path: both refused paths were stopped before the tool
    // runner.
    EXPECT_EQ(m_world.runner.calls.size(), 1u);

    // A path that does not exist: the tool fails, so does the call.
    m_world.runner.passThrough = true;
    EXPECT_FALSE(AppLauncher().OpenWithDefaultApp(L"/no/such/file.pkg"));
}
