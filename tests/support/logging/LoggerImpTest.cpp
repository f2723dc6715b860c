/*
 * Checks the file logger: the layout of a line, the filter by level, the change between two log
 * files, and how those files are opened. Layout tests call the static formatter with a fixed time,
 * while file tests build a logger on a base path in a temporary folder and read the results back.
 * The base path gives two names, one ending in .log and one in _.log. The size is checked before a
 * line is written, so a line may carry a file past the limit and the next one changes files.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/logging/LoggerImp.h"
#include "support/text/TextConversion.h"
#include "tests/common/TempDir.h"

#include <sys/stat.h>

namespace {

// Months count from 0 and years from 1900 in struct tm, so 2 and 123 mean March 2023 and the stamp
// reads 05-03-2023, day first.
struct tm FixedTime() {
    struct tm t {};
    t.tm_mday = 5;
    t.tm_mon = 2;
    t.tm_year = 123;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    return t;
}

std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t pos; (pos = content.find('\n', start)) != std::string::npos; start = pos + 1)
        lines.push_back(content.substr(start, pos - start));
    // After the last line feed, start equals the size. A smaller value means an unfinished last
    // line, which would be missing from the result.
    EXPECT_EQ(start, content.size()) << "file ends inside a line";
    return lines;
}

}  // namespace

TEST(LoggerLineFormat, FieldsAreLeftAlignedToTheirWidths) {
    const std::string line =
        LoggerImp::FormatLine(FixedTime(), 123, "GetDeviceInfo", "SAT", LOG_ERROR, "hello");
    // The columns are the time stamp and a space, then level 9, module 18, function 45 and thread
    // 6 characters wide; the text follows directly.
    EXPECT_EQ(line,
              "05-03-2023 14:07:09 ERROR    SAT               GetDeviceInfo" +
                  std::string(45 - 13, ' ') + "123   hello\n");
}

TEST(LoggerLineFormat, LongNamesAreNeverCut) {
    const std::string module20 = "ABCDEFGHIJKLMNOPQRST";
    const std::string function50(50, 'f');
    const std::string line =
        LoggerImp::FormatLine(FixedTime(), 1234567, function50.c_str(), module20.c_str(), 3, "x");
    // The widths are minimums. A field longer than its column pushes the rest to the right, and no
    // space separates it from the next.
    EXPECT_EQ(line, "05-03-2023 14:07:09 INFO     " + module20 + function50 + "1234567x\n");
}

// Texts from outside may hold control characters; none may start a line.
TEST(LoggerLineFormat, ControlCharactersCannotStartALine) {
    // One line feed at the end of a text is dropped, as the formatter adds its own; with two, the
    // first is written as \x0A. Other control characters and 0x7F become \xNN, while bytes from
    // 0x80 up stay, so UTF-8 survives.
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"Korvane M30\n05-03-2023 14:07:09 CRITICAL forged",
         "Korvane M30\\x0A05-03-2023 14:07:09 CRITICAL forged"},
        {"cr\rtab\tesc\x1B[2Jdel\x7F", "cr\\x0Dtab\\x09esc\\x1B[2Jdel\\x7F"},
        {"line feed at the end\n", "line feed at the end"},
        {"two at the end\n\n", "two at the end\\x0A"},
        {"\n", ""},
        {"\x01\x1F", "\\x01\\x1F"},
        {"UTF-8 stays: \xC3\xA4\xE6\x97\xA5", "UTF-8 stays: \xC3\xA4\xE6\x97\xA5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string line = LoggerImp::FormatLine(FixedTime(), 7, "F", "SAT", LOG_INFO, c.text);
        const std::string prefix = LoggerImp::FormatLine(FixedTime(), 7, "F", "SAT", LOG_INFO, "");
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        // The same line with an empty text, less its line feed, gives the columns, so the
        // comparison covers just the escaped text.
        EXPECT_EQ(line, prefix.substr(0, prefix.size() - 1) + c.written + "\n");
    }
}

TEST(LoggerLineFormat, LevelNames) {
    const struct {
        unsigned level;
        const char* name;
    } cases[] = {{0, "UNKNOWN"}, {1, "VERBOSE"},  {2, "DEBUG"},   {3, "INFO"},
                 {4, "ERROR"},   {5, "CRITICAL"}, {6, "UNKNOWN"}, {0xFFFFFFFFu, "UNKNOWN"}};
    for (const auto& c : cases) EXPECT_STREQ(LoggerImp::LevelName(c.level), c.name) << c.level;
}

class LoggerFileTest : public ::testing::Test {
protected:
    // The dot in the name matters: the suffix has to be appended, not put in place of what looks
    // like an extension.
    std::wstring Base() const { return m_dir.WidePath() + L"/App_1.0"; }
    std::string First() const { return m_dir.Read("App_1.0.log"); }
    std::string Second() const { return m_dir.Read("App_1.0_.log"); }
    void Fill(const std::string& name, size_t size) const { m_dir.Write(name, std::string(size, 'z')); }

    TempDir m_dir;
};

TEST_F(LoggerFileTest, MinimumLevelDropsLowerLevels) {
    {
        LoggerImp logger(Base(), 3);
        for (unsigned level = 0; level <= 6; ++level)
            logger.Msg(10, "F", "M", level, ("level " + std::to_string(level)).c_str());
    }
    const std::vector<std::string> lines = SplitLines(First());
    // Levels 3 to 6 remain. There is no upper bound, so the undefined level 6 is written under the
    // name UNKNOWN.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("level 3"), std::string::npos);
    EXPECT_NE(lines[1].find("level 4"), std::string::npos);
    EXPECT_NE(lines[2].find("level 5"), std::string::npos);
    EXPECT_NE(lines[3].find("UNKNOWN"), std::string::npos);
    EXPECT_NE(lines[3].find("level 6"), std::string::npos);
}

TEST_F(LoggerFileTest, LineInFileHasTimeStampAndLayout) {
    {
        LoggerImp logger(Base(), 1);
        logger.Msg(42, "Open", "OSALMAC", LOG_INFO, "text");
    }
    const std::string content = First();
    // Time stamp, space, level, module, function, thread, the 4 characters of the text and the
    // line feed: 103 bytes.
    ASSERT_EQ(content.size(), 19u + 1 + 9 + 18 + 45 + 6 + 4 + 1);
    EXPECT_EQ(content[2], '-');
    EXPECT_EQ(content[5], '-');
    // The time stamp is the real time of the call, so just its dashes are checked and the exact
    // comparison starts behind its 19 characters.
    EXPECT_EQ(content.substr(19), " INFO     OSALMAC           Open" + std::string(41, ' ') +
                                      "42    text\n");
}

TEST_F(LoggerFileTest, StartUpKeepsFirstFileAtExactlyOneMebibyte) {
    Fill("App_1.0.log", LoggerImp::kMaxFileSize);
    LoggerImp logger(Base(), 3);
    EXPECT_EQ(logger.CurrentFileName(), Base() + L".log");
}

TEST_F(LoggerFileTest, StartUpMovesToSecondFileOneBytePast) {
    Fill("App_1.0.log", LoggerImp::kMaxFileSize + 1);
    {
        LoggerImp logger(Base(), 3);
        EXPECT_EQ(logger.CurrentFileName(), Base() + L"_.log");
        logger.Msg(1, "F", "M", 3, "to second");
    }
    EXPECT_EQ(First().size(), LoggerImp::kMaxFileSize + 1);
    EXPECT_NE(Second().find("to second"), std::string::npos);
}

TEST_F(LoggerFileTest, BothFilesFullEmptiesFirstThenNextRotationEmptiesSecond) {
    Fill("App_1.0.log", LoggerImp::kMaxFileSize + 1);
    Fill("App_1.0_.log", LoggerImp::kMaxFileSize + 1);
    LoggerImp logger(Base(), 3);
    EXPECT_EQ(logger.CurrentFileName(), Base() + L".log");
    // With both files past the limit the first is emptied at start. The second keeps its content
    // until the rotation below reaches it.
    EXPECT_EQ(First().size(), 0u);

    const std::string text(1000, 'a');
    // Fill the first file past the limit; the next line goes to an emptied second file.
    while (std::filesystem::file_size(m_dir.File("App_1.0.log")) <= LoggerImp::kMaxFileSize)
        logger.Msg(1, "F", "M", 3, text.c_str());
    logger.Msg(1, "F", "M", 3, "after rotation");
    EXPECT_EQ(logger.CurrentFileName(), Base() + L"_.log");
    // The old content of the second file was past the limit, so it was emptied before this line.
    // The logger is still alive here, so a line must be readable once Msg returns.
    EXPECT_EQ(SplitLines(Second()).size(), 1u);
    EXPECT_NE(Second().find("after rotation"), std::string::npos);
}

TEST_F(LoggerFileTest, RotationHappensOnlyPastTheLimitAndAppendsToSecond) {
    Fill("App_1.0_.log", 10);
    LoggerImp logger(Base(), 3);
    // Bring the first file to exactly the limit: the next line still goes there.
    Fill("App_1.0.log", 0);
    // The time does not matter, as the stamp has a fixed width. The size of this empty line, with
    // its line feed, is what each line costs beyond its text.
    const std::string prefix = LoggerImp::FormatLine(tm{}, 1, "F", "M", 3, "");
    const size_t lineSize = prefix.size() + 100;
    size_t written = 0;
    // Stops while there is still room for one more line, even one with an empty text. With a
    // 99-byte prefix and 199-byte lines, 99 to 297 bytes remain, and the filler line takes them
    // exactly.
    while (LoggerImp::kMaxFileSize - written >= lineSize + prefix.size()) {
        logger.Msg(1, "F", "M", 3, std::string(100, 'b').c_str());
        written += lineSize;
    }
    const size_t remaining = LoggerImp::kMaxFileSize - written;
    ASSERT_GE(remaining, prefix.size());
    logger.Msg(1, "F", "M", 3, std::string(remaining - prefix.size(), 'c').c_str());
    ASSERT_EQ(First().size(), LoggerImp::kMaxFileSize);

    // This line takes the file past the limit, but the check before it saw a size equal to the
    // limit and stayed.
    logger.Msg(1, "F", "M", 3, "still first");  // at the limit, not past it
    EXPECT_EQ(logger.CurrentFileName(), Base() + L".log");
    logger.Msg(1, "F", "M", 3, "now second");
    EXPECT_EQ(logger.CurrentFileName(), Base() + L"_.log");
    EXPECT_NE(First().find("still first"), std::string::npos);
    const std::string second = Second();
    EXPECT_EQ(second.substr(0, 10), std::string(10, 'z'));  // appended, not emptied
    EXPECT_NE(second.find("now second"), std::string::npos);
}

TEST_F(LoggerFileTest, TwoThreadsWriteOnlyWholeLines) {
    {
        LoggerImp logger(Base(), 1);
        auto worker = [&logger](char mark) {
            // Each thread repeats one letter, so text mixed from two calls shows up as a tail that
            // matches neither.
            const std::string text(200, mark);
            for (int i = 0; i < 500; ++i) logger.Msg(i, "Worker", "TEST", LOG_INFO, text.c_str());
        };
        std::thread a(worker, 'a');
        std::thread b(worker, 'b');
        // Both threads use the logger by reference and must end before it is destroyed.
        a.join();
        b.join();
    }
    const std::vector<std::string> lines = SplitLines(First());
    ASSERT_EQ(lines.size(), 1000u);
    for (const std::string& line : lines) {
        const std::string tail = line.substr(line.size() - 200);
        EXPECT_TRUE(tail == std::string(200, 'a') || tail == std::string(200, 'b')) << line;
    }
}

TEST_F(LoggerFileTest, FolderThatCannotBeOpenedLeavesLoggerWithoutFile) {
    LoggerImp logger(m_dir.WidePath() + L"/missing/folder/App", 1);
    EXPECT_FALSE(logger.HasFile());
    logger.Msg(1, "F", "M", 3, "dropped");  // no crash, nothing written
    // The logger must not create missing folders to get at its file.
    EXPECT_FALSE(m_dir.Exists("missing"));
}

TEST_F(LoggerFileTest, NonAsciiBasePathIsUsedWhole) {
    const std::wstring base = m_dir.WidePath() + L"/Dateien-\u00e4\u00f6\u00fc-\u65e5\u672c";
    {
        LoggerImp logger(base, 1);
        ASSERT_TRUE(logger.HasFile());
        logger.Msg(1, "F", "M", 3, "ok");
    }
    EXPECT_TRUE(m_dir.Exists("Dateien-\xc3\xa4\xc3\xb6\xc3\xbc-\xe6\x97\xa5\xe6\x9c\xac.log"));
}

TEST_F(LoggerFileTest, LongBasePathIsNotCut) {
    // Past the 255-byte limit of display texts: a cut name would be another file.
    const std::wstring longName(200, L'n');
    const std::wstring folder = m_dir.WidePath() + L"/" + longName;
    std::string narrowFolder;
    ASSERT_TRUE(ToNarrowPath(folder, narrowFolder));
    ASSERT_EQ(mkdir(narrowFolder.c_str(), 0755), 0);
    {
        LoggerImp logger(folder + L"/" + longName, 1);
        ASSERT_TRUE(logger.HasFile());
        logger.Msg(1, "F", "M", 3, "long");
    }
    EXPECT_NE(m_dir.Read(std::string(200, 'n') + "/" + std::string(200, 'n') + ".log").find("long"),
              std::string::npos);
}

namespace {

// Gives the permission bits without the file type, or 0 when stat fails, which matches none of the
// expected modes. As stat follows links, pass the path of the file itself.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

}  // namespace

// Another user's link at the log's path must not make us write to, or change
// the mode of, the file it names: neither at start nor at a rotation.
TEST_F(LoggerFileTest, LinkAtALogPathIsNeverFollowed) {
    m_dir.Write("target", "precious");
    const std::string target = m_dir.Path() + "/target";
    // Sets the mode explicitly, so the umask plays no part and a change to 0600 would be seen at
    // the end.
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(symlink(target.c_str(), (m_dir.Path() + "/App_1.0.log").c_str()), 0);
    {
        LoggerImp logger(Base(), 1);
        // A link at the first path leaves the logger without a file.
        EXPECT_FALSE(logger.HasFile());
        logger.Msg(1, "F", "M", 3, "must not reach the target");
    }
    ASSERT_EQ(unlink((m_dir.Path() + "/App_1.0.log").c_str()), 0);
    // Exactly at the limit the first file is still used at start. The first message then takes it
    // past the limit, and the second message makes the logger turn to the link.
    Fill("App_1.0.log", LoggerImp::kMaxFileSize);
    ASSERT_EQ(symlink(target.c_str(), (m_dir.Path() + "/App_1.0_.log").c_str()), 0);
    {
        LoggerImp logger(Base(), 1);
        ASSERT_TRUE(logger.HasFile());
        logger.Msg(1, "F", "M", 3, "this line fills the first file past its limit");
        logger.Msg(1, "F", "M", 3, "the rotation meets the link");
    }
    EXPECT_EQ(m_dir.Read("target"), "precious");
    EXPECT_EQ(ModeOf(target), 0644u);
}

TEST_F(LoggerFileTest, LogFilesAreTheOwnersOnlyWhetherNewOrFound) {
    m_dir.Write("App_1.0.log", "old line\n");
    // Starts with a mode wider than 0600, so the check shows that opening an existing file narrows
    // it.
    ASSERT_EQ(chmod((m_dir.Path() + "/App_1.0.log").c_str(), 0644), 0);
    {
        LoggerImp logger(Base(), 1);
        ASSERT_TRUE(logger.HasFile());
    }
    EXPECT_EQ(ModeOf(m_dir.Path() + "/App_1.0.log"), 0600u);
    // One byte past the limit makes the logger start with the second file, which does not exist
    // yet and so is created here.
    Fill("App_1.0.log", LoggerImp::kMaxFileSize + 1);
    {
        LoggerImp logger(Base(), 1);
        ASSERT_TRUE(logger.HasFile());
    }
    EXPECT_EQ(ModeOf(m_dir.Path() + "/App_1.0_.log"), 0600u);
}
