#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// Starts the installed application: its signature is checked, and the file
// must still be the one that was checked (same inode, size and modification
// time) when it is started. No shell is involved.
class AppSpawner {
public:
    // `verify` answers true for an accepted executable.
    explicit AppSpawner(std::function<bool(const std::string&)> verify);
    // The child's id, or -1 when the start was refused or failed.
    pid_t Launch(const std::string& executable);
    // Collects every ended child without waiting.
    void ReapChildren();

private:
    std::function<bool(const std::string&)> m_verify;
};
