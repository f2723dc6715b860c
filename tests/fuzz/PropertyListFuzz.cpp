// Fuzz target: a property list (a bundle's Info.plist, the system's version
// file, a launch job), through its reader. A list the reader takes must come
// back unchanged through its own writer: read again, it holds the same
// string values, and writing it once more gives the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/bundle/PropertyList.h"

namespace {

// Keys the readers of the system ask for, and texts the fuzzer tends to make.
const char* const kKeys[] = {"CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion",
                             "CFBundleExecutable", "ProductVersion", "Label", "Program",
                             "ProgramArguments", "Identifiers", "", "a"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string document(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<PropertyList> list = PropertyList::Parse(document);
    if (!list) return 0;
    const std::string written = list->ToXml();
    std::unique_ptr<PropertyList> again = PropertyList::Parse(written);
    if (!again) abort();
    for (const char* key : kKeys) {
        std::string first, second;
        const bool hasFirst = list->GetString(key, first);
        const bool hasSecond = again->GetString(key, second);
        if (hasFirst != hasSecond || first != second) abort();
        std::vector<std::string> firstArray, secondArray;
        const bool hasFirstArray = list->GetStringArray(key, firstArray);
        const bool hasSecondArray = again->GetStringArray(key, secondArray);
        if (hasFirstArray != hasSecondArray || firstArray != secondArray) abort();
    }
    if (again->ToXml() != written) abort();
    // A value changed and written back must read as set.
    list->SetString("CFBundleVersion", "9.9.9<&>\"'");
    std::unique_ptr<PropertyList> changed = PropertyList::Parse(list->ToXml());
    std::string value;
    if (!changed || !changed->GetString("CFBundleVersion", value) || value != "9.9.9<&>\"'") abort();
    return 0;
}
