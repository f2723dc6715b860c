#include "gui/toolkit/RDSKBitmap.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <memory>
#include <set>
#include <utility>

#include "gui/toolkit/RDSKGuiLocations.h"
#include "platform/foundation/FoundationString.h"
#include "support/logging/ILogMsg.h"
#include "support/logging/Logger.h"

namespace {

MissingResourceWarning& Warning() {
    static MissingResourceWarning warning;
    return warning;
}

std::set<wxString>& Reported() {
    static std::set<wxString> reported;
    return reported;
}

// The picture's file: the resource path is built as a platform string, whose
// UTF-8 form is the file-system name.
wxString PictureFile(const wxString& name) {
    const std::wstring folder = GuiResourceFolder();
    if (folder.empty()) return wxString();
    const std::unique_ptr<FoundationString> path =
        ToNSString(folder + L"/img/" + name.ToStdWstring() + L".png");
    if (path == nullptr) return wxString();
    return wxString::FromUTF8(path->Utf8().c_str());
}

}  // namespace

RDSKBitmap::RDSKBitmap(const wxString& name) : wxBitmap(LoadQuietly(name)) {
    if (!IsOk()) ReportMissingResource(name, name + ".png");
}

wxBitmap RDSKBitmap::LoadQuietly(const wxString& name) {
    const wxString file = PictureFile(name);
    // Checked first: wxWidgets logs an error of its own for a file it cannot open.
    if (file.empty() || !wxFileName::FileExists(file)) return wxBitmap();
    wxBitmap bitmap;
    {
        wxLogNull quiet;  // a damaged file is reported below, once, not by wxWidgets
        bitmap.LoadFile(file, wxBITMAP_TYPE_PNG);
    }
    return bitmap;
}

void ReportMissingResource(const wxString& resourceName, const wxString& fileText) {
    if (!Reported().insert(resourceName).second) return;
    // Logged under the loader's name, whichever control asked for the picture.
    if (ILogMsg* logger = GetLogger()) {
        const std::string line = "Resource file error: " + fileText.utf8_string();
        logger->Msg(__LINE__, "RDSKBitmap", "RDSKBitmap", LOG_CRITICAL, line.c_str());
    }
    const wxString message =
        _("The following file is missing or corrupt. Please reinstall Korvane Roaming Disk "
          "Software.") +
        "\n\n" + fileText;
    const wxString caption = _("Warning");
    if (Warning()) {
        Warning()(message, caption);
        return;
    }
    wxMessageDialog dialog(nullptr, message, caption, wxOK | wxICON_ERROR);
    dialog.ShowModal();
}

void SetMissingResourceWarning(MissingResourceWarning warning) {
    Warning() = std::move(warning);
}

void ResetMissingResourceReportsForTesting() {
    Reported().clear();
}
