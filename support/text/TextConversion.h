#pragma once

#include <string>

// Conversions between wide texts (UTF-32 code units, as the GUI toolkit's
// strings hold them) and narrow texts in the process locale's multibyte
// encoding (UTF-8: the locale is set from the environment at start).

// Display texts. A wide text of 256 or more characters gives an empty
// result; otherwise at most 255 bytes, cut at the last whole character.
std::string ToNarrowString(const std::wstring& wide);

// A narrow text of 256 or more bytes gives an empty result; otherwise at
// most 255 code units.
std::wstring ToWideString(const std::string& narrow);

// File paths. Never cut: a cut path names another file. Fail (false, output
// cleared) when any character does not convert.
bool ToNarrowPath(const std::wstring& wide, std::string& narrow);
bool ToWidePath(const std::string& narrow, std::wstring& wide);
