#include "update/UpdateTexts.h"

#include <wx/intl.h>

// The msgids stand as literals inside _() so that the catalogs' extraction
// finds them here.
std::wstring UpdateText(UpdateTextId id) {
    switch (id) {
        case UpdateTextId::kSoftwareTitle:
            return _("Software %s").ToStdWstring();
        case UpdateTextId::kCurrentVersion:
            return _("Current Version").ToStdWstring();
        case UpdateTextId::kFirmwareUpdate:
            return _("Firmware Update").ToStdWstring();
    }
    return std::wstring();
}
