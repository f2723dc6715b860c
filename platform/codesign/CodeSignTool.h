#pragma once

#include <string>
#include <vector>

// Runs the system's code-signing tool with an argument vector (never through
// a shell, so no path or argument can change what runs) and waits for it.
// Its output is discarded.

// Exit status of the tool, or -1 when it could not be started or did not
// exit normally.
int RunCodeSignTool(const std::vector<std::string>& arguments);

// The tool that runs: the build setting's (BuildSettings::kCodeSignToolPath)
// normally. Test seam: another
// program's path while set; an empty text restores the default.
void SetCodeSignToolPathForTesting(const std::string& path);
std::string GetCodeSignToolPath();
