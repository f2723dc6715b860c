#pragma once

#include <string>

// Finds the running application's bundle and its resources. The one place
// that knows where they are: the start-up, the installation steps, the update
// service and the windows all ask here.
//
// A program inside a bundle (<name>.app/Contents/MacOS/<program>) answers
// that bundle. A program outside any bundle (a test program, a tool of the
// build) answers the development bundle that the build lays out.

// Path of the running executable (empty when it cannot be read).
std::string RunningExecutablePath();

// Path of the running application's bundle folder, without a trailing "/".
std::string MainBundlePath();

// <bundle>/Contents/Resources when that folder exists; empty otherwise.
std::string MainBundleResourceFolder();

// <resources>/<name>.<type> (or <name> when the type is empty) when it
// exists; empty otherwise.
std::string MainBundleResourcePath(const std::string& name, const std::string& type);

// Test seams: while set (non-empty), these paths are answered instead.
void SetRunningExecutablePathForTesting(const std::string& path);
void SetMainBundlePathForTesting(const std::string& path);
