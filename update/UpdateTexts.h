#pragma once

#include <string>

// The texts the update side shows a user (the update page's rows). They are
// named here and translated in UpdateTexts.cpp, the one file of the update
// side that knows the toolkit's catalogs; the rest asks by name.
enum class UpdateTextId {
    kSoftwareTitle,   // "Software %s": the application row's title, "%s" the offered version
    kCurrentVersion,  // "Current Version": before the version that runs
    kFirmwareUpdate,  // "Firmware Update": before the offered drive versions
};

// The text in the language the application shows (the catalogs' msgid as
// it stands when no catalog has it).
std::wstring UpdateText(UpdateTextId id);
