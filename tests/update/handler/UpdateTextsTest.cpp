#include <gtest/gtest.h>
#include <wx/intl.h>

#include <string>

#include "tests/common/TempDir.h"
#include "tests/update/common/UpdateCatalogs.h"
#include "update/UpdateTexts.h"

namespace {

struct TextCase {
    UpdateTextId id;
    const char* msgid;
    const wchar_t* german;  // as the test catalog gives it
};

const TextCase kTexts[] = {
    {UpdateTextId::kSoftwareTitle, "Software %s", L"Software %s verf\u00fcgbar"},
    {UpdateTextId::kCurrentVersion, "Current Version", L"Aktuelle Version"},
    {UpdateTextId::kFirmwareUpdate, "Firmware Update", L"Firmware-Aktualisierung"},
};

std::wstring Wide(const char* ascii) {
    return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii));
}

// How the update handler looked its texts up before they had a place of
// their own: by the msgid, read as UTF-8.
std::wstring FormerLookUp(const char* msgid) {
    return wxGetTranslation(wxString::FromUTF8(msgid)).ToStdWstring();
}

TEST(UpdateTextsTest, WithoutACatalogEachTextIsItsMsgid) {
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(c.msgid);
        EXPECT_EQ(UpdateText(c.id), Wide(c.msgid));
    }
}

// A catalog that has the texts gives them: each text is looked up by the
// msgid the catalogs know it by.
TEST(UpdateTextsTest, EachTextIsLookedUpByItsMsgid) {
    const TempDir folder;
    folder.Write("de.po", updatetest::TestGermanUpdatePo());
    const updatetest::ScopedCatalog catalog(RDSK_MSGFMT, folder.File("de.po"), folder.File("de.mo"),
                                            "de");
    ASSERT_TRUE(catalog.Active());
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(c.msgid);
        EXPECT_EQ(UpdateText(c.id), c.german);
        EXPECT_EQ(UpdateText(c.id), FormerLookUp(c.msgid));
    }
}

// Under the German catalog the application ships, each text is what the
// handler showed before.
TEST(UpdateTextsTest, TheShippedGermanCatalogGivesWhatTheHandlerShowedBefore) {
    const TempDir folder;
    const updatetest::ScopedCatalog catalog(
        RDSK_MSGFMT, std::string(RDSK_SHIPPED_CATALOGS) + "/de.po", folder.File("de.mo"), "de");
    ASSERT_TRUE(catalog.Active());
    // The catalog is in force: a text it has comes out German.
    EXPECT_EQ(wxGetTranslation("Warning").ToStdWstring(), L"[de] Warning");
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(c.msgid);
        EXPECT_EQ(UpdateText(c.id), FormerLookUp(c.msgid));
    }
}

}  // namespace
