#pragma once

#include <wx/string.h>

// The text of a notice file ("eng.txt") of notice_eu_gdpr/ in the installed
// copy of the application bundle (not the running one), decoded as UTF-16.
// Empty when the bundle, the file or its contents are missing or unreadable.
wxString LoadNoticeText(const wxString& fileName);
