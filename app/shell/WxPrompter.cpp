/*
 * Turns each prompt kind into a native wxWidgets message dialog, blocks until the user closes it,
 * and maps the button pressed to an answer.
 */
#include "app/shell/WxPrompter.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

PromptAnswer WxPrompter::Show(PromptKind kind, const std::string& text, const std::string& caption) {
    long style = wxOK | wxICON_ERROR;
    if (kind == PromptKind::Question) style = wxYES_NO | wxICON_QUESTION;
    if (kind == PromptKind::Warning) style = wxOK | wxICON_WARNING;
    wxMessageDialog dialog(nullptr, wxGetTranslation(wxString::FromUTF8(text)),
                           wxGetTranslation(wxString::FromUTF8(caption)), style);
    const int result = dialog.ShowModal();
    // Error and warning boxes have a single button, so closing them in whatever way counts as Ok.
    if (kind != PromptKind::Question) return PromptAnswer::Ok;
    // Closing a question without choosing Yes counts as No.
    return result == wxID_YES ? PromptAnswer::Yes : PromptAnswer::No;
}
