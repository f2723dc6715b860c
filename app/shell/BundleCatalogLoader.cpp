/*
 * Looks up translation catalogs below the bundle's resource folder for the toolkit's translation
 * system. Loading tries the full language name and then its base, while the listing reports each
 * language folder that really holds the domain's catalog. Without a resource folder there are no
 * catalogs.
 */
#include "app/shell/BundleCatalogLoader.h"

#include <wx/dir.h>
#include <wx/filename.h>

#include "platform/bundle/BundleLocator.h"

wxString BundleCatalogLoader::CatalogFolder() {
    const std::string resources = MainBundleResourceFolder();
    return resources.empty() ? wxString() : wxString::FromUTF8(resources + "/locale");
}

wxMsgCatalog* BundleCatalogLoader::LoadCatalog(const wxString& domain, const wxString& language) {
    const wxString folder = CatalogFolder();
    // A slash in a name would add path levels and could lead out of the catalog folder.
    if (folder.empty() || domain.empty() || domain.Contains("/") || language.Contains("/"))
        return nullptr;
    wxArrayString candidates;
    candidates.Add(language);
    // "de_DE" and "de@euro" both give "de"; a plain "de" stays as it is and is not tried twice.
    const wxString base = language.BeforeFirst('_').BeforeFirst('@');
    if (base != language) candidates.Add(base);
    for (const wxString& name : candidates) {
        const wxString path = folder + "/" + name + "/LC_MESSAGES/" + domain + ".mo";
        // The first existing file decides, even if it fails to load.
        if (wxFileName::FileExists(path)) return wxMsgCatalog::CreateFromFile(path, domain);
    }
    return nullptr;
}

wxArrayString BundleCatalogLoader::GetAvailableTranslations(const wxString& domain) const {
    wxArrayString languages;
    const wxString folder = CatalogFolder();
    wxDir dir(folder);
    if (folder.empty() || !dir.IsOpened()) return languages;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more; more = dir.GetNext(&name))
        if (wxFileName::FileExists(folder + "/" + name + "/LC_MESSAGES/" + domain + ".mo"))
            languages.Add(name);
    return languages;
}
