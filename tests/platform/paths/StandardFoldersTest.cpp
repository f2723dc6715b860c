#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/paths/StandardFolders.h"
#include "tests/common/TempDir.h"

TEST(StandardFoldersTest, EveryFolderIsRootedInTheHomeFolder) {
    TempDir home(true);
    EXPECT_EQ(HomeFolder(), home.Path());
    EXPECT_EQ(UserLibraryFolder(), home.Path() + "/Library");
    EXPECT_EQ(UserApplicationSupportFolder(), home.Path() + "/Library/Application Support");
    EXPECT_EQ(UserDesktopFolder(), home.Path() + "/Desktop");
    EXPECT_EQ(SystemRootFolder(), home.Path() + "/SystemRoot");
    // A trailing slash in HOME does not double up.
    setenv("HOME", (home.Path() + "//").c_str(), 1);
    EXPECT_EQ(UserDesktopFolder(), home.Path() + "/Desktop");
    // A relative HOME is not trusted: the account's home is used instead.
    setenv("HOME", "relative/home", 1);
    EXPECT_EQ(HomeFolder().substr(0, 1), "/");
    EXPECT_FALSE(LoginName().empty());
}
