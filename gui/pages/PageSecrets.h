#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>

// Helpers of the pages that handle a password: the text of the security
// command and the wiping of every copy a page makes of a secret.

// Overwrites the characters in place, then empties the string.
void WipeSecretText(wxString& text);
void WipeSecretText(std::string& text);

// The CMD_SECURITY message {"CommandDetails":{"CommandID":3,"CommandData":
// {"Mode":..,"UserName":..,"Password":..,"NewPassword":..}}} with all four
// keys, texts in UTF-8 (a text that does not convert goes as ""). The
// intermediate JSON values are wiped before they are freed; the caller wipes
// the answer once it has been sent.
std::string BuildSecurityCommand(int32_t mode, const wxString& userName, const wxString& password,
                                 const wxString& newPassword);

// Whether every character is one of the 94 printable ASCII characters from
// '!' (0x21) to '~' (0x7E).
bool IsInPasswordCharacterSet(const wxString& password);
