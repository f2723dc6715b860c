/*
 * Exercises reading, changing and writing XML property lists. Parse turns a text into a list
 * object or a null pointer, and the getters then report through their result whether the key holds
 * the asked type. The write tests change a list, compare its whole XML text and read it back, from
 * memory or from a file. Other tests probe the limits: damaged documents, character references
 * that name no character, and nesting deep enough to matter for the stack.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/bundle/PropertyList.h"
#include "tests/common/TempDir.h"

#include <filesystem>
#include <iterator>
#include <memory>
#include <vector>

TEST(PropertyListTest, ReadsRootStringsAndSkipsOtherValues) {
    // The nested dictionary comes first and uses the same key as the root, so a plain search for
    // the key would find 9.9 before 2.1.0.
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "  <!-- a comment -->\n"
        "  "
        "<key>Nested</key><dict><key>CFBundleShortVersionString</key><string>9.9</string></dict>\n"
        "  <key>List</key><array><string>a</string><dict/><array/></array>\n"
        "  <key>Flag</key><true/>\n"
        "  <key>Count</key><integer>3</integer>\n"
        "  <key>Empty</key><string/>\n"
        "  <key>Escaped</key><string>a &amp; b &lt;c&gt; &#233;&#x1F4BE;</string>\n"
        "  <key>CFBundleShortVersionString</key>\n  <string>2.1.0</string>\n"
        "</dict>\n</plist>\n";
    const auto list = PropertyList::Parse(document);
    ASSERT_NE(list, nullptr);
    std::string value;
    ASSERT_TRUE(list->GetString("CFBundleShortVersionString", value));
    EXPECT_EQ(value, "2.1.0");  // not the nested dictionary's value
    ASSERT_TRUE(list->GetString("Empty", value));
    EXPECT_EQ(value, "");
    ASSERT_TRUE(list->GetString("Escaped", value));
    // &#233; is U+00E9 and becomes the bytes C3 A9; &#x1F4BE; needs four bytes, F0 9F 92 BE.
    EXPECT_EQ(value, "a & b <c> \xC3\xA9\xF0\x9F\x92\xBE");
    // A key with a value of another type answers false, just like a key that is missing.
    for (const char* notString : {"Nested", "List", "Flag", "Count", "Missing"})
        EXPECT_FALSE(list->GetString(notString, value)) << notString;
}

TEST(PropertyListTest, RefusesWhatIsNotAPropertyListWithARootDictionary) {
    // Besides wrong formats, the list holds documents with a single defect: an unclosed plist or
    // string, a key without a value, an unknown entity and a reference to character zero. Each
    // must refuse the whole document, with no partial list.
    const char* documents[] = {
        "",
        "not xml",
        "<plist version=\"1.0\"><array><string>x</string></array></plist>",
        "<plist version=\"1.0\"><dict><key>A</key><string>x</string></dict>",  // unclosed plist
        "<plist version=\"1.0\"><dict><key>A</key><string>x</dict></plist>",
        "<plist version=\"1.0\"><dict><key>A</key></dict></plist>",
        "<plist version=\"1.0\"><dict><key>A</key><string>&bogus;</string></dict></plist>",
        "<plist version=\"1.0\"><dict><key>A</key><string>&#0;</string></dict></plist>",
        "bplist00\x01\x02",
    };
    for (const char* document : documents)
        EXPECT_EQ(PropertyList::Parse(document), nullptr) << document;
}

// A character reference reads as the character's UTF-8 bytes; one that names
// no character (zero, a surrogate half, a value past U+10FFFF) refuses the
// whole document.
TEST(PropertyListTest, CharacterReferencesReadAsUtf8) {
    // False means either a refused document or a key without a string value; the callers need no
    // distinction.
    const auto valueOf = [](const std::string& content, std::string& value) {
        const auto list = PropertyList::Parse("<plist version=\"1.0\"><dict><key>A</key><string>" +
                                              content + "</string></dict></plist>");
        return list != nullptr && list->GetString("A", value);
    };
    struct Case {
        const char* content;
        std::string value;
    };
    // The values sit on both sides of each change in UTF-8 length: 7F takes one byte and 80 two,
    // 7FF two and 800 three, FFFF three and 10000 four. D7FF and E000 are the neighbours of the
    // surrogate range. The last case accepts a capital X as the hexadecimal mark.
    const Case cases[] = {
        {"", ""},
        {"&#65;&#x7F;", "A\x7F"},
        {"&#x80;&#xE9;&#x7FF;", "\xC2\x80\xC3\xA9\xDF\xBF"},
        {"&#x800;&#x20AC;&#xD7FF;&#xE000;", "\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80"},
        {"&#xFFFF;", "\xEF\xBF\xBF"},
        {"&#x10000;", "\xF0\x90\x80\x80"},
        {"&#128190;", "\xF0\x9F\x92\xBE"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"a&#X41;b", "aAb"},
    };
    for (const Case& c : cases) {
        // The old text proves that an empty string element overwrites the output instead of
        // leaving it alone.
        std::string value = "stale";
        EXPECT_TRUE(valueOf(c.content, value)) << c.content;
        EXPECT_EQ(value, c.value) << c.content;
    }
    // 1114112 is 0x110000 in decimal, one past the last character. D83D followed by DCBE would be
    // one character in UTF-16, but two references are judged one by one, so each half is refused.
    for (const char* bad : {"&#0;", "&#x0;", "&#xD800;", "&#xDBFF;", "&#xDC00;", "&#xDFFF;",
                            "&#xD83D;&#xDCBE;", "&#x110000;", "&#1114112;", "&#xFFFFFFFF;"}) {
        std::string value;
        EXPECT_FALSE(valueOf(bad, value)) << bad;
    }
}

TEST(PropertyListTest, DeepNestingIsRefusedWithoutRecursingWithoutBound) {
    std::string document = "<plist version=\"1.0\"><dict><key>A</key>";
    // The arrays are never closed, so the parser meets nothing but openings; it has to give up by
    // depth or at the end of the text without exhausting the stack.
    for (int i = 0; i < 10000; ++i) document += "<array>";
    const auto list = PropertyList::Parse(document);
    EXPECT_EQ(list, nullptr);
}

TEST(PropertyListWriteTest, ChangedListKeepsEveryOtherKeyAndReadsBack) {
    // The dictionary under KeepAlive stands on one line on purpose: the expected output below
    // shows that a value nobody set keeps its layout.
    const std::string templateList =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Label</key>\n\t<string>org.example.agent</string>\n"
        "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>/old</string>\n\t</array>\n"
        "\t<key>RunAtLoad</key>\n\t<true/>\n"
        "\t<key>KeepAlive</key>\n\t<dict><key>SuccessfulExit</key><false/></dict>\n"
        "</dict>\n</plist>\n";
    std::unique_ptr<PropertyList> list = PropertyList::Parse(templateList);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> arguments;
    ASSERT_TRUE(list->GetStringArray("ProgramArguments", arguments));
    EXPECT_EQ(arguments, std::vector<std::string>{"/old"});

    // The ampersand is written as &amp; in the XML and must read back as a plain one, so a path
    // survives the round trip unchanged.
    list->SetStringArray("ProgramArguments", {"/home/u/A & B.app/Contents/Resources/Mon"});
    EXPECT_EQ(list->ToXml(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>Label</key>\n\t<string>org.example.agent</string>\n"
              "\t<key>ProgramArguments</key>\n\t<array>\n"
              "\t\t<string>/home/u/A &amp; B.app/Contents/Resources/Mon</string>\n\t</array>\n"
              "\t<key>RunAtLoad</key>\n\t<true/>\n"
              "\t<key>KeepAlive</key>\n\t<dict><key>SuccessfulExit</key><false/></dict>\n"
              "</dict>\n</plist>\n");

    TempDir dir;
    ASSERT_TRUE(list->WriteFileAtomically(dir.File("job.plist")));
    std::unique_ptr<PropertyList> again = PropertyList::LoadFile(dir.File("job.plist"));
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->GetStringArray("ProgramArguments", arguments));
    EXPECT_EQ(arguments, std::vector<std::string>{"/home/u/A & B.app/Contents/Resources/Mon"});
    std::string label;
    EXPECT_TRUE(again->GetString("Label", label));
    EXPECT_EQ(label, "org.example.agent");
    // Not an array of strings only.
    EXPECT_FALSE(again->GetStringArray("Label", arguments));
    EXPECT_FALSE(again->GetStringArray("KeepAlive", arguments));
    EXPECT_FALSE(again->GetStringArray("Missing", arguments));
    // Nothing but the list stays in the folder; a missing folder fails cleanly.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(list->WriteFileAtomically(dir.File("missing/job.plist")));
}

// A key the document gives twice (a hand-edited Info.plist): the reader takes
// the last one, so setting the key must leave no older value after it.
TEST(PropertyListWriteTest, AKeyGivenTwiceIsSetOnceAndReadsBackAsSet) {
    std::unique_ptr<PropertyList> list = PropertyList::Parse(
        "<plist version=\"1.0\"><dict>"
        "<key>CFBundleVersion</key><string>1</string>"
        "<key>Label</key><string>x</string>"
        "<key>CFBundleVersion</key><string>4</string>"
        "</dict></plist>");
    ASSERT_NE(list, nullptr);
    list->SetString("CFBundleVersion", "9.9.9");
    const std::string written = list->ToXml();
    // The new value takes the place of the first occurrence, before Label, and the second
    // occurrence is gone. The output also gains the XML declaration and the tab layout that the
    // input lacked.
    EXPECT_EQ(written,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>CFBundleVersion</key>\n\t<string>9.9.9</string>\n"
              "\t<key>Label</key>\n\t<string>x</string>\n"
              "</dict>\n</plist>\n");
    std::unique_ptr<PropertyList> again = PropertyList::Parse(written);
    ASSERT_NE(again, nullptr);
    std::string version;
    ASSERT_TRUE(again->GetString("CFBundleVersion", version));
    EXPECT_EQ(version, "9.9.9");
}

// A well-formed document nested far beyond the limit: without the limit the
// parser would recurse once per level and run out of stack.
TEST(PropertyListTest, NestingIsLimitedToSixtyFourLevelsUnderAKey) {
    // Key B follows the nested arrays, so reading it proves that the parser found its way back to
    // the root dictionary.
    const auto nested = [](int levels) {
        std::string document = "<plist version=\"1.0\"><dict><key>A</key>";
        for (int i = 0; i < levels; ++i) document += "<array>";
        for (int i = 0; i < levels; ++i) document += "</array>";
        return document + "<key>B</key><string>b</string></dict></plist>";
    };
    // The limit is inclusive: 64 arrays under the key parse, 65 do not.
    const auto atLimit = PropertyList::Parse(nested(64));
    ASSERT_NE(atLimit, nullptr);
    std::string value;
    EXPECT_TRUE(atLimit->GetString("B", value));
    EXPECT_EQ(value, "b");
    EXPECT_EQ(PropertyList::Parse(nested(65)), nullptr);
    // At 15 characters a level this document is about 7.5 million characters long.
    EXPECT_EQ(PropertyList::Parse(nested(500000)), nullptr);
}
