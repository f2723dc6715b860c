#pragma once

// Message catalogs for the tests of the update texts: a catalog compiled by
// the system's msgfmt (the same tool the build compiles the shipped ones
// with) and put in force as the toolkit's translations for one language.

#include <wx/arrstr.h>
#include <wx/translation.h>

#include <string>

#include "platform/process/ToolRunner.h"

namespace updatetest {

// German texts for the update rows, made for the tests: the shipped German
// catalog has none of them yet. One holds a non-ASCII letter, one moves the
// version's place.
inline const char* TestGermanUpdatePo() {
    return "msgid \"\"\n"
           "msgstr \"\"\n"
           "\"Language: de\\n\"\n"
           "\"MIME-Version: 1.0\\n\"\n"
           "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
           "\"Content-Transfer-Encoding: 8bit\\n\"\n"
           "\n"
           "msgid \"Software %s\"\n"
           "msgstr \"Software %s verfügbar\"\n"
           "\n"
           "msgid \"Current Version\"\n"
           "msgstr \"Aktuelle Version\"\n"
           "\n"
           "msgid \"Firmware Update\"\n"
           "msgstr \"Firmware-Aktualisierung\"\n";
}

// The toolkit's translations, for the life of the object, in `language` from
// one catalog: `po` compiled by msgfmt into `mo`. The translations in force
// before are none (the test programs set none); none are left afterwards.
class ScopedCatalog {
public:
    ScopedCatalog(const std::string& msgfmt, const std::string& po, const std::string& mo,
                  const std::string& language) {
        if (RunTool({msgfmt, "--check-format", "-o", mo, po}) != 0) return;
        auto* translations = new wxTranslations;
        wxTranslations::Set(translations);
        translations->SetLoader(new OneFileLoader(language, mo));
        translations->SetLanguage(wxString::FromUTF8(language.c_str()));
        m_active = translations->AddCatalog("KorvaneRoamingDisk_Language");
    }
    ~ScopedCatalog() { wxTranslations::Set(nullptr); }
    ScopedCatalog(const ScopedCatalog&) = delete;
    ScopedCatalog& operator=(const ScopedCatalog&) = delete;

    // The catalog was compiled and loaded.
    bool Active() const { return m_active; }

private:
    class OneFileLoader : public wxTranslationsLoader {
    public:
        OneFileLoader(const std::string& language, const std::string& file)
            : m_language(wxString::FromUTF8(language.c_str())),
              m_file(wxString::FromUTF8(file.c_str())) {}
        wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& language) override {
            return language == m_language ? wxMsgCatalog::CreateFromFile(m_file, domain) : nullptr;
        }
        wxArrayString GetAvailableTranslations(const wxString&) const override {
            wxArrayString languages;
            languages.Add(m_language);
            return languages;
        }

    private:
        wxString m_language;
        wxString m_file;
    };

    bool m_active = false;
};

}  // namespace updatetest
