/*
 * Runs a password entry made of two text controls in the same place, one masked and one plain,
 * which the eye toggle swaps by copying the text across through m_value. OnText stores each edit,
 * rates it, lets a paired field check itself and then queues the event to the parent, so validity
 * is settled before the parent hears of the change. A worker thread times the shake but touches
 * windows only through calls queued to the main thread.
 */
#include "gui/toolkit/RDSKSecureTextField.h"

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKSecureTextCtrl.h"
#include "gui/toolkit/RDSKStaticPicture.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "support/clock/Sleeper.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"

namespace {

// The x positions of the shake. The last value must stay 4, the x at which both text controls are
// created, or the control would come to rest displaced.
const int kShakeX[16] = {2, 0, 2, 4, 6, 8, 6, 4, 2, 0, 2, 4, 6, 8, 6, 4};

// Overwrites the string's characters in place before emptying it.
void WipeString(wxString& text) {
    if (!text.empty()) {
        wchar_t* chars = const_cast<wchar_t*>(text.wc_str());
        // Must run before clear, after which the length would be 0 and nothing would be
        // overwritten. The length counts characters, hence the factor for bytes.
        SecureWipe(chars, text.length() * sizeof(wchar_t));
    }
    text.clear();
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKSecureTextField, wxPanel)
    EVT_TEXT(wxID_ANY, RDSKSecureTextField::OnText)
    EVT_KEY_UP(RDSKSecureTextField::OnKeyUp)
    EVT_KEY_DOWN(RDSKSecureTextField::OnKeyDown)
    EVT_SET_FOCUS(RDSKSecureTextField::OnSetFocus)
    EVT_KILL_FOCUS(RDSKSecureTextField::OnKillFocus)
    EVT_BUTTON(wxID_ANY, RDSKSecureTextField::OnEyeToggle)
wxEND_EVENT_TABLE()
// clang-format on

RDSKSecureTextField::RDSKSecureTextField(wxWindow* parent, wxWindowID id, const wxString& label,
                                         const wxPoint& position, const wxSize& size,
                                         const wxString& hint, SecureFieldMode mode)
    : wxPanel(parent, id, position, wxSize(size.GetWidth() + 53, size.GetHeight() + 2),
              wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_mode(mode) {
    // The panel is 53 wider and 2 higher than the requested size: with w 348 the eye starts at
    // 352, the indicator covers 383 to 401, and the underline takes the last 2 pixels of height.
    const int w = size.GetWidth();
    const int h = size.GetHeight();
    // Child ids derive from the field's own: id 5 gives 50 to 53 for the plain control, the masked
    // control, the underline and the indicator.
    m_plain = new RDSKTextCtrl(this, id * 10, "", wxPoint(4, 0), wxSize(w - 4, h), hint, false, 0);
    m_plain->SetMaxLength(kMaxLength);
    m_plain->DisableClipboard();
    m_plain->Hide();
    m_masked = new RDSKSecureTextCtrl(this, id * 10 + 1, "", wxPoint(4, 0), wxSize(w - 4, h), hint);
    m_masked->SetMaxLength(kMaxLength);
    m_masked->DisableClipboard();
    m_underline =
        new RDSKStaticPicture(this, id * 10 + 2, "line_02", wxPoint(4, h), wxSize(348, 2));
    m_plain->SetUnderline(m_underline);
    m_masked->SetUnderline(m_underline);
    m_eye = new RDSKToggleButton(this, EyeToggleId, label, wxPoint(w + 4, 9), wxSize(18, 18), true);
    m_eye->SetLinkedControls(m_underline, m_plain, m_masked);
    m_indicator = new RDSKPNGAniCtrl(this, id * 10 + 3, "error", 10, wxPoint(w + 35, 9),
                                     wxSize(18, 18), wxPoint(0, 0));
    m_indicator->Hide();
    // The shake reaches the field only under its worker's lifeline, which
    // the destructor closes first.
    auto lifeline = std::make_shared<std::shared_ptr<RDSKThreadLifeline>>();
    // The lambda needs the lifeline of the very thread it is passed to, which exists only after
    // construction. It therefore captures a shared holder that is filled just below, before Shake
    // can start the thread.
    m_shake = std::make_unique<RDSKThread_WX>([this, lifeline] { return ShakeStep(*lifeline); },
                                              nullptr);
    *lifeline = m_shake->Lifeline();
    m_shake->SetParam(1, 0, false);
}

RDSKSecureTextField::~RDSKSecureTextField() {
    // A running shake ends before the field's members go; its queued moves
    // die with the field's event queue.
    m_shake.reset();
    WipeStoredValue();
    RDSK_LOG("SecField", LOG_VERBOSE, "~RDSKSecureTextField");
}

RDSKTextCtrl* RDSKSecureTextField::GetMaskedControl() const { return m_masked; }

RDSKTextCtrl* RDSKSecureTextField::GetVisibleControl() const {
    return m_visible == 0 ? m_plain : static_cast<RDSKTextCtrl*>(m_masked);
}

void RDSKSecureTextField::WipeStoredValue() { WipeString(m_value); }

void RDSKSecureTextField::SetUnderlinePicture(const char* name) {
    const RDSKBitmap picture(name);
    if (picture.IsOk()) m_underline->SetBitmap(picture);
}

void RDSKSecureTextField::Clear() {
    WipeStoredValue();
    m_plain->ChangeValue("");
    m_masked->ChangeValue("");
    // ShowMasked copies the plain control's text into the masked one, so the plain control must be
    // empty by now. It also assigns m_value, hence the second wipe.
    ShowMasked();
    WipeStoredValue();
    m_valid = false;
    m_eye->SetValue(false);
    m_indicator->Hide();
    m_current = INDICATOR_NONE;
    EnableInput();
}

bool RDSKSecureTextField::Show(bool show) {
    if (!show) {
        // Nothing of a password stays behind a hidden field.
        WipeStoredValue();
        // ChangeValue sends no text event, so OnText does not run and the state is reset by hand.
        m_plain->ChangeValue("");
        m_masked->ChangeValue("");
        m_valid = false;
        m_indicator->Hide();
        m_current = INDICATOR_NONE;
    }
    return wxPanel::Show(show);
}

void RDSKSecureTextField::EnableInput() {
    // DisableInput may have disabled the field without freezing, and Thaw without a matching
    // Freeze is an error.
    if (m_plain->IsFrozen()) m_plain->Thaw();
    if (m_masked->IsFrozen()) m_masked->Thaw();
    SetUnderlinePicture("line_02");
    m_eye->Show();
    Enable();
}

void RDSKSecureTextField::DisableInput(bool freeze) {
    SetUnderlinePicture("line_03");
    m_eye->Hide();
    if (freeze) {
        m_plain->Freeze();
        m_masked->Freeze();
    }
    Disable();
}

void RDSKSecureTextField::ShowDummyPassword() {
    m_plain->ChangeValue("111111");
    m_masked->ChangeValue("111111");
    m_value = "111111";
    DisableInput(false);
}

void RDSKSecureTextField::SetValue(const wxString& text) {
    m_plain->ChangeValue(text);
    m_masked->ChangeValue(text);
    m_value = text;
}

void RDSKSecureTextField::SetNextFocus(wxWindow* window) {
    m_plain->SetNextFocus(window);
    m_masked->SetNextFocus(window);
    m_nextFocus = window;
}

void RDSKSecureTextField::SetEnterTarget(wxWindow* window) {
    m_plain->SetEnterTarget(window);
    m_masked->SetEnterTarget(window);
}

void RDSKSecureTextField::SetId(wxWindowID id) {
    m_plain->SetId(id);
    m_masked->SetId(id);
}

void RDSKSecureTextField::SetIndicatorState(SecureFieldIndicatorState state) {
    m_previous = m_current;
    m_current = state;
    // Plays only on a change: a fifth character after a valid fourth does not restart the
    // animation.
    if (state != INDICATOR_NONE && state != m_previous) PlayIndicator();
}

void RDSKSecureTextField::PlayIndicator() {
    const bool shown = m_indicator->IsShown();
    const bool valid = m_current == INDICATOR_VALID;
    // An indicator already on screen gets the transition from the opposite state. Going from three
    // to four characters picks error_done if it is shown, and done otherwise.
    m_indicatorAnimation = valid ? (shown ? "error_done" : "done") : (shown ? "done_error" : "error");
    m_indicator->LoadFrames(m_indicatorAnimation, 10);
    m_indicator->Start(20, false);
}

void RDSKSecureTextField::OnText(wxCommandEvent& event) {
    // m_value must be current before the partner is notified, because a confirming field compares
    // its entry with the partner's stored value.
    m_value = GetVisibleControl()->GetValue();
    if (m_value.empty()) {
        m_valid = false;
        if (m_indicator->IsShown()) {
            m_indicator->Hide();
            m_previous = m_current;
            m_current = INDICATOR_NONE;
        }
    }
    if (m_mode == SECURE_FIELD_CONFIRM) {
        const wxString partnerValue = m_partner ? m_partner->GetStoredValue() : wxString();
        // Two equal entries of three characters still count as invalid.
        m_valid = m_partner && m_value == partnerValue && m_value.length() >= 4;
        if (!m_value.empty()) SetIndicatorState(m_valid ? INDICATOR_VALID : INDICATOR_INVALID);
    } else {
        if (!m_value.empty()) {
            m_valid = m_value.length() >= 4;
            SetIndicatorState(m_valid ? INDICATOR_VALID : INDICATOR_INVALID);
        }
        // The partner checks itself against the new entry at once (never
        // back again, should two entry fields be paired).
        if (m_partner && !m_inText) {
            m_inText = true;
            wxCommandEvent forwarded(event);
            forwarded.SetId(9);
            // ProcessEvent runs the partner's handler before it returns, so m_inText is set for
            // exactly that time.
            m_partner->GetEventHandler()->ProcessEvent(forwarded);
            m_inText = false;
        }
    }
    // Queues a copy, which the parent handles after this handler is done. The event is not
    // skipped, so the original does not travel up as well.
    if (GetParent()) GetParent()->GetEventHandler()->AddPendingEvent(event);
}

void RDSKSecureTextField::OnKeyUp(wxKeyEvent&) {}

void RDSKSecureTextField::OnKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() == 9) SetFocus();
}

void RDSKSecureTextField::OnSetFocus(wxFocusEvent& event) {
    if (event.GetId() == EyeToggleId || event.GetId() == 2) {
        if (m_nextFocus && m_nextFocus->IsShown()) {
            m_nextFocus->SetFocus();
            return;
        }
        event.Skip();
        return;
    }
    SetFocus();
    event.Skip();
}

void RDSKSecureTextField::OnKillFocus(wxFocusEvent& event) { event.Skip(); }

void RDSKSecureTextField::OnEyeToggle(wxCommandEvent&) {
    if (!m_eye->GetValue())
        ShowMasked();
    else
        ShowPlain();
    // The control that had the focus may just have been hidden.
    SetFocus();
}

// Expects the plain control to hold the current text. OnText does not mirror edits into the hidden
// control, so a call while the masked one is in use would replace the entry with older text.
void RDSKSecureTextField::ShowMasked() {
    m_plain->Disable();
    m_plain->HideWithUnderline();
    m_value = m_plain->GetValue();
    m_visible = 1;
    m_masked->ChangeValue(m_value);
    m_masked->ShowWithUnderline();
    m_masked->Enable();
}

// Mirror image of ShowMasked, with the same condition on the masked control.
void RDSKSecureTextField::ShowPlain() {
    m_masked->Disable();
    m_masked->HideWithUnderline();
    m_value = m_masked->GetValue();
    m_visible = 0;
    m_plain->ChangeValue(m_value);
    m_plain->ShowWithUnderline();
    m_plain->Enable();
}

void RDSKSecureTextField::SetFocus() {
    if (!IsEnabled()) return;
    SetUnderlinePicture("line_04");
    RDSKTextCtrl* target = m_plain->IsShown() ? m_plain
                           : m_masked->IsShown() ? static_cast<RDSKTextCtrl*>(m_masked)
                                                 : nullptr;
    if (!target) return;
    target->SetFocus();
    target->HideHintWhenEmpty();
    target->SetInsertionPointEnd();
}

void RDSKSecureTextField::Shake() {
    // A request during a running shake is dropped.
    if (!m_shake->IsRunning()) m_shake->Run();
}

bool RDSKSecureTextField::PostToField(const std::shared_ptr<RDSKThreadLifeline>& lifeline,
                                      std::function<void()> operation) {
    return lifeline->IfOwnerAlive([this, &operation] { CallAfter(std::move(operation)); });
}

// Body of the worker thread: 16 moves, 20 ms apart, about 320 ms in all. It gives up as soon as a
// move can't be posted, because the field may no longer exist.
bool RDSKSecureTextField::ShakeStep(const std::shared_ptr<RDSKThreadLifeline>& lifeline) {
    if (!PostToField(lifeline, [this] { m_eye->DisableToggle(); })) return true;
    for (int step = 0; step < 16; ++step) {
        const int x = kShakeX[step];
        const bool alive = PostToField(lifeline, [this, x] {
            ++m_shakeMoves;
            // Looked up on the main thread at the time of the move, as m_visible is changed there.
            RDSKTextCtrl* control = GetVisibleControl();
            control->Move(x, control->GetPosition().y);
        });
        if (!alive) return true;
        // The pause is spent on the worker, which leaves the main thread free to paint each
        // position.
        SleepMs(20);
    }
    PostToField(lifeline, [this] { m_eye->EnableToggle(); });
    return true;
}
