#pragma once

#include <wx/string.h>

#include <string>

// Helpers of the welcome and unlock pages for the texts they hand to the
// command layer.

// The UTF-8 form of a wide text, appended to `out`; false (and `out`
// unchanged) when the text holds something that is not a character.
bool AppendUtf8(const wxString& text, std::string& out);

// Overwrites a text's characters in place, then empties it.
void WipeWideText(wxString& text);
// Overwrites a narrow text's bytes in place, then empties it.
void WipeNarrowText(std::string& text);

// The unlock command {"CommandDetails":{"CommandData":{"Password":p,
// "timeout":0},"CommandID":4}} in the styled JSON layout, built in one
// buffer that the caller wipes after use: no other copy of the password is
// left behind in freed memory. An unconvertible password gives "".
std::string BuildUnlockCommandText(const wxString& password);
