/*
 * Checks that a notice is read from the copy of the bundle in the user data folder, and that its
 * bytes become the right characters or, when they are malformed, empty text. The fixture redirects
 * both GUI locations, a test puts a file into the notice folder or leaves it empty, and
 * LoadNoticeText is then called with the bare file name. The locations outlive a single test, so
 * they are reset after each one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/toolkit/LoadNoticeText.h"
#include "gui/toolkit/RDSKGuiLocations.h"
#include "tests/common/TempDir.h"
#include "tests/gui/harness/GuiTestHelpers.h"

namespace fs = std::filesystem;

namespace {

// The running bundle is somewhere else; the installed copy lives in the user
// data folder under the running bundle's folder name.
class NoticeTextTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        // The folder name has to equal the last part of the running bundle's path set below,
        // RoamingDisk.app, or the copy would not be found.
        m_notices =
            fs::path(m_userData.Path()) / "RoamingDisk.app/Contents/Resources/notice_eu_gdpr";
        fs::create_directories(m_notices);
        SetGuiLocations({[] { return std::wstring(L"/elsewhere/RoamingDisk.app"); },
                         [this] { return m_userData.WidePath(); }});
    }
    void TearDown() override {
        // The installed function reads m_userData through this, so it must be gone before the
        // fixture is destroyed.
        SetGuiLocations({});
        GuiTest::TearDown();
    }
    void Install(const std::string& name, const std::string& bytes) {
        m_userData.Write("RoamingDisk.app/Contents/Resources/notice_eu_gdpr/" + name, bytes);
    }

    TempDir m_userData;
    fs::path m_notices;
};

TEST_F(NoticeTextTest, ReadsTheInstalledCopy) {
    fs::copy_file(fs::path(guitest::ResourceFolder()) / "notice_eu_gdpr/eng.txt",
                  m_notices / "eng.txt");
    const wxString text = LoadNoticeText("eng.txt");
    EXPECT_TRUE(text.StartsWith("Personal Information Notice\n")) << text.Left(40);
    // Long enough that the notice dialog needs its scroll bar.
    EXPECT_GT(text.length(), 3000u);
    EXPECT_TRUE(text.Contains("7. Your rights"));
}

TEST_F(NoticeTextTest, MissingCopyGivesEmptyText) {
    EXPECT_TRUE(LoadNoticeText("eng.txt").empty());
    // The running bundle's own copy is not read in its place.
    SetGuiLocations({[] { return wxString::FromUTF8(guitest::BundlePath()).ToStdWstring(); },
                     [] { return std::wstring(L"/no/such/folder"); }});
    // The running bundle is now the real one and only the user folder is absent, so empty text
    // here shows there is no fallback.
    EXPECT_TRUE(LoadNoticeText("eng.txt").empty());
}

TEST_F(NoticeTextTest, DecodesUtf16ByItsByteOrderMark) {
    // The lengths are explicit because the bytes contain zeros, at which a plain literal would be
    // cut short. Some literals are split because a hex escape would otherwise swallow the A that
    // follows. In the surrogate case 3D D8 00 DE gives the units D83D and DE00, which combine to
    // U+1F600. Malformed input yields no text at all: with an odd length or a lone surrogate, the
    // readable A is dropped too.
    const struct {
        const char* label;
        std::string bytes;
        std::wstring expected;
    } cases[] = {
        {"little-endian with mark",
         std::string("\xFF\xFE"
                     "A\0\xE9\0",
                     6),
         L"A\u00E9"},
        {"big-endian with mark", std::string("\xFE\xFF\0A\0\xE9", 6), L"A\u00E9"},
        {"no mark: little-endian", std::string("O\0K\0", 4), L"OK"},
        {"surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), L"\U0001F600"},
        {"odd length",
         std::string("\xFF\xFE"
                     "A\0B",
                     5),
         L""},
        {"unpaired surrogate",
         std::string("\xFF\xFE\x3D\xD8"
                     "A\0",
                     6),
         L""},
        {"only the mark", std::string("\xFF\xFE", 2), L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case overwrites the same file, so the text has to be read afresh on every call.
        Install("ger.txt", c.bytes);
        EXPECT_EQ(c.expected, LoadNoticeText("ger.txt").ToStdWstring());
    }
}

}  // namespace
