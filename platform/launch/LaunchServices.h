#pragma once

#include <functional>
#include <string>
#include <vector>

// This platform's realisations of the two launch tools the application calls.
// Both answer an exit status as the tools would (0 success), and -1 when they
// cannot do anything at all.

// "/bin/launchctl":
//   load <property list>   registers the per-user job the list describes
//                          (its "Label" and "ProgramArguments") and starts its
//                          program unless it runs already;
//   start <label>          starts the program of a registered job unless it runs;
//   unload <property list> stops the job's program (SIGTERM) and forgets the job.
// Jobs are kept in <home>/Library/LaunchJobs: <label>.job holds the list's
// path, <label>.pid the program's process id.
int RunLaunchControl(const std::vector<std::string>& arguments);

// "/usr/bin/open":
//   open <name>.app        starts the bundle's program on its own; 0 once started;
//   open -W <package>.pkg  installs a package (a folder whose Payload/ tree is
//                          copied below the system root) and returns when done;
//   open <file>            hands the file to xdg-open when the machine has it;
//                          otherwise fails with a log line.
int RunOpen(const std::vector<std::string>& arguments);

// Folder of the job records.
std::string LaunchJobsFolder();

// Where the two tools say why they failed, one line at a time. Nothing is
// said while none is set; the application hands in one that writes its log.
using LaunchFailureReporter = std::function<void(const std::string& line)>;
void SetLaunchFailureReporter(LaunchFailureReporter reporter);
