#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The running processes of the machine, and signals to them.
struct ProcessEntry {
    pid_t pid;
    std::string executablePath;
};

class IProcessTable {
public:
    virtual ~IProcessTable() = default;
    // Every process whose executable path can be read, in process-id order.
    virtual std::vector<ProcessEntry> List() = 0;
    // Sends the signal; false when it could not be sent.
    virtual bool Signal(pid_t pid, int signal) = 0;
    // True while the process exists (a zombie counts as ended).
    virtual bool IsRunning(pid_t pid) = 0;
    virtual pid_t CurrentPid() = 0;
};

// The table in force: /proc, unless a test installed another.
IProcessTable& GetProcessTable();
void SetProcessTableForTesting(IProcessTable* table);  // null restores /proc
