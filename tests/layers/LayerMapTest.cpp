// The check itself, on small trees of its own: it finds each kind of wrong
// include, resolves includes as the compiler does, and lets through what
// the map allows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/common/TempDir.h"
#include "tests/layers/LayerMap.h"

namespace {

using layers::PendingException;
using layers::Violation;
using Rule = Violation::Rule;

// One file of a made-up source tree. Both members point at string literals, so a File can be
// copied freely.
struct File {
    // Relative to the tree's root: an absolute path here would replace the temporary folder when
    // the two are joined. Its leading folders decide the floor the file lies on.
    const char* path;
    // The whole contents, newlines included, because the line number of a finding is counted from
    // them. An empty text still makes a file that a relative include can resolve to.
    const char* text;
};

// What a check found, as (rule, including file, include as written).
using Finding = std::tuple<std::string, std::string, std::string>;

// Writes its files to disk when built and then runs the real check on that folder, so directory
// walking, parsing and include resolution are tested along with the rules.
class Tree {
public:
    explicit Tree(const std::vector<File>& files) {
        for (const File& file : files) {
            const std::filesystem::path path = std::filesystem::path(m_dir.Path()) / file.path;
            // An output stream creates no folders, so these must exist before the file is opened.
            // Folders already made for an earlier file are accepted.
            std::filesystem::create_directories(path.parent_path());
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the file before Check reads it.
            std::ofstream(path) << file.text;
        }
    }
    // Reduces the violations to comparable triples. Pass `report` when the line numbers, the
    // reasons or the unused exceptions matter, since the triples drop them.
    std::set<Finding> Check(const std::vector<PendingException>& pending = {},
                            layers::Report* report = nullptr) const {
        const layers::Report found = layers::CheckTree(m_dir.Path(), pending);
        // Replaces the caller's report entirely, so one reused for a second call holds that run's
        // results alone.
        if (report != nullptr) *report = found;
        // A set makes the comparison independent of the order in which the rules run, and folds
        // the same include on two lines of a file into one finding.
        std::set<Finding> findings;
        // For a file on no floor there is no include, so the third field is empty, as expected for
        // gui/Loose.cpp.
        for (const Violation& violation : found.violations)
            findings.emplace(layers::RuleName(violation.rule), violation.include.file,
                             violation.include.written);
        return findings;
    }

private:
    TempDir m_dir;
};

struct Case {
    const char* name;
    // An included file need not be listed if it is named from the root, as that resolves without
    // looking at the disk. One named relative to its includer must be: gui/toolkit/Panel.cpp
    // reaches "../window/Frame.h" only because gui/window/Frame.h exists. Otherwise the name would
    // be taken from the root, leave the tree and count as unmapped instead of upward.
    std::vector<File> files;
    // The complete result: an extra finding fails the case just as a missing one does, and an
    // empty set means the tree must pass. One include may appear under several rules.
    std::set<Finding> expected;
};

// In the case of the published request layout, device/osal (level 2) may include the driver's
// header (level 4), so that include counts as an edge of the folder graph. The driver's include of
// device/osal is the edge back, which makes both includes cycle findings, and the driver rule
// reports the second one again.
const Case kCases[] = {
    {"a floor including one above it",
     {{"support/text/Text.cpp", "#include \"gui/window/Frame.h\"\n"}, {"gui/window/Frame.h", ""}},
     {{"upward", "support/text/Text.cpp", "gui/window/Frame.h"}}},
    {"floors including those below them and the build settings",
     {{"gui/window/Frame.cpp",
       "#include \"gui/toolkit/Panel.h\"\n#include \"command/manager/BLManager.h\"\n"
       "#include \"support/logging/LogMacros.h\"\n#include \"settings/BuildSettings.h\"\n"},
      {"platform/paths/Folders.cpp", "#include \"settings/ProductIdentity.h\"\n"}},
     {}},
    {"platform reaching the support library",
     {{"platform/notify/Bus.cpp", "#include \"support/logging/LogMacros.h\"\n"}},
     {{"upward", "platform/notify/Bus.cpp", "support/logging/LogMacros.h"}}},
    {"the directive written loosely",
     {{"support/a/A.cpp", "  #  include   \"command/logic/X.h\"  // why\n"}},
     {{"upward", "support/a/A.cpp", "command/logic/X.h"}}},
    {"system headers are outside the check",
     {{"support/a/A.cpp", "#include <gui/window/Frame.h>\n#include <wx/wx.h>\n"}},
     {}},
    {"includes in comments are no includes",
     {{"support/a/A.cpp",
       "// #include \"gui/window/Frame.h\"\n/*\n#include \"gui/window/Frame.h\"\n*/\n"
       "/* one line */ int x;\n"}},
     {}},
    {"a comment opener inside a literal hides nothing",
     {{"support/a/A.cpp",
       "const char* glob = \"/sys/*\"; const char c = '\"';\n"
       "auto raw = R\"x(/* )\" \" )x\";\n"
       "#include \"gui/window/Frame.h\"\n"}},
     {{"upward", "support/a/A.cpp", "gui/window/Frame.h"}}},
    {"a raw string over several lines holds no directive",
     {{"support/a/A.cpp",
       "auto raw = R\"(\n#include \"gui/window/Frame.h\"\n)\";\n#include \"command/B.h\"\n"}},
     {{"upward", "support/a/A.cpp", "command/B.h"}}},
    {"relative includes resolve beside the including file first",
     {{"gui/toolkit/Panel.cpp",
       "#include \"../../command/logic/Logic.h\"\n#include \"../window/Frame.h\"\n"
       "#include \"Local.h\"\n"},
      {"command/logic/Logic.h", ""},
      {"gui/window/Frame.h", ""},
      {"gui/toolkit/Local.h", ""}},
     {{"upward", "gui/toolkit/Panel.cpp", "../window/Frame.h"}}},
    {"a name found beside no file is taken from the root",
     {{"support/a/A.cpp", "#include \"Local.h\"\n#include \"../../../../x.h\"\n"}},
     {{"unmapped", "support/a/A.cpp", "Local.h"},
      {"unmapped", "support/a/A.cpp", "../../../../x.h"}}},
    {"the driver reaching anything but itself and the kernel stand-in",
     {{"driver/Client.cpp",
       "#include \"driver/Client.h\"\n#include \"platform/kernel/IOLib.h\"\n"
       "#include \"support/crypto/SecureWipe.h\"\n#include \"device/osal/ScsiCommand.h\"\n"
       "#include \"platform/iokit/IOKitLib.h\"\n#include \"settings/BuildSettings.h\"\n"}},
     {{"driver", "driver/Client.cpp", "support/crypto/SecureWipe.h"},
      {"driver", "driver/Client.cpp", "device/osal/ScsiCommand.h"},
      {"driver", "driver/Client.cpp", "platform/iokit/IOKitLib.h"},
      {"driver", "driver/Client.cpp", "settings/BuildSettings.h"}}},
    {"the driver's request layout is the OS layer's to read, and no one else's below",
     {{"device/osal/Mac.h", "#include \"driver/PassThroughRequest.h\"\n"},
      {"device/osal/Other.h", "#include \"driver/Client.h\"\n"},
      {"device/protocol/Scsi.cpp", "#include \"driver/PassThroughRequest.h\"\n"},
      {"driver/PassThroughRequest.h", "#include <cstdint>\n"}},
     {{"upward", "device/osal/Other.h", "driver/Client.h"},
      {"upward", "device/protocol/Scsi.cpp", "driver/PassThroughRequest.h"}}},
    {"the request layout including more than the standard library",
     {{"driver/PassThroughRequest.h", "#include \"driver/Client.h\"\n"}},
     {{"interface", "driver/PassThroughRequest.h", "driver/Client.h"}}},
    {"folders side by side reaching each other",
     {{"device/protocol/Sat.cpp", "#include \"device/osal/COSALIf.h\"\n"},
      {"device/osal/COSALIf.h", "#include \"device/protocol/Sat.h\"\n"},
      {"device/model/Model.cpp", "#include \"device/osal/COSALIf.h\"\n"}},
     {{"cycle", "device/protocol/Sat.cpp", "device/osal/COSALIf.h"},
      {"cycle", "device/osal/COSALIf.h", "device/protocol/Sat.h"}}},
    {"a cycle closed by the driver's published request layout",
     {{"device/osal/Mac.h", "#include \"driver/PassThroughRequest.h\"\n"},
      {"driver/Client.cpp", "#include \"device/osal/COSALIf.h\"\n"}},
     {{"driver", "driver/Client.cpp", "device/osal/COSALIf.h"},
      {"cycle", "driver/Client.cpp", "device/osal/COSALIf.h"},
      {"cycle", "device/osal/Mac.h", "driver/PassThroughRequest.h"}}},
    {"an include up the floors is reported once, not as a cycle too",
     {{"support/a/A.cpp", "#include \"command/B.h\"\n"},
      {"command/B.cpp", "#include \"support/a/A.h\"\n"}},
     {{"upward", "support/a/A.cpp", "command/B.h"}}},
    {"the platform calling up into the user-side IOKit library",
     {{"platform/kernel/Memory.cpp", "#include \"platform/iokit/IOKitLib.h\"\n"},
      {"platform/iokit/Registry.cpp",
       "#include \"platform/iokit/IOKitLib.h\"\n#include \"platform/iokit/IOKitTypes.h\"\n"},
      {"platform/iokit/IOKitLib.cpp", "#include \"platform/iokit/IOKitLib.h\"\n"},
      {"device/osal/Mac.cpp", "#include \"platform/iokit/IOKitLib.h\"\n"}},
     {{"facade", "platform/kernel/Memory.cpp", "platform/iokit/IOKitLib.h"},
      {"facade", "platform/iokit/Registry.cpp", "platform/iokit/IOKitLib.h"}}},
    {"folders outside the product",
     {{"support/a/A.cpp", "#include \"tests/common/TempDir.h\"\n"},
      {"device/osal/B.cpp", "#include \"emulator/Drive.h\"\n"},
      {"gui/window/C.cpp", "#include \"monitor/Agent.h\"\n"},
      {"app/monitoragent/Main.cpp", "#include \"monitor/Agent.h\"\n"}},
     {{"upward", "support/a/A.cpp", "tests/common/TempDir.h"},
      {"upward", "device/osal/B.cpp", "emulator/Drive.h"},
      {"upward", "gui/window/C.cpp", "monitor/Agent.h"}}},
    {"files and targets on no floor",
     {{"gui/Loose.cpp", "#include \"support/a/A.h\"\n"},
      {"device/Loose.h", ""},
      {"update/U.cpp", "#include \"nowhere/x.h\"\n"},
      {"update/README.md", "#include \"gui/window/Frame.h\"\n"}},
     {{"unmapped", "gui/Loose.cpp", ""},
      {"unmapped", "device/Loose.h", ""},
      {"unmapped", "update/U.cpp", "nowhere/x.h"}}},
    {"generated headers and templates count by their folder",
     {{"driver/BundleInfo.h.in", "#include \"support/x.h\"\n"},
      {"driver/Bundle.cpp", "#include \"driver/RoamingDiskBundleInfo.h\"\n"}},
     {{"driver", "driver/BundleInfo.h.in", "support/x.h"}}},
};

TEST(LayerMapCheck, FindsWhatRunsAgainstTheMap) {
    for (const Case& c : kCases) {
        // All cases share one expectation, so the name is what tells which of them failed.
        SCOPED_TRACE(c.name);
        // Each case gets a tree of its own, so no files carry over. A mismatch does not stop the
        // loop.
        EXPECT_EQ(Tree(c.files).Check(), c.expected);
    }
}

// A pending exception takes its include out of the check, and one that no
// include needs any more is named.
TEST(LayerMapCheck, PendingExceptionsPassAndAreNamedWhenUnused) {
    // Factory.cpp goes up from level 8 to 9 and Page.h comes back down. No cycle is expected,
    // because upward includes are kept out of the folder graph.
    const Tree tree({{"gui/window/Factory.cpp", "#include \"gui/pages/Page.h\"\n"},
                     {"gui/pages/Page.h", "#include \"gui/window/Frame.h\"\n"},
                     {"gui/pages/Update.cpp", "#include \"app/install/AppConstants.h\"\n"}});
    layers::Report report;
    // The run without exceptions shows that both offences are really there, so the empty result
    // further down is due to the exceptions.
    EXPECT_EQ(
        tree.Check({}, &report),
        (std::set<Finding>{{"upward", "gui/window/Factory.cpp", "gui/pages/Page.h"},
                           {"upward", "gui/pages/Update.cpp", "app/install/AppConstants.h"}}));
    EXPECT_TRUE(report.unused.empty());

    // An exception matches on the including file and the include exactly as written, not on the
    // resolved target. The third names a file the tree lacks, so it stays unused.
    const std::vector<PendingException> pending = {
        {"gui/window/Factory.cpp", "gui/pages/Page.h"},
        {"gui/pages/Update.cpp", "app/install/AppConstants.h"},
        {"gui/pages/Gone.cpp", "app/install/OSHelper.h"},
    };
    EXPECT_EQ(tree.Check(pending, &report), std::set<Finding>{});
    // Asserted rather than expected, because the next line indexes the first element.
    ASSERT_EQ(report.unused.size(), 1u);
    EXPECT_EQ(report.unused[0].file, "gui/pages/Gone.cpp");
}

TEST(LayerMapCheck, EachOffenceIsDescribedWithFileLineAndInclude) {
    const Tree tree(
        std::vector<File>{{"support/text/Text.cpp", "\n\n#include \"gui/window/Frame.h\"\n"}});
    layers::Report report;
    // The returned set is ignored: the line and the reason are found only in the report.
    tree.Check({}, &report);
    // The reason names the floors, not the files' own folders: support/text/Text.cpp lies on
    // "support", level 1, and its target on "gui/window", level 8.
    EXPECT_EQ(layers::Describe(report.violations),
              "  [upward] support/text/Text.cpp:3: #include \"gui/window/Frame.h\": support may "
              "not include gui/window, a floor above it\n");
}

}  // namespace
