/*
 * Checks how the system version is obtained, formatted and compared with the minimum, and how an
 * application bundle's version is read and split. Version queries go through a replaceable source,
 * so the tests either put a fixed one in its place or call the real sources directly on temporary
 * files. Bundle tests write small property lists to disk and look them up by wide path. The
 * replaced source is shared by the whole process and has to be put back before another test relies
 * on the default.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/osversion/OSVersionSource.h"
#include "settings/BuildSettings.h"
#include "support/osinfo/OSInfo.h"
#include "support/text/TextConversion.h"
#include "tests/common/TempDir.h"

namespace {

// Answers with fixed numbers while it lives; with no numbers it leaves the
// caller's values alone, as a failed platform query does.
class FixedOSVersion : public IOSVersionSource {
public:
    // Registers itself, so the object must live as long as the queries it is to answer. The
    // destructor goes back to the default and not to an earlier source, so two of these must not
    // overlap.
    FixedOSVersion(int32_t major, int32_t minor, bool answers = true)
        : m_major(major), m_minor(minor), m_answers(answers) {
        SetOSVersionSourceForTesting(this);
    }
    ~FixedOSVersion() override { SetOSVersionSourceForTesting(nullptr); }
    void Query(int32_t& major, int32_t& minor) override {
        if (!m_answers) return;
        major = m_major;
        minor = m_minor;
    }

private:
    int32_t m_major;
    int32_t m_minor;
    bool m_answers;
};

// The version goes into the XML as it is, without escaping, so it must not hold markup characters.
// The identifier before it makes the reader find the right key and not just the first string.
std::string InfoPlist(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>org.example.x</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
           version + "</string>\n</dict>\n</plist>\n";
}

// Makes <dir>/<name>/Contents/Info.plist with the given document.
std::string MakeBundle(const TempDir& dir, const std::string& name, const std::string& plist) {
    const std::string bundle = dir.File(name);
    std::filesystem::create_directories(bundle + "/Contents");
    dir.Write(name + "/Contents/Info.plist", plist);
    return bundle;
}

std::wstring Wide(const std::string& path) {
    std::wstring wide;
    EXPECT_TRUE(ToWidePath(path, wide));
    return wide;
}

}  // namespace

TEST(OSInfoTest, VersionTextsAndMinimumComparison) {
    struct Case {
        int32_t major, minor;
        const char* version;
        bool supported;
    };
    // The minimum is 10.7, and 10.7 itself passes despite the "Above" in the function's name.
    // Major counts before minor: 11.0 passes with a smaller minor, 9.9 fails with a larger one.
    // Two digits are a minimum width, so 100 stays whole.
    const Case cases[] = {
        {10, 6, "10.06", false}, {10, 7, "10.07", true},  {10, 9, "10.09", true},
        {10, 13, "10.13", true}, {10, 15, "10.15", true}, {11, 0, "11.00", true},
        {13, 4, "13.04", true},  {9, 9, "09.09", false},  {100, 1, "100.01", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Made anew for each case; its destructor unregisters it before the next one registers.
        FixedOSVersion os(c.major, c.minor);
        EXPECT_EQ(GetOSVersion(), c.version);
        EXPECT_EQ(GetOSInfoString(), std::string("MacOS ") + c.version + "|" + c.version);
        EXPECT_EQ(IsOSVersionAbove(), c.supported);
    }
}

TEST(OSInfoTest, UnansweredQueryIsFormattedAsZeroAndRefused) {
    // The numbers given here are not handed out, as the source does not answer. The zeros in the
    // text must come from the values the caller starts with.
    FixedOSVersion os(0, 0, false);
    EXPECT_EQ(GetOSVersion(), "00.00");
    EXPECT_FALSE(IsOSVersionAbove());
}

// Without a test source the query answers the build setting: a version the
// start-up check accepts, on a system without the platform's version file.
TEST(OSInfoTest, DefaultSourceAnswersTheBuildSettingAndPassesTheStartUpCheck) {
    SetOSVersionSourceForTesting(nullptr);
    int major = -1, minor = -1;
    // Reads the setting apart from the code under test, so the expected text follows when the
    // setting changes.
    ASSERT_EQ(std::sscanf(BuildSettings::kOsVersionStandIn, "%d.%d", &major, &minor), 2);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%02d.%02d", major, minor);
    EXPECT_EQ(GetOSVersion(), expected);
    EXPECT_NE(GetOSVersion(), "00.00");
    EXPECT_TRUE(IsOSVersionAbove());
}

TEST(OSInfoTest, FixedSourceReadsMajorAndMinor) {
    struct Case {
        const char* version;
        int32_t major, minor;
    };
    // Parts after the minor are ignored, and a missing minor counts as 0. Without a leading number
    // neither value is touched, so x.1 does not set the minor to 1.
    const Case cases[] = {{"10.15", 10, 15}, {"10.9.5", 10, 9}, {"11", 11, 0},
                          {"13.04", 13, 4},  {"x.1", -1, -1},   {"", -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Starting at -1 tells an untouched value from a parsed 0, as in 11.
        int32_t major = -1, minor = -1;
        FixedVersionSource(c.version).Query(major, minor);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

TEST(OSInfoTest, DefaultSourceReadsTheSystemVersionFile) {
    TempDir root;
    // The source puts the system's usual path below the root it is given, so a temporary folder
    // can stand for the whole system.
    std::filesystem::create_directories(root.File("System/Library/CoreServices"));
    const auto plistWith = [](const std::string& version) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
               "<key>ProductName</key><string>macOS</string>"
               "<key>ProductVersion</key><string>" +
               version + "</string></dict></plist>";
    };
    struct Case {
        const char* product;
        int32_t major, minor;
    };
    const Case cases[] = {{"10.15.7", 10, 15}, {"11.0.1", 11, 0}, {"13", 13, 0}, {"x.1", -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        root.Write("System/Library/CoreServices/SystemVersion.plist", plistWith(c.product));
        int32_t major = -1, minor = -1;
        SystemVersionFileSource(root.Path()).Query(major, minor);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
    TempDir empty;
    // Other start values than above, so a source that wrote -1 on failure would be noticed.
    int32_t major = 7, minor = 8;
    SystemVersionFileSource(empty.Path()).Query(major, minor);
    EXPECT_EQ(major, 7);
    EXPECT_EQ(minor, 8);
}

TEST(OSInfoTest, BundleVersionSplitRules) {
    TempDir dir;
    struct Case {
        const char* version;
        std::vector<std::string> parts;
    };
    // Dots in a row separate once and dots at the end add nothing, so 1..2 gives two parts and
    // 3... gives one. A dot at the start does leave an empty first part.
    const Case cases[] = {
        {"2.1.0", {"2", "1", "0"}},
        {"1..2", {"1", "2"}},
        {".5", {"", "5"}},
        {"7", {"7"}},
        {"2.1.", {"2", "1"}},
        {"3...", {"3"}},
        {"1.10.300", {"1", "10", "300"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The index gives each case its own bundle, so no case can read the property list of
        // another.
        const std::string bundle =
            MakeBundle(dir, "B" + std::to_string(index++) + ".app", InfoPlist(c.version));
        // An entry already in the list shows that the parts are appended and the list is not
        // cleared first.
        std::vector<std::string> parts = {"kept"};
        ASSERT_TRUE(GetBundleVersion(Wide(bundle), parts));
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(parts, expected);
    }
}

TEST(OSInfoTest, MissingBundleOrVersionGivesFalseAndLeavesTheList) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("NoPlist.app/Contents"));
    // Only the short version string counts; CFBundleVersion does not replace it.
    MakeBundle(
        dir, "NoVersion.app",
        "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>9</string></dict></plist>");
    MakeBundle(dir, "NumberVersion.app",
               "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
               "<integer>2</integer></dict></plist>");
    // Ends inside the string element. The 2.1 that could be read before the end must not be added
    // to the list.
    MakeBundle(dir, "Broken.app", "<plist><dict><key>CFBundleShortVersionString</key><string>2.1");
    // A plain file where the bundle folder should be, although its content is a valid property
    // list.
    dir.Write("file.app", InfoPlist("1.0"));

    for (const char* name : {"Missing.app", "NoPlist.app", "NoVersion.app", "NumberVersion.app",
                             "Broken.app", "file.app"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> parts = {"kept"};
        EXPECT_FALSE(GetBundleVersion(Wide(dir.File(name)), parts));
        EXPECT_EQ(parts, std::vector<std::string>{"kept"});
    }
    std::vector<std::string> parts;
    EXPECT_FALSE(GetBundleVersion(L"", parts));
    // A value that is no Unicode character names no path.
    EXPECT_FALSE(GetBundleVersion(std::wstring(1, static_cast<wchar_t>(0xD800)), parts));
    EXPECT_TRUE(parts.empty());
}

TEST(OSInfoTest, BundleUnderNonAsciiPathIsFound) {
    TempDir dir;
    // The name mixes a space, two-byte characters and a four-byte one outside the Basic
    // Multilingual Plane, and must come through the change to a wide path and back.
    const std::string bundle =
        MakeBundle(dir, "Disque \xC3\xA9t\xC3\xA9 \xF0\x9F\x92\xBE.app", InfoPlist("2.1.0"));
    std::vector<std::string> parts;
    ASSERT_TRUE(GetBundleVersion(Wide(bundle), parts));
    EXPECT_EQ(parts, (std::vector<std::string>{"2", "1", "0"}));
}
