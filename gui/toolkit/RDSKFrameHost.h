#pragma once

#include <wx/string.h>

#include <functional>

// What a page asks of the main frame directly. The frame implements it and
// hands itself to every page it makes, so the toolkit never depends on the
// window library.
class RDSKFrameHost {
public:
    using Action = std::function<void()>;

    virtual ~RDSKFrameHost() = default;

    // Disables the drive list; with `show`, also shows the loading overlay
    // (created on first use) when the frame is shown.
    virtual void ShowLoading(bool show) = 0;
    // Enables the drive list; with `stop`, stops the loading overlay when it
    // is shown.
    virtual void HideLoading(bool stop) = 0;
    // Replaces the message dialog with a new one (kind: a MessageDlgKind).
    // The right label and action belong to button 33, the left ones to
    // button 32; either action may be empty.
    virtual void ShowMessageDialog(int kind, const wxString& message, const wxString& rightLabel,
                                   Action rightAction, const wxString& leftLabel,
                                   Action leftAction, const wxString& noticeName) = 0;
    // Hides the message dialog when it is shown.
    virtual void HideMessageDialog() = 0;
    // Raises the loading overlay when it is shown.
    virtual void RaiseLoadingDialog() = 0;
};
