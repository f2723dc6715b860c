/*
 * Exercises installation, clean-up, the hand-over from another running copy, certificate lookup
 * and version comparison on real files in a temporary home. Tests usually install with
 * CopyAppToInstallationPath and then CopyRsctoTarget, in that order because the second works on
 * the copy the first has made. Results are read from the file system, the recorded tool calls and
 * signals, and the captured log.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "app/install/AppInstallation.h"
#include "platform/bundle/PropertyList.h"
#include "support/text/TextConversion.h"
#include "tests/app/common/ShellFixture.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"

using namespace shelltest;

TEST(AppInstallationTest, InstallLaysOutBundleJobListResourcesAndPermissions) {
    ShellWorld world;
    AppInstallation installation;
    // ASSERT, since the checks below would only repeat the failure if the deployment had not
    // happened.
    ASSERT_TRUE(installation.CopyAppToInstallationPath());
    ASSERT_TRUE(installation.CopyRsctoTarget());

    EXPECT_EQ(ReadText(world.Installed() + "/Contents/Info.plist"), InfoPlist("1.7.5.4"));
    EXPECT_EQ(ReadText(world.Agent()), "#!/bin/sh\nexec sleep 30\n");
    // The job list: the template with ProgramArguments naming the installed agent.
    EXPECT_EQ(ReadText(world.LaunchList()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>Label</key>\n\t<string>" + Label() + "</string>\n"
              "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>" + world.Agent() +
              "</string>\n\t</array>\n"
              "\t<key>RunAtLoad</key>\n\t<true/>\n</dict>\n</plist>\n");
    EXPECT_EQ(ReadText(world.Data() + "/ComodoCA.crt"), "comodo certificate");
    EXPECT_EQ(ReadText(world.Data() + "/RootCA.crt"), "root certificate");
    EXPECT_EQ(ReadText(world.Data() + "/CleanupM40VantAll.scpt"), "#!/bin/sh\n");

    // The owner's only, and the installed programs stay executable.
    EXPECT_EQ(ModeOf(world.Data()), 0700u);
    // Certificates are plain data, so the owner gets no execute bit; the clean-up script next to
    // them is expected with 0700 because it has to run.
    EXPECT_EQ(ModeOf(world.Data() + "/ComodoCA.crt"), 0600u);
    EXPECT_EQ(ModeOf(world.Data() + "/RootCA.crt"), 0600u);
    EXPECT_EQ(ModeOf(world.Data() + "/CleanupM40VantAll.scpt"), 0700u);
    // The capital X gives execute permission only to folders and to files that already have it, so
    // the programs stay runnable and data files do not become so. The runner passes the call on,
    // so the modes really change.
    EXPECT_EQ(world.runner.CallsOf("/bin/chmod"),
              (std::vector<Argv>{{"/bin/chmod", "-R", "u+rwX", world.Installed()}}));
    // Only the owner's bits are compared; those of group and others are not fixed by the u+rwX
    // call.
    EXPECT_EQ(ModeOf(world.Agent()) & 0700, 0700u);
    // Desktop link (the OS here is 10.15).
    std::error_code error;
    // With an error code a missing link gives an empty path, which fails the comparison instead of
    // throwing.
    EXPECT_EQ(fs::read_symlink(world.Home() + "/Desktop/KorvaneRoamingDisk_1.0.app", error),
              fs::path(world.Installed()));
}

TEST(AppInstallationTest, FailedPermissionStepAndMissingTemplateFailTheDeployment) {
    ShellWorld world;
    AppInstallation installation;
    ASSERT_TRUE(installation.CopyAppToInstallationPath());
    // The first failure comes from the scripted status alone: chmod is not run and the files are
    // all in place.
    world.runner.statusByTool["/bin/chmod"] = 1;
    ScopedCapturingLogger logger;
    EXPECT_FALSE(installation.CopyRsctoTarget());
    EXPECT_TRUE(logger->Contains("Permission changing Failed"));

    // The template is taken from the installed bundle, not from the one in Downloads. The chmod
    // failure is still scripted at this point, so it is the log line that shows which step failed.
    fs::remove(world.Installed() + "/Contents/Resources/" + Label() + ".plist");
    EXPECT_FALSE(installation.CopyRsctoTarget());
    EXPECT_TRUE(logger->Contains("Failed to copy the monitor"));
}

TEST(AppInstallationTest, RunningFromTheInstallationPathSkipsTheCopyAndRenewsTheLink) {
    ShellWorld world;
    MakeBundle(world.Installed(), "1.7.5.4");
    // This file exists only in the installed copy; a copy replaced from another bundle would not
    // have it.
    WriteText(world.Installed() + "/marker", "installed copy");
    SetMainBundlePathForTesting(world.Installed());
    ScopedCapturingLogger logger;
    EXPECT_TRUE(AppInstallation().CopyAppToInstallationPath());
    EXPECT_TRUE(logger->Contains("Running path is same as application installation path"));
    EXPECT_EQ(ReadText(world.Installed() + "/marker"), "installed copy");
    EXPECT_TRUE(fs::is_symlink(world.Home() + "/Desktop/KorvaneRoamingDisk_1.0.app"));
}

TEST(AppInstallationTest, DesktopLinkOnlyFromOSVersionTextTenTen) {
    struct Case {
        int major, minor;
        bool link;
    };
    // 10.9 and 10.10 are the two sides of the limit and show that the minor number counts as a
    // whole: read as a decimal, or compared character by character, 10.9 would come after 10.10
    // and wrongly get a link. 11.1 shows that a higher major number is enough even with a small
    // minor one.
    for (const Case& c : {Case{10, 9, false}, Case{10, 10, true}, Case{10, 15, true}, Case{11, 1, true}}) {
        // A new world for each case, so no link from the case before is left on the Desktop.
        ShellWorld world;
        world.version.major = c.major;
        world.version.minor = c.minor;
        fs::create_directories(world.Home() + "/Desktop");
        // A real bundle of that name on the Desktop is replaced by the link.
        MakeBundle(world.Home() + "/Desktop/KorvaneRoamingDisk_1.0.app", "1.0");
        ASSERT_TRUE(AppInstallation().CopyAppToInstallationPath());
        EXPECT_EQ(fs::is_symlink(world.Home() + "/Desktop/KorvaneRoamingDisk_1.0.app"), c.link)
            << c.major << "." << c.minor;
    }
}

TEST(AppInstallationTest, RenamedBundleIsInstalledAndLinkedUnderItsOwnName) {
    ShellWorld world;
    MakeBundle(world.Downloads() + "/Roaming.app", "1.7.5.4");
    // The running path has to be moved to the renamed bundle, because the installed name and the
    // link's name are taken from it.
    SetMainBundlePathForTesting(world.Downloads() + "/Roaming.app");
    ASSERT_TRUE(AppInstallation().CopyAppToInstallationPath());
    EXPECT_TRUE(fs::exists(world.Data() + "/Roaming.app/Contents/Info.plist"));
    EXPECT_TRUE(fs::is_symlink(world.Home() + "/Desktop/Roaming.app"));
}

TEST(AppInstallationTest, CleanupKeepsConfigurationAndLogs) {
    ShellWorld world;
    AppInstallation installation;
    ASSERT_TRUE(installation.CopyAppToInstallationPath());
    ASSERT_TRUE(installation.CopyRsctoTarget());
    WriteText(world.Data() + "/KorvaneRoamingDisk_1.0.cfg", "configuration");
    WriteText(world.Data() + "/KorvaneRoamingDisk_1.0.log", "log");
    WriteText(world.Data() + "/KorvaneRoamingDisk_1.0_.log", "older log");
    WriteText(world.Data() + "/Downloads/fw.zip", "package");
    // Turned off only after the installation, whose chmod should run for real; from here the
    // unload is recorded and never reaches the system's launchctl.
    world.runner.passThrough = false;

    EXPECT_TRUE(installation.DoCleanupAll());
    for (const char* gone : {"KorvaneRoamingDisk_1.0.app", "Downloads", "ComodoCA.crt", "RootCA.crt",
                             "CleanupM40VantAll.scpt"})
        EXPECT_FALSE(fs::exists(world.Data() + "/" + gone)) << gone;
    EXPECT_EQ(ReadText(world.Data() + "/KorvaneRoamingDisk_1.0.cfg"), "configuration");
    EXPECT_EQ(ReadText(world.Data() + "/KorvaneRoamingDisk_1.0.log"), "log");
    EXPECT_EQ(ReadText(world.Data() + "/KorvaneRoamingDisk_1.0_.log"), "older log");
    EXPECT_FALSE(fs::exists(world.LaunchList()));
    // Looks at the link itself. Its target has been deleted by now, so a check that follows links
    // would report it missing even if the dangling link were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(world.Home() + "/Desktop/KorvaneRoamingDisk_1.0.app")));
    EXPECT_EQ(world.runner.CallsOf("/bin/launchctl"),
              (std::vector<Argv>{{"/bin/launchctl", "unload", world.LaunchList()}}));
}

TEST(AppInstallationTest, CleanupLeavesTheDesktopBundleItRunsFrom) {
    ShellWorld world;
    MakeBundle(world.Home() + "/Desktop/KorvaneRoamingDisk_1.0.app", "1.7.5.4");
    // The same Desktop path that clean-up otherwise removes is now the running program, and it
    // must survive.
    SetMainBundlePathForTesting(world.Home() + "/Desktop/KorvaneRoamingDisk_1.0.app");
    EXPECT_TRUE(AppInstallation().DoCleanupAll());
    EXPECT_TRUE(fs::exists(world.Home() + "/Desktop/KorvaneRoamingDisk_1.0.app/Contents/Info.plist"));
}

// Each case gives whether the other copy quits on SIGTERM, the user's answer, and then the
// expected result, signals and number of questions. In the second case the copy ignores SIGTERM,
// ten seconds pass, one question is answered Yes and SIGKILL follows; with No in the third case
// the copy lives on and the call fails.
TEST(AppInstallationTest, AnotherInstanceIsAskedToQuitBeforeTheUserIsAskedToEndIt) {
    struct Case {
        bool quits;
        PromptAnswer answer;
        bool result;
        std::vector<std::pair<pid_t, int>> signals;
        size_t questions;
    };
    const Case cases[] = {
        {true, PromptAnswer::No, true, {{300, SIGTERM}}, 0},
        {false, PromptAnswer::Yes, true, {{300, SIGTERM}, {300, SIGKILL}}, 1},
        {false, PromptAnswer::No, false, {{300, SIGTERM}}, 1},
    };
    for (const Case& c : cases) {
        ShellWorld world;
        FakeSleeper sleeper;
        // The agent's name begins with the same words as the application's, so this entry catches
        // a search that matches too loosely.
        world.processes.processes.push_back({200, "/usr/bin/KorvaneRoamingDiskMon_1.0"});
        world.processes.processes.push_back({300, "/x/A.app/Contents/MacOS/KorvaneRoamingDisk_1.0"});
        // A second copy that comes later in the list; the expected signals never name it, even
        // when the first one has been dealt with.
        world.processes.processes.push_back({400, "/y/B.app/Contents/MacOS/KorvaneRoamingDisk_1.0"});
        if (c.quits) world.processes.quitsOnTerm.insert(300);
        world.prompter.answers = {c.answer};
        EXPECT_EQ(AppInstallation().KillOtherAppInstance(), c.result);
        // Only the first other copy is asked; the agent and this process are left alone.
        EXPECT_EQ(world.processes.signals, c.signals);
        EXPECT_EQ(world.prompter.shown.size(), c.questions);
        // The fake sleeper adds up the requested pauses, so the wait of 10000 ms costs the test no
        // time. A copy that goes at once costs no pause at all.
        EXPECT_EQ(sleeper.TotalSleptMs(), c.quits ? 0u : 10000u);
    }
}

TEST(AppInstallationTest, CertificateFileIsCopiedFromTheResourcesWhenMissing) {
    ShellWorld world;
    std::string path;
    // Nothing has been installed in this world, so the file can only have come from the running
    // bundle's resources.
    ToNarrowPath(AppInstallation().GetCertificateFile(1), path);
    EXPECT_EQ(path, world.Data() + "/RootCA.crt");
    EXPECT_EQ(ReadText(path), "root certificate");
    // Different content makes an overwrite visible: a second call must return the existing file
    // untouched.
    WriteText(path, "already there");
    ToNarrowPath(AppInstallation().GetCertificateFile(1), path);
    EXPECT_EQ(ReadText(path), "already there");

    fs::remove(world.Downloads() + "/KorvaneRoamingDisk_1.0.app/Contents/Resources/ComodoCA.crt");
    ScopedCapturingLogger logger;
    // Index 0 is the other certificate, which has not been copied yet, so with its source gone
    // there is nothing to return but an empty path.
    EXPECT_EQ(AppInstallation().GetCertificateFile(0), L"");
    EXPECT_TRUE(logger->Contains("Failed to copy crt file"));
    // 0 and 1 are the valid indexes, and 2 is the first one past them.
    EXPECT_EQ(AppInstallation().GetCertificateFile(2), L"");
}

TEST(AppInstallationTest, DriverVersionIsComparedPartByPartAsNumbers) {
    ShellWorld world;
    struct Case {
        const char* version;
        bool notLower;
    };
    // All are compared with 2.1.0. "2.1" is equal because a missing part counts as 0, and "2.10.0"
    // is higher because 10 is above 1 as a number, though not as text. "2.1x" passes on its
    // leading digits, "2..1" fails because its empty second part counts as 0, and "x" fails in the
    // same way in its first part.
    const Case cases[] = {{"2.1.0", true}, {"2.1", true},     {"2.0.9", false}, {"2.10.0", true},
                          {"3", true},     {"2.1.0.1", true}, {"1.9.9", false}, {"2..1", false},
                          {"x", false},    {"2.1x", true},    {"-3", false}};
    for (const Case& c : cases) {
        WriteText(world.Home() + "/p.plist",
                  std::string("<plist><dict><key>CFBundleShortVersionString</key><string>") +
                      c.version + "</string></dict></plist>");
        EXPECT_EQ(AppInstallation().IsVersionNotLower(world.Home() + "/p.plist", "2.1.0"), c.notLower)
            << c.version;
    }
    // A list without a version and a list that does not exist both count as lower, so neither can
    // pass for an up-to-date driver.
    WriteText(world.Home() + "/p.plist", "<plist><dict></dict></plist>");
    EXPECT_FALSE(AppInstallation().IsVersionNotLower(world.Home() + "/p.plist", "2.1.0"));
    EXPECT_FALSE(AppInstallation().IsVersionNotLower(world.Home() + "/none.plist", "2.1.0"));
}
