#include "gui/toolkit/RDSKBitmap.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <map>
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

// Decoded pictures by file, for the life of the process (main thread only).
// A file that does not decode is kept too, as an invalid bitmap: it is not
// read again. Never destroyed: the toolkit may be gone by the time static
// objects are, and the pictures must not outlive it in a destructor.
std::map<wxString, wxBitmap>& Decoded() {
    static auto* decoded = new std::map<wxString, wxBitmap>;
    return *decoded;
}

std::map<wxString, size_t>& DecodeCounts() {
    static auto* counts = new std::map<wxString, size_t>;
    return *counts;
}

}  // namespace

RDSKBitmap::RDSKBitmap(const wxString& name) : wxBitmap(LoadQuietly(name)) {
    if (!IsOk()) ReportMissingResource(name, name + ".png");
}

wxBitmap RDSKBitmap::LoadQuietly(const wxString& name) {
    const wxString file = FindFile(name);
    return file.empty() ? wxBitmap() : DecodeFile(file);
}

wxString RDSKBitmap::FindFile(const wxString& name) {
    const wxString file = PictureFile(name);
    // Checked first: wxWidgets logs an error of its own for a file it cannot open.
    if (file.empty() || !wxFileName::FileExists(file)) return wxString();
    return file;
}

wxBitmap RDSKBitmap::DecodeFile(const wxString& file) {
    const auto known = Decoded().find(file);
    if (known != Decoded().end()) return known->second;
    wxBitmap bitmap;
    {
        wxLogNull quiet;  // a damaged file is reported by the caller, once, not by wxWidgets
        bitmap.LoadFile(file, wxBITMAP_TYPE_PNG);
    }
    ++DecodeCounts()[file];
    Decoded().emplace(file, bitmap);
    return bitmap;
}

RDSKPicture::RDSKPicture(const wxString& name) : m_name(name), m_file(RDSKBitmap::FindFile(name)) {
    if (m_file.empty()) ReportMissingResource(name, name + ".png");
}

const wxBitmap& RDSKPicture::Get() const {
    if (!m_decoded) {
        m_decoded = true;
        if (!m_file.empty()) {
            m_bitmap = RDSKBitmap::DecodeFile(m_file);
            if (!m_bitmap.IsOk()) ReportMissingResource(m_name, m_name + ".png");
        }
    }
    return m_bitmap;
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

size_t PictureDecodesForTesting(const wxString& name) {
    size_t decodes = 0;
    for (const auto& entry : DecodeCounts())
        if (wxFileName(entry.first).GetFullName() == name + ".png") decodes += entry.second;
    return decodes;
}

size_t AllPictureDecodesForTesting() {
    size_t decodes = 0;
    for (const auto& entry : DecodeCounts()) decodes += entry.second;
    return decodes;
}

void ResetPictureCacheForTesting() {
    Decoded().clear();
    DecodeCounts().clear();
}
