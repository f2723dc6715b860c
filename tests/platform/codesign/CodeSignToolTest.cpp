/*
 * Runs small shell scripts in place of the code signing tool to check how its result, arguments
 * and streams are handled. A guard points the tool path at the script and clears it again when its
 * scope ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/codesign/CodeSignTool.h"
#include "tests/common/TempDir.h"

namespace {

std::string MakeScript(const TempDir& dir, const std::string& body) {
    const std::string path = dir.File("tool");
    // The stream is a temporary, so the file is closed before it is run; Linux refuses to execute
    // a file still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

struct ToolPathGuard {
    explicit ToolPathGuard(const std::string& path) { SetCodeSignToolPathForTesting(path); }
    ~ToolPathGuard() { SetCodeSignToolPathForTesting(""); }
};

}  // namespace

TEST(CodeSignToolTest, TheSystemToolIsUsedAgainOnceATestToolIsCleared) {
    SetCodeSignToolPathForTesting("/opt/other/codesign");
    EXPECT_EQ(GetCodeSignToolPath(), "/opt/other/codesign");
    SetCodeSignToolPathForTesting("");
    EXPECT_EQ(GetCodeSignToolPath(), "/usr/bin/codesign");
}

TEST(CodeSignToolTest, ReturnsTheToolsExitStatusAndPassesArgumentsAsGiven) {
    TempDir dir;
    // The script writes each argument followed by a bar, which would expose splitting at the space
    // or expansion by a shell.
    ToolPathGuard guard(
        MakeScript(dir, "printf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"\nexit $1"));
    EXPECT_EQ(RunCodeSignTool({"0", "a b", "$(x)"}), 0);
    EXPECT_EQ(dir.Read("args"), "0|a b|$(x)|");
    EXPECT_EQ(RunCodeSignTool({"3"}), 3);
    EXPECT_EQ(RunCodeSignTool({"255"}), 255);
}

TEST(CodeSignToolTest, ToolThatCannotRunOrDiesGivesMinusOne) {
    TempDir dir;
    {
        ToolPathGuard guard(dir.File("missing"));
        EXPECT_EQ(RunCodeSignTool({"-d"}), -1);
    }
    {
        ToolPathGuard guard(MakeScript(dir, "kill -9 $$"));
        EXPECT_EQ(RunCodeSignTool({}), -1);
    }
    {
        // Its output goes nowhere, and it cannot read ours.
        ToolPathGuard guard(
            MakeScript(dir, "echo noise; echo noise >&2; read line && exit 9; exit 0"));
        // A readable line would make the script exit with 9.
        EXPECT_EQ(RunCodeSignTool({}), 0);
    }
}
