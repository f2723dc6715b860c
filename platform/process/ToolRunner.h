#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Runs the system's tools with an argument vector, never through a shell, so
// no path or argument can change what runs. argv[0] is the tool's path.
class IToolRunner {
public:
    virtual ~IToolRunner() = default;
    // Runs the tool and waits for it: its exit status, or -1 when it could
    // not be started or did not exit normally.
    virtual int Run(const std::vector<std::string>& argv) = 0;
};

// The runner in force: the system's, unless a test installed another. The
// system's runner gives the tools the application calls that this platform
// lacks ("/bin/launchctl", "/usr/bin/open") realisations of their own
// (platform/launch/); every other tool is started as it is.
IToolRunner& GetToolRunner();
void SetToolRunnerForTesting(IToolRunner* runner);  // null restores the system's

// Shorthand for GetToolRunner().Run(argv).
int RunTool(const std::vector<std::string>& argv);

// Starts a program and waits for it, its output discarded: exit status, or -1.
int SpawnAndWait(const std::vector<std::string>& argv);

// Spawn attributes under which a program starts with no signal held back and
// SIGPIPE at its default action, whatever the spawning thread holds back (a
// thread that writes to pipes holds SIGPIPE back). False if they cannot be
// set; on success the caller destroys them.
bool InitSpawnSignalAttributes(posix_spawnattr_t* attributes);

// Starts a program that lives on its own (a session of its own, standard
// streams on /dev/null, not a child of this process): its process id, or -1.
pid_t SpawnDetached(const std::vector<std::string>& argv);
