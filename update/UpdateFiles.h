#pragma once

#include <string>

// The file-system steps of the update handler on its downloads folder. The
// handler's items keep paths wide; the system calls take them narrow.
namespace UpdateFiles {

std::string NarrowPath(const std::wstring& wide);
std::wstring WidePath(const std::string& narrow);

// A regular file itself, not a link to one.
bool IsRegularFile(const std::string& path);

// A folder for one package's contents; an existing entry that is not a real
// folder (a symbolic link, a file) is refused.
bool MakePrivateFolder(const std::string& path);

// Is `path` (resolved) inside `folder` (resolved)?
bool LiesInside(const std::string& path, const std::string& folder);

// Deletes a folder with everything in it; symbolic links are removed, never
// followed. False when something stays.
bool DeleteTree(const std::wstring& path);

}  // namespace UpdateFiles
