#pragma once

#include <string>

// The version texts of an update answer: which version is newer, and the
// parts of a version the update page shows.

// True when `offered` is a well-formed version above `current`. A version
// text from the server that does not parse counts as not newer. Where the
// common parts are equal, the longer version is the newer one (1.7.5.4.1
// follows 1.7.5.4; 1.7.5 is older than 1.7.5.4).
bool IsNewerVersion(const std::string& current, const std::string& offered);

// "_" and characters 8 to 11 of a bridge version; "_INVALID" when shorter.
std::string BridgeVersionPart(const std::string& version);

// An answer's "<version> <digest>": the text before the first blank and the
// text after the last one (the whole text for each when there is no blank).
void SplitVersionAndDigest(const std::string& text, std::string& version, std::string& digest);
