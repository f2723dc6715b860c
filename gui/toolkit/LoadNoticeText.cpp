#include "gui/toolkit/LoadNoticeText.h"

#include <wx/strconv.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "gui/toolkit/RDSKGuiLocations.h"
#include "platform/bundle/Bundle.h"
#include "platform/foundation/FoundationString.h"

namespace {

// UTF-16 as the platform's Unicode encoding reads it: a byte-order mark
// chooses the byte order and is dropped; without one the bytes are taken as
// little-endian, the order our notice files are written in. Malformed
// contents (odd length, unpaired surrogates) give an empty text.
wxString DecodeUtf16(const std::string& bytes) {
    if (bytes.size() % 2 != 0) return wxString();
    size_t start = 0;
    bool bigEndian = false;
    if (bytes.size() >= 2) {
        const unsigned char b0 = static_cast<unsigned char>(bytes[0]);
        const unsigned char b1 = static_cast<unsigned char>(bytes[1]);
        if (b0 == 0xFF && b1 == 0xFE) start = 2;
        if (b0 == 0xFE && b1 == 0xFF) start = 2, bigEndian = true;
    }
    if (start == bytes.size()) return wxString();
    const char* data = bytes.data() + start;
    const size_t length = bytes.size() - start;
    wxMBConvUTF16LE little;
    wxMBConvUTF16BE big;
    const wxMBConv& conv = bigEndian ? static_cast<const wxMBConv&>(big) : little;
    const wxString text(data, conv, length);
    // wxString reports a failed conversion as an empty text.
    return text;
}

}  // namespace

wxString LoadNoticeText(const wxString& fileName) {
    const std::wstring resources = InstalledResourceFolder();
    if (resources.empty() || fileName.empty()) return wxString();
    // The bundle must exist as a folder; the resource is then looked up in it.
    const std::wstring suffix = L"/Contents/Resources";
    const std::unique_ptr<FoundationString> bundlePath =
        ToNSString(resources.substr(0, resources.size() - suffix.size()));
    if (bundlePath == nullptr || Bundle::Open(*bundlePath) == nullptr) return wxString();

    // The resource is asked for by name without extension, of type "txt".
    std::wstring name = fileName.ToStdWstring();
    const std::wstring::size_type dot = name.rfind(L'.');
    if (dot != std::wstring::npos && name.find(L'/', dot) == std::wstring::npos) name.erase(dot);
    const std::unique_ptr<FoundationString> path =
        ToNSString(resources + L"/notice_eu_gdpr/" + name + L".txt");
    if (path == nullptr) return wxString();
    std::ifstream file(path->Utf8(), std::ios::binary);
    if (!file) return wxString();
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (file.bad()) return wxString();
    return DecodeUtf16(bytes);
}
