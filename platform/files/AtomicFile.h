#pragma once

#include <sys/types.h>

#include <string>

// Writes the whole content to a new temporary file in the target's folder
// (created with the mode), flushes it to disk and renames it over the
// target. On failure the target is as it was and no temporary file stays.
bool WriteWholeFileAtomically(const std::string& path, const std::string& content, mode_t mode);
