/*
 * Answers where the update files lie by asking one shared provider. The folder functions fetch it
 * anew on each call, so a provider set later takes effect from the next call on.
 */
#include "update/UpdatePaths.h"

#include <mutex>

#include "platform/paths/StandardFolders.h"
#include "settings/ProductIdentity.h"

namespace {

class DefaultPaths : public UpdatePathProvider {
public:
    std::string UserDataFolder() override {
        return UserApplicationSupportFolder() + "/" + ProductIdentity::kDataFolderName;
    }
    std::string ComodoCACertFile() override { return UserDataFolder() + "/ComodoCA.crt"; }
    std::string RootCACertFile() override { return UserDataFolder() + "/RootCA.crt"; }
};

std::mutex g_lock;
std::shared_ptr<UpdatePathProvider> g_provider;

}  // namespace

// Setting a null provider brings the default back, as the next GetUpdatePathProvider then creates
// one.
void SetUpdatePathProvider(std::shared_ptr<UpdatePathProvider> provider) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_provider = std::move(provider);
}

std::shared_ptr<UpdatePathProvider> GetUpdatePathProvider() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_provider) g_provider = std::make_shared<DefaultPaths>();
    // The caller gets its own shared_ptr, so the provider stays alive for it even when another
    // thread replaces g_provider.
    return g_provider;
}

std::string CrlCacheFolder() { return GetUpdatePathProvider()->UserDataFolder() + "/CRLCache"; }

std::string DownloadsFolder() {
    return GetUpdatePathProvider()->UserDataFolder() + "/" + ProductIdentity::kDownloadsFolderName;
}
