#pragma once

#include <string>

// The user's standard folders, all rooted in the home folder ($HOME, else the
// account's home from the user database), laid out as the application
// expects them. Tests choose the home folder by setting HOME.

// The home folder, without a trailing "/"; empty when none is known.
std::string HomeFolder();

// <home>/Library
std::string UserLibraryFolder();

// <home>/Library/Application Support
std::string UserApplicationSupportFolder();

// <home>/Desktop
std::string UserDesktopFolder();

// The prefix under which system-wide items (the pass-through driver's bundle
// below Library/Extensions) are installed: the driver runs in user space
// here, so its "system" lives in <home>/SystemRoot.
std::string SystemRootFolder();

// The user's login name (from the user database; "user<uid>" when it has none).
std::string LoginName();
