#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// An XML property list whose root is a dictionary (the form of a bundle's
// Contents/Info.plist, of the system's version file and of a launch job). It
// reads the root dictionary's string values; other values are kept as
// written, so that a list changed in one key and written back keeps every
// other key unchanged.
class PropertyList {
public:
    // Null when the file cannot be read or is not an XML property list with a
    // dictionary at its root.
    static std::unique_ptr<PropertyList> LoadFile(const std::string& path);
    static std::unique_ptr<PropertyList> Parse(const std::string& document);

    // True and the text when the root dictionary maps the key to a string.
    bool GetString(const std::string& key, std::string& value) const;

    // True and the strings when the root dictionary maps the key to an array
    // of strings only.
    bool GetStringArray(const std::string& key, std::vector<std::string>& values) const;

    static std::unique_ptr<PropertyList> CreateEmpty();

    // Set a root key (added at the end when new, replaced in place otherwise).
    void SetString(const std::string& key, const std::string& value);
    void SetStringArray(const std::string& key, const std::vector<std::string>& values);

    // The XML form, root keys in their order.
    std::string ToXml() const;

    // Writes the XML form to a temporary file beside the target and renames
    // it over the target, so that a reader sees the old or the new list.
    bool WriteFileAtomically(const std::string& path) const;

private:
    void SetRaw(const std::string& key, const std::string& rawValue);

    std::map<std::string, std::string> m_strings;
    std::vector<std::pair<std::string, std::string>> m_entries;
};
