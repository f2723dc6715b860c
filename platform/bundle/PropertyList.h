#pragma once

#include <map>
#include <memory>
#include <string>

// Reader of an XML property list whose root is a dictionary (the form of a
// bundle's Contents/Info.plist and of the system's version file). It keeps
// the root dictionary's string values; other values are skipped over.
class PropertyList {
public:
    // Null when the file cannot be read or is not an XML property list with a
    // dictionary at its root.
    static std::unique_ptr<PropertyList> LoadFile(const std::string& path);
    static std::unique_ptr<PropertyList> Parse(const std::string& document);

    // True and the text when the root dictionary maps the key to a string.
    bool GetString(const std::string& key, std::string& value) const;

private:
    std::map<std::string, std::string> m_strings;
};
