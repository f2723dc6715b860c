/*
 * Drives the install, upgrade and driver checks against a simulated shell world in which the
 * answers to dialogs and the exit statuses of system tools are set beforehand. A case lays out
 * bundles and files, calls one SelfExt method and then compares the dialogs shown, the tools run
 * and the files left behind. Worlds made inside a loop give each row its own prompter and runner,
 * so the counts belong to that row alone.
 */
#include <gtest/gtest.h>

#include "app/install/SelfExt.h"
#include "tests/app/common/ShellFixture.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"

using namespace shelltest;

namespace {

const char* const kInstallQuestion =
    "No Korvane Roaming Disk Software was found on this system. Do you want to install the "
    "software?";
const char* const kUpgradeQuestion =
    "An old version of the Korvane Roaming Disk Software was found. Do you want to upgrade it?";

// Returns the lines that begin with the fragment, in the order they were logged. A fragment found
// further inside a line does not count, because find must return position 0.
std::vector<std::string> Texts(const CapturingLogger& logger, const std::string& fragment) {
    std::vector<std::string> found;
    for (const auto& line : logger.Lines())
        if (line.text.find(fragment) == 0) found.push_back(line.text);
    return found;
}

}  // namespace

TEST(SelfExtTest, UpgradeDecisionFollowsTheInstalledVersion) {
    struct Case {
        const char* installed;
        bool upgrade;
    };
    const Case cases[] = {{"1.7.5.4", false}, {"1.7.5", false},   {"1.10.0.0", false},
                          {"1.7.5.4.1", false}, {"1.7.4.20", true}, {"1.7.5.3", true},
                          {"0.9", true},       {"", false}};
    for (const Case& c : cases) {
        ShellWorld world;
        MakeBundle(world.Installed(), c.installed);
        ScopedCapturingLogger logger;
        EXPECT_EQ(SelfExt().IsUpgradeRequire("KorvaneRoamingDisk_1.0.app"), c.upgrade) << c.installed;
        // Current copies ask nothing and let the start-up go on.
        if (!c.upgrade) {
            EXPECT_TRUE(SelfExt().CheckAppVersionAndUpgrade(false)) << c.installed;
            EXPECT_TRUE(world.prompter.shown.empty()) << c.installed;
        }
        // In this row the false does not come from a comparison but from a version that could not
        // be read, so the log line is checked to tell the two apart.
        if (*c.installed == '\0') {
            EXPECT_TRUE(logger->Contains("Wrong on gathering tgt version"));
        }
    }
}

TEST(SelfExtTest, InstallerSwitchInstallsWithoutAQuestionAndStartsNothing) {
    ShellWorld world;
    world.runner.statusByTool["/bin/launchctl"] = 0;
    ScopedCapturingLogger logger;
    // False tells the caller not to go on with this copy. The question cases below get the same
    // false for Yes and for No, so the result alone does not say whether anything was installed;
    // the file checks do.
    EXPECT_FALSE(SelfExt().CheckAppVersionAndUpgrade(true));
    EXPECT_TRUE(world.prompter.shown.empty());
    EXPECT_TRUE(fs::exists(world.Installed() + "/Contents/Info.plist"));
    EXPECT_TRUE(fs::exists(world.LaunchList()));
    // The launch list has been written, but under the installer switch neither the application is
    // opened nor launchctl called.
    EXPECT_TRUE(world.runner.CallsOf("/usr/bin/open").empty());
    EXPECT_TRUE(world.runner.CallsOf("/bin/launchctl").empty());
    EXPECT_TRUE(logger->Contains("Deployment is done successfully"));
}

TEST(SelfExtTest, AnsweredQuestionsInstallUpgradeOrLeaveEverything) {
    struct Case {
        const char* installed;  // null: nothing installed
        PromptAnswer answer;
        const char* question;
        bool installedAfter;
        bool launched;
    };
    // In the last row the bundle still exists afterwards because the old copy is left alone, not
    // because something was installed. That is why launched is a separate column: it is true just
    // for the two Yes rows.
    const Case cases[] = {
        {nullptr, PromptAnswer::Yes, kInstallQuestion, true, true},
        {nullptr, PromptAnswer::No, kInstallQuestion, false, false},
        {"1.7.4.20", PromptAnswer::Yes, kUpgradeQuestion, true, true},
        {"1.7.4.20", PromptAnswer::No, kUpgradeQuestion, true, false},
    };
    for (const Case& c : cases) {
        ShellWorld world;
        world.runner.statusByTool["/bin/launchctl"] = 0;
        world.runner.statusByTool["/usr/bin/open"] = 0;
        if (c.installed) MakeBundle(world.Installed(), c.installed);
        world.prompter.answers = {c.answer};
        EXPECT_FALSE(SelfExt().CheckAppVersionAndUpgrade(false));
        // This check is fatal because the next lines read shown[0], which must not be touched when
        // the list is empty.
        ASSERT_EQ(world.prompter.shown.size(), 1u);
        EXPECT_EQ(world.prompter.shown[0].text, c.question);
        EXPECT_EQ(world.prompter.shown[0].caption, "Software Installation");
        EXPECT_EQ(world.prompter.shown[0].kind, PromptKind::Question);
        EXPECT_EQ(fs::exists(world.Installed()), c.installedAfter);
        // The bundle existed before the upgrade too, so its mere presence proves nothing; the
        // content of Info.plist shows that the files were replaced.
        if (c.installed && c.answer == PromptAnswer::Yes) {  // upgraded to the running copy
            EXPECT_EQ(ReadText(world.Installed() + "/Contents/Info.plist"), InfoPlist("1.7.5.4"));
        }
        // The whole argument list is compared, so a launch must happen exactly once and name the
        // installed bundle, not the copy that is running.
        const std::vector<Argv> opened =
            c.launched ? std::vector<Argv>{{"/usr/bin/open", world.Installed()}} : std::vector<Argv>();
        EXPECT_EQ(world.runner.CallsOf("/usr/bin/open"), opened);
    }
}

TEST(SelfExtTest, TwoFailedExtractsCleanUpTwiceShowTheErrorAndKeepTheConfiguration) {
    // The same failure is run through both entry points: first the installation, then the upgrade.
    // They differ in the number of launchctl calls and in the error text.
    for (bool first : {true, false}) {
        ShellWorld world;
        world.runner.statusByTool["/bin/chmod"] = 1;  // every deployment fails
        world.runner.statusByTool["/bin/launchctl"] = 0;
        WriteText(world.Data() + "/KorvaneRoamingDisk_1.0.cfg", "configuration");
        ScopedCapturingLogger logger;
        if (first)
            SelfExt().InstallLatestApp(true);
        else
            SelfExt().UpgradeApp(false);
        // The attempt number in the text starts at 0, so these two lines mean two attempts and no
        // third.
        EXPECT_EQ(Texts(*logger, "Failed to Extract : "),
                  (std::vector<std::string>{"Failed to Extract : 0", "Failed to Extract : 1"}));
        // The installation calls launchctl twice, as often as it tries to extract; the upgrade
        // calls it one more time, which makes three.
        EXPECT_EQ(world.runner.CallsOf("/bin/launchctl").size(), first ? 2u : 3u);
        EXPECT_EQ(world.prompter.Texts(),
                  std::vector<std::string>{first ? "Setup was not completed. Please try again."
                                                 : "Korvane Roaming Disk Software upgrade failed. "
                                                   "Please try again."});
        EXPECT_EQ(world.prompter.shown.at(0).kind, PromptKind::Error);
        EXPECT_FALSE(fs::exists(world.Installed()));
        // The configuration lies in the same folder as the installed bundle. Cleaning up after a
        // failed attempt must take away the bundle and leave this file next to it.
        EXPECT_EQ(ReadText(world.Data() + "/KorvaneRoamingDisk_1.0.cfg"), "configuration");
    }
}

TEST(SelfExtTest, UpgradeStopsWhenAnotherCopyIsLeftRunning) {
    ShellWorld world;
    world.runner.statusByTool["/bin/launchctl"] = 0;
    MakeBundle(world.Installed(), "1.7.4");
    // The path of this process lies outside the installed bundle, and it is still treated as
    // another running copy: it raises the question that the scripted No answers.
    world.processes.processes.push_back({300, "/x/KorvaneRoamingDisk_1.0"});
    world.prompter.answers = {PromptAnswer::No};  // do not end it
    FakeSleeper sleeper;
    SelfExt().UpgradeApp(false);
    // The first dialog is the question about the running copy, the second the error checked below.
    // The check is fatal because shown[1] is read next.
    ASSERT_EQ(world.prompter.shown.size(), 2u);
    EXPECT_EQ(world.prompter.shown[1].text,
              "Failed to remove old version of Korvane Roaming Disk Software.\nPlease remove it "
              "manually first with cleanup script before trying to install again.");
    // The old version number must still be there: the refusal has to stop the upgrade before the
    // installed files are touched.
    EXPECT_EQ(ReadText(world.Installed() + "/Contents/Info.plist"), InfoPlist("1.7.4"));
}

TEST(SelfExtTest, DriverIsInstalledFromItsPackageAndCheckedAgain) {
    struct Case {
        const char* installedVersion;  // null: no driver; "": bundle without a version
        const char* packageVersion;
        PromptAnswer answer;
        const char* question;
        bool result;
        const char* error;
    };
    const char* install = "Korvane Roaming Disk drivers are mandatory in order to use Korvane "
                          "Roaming Disk Software. Do you want to install the drivers?";
    const char* update = "A Korvane Roaming Disk driver update is available. To use this drive "
                         "with macOS it is necessary to update the drivers. Do you want to update "
                         "the drivers now?";
    // In the first row 2.1 is not lower than 2.1.0, so no question appears and the scripted No
    // goes unused. The last row shows that the required version is not read from the package:
    // installed driver and package are both 2.0.9, yet the update is offered, and it fails because
    // the driver is still too old afterwards.
    const Case cases[] = {
        {"2.1", "2.1.0", PromptAnswer::No, nullptr, true, nullptr},
        {nullptr, "2.1.0", PromptAnswer::Yes, install, true, nullptr},
        {"2.0.9", "2.1.0", PromptAnswer::Yes, update, true, nullptr},
        {"", "2.1.0", PromptAnswer::Yes, update, true, nullptr},
        {nullptr, "2.1.0", PromptAnswer::No, install, false, nullptr},
        {"2.0.9", "2.1.0", PromptAnswer::No, update, false, nullptr},
        // The package ran, but what it left is still old: not a success.
        {nullptr, "2.0.0", PromptAnswer::Yes, install, false, "Couldn't install Korvane Drvier"},
        {"2.0.9", "2.0.9", PromptAnswer::Yes, update, false, "Couldn't update Korvane Drvier"},
    };
    for (const Case& c : cases) {
        ShellWorld world;
        // The last argument is the version of the driver package inside the bundle. Opening the
        // package leaves a driver of that version behind, which the second check then reads.
        MakeBundle(world.Downloads() + "/KorvaneRoamingDisk_1.0.app", "1.7.5.4", c.packageVersion);
        // A null version writes no file, so the driver counts as missing and the install question
        // follows. An empty one writes a property list without the version key: the driver is
        // present but outdated, and the update question follows.
        if (c.installedVersion)
            WriteText(world.DriverPlist(),
                      *c.installedVersion
                          ? std::string("<plist><dict><key>CFBundleShortVersionString</key><string>") +
                                c.installedVersion + "</string></dict></plist>"
                          : std::string("<plist><dict></dict></plist>"));
        world.prompter.answers = {c.answer};
        EXPECT_EQ(SelfExt().CheckDriverVersionAndUpgrade(), c.result) << c.question;
        std::vector<std::string> expected;
        if (c.question) expected.push_back(c.question);
        if (c.error) expected.push_back(c.error);
        EXPECT_EQ(world.prompter.Texts(), expected);
        // The conditional binds last, so this is 1 when a question was due and answered with Yes,
        // and 0 otherwise, as in the first row, which has no question.
        const size_t packageRuns = c.question && c.answer == PromptAnswer::Yes ? 1 : 0;
        EXPECT_EQ(world.runner.CallsOf("/usr/bin/open").size(), packageRuns);
    }
}

TEST(SelfExtTest, MissingDriverPackageIsAFailedRun) {
    ShellWorld world;
    // Just the package is taken out and the rest of the bundle stays, so the check still reaches
    // the question and fails after the Yes. remove_all does not complain about a path that does
    // not exist; a package under another name would stay and show up as a call of the open tool
    // below.
    fs::remove_all(world.Downloads() +
                   "/KorvaneRoamingDisk_1.0.app/Contents/Resources/KorvaneRoamingDiskDriver1.7.0.pkg");
    world.prompter.answers = {PromptAnswer::Yes};
    ScopedCapturingLogger logger;
    EXPECT_FALSE(SelfExt().CheckDriverVersionAndUpgrade());
    EXPECT_TRUE(logger->Contains("Error on installing driver"));
    EXPECT_TRUE(world.runner.CallsOf("/usr/bin/open").empty());
}
