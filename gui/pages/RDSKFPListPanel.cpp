/*
 * Implements both strips of a fingerprint row in one class. The constructor used decides which
 * controls exist; those of the other strip stay null, and the null checks in the methods tell the
 * strips apart. A pencil click puts the title strip into edit mode, and a toggle event without a
 * source takes it out again. The strips find each other through their parent row, while delete and
 * save requests are queued to that row with the slot in the event's integer.
 */
#include "gui/pages/RDSKFPListPanel.h"

#include <wx/intl.h>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKExtPanelCtrl.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKStaticPicture.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "support/logging/LogMacros.h"

namespace {
const char* const kModule = "FPListPan";
// Longest name: 16 characters and 32 bytes of UTF-8.
const unsigned long kNameMaxLength = 16;
// The byte limit is reached first when characters are long in UTF-8: at three bytes each, 10 fit
// (30 bytes) but 16 would need 48.
const int32_t kNameMaxBytes = 32;
}  // namespace

wxBEGIN_EVENT_TABLE(RDSKFPListPanel, RDSKExtPanel)
    EVT_BUTTON(RDSKFPListPanel::ID_TOGGLE, RDSKFPListPanel::OnToggleBtn)
        EVT_BUTTON(RDSKFPListPanel::ID_CANCEL, RDSKFPListPanel::OnCancelBtn)
            EVT_BUTTON(RDSKFPListPanel::ID_DELETE, RDSKFPListPanel::OnDeleteBtn)
                EVT_BUTTON(RDSKFPListPanel::ID_SAVE, RDSKFPListPanel::OnSaveBtn)
                    EVT_TEXT(wxID_ANY, RDSKFPListPanel::OnNameText) wxEND_EVENT_TABLE()

                        RDSKFPListPanel::RDSKFPListPanel(wxWindow* row, int32_t idOffset, int width,
                                                         int32_t slot, const wxString& name)
    : RDSKExtPanel(row, ID_TITLE_BASE + slot, wxPoint(0, 0), wxSize(width, kTitleHeight), idOffset),
      m_slot(slot),
      m_name(name) {
    SetRowIndex(slot);
    // Child ids are ten times the window id plus an offset below ten, so strips with neighbouring
    // ids do not collide: 913 gives 9130 to 9135, 914 starts at 9140.
    const int n = GetId();
    m_icon = new RDSKStaticPicture(this, n * 10, "icon_fingerprint_small", wxPoint(0, 0),
                                   wxSize(26, 26));
    m_nameEdit = new RDSKTextCtrl(this, n * 10 + 2, name, wxPoint(35, -2), wxSize(277, 26),
                                  wxEmptyString, true, 0);
    m_nameEdit->SetMaxLength(kNameMaxLength);
    m_nameEdit->SetInputLimit(kNameMaxBytes);
    m_underline =
        new RDSKStaticPicture(this, n * 10 + 3, "line_02", wxPoint(35, 26), wxSize(348, 2));
    m_underline->Hide();
    m_nameEdit->SetUnderline(m_underline);
    // The row starts outside edit mode, with the label showing the name in place of the field.
    m_nameEdit->HideWithUnderline();
    m_nameLabel =
        new RDSKStaticText(this, n * 10 + 1, name, wxRect(36, 0, 199, 26), 0, 1, 36, false, false);
    m_pencil = new RDSKToggleButton(this, ID_TOGGLE, "FP_LIST_TOGGLE", wxPoint(251, 6),
                                    wxSize(14, 14), true);
    // The base class gets the same button as its toggle; no second one is created.
    m_toggleButton = m_pencil;
    m_bar = new RDSKStaticPicture(this, n * 10 + 5, "icon_vertical_bar", wxPoint(281, 6),
                                  wxSize(1, 14));
    m_delete =
        new RDSKImageButton(this, ID_DELETE, wxEmptyString, wxPoint(298, 6), wxSize(14, 14), 0, 0);
    // A name for the window only: the icon carries no drawn label.
    m_delete->SetLabel("FP_LIST_DELETE_BTN");
}

RDSKFPListPanel::RDSKFPListPanel(wxWindow* row, int32_t idOffset, int width, int32_t slot)
    : RDSKExtPanel(row, ID_DETAIL_BASE + slot, wxPoint(0, kDetailY), wxSize(width, kDetailHeight),
                   idOffset),
      m_slot(slot) {
    SetRowIndex(slot);
    m_save = new RDSKTextBtn(this, ID_SAVE, 20, 0, _("SAVE"), 0, 0);
    m_cancel = new RDSKTextBtn(this, ID_CANCEL, 20, 0, _("CANCEL"), 0, 0);
    // The buttons are laid out from the right edge because their widths follow the translated
    // labels. With a width of 312, a SAVE of 40 and a CANCEL of 60, SAVE starts at 272 and CANCEL
    // at 186, which leaves 26 between them.
    const int saveWidth = m_save->GetSize().x;
    m_save->Move(width - saveWidth, 15);
    m_cancel->Move(width - saveWidth - m_cancel->GetSize().x - 26, 15);
    Hide();
}

RDSKFPListPanel::~RDSKFPListPanel() {
    RDSK_LOG(kModule, LOG_VERBOSE, "");
}

RDSKFPListPanel* RDSKFPListPanel::Sibling() const {
    auto* row = dynamic_cast<RDSKExtPanelCtrl*>(GetParent());
    // Gives null outside a row, and also while the row has only one strip, as when the title strip
    // is being built; callers must check.
    if (row == nullptr) return nullptr;
    for (wxWindow* child : row->GetChildren()) {
        auto* strip = dynamic_cast<RDSKFPListPanel*>(child);
        if (strip != nullptr && strip != this) return strip;
    }
    return nullptr;
}

RDSKTextBtn* RDSKFPListPanel::GetSaveButton() const {
    // Either strip can be asked: the detail strip answers with its own button, the title strip
    // with its sibling's.
    if (m_save != nullptr) return m_save;
    RDSKFPListPanel* detail = Sibling();
    return detail != nullptr ? detail->m_save : nullptr;
}

RDSKTextBtn* RDSKFPListPanel::GetCancelButton() const {
    if (m_cancel != nullptr) return m_cancel;
    RDSKFPListPanel* detail = Sibling();
    return detail != nullptr ? detail->m_cancel : nullptr;
}

void RDSKFPListPanel::EnableSaveButton() {
    if (RDSKTextBtn* save = GetSaveButton()) save->EnableButton();
}

void RDSKFPListPanel::DisableSaveButton() {
    if (RDSKTextBtn* save = GetSaveButton()) save->DisableButton();
}

wxString RDSKFPListPanel::GetFPName() const {
    return m_nameEdit != nullptr ? m_nameEdit->GetValue() : wxString();
}

void RDSKFPListPanel::SetFPName(const wxString& name) {
    // ChangeValue raises no text event, so SAVE is not touched here. On a detail strip only m_name
    // changes, as there is no field, label or pencil.
    if (m_nameEdit != nullptr) m_nameEdit->ChangeValue(name);
    if (m_nameLabel != nullptr) m_nameLabel->SetText(name);
    m_name = name;
    SendToggleEvent();
}

bool RDSKFPListPanel::ShowWithEffect(wxShowEffect effect, unsigned timeout) {
    // A title strip has no buttons to prepare and is not rolled open this way.
    if (m_save == nullptr) return false;
    // Every expansion starts with nothing to save.
    m_cancel->EnableButton();
    m_save->DisableButton();
    return RDSKExtPanel::ShowWithEffect(effect, timeout);
}

void RDSKFPListPanel::SendToggleEvent() {
    if (m_pencil == nullptr) return;
    // The event object is left null on purpose: OnToggleBtn takes that as the sign to leave edit
    // mode. ProcessEvent runs the handlers before it returns.
    wxCommandEvent event(wxEVT_BUTTON, ID_TOGGLE);
    event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
    m_pencil->GetEventHandler()->ProcessEvent(event);
}

void RDSKFPListPanel::OnToggleBtn(wxCommandEvent& event) {
    if (m_pencil == nullptr) return;
    // A real click carries the pencil as its source and opens edit mode; the field then starts
    // from m_name, so text left by a cancelled edit is dropped.
    if (event.GetEventObject() == m_pencil) {
        m_nameLabel->Hide();
        m_pencil->Hide();
        m_bar->Hide();
        m_delete->Hide();
        // Raises a text event, which sets SAVE for the unchanged name.
        m_nameEdit->SetValue(m_name);
        m_nameEdit->ShowWithUnderline();
        m_nameEdit->SetFocus();
    } else if (event.GetEventObject() == nullptr) {
        // From here on the event names the pencil as its source, so whoever gets the forwarded
        // event sees the same source when edit mode opens and closes.
        event.SetEventObject(m_pencil);
        m_nameLabel->ShowText();
        m_pencil->Show();
        m_bar->Show();
        m_delete->Show();
        m_nameEdit->HideWithUnderline();
    }
    ForwardChildEvent(event);
}

void RDSKFPListPanel::OnCancelBtn(wxCommandEvent&) {
    if (m_save == nullptr) return;
    // Both buttons are disabled first, so a second click cannot arrive while the row closes.
    m_cancel->DisableButton();
    m_save->DisableButton();
    if (RDSKFPListPanel* title = Sibling()) title->SendToggleEvent();
}

void RDSKFPListPanel::OnDeleteBtn(wxCommandEvent& event) {
    event.SetInt(m_slot);
    // QueueEvent takes ownership of the clone and delivers it after this handler has returned. The
    // original click ends here, as it is not skipped.
    if (wxWindow* row = GetParent()) row->GetEventHandler()->QueueEvent(event.Clone());
}

void RDSKFPListPanel::OnSaveBtn(wxCommandEvent& event) {
    if (m_save == nullptr) return;
    m_cancel->DisableButton();
    m_save->DisableButton();
    RDSKFPListPanel* title = Sibling();
    // The typed text lives in the title strip's field. m_name keeps the old name, since the change
    // is only being requested.
    event.SetString(title != nullptr ? title->GetFPName() : wxString());
    event.SetInt(m_slot);
    if (wxWindow* row = GetParent()) row->GetEventHandler()->QueueEvent(event.Clone());
}

void RDSKFPListPanel::OnNameText(wxCommandEvent& event) {
    if (m_nameEdit != nullptr && event.GetEventObject() == m_nameEdit) {
        const wxString value = m_nameEdit->GetValue();
        // An empty name must not reach SAVE, because command 11 with an empty name deletes the
        // fingerprint. An unchanged name leaves nothing to save.
        if (!value.empty() && value != m_name)
            EnableSaveButton();
        else
            DisableSaveButton();
    }
    event.Skip();
}
