#pragma once

#include <wx/bitmap.h>
#include <wx/string.h>

#include <functional>

// A picture of the window system, loaded by resource name ("bg_03", a frame
// name such as "loading_00017") from img/<name>.png of the running bundle's
// resources. A missing or damaged picture leaves the bitmap invalid and is
// reported: callers test IsOk() before they use it.
class RDSKBitmap : public wxBitmap {
public:
    explicit RDSKBitmap(const wxString& name);

    // Loads without reporting a failure; the caller reports it
    // (an animation reports its missing frames once, under its own name).
    static wxBitmap LoadQuietly(const wxString& name);
};

// Reports a missing or corrupt resource: one CRITICAL log line
// ("Resource file error: " and the file) and one warning to the user, the
// first time a resource name is reported in this process; later reports of
// the same name are dropped, so a picture that several controls load, or an
// animation with many missing frames, warns once.
// `resourceName` keys the once-only rule; `fileText` names the file(s).
void ReportMissingResource(const wxString& resourceName, const wxString& fileText);

// Shows the warning. The default shows a modal message box (error icon, one
// OK button); tests put a recorder in its place. An empty function restores
// the default.
using MissingResourceWarning =
    std::function<void(const wxString& message, const wxString& caption)>;
void SetMissingResourceWarning(MissingResourceWarning warning);

// Forgets which names were reported (for tests).
void ResetMissingResourceReportsForTesting();
