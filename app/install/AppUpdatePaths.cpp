/*
 * Adapts OSHelper's wide-string folder and certificate queries to the narrow-string interface the
 * update code reads its paths through. InstallAppUpdatePaths registers one shared adapter, and
 * each query asks a temporary OSHelper afresh, so nothing is cached here.
 */
#include "app/install/AppUpdatePaths.h"

#include <memory>

#include "app/install/OSHelper.h"
#include "support/text/TextConversion.h"
#include "update/UpdatePaths.h"

namespace {

std::string Narrow(const std::wstring& wide) {
    std::string narrow;
    ToNarrowPath(wide, narrow);
    return narrow;
}

class OSHelperUpdatePaths : public UpdatePathProvider {
public:
    std::string UserDataFolder() override { return Narrow(OSHelper().GetUserDataPath()); }
    std::string ComodoCACertFile() override { return Narrow(OSHelper().GetComodoCACertFile()); }
    std::string RootCACertFile() override { return Narrow(OSHelper().GetRootCACertFile()); }
};

}  // namespace

void InstallAppUpdatePaths() { SetUpdatePathProvider(std::make_shared<OSHelperUpdatePaths>()); }
