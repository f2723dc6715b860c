#pragma once

#include <string>
#include <vector>

// Which OS version the program runs on and which version a bundle on disk
// carries. No state; any thread may call these.

// The oldest OS version the application runs on, in the form of GetOSVersion.
extern const char* const MinimumOSVersion;  // "10.07"

// Major and minor version, each with at least two digits: "10.09", "11.00".
std::string GetOSVersion();

// "MacOS " + version + "|" + version, e.g. "MacOS 10.15|10.15".
std::string GetOSInfoString();

// True when the OS version text is not smaller than MinimumOSVersion,
// compared as texts byte by byte.
bool IsOSVersionAbove();

// Appends the numeric parts of the bundle's CFBundleShortVersionString to the
// list ("2.1.0" gives 2, 1, 0; "1..2" gives 1, 2; ".5" gives an empty part
// and 5). False, list unchanged, when the path names no bundle or the bundle
// carries no such version.
bool GetBundleVersion(const std::wstring& bundlePath, std::vector<std::string>& parts);
