#pragma once

#include <wx/translation.h>

// Finds message catalogs only among the application bundle's resources:
// <resources>/locale/<language>/LC_MESSAGES/<domain>.mo, the language as its
// canonical name ("de_DE") or its base ("de").
class BundleCatalogLoader : public wxTranslationsLoader {
public:
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& language) override;
    wxArrayString GetAvailableTranslations(const wxString& domain) const override;

    static wxString CatalogFolder();
};
