/*
 * Checks that the path leads to a folder, then loads its information dictionary once; a failed
 * load leaves a null list, and every key lookup then answers false.
 */
#include "platform/bundle/Bundle.h"

#include <sys/stat.h>

std::unique_ptr<Bundle> Bundle::Open(const FoundationString& path) {
    struct stat status {};
    if (path.Utf8().empty() || stat(path.Utf8().c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return nullptr;
    std::unique_ptr<Bundle> bundle(new Bundle());
    bundle->m_path = path.Utf8();
    bundle->m_info = PropertyList::LoadFile(bundle->m_path + "/Contents/Info.plist");
    return bundle;
}

bool Bundle::InfoString(const std::string& key, std::string& value) const {
    return m_info != nullptr && m_info->GetString(key, value);
}
