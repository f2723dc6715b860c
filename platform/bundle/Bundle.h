#pragma once

#include <memory>
#include <string>

#include "platform/bundle/PropertyList.h"
#include "platform/foundation/FoundationString.h"

// Our stand-in for the platform's bundle object: a folder on disk whose
// information dictionary is read from Contents/Info.plist.
class Bundle {
public:
    // Null when the path names no folder. A folder without a readable
    // information dictionary is a bundle with an empty dictionary.
    static std::unique_ptr<Bundle> Open(const FoundationString& path);

    // True and the text when the information dictionary maps the key to a string.
    bool InfoString(const std::string& key, std::string& value) const;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::unique_ptr<PropertyList> m_info;
};
