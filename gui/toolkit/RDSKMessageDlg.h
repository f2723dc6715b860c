#pragma once

#include <wx/string.h>
#include <wx/weakref.h>

#include <functional>

#include "gui/toolkit/RDSKFullScreenDlg.h"

class RDSKImageButton;
class RDSKScrollPanel;
class RDSKStaticText;

// 0 compact confirmation, 1 notice with one button, 2 notice with two buttons.
using MessageDlgKind = int;

// The window system's confirmation and notice box: one picture with a text
// and one or two picture buttons, over the whole window. A click on a button
// calls its callback (if any) once; the callback decides what happens to the
// dialog. Kind, texts, callbacks, picture and layout are fixed at
// construction. While it is shown it has the keyboard to itself: the focus
// moves into it, keys meant for the page behind are dropped, and the focus
// goes back where it was when the dialog hides. Main thread only.
class RDSKMessageDlg : public RDSKFullScreenDlg {
public:
    using Callback = std::function<void()>;

    static constexpr int kMessageId = 31;
    static constexpr int kLeftButtonId = 32;
    static constexpr int kRightButtonId = 33;
    static constexpr int kScrollPanelId = 34;
    static constexpr int kNoticeTextId = 35;

    // The right (affirmative) button comes first. Visible once constructed.
    RDSKMessageDlg(wxWindow* parent, MessageDlgKind kind, const wxString& message,
                   const wxString& rightLabel, Callback rightCallback, const wxString& leftLabel,
                   Callback leftCallback, const wxString& noticeName);
    ~RDSKMessageDlg() override;

    // The picture's size when it loaded, else (0, 0); the frame takes it
    // when it shows a dialog while it is hidden itself.
    wxSize GetDialogSize() const;

    // Showing takes the keyboard; hiding gives it back (see the class).
    bool Show(bool show = true) override;

    MessageDlgKind GetKind() const { return m_kind; }
    bool WasParentShown() const { return m_parentShown; }
    const RDSKStaticText* GetMessageText() const { return m_messageText; }
    const RDSKStaticText* GetNoticeText() const { return m_noticeText; }
    RDSKImageButton* GetLeftButton() const { return m_leftButton; }
    RDSKImageButton* GetRightButton() const { return m_rightButton; }
    const RDSKScrollPanel* GetScrollPanel() const { return m_scrollPanel; }

private:
    void LoadBackground();
    void CreateControls();
    void OnLeftButton(wxCommandEvent& event);
    void OnRightButton(wxCommandEvent& event);
    void Call(const Callback& callback);
    bool Holds(const wxWindow* window) const;
    void TakeKeyboard();
    void OnWindowKey(wxKeyEvent& event);

    MessageDlgKind m_kind;
    wxString m_message;
    wxString m_leftLabel;
    wxString m_rightLabel;
    wxString m_noticeName;
    Callback m_leftCallback;
    Callback m_rightCallback;
    bool m_parentShown;
    // Child windows, deleted with the dialog.
    RDSKStaticText* m_messageText = nullptr;
    RDSKImageButton* m_leftButton = nullptr;
    RDSKImageButton* m_rightButton = nullptr;
    RDSKScrollPanel* m_scrollPanel = nullptr;
    RDSKStaticText* m_noticeText = nullptr;
    // The window whose keys this dialog screens, and the one that had the
    // focus before the dialog took it.
    wxWindow* m_topLevel = nullptr;
    wxWeakRef<wxWindow> m_returnFocus;
    // Where the caret was in it, when it is a text entry.
    long m_returnInsertion = 0;

    wxDECLARE_EVENT_TABLE();
};
