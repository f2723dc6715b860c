#pragma once

#include <memory>
#include <string>

// Where the update service finds the user data folder and the two CA
// certificate files. The application installs its provider at start; until
// then (and in tests that install none) the user data folder is
// "<home>/Library/Application Support/Roaming_Disk" and the CA files lie in it.
class UpdatePathProvider {
public:
    virtual ~UpdatePathProvider() = default;
    virtual std::string UserDataFolder() = 0;
    virtual std::string ComodoCACertFile() = 0;
    virtual std::string RootCACertFile() = 0;
};

void SetUpdatePathProvider(std::shared_ptr<UpdatePathProvider> provider);
std::shared_ptr<UpdatePathProvider> GetUpdatePathProvider();

// The folder that caches certificate revocation lists:
// "<user data folder>/CRLCache".
std::string CrlCacheFolder();

// The folder that downloads are kept and unpacked in:
// "<user data folder>/Downloads".
std::string DownloadsFolder();
