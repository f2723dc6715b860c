#pragma once

#include <wx/bitmap.h>
#include <wx/string.h>

#include <cstddef>
#include <functional>

// A picture of the window system, loaded by resource name ("bg_03", a frame
// name such as "loading_00017") from img/<name>.png of the running bundle's
// resources. A missing or damaged picture leaves the bitmap invalid and is
// reported: callers test IsOk() before they use it.
//
// Each file is decoded once per process: later loads of the same file share
// the decoded picture. A wxMemoryDC copies a shared picture before it draws
// into it; code that writes pixels directly (wxAlphaPixelData) must call
// UnShare() first.
class RDSKBitmap : public wxBitmap {
public:
    explicit RDSKBitmap(const wxString& name);

    // Loads without reporting a failure; the caller reports it
    // (an animation reports its missing frames once, under its own name).
    static wxBitmap LoadQuietly(const wxString& name);

    // The file a resource name stands for in the running bundle; empty when
    // there is no such file. Resolved when asked: a control that decodes its
    // picture later still reads the file it was made for.
    static wxString FindFile(const wxString& name);
    // The decoded picture of a file found by FindFile (shared with every
    // other user of the file); invalid when the file does not decode.
    static wxBitmap DecodeFile(const wxString& file);
};

// A picture that is decoded when it is first needed (drawn, or its size
// asked for layout) instead of when its control is made: the pages are all
// made at start-up, but most are shown much later or never. The file is
// found, and a missing file reported, when the picture is made.
class RDSKPicture {
public:
    RDSKPicture() = default;
    explicit RDSKPicture(const wxString& name);

    const wxString& GetName() const { return m_name; }
    // False when the file is missing (reported when the picture was made);
    // a file that exists but does not decode turns out when it is decoded.
    bool HasFile() const { return !m_file.empty(); }
    // The decoded picture; decodes it at the first call.
    const wxBitmap& Get() const;
    bool IsDecoded() const { return m_decoded; }

private:
    wxString m_name;
    wxString m_file;
    mutable wxBitmap m_bitmap;
    mutable bool m_decoded = false;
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

// How often the picture of a resource name was decoded from its file in this
// process, and the total of all decodes (for tests).
size_t PictureDecodesForTesting(const wxString& name);
size_t AllPictureDecodesForTesting();
// Forgets the decoded pictures and the counts (for tests that rewrite files).
void ResetPictureCacheForTesting();
