/*
 * Builds the user's folder paths by appending fixed suffixes to one home folder. That folder is
 * looked up anew on each call, so a change of HOME takes effect at once. The functions only
 * compose text and create or check nothing on disk.
 */
#include "platform/paths/StandardFolders.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace {

bool AccountEntry(std::string& home, std::string& login) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A missing entry is reported as success with a null result, so both are tested. The strings
    // found point into buffer and are copied out before it goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    home = found->pw_dir != nullptr ? found->pw_dir : "";
    login = found->pw_name != nullptr ? found->pw_name : "";
    return true;
}

// "/home/a//" becomes "/home/a", while "/" alone stays.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string HomeFolder() {
    const char* home = getenv("HOME");
    // An empty or relative HOME is passed over in favour of the account's entry.
    if (home != nullptr && home[0] == '/') return WithoutTrailingSlashes(home);
    std::string accountHome, login;
    if (AccountEntry(accountHome, login) && !accountHome.empty() && accountHome[0] == '/')
        return WithoutTrailingSlashes(accountHome);
    return std::string();
}

std::string UserLibraryFolder() {
    return HomeFolder() + "/Library";
}

std::string UserApplicationSupportFolder() {
    return UserLibraryFolder() + "/Application Support";
}

std::string UserDesktopFolder() {
    return HomeFolder() + "/Desktop";
}

std::string SystemRootFolder() {
    return HomeFolder() + "/SystemRoot";
}

std::string LoginName() {
    std::string home, login;
    if (AccountEntry(home, login) && !login.empty()) return login;
    return "user" + std::to_string(getuid());
}
