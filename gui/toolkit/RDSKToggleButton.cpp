/*
 * Draws two-valued buttons from pictures named by button id, value and state, and wraps one in a
 * panel that can play a switch animation. A click goes to the button's OnClick, which may flip the
 * value and then queues a copy to the parent. An animated panel then locks the toggle, starts the
 * animation, passes the event to its own parent, and unlocks the toggle when its timer fires. The
 * m_disabled flag both drops clicks and selects the picture shown.
 */
#include "gui/toolkit/RDSKToggleButton.h"

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "support/logging/LogMacros.h"

namespace {

// Indexed by state: 0 at rest, 1 hover, 2 pressed, 3 disabled, so "bt_radio_on" in state 2 becomes
// "bt_radio_on_press".
const char* const kSuffix[4] = {"_nor", "_over", "_press", "_dis"};

enum class Kind { Unknown, Set, SetNoDis, Single, Fixed };

// The picture of a set for a state: Set has all four, SetNoDis uses "_nor"
// for state 3; outside 0..3 none.
wxString SetPicture(const wxString& base, Kind kind, int state, const char* disabled = nullptr) {
    if (state < 0 || state > 3) return wxString();
    if (state == 3) {
        // This name wins over the kind and gets no suffix: id 506 shows "bt_change_disabled" in
        // state 3 for both values.
        if (disabled) return disabled;
        if (kind == Kind::SetNoDis) return base + "_nor";
    }
    return base + kSuffix[state];
}

// The resource name of the id's picture; sets *known false for an unknown id.
wxString TogglePicture(int id, bool value, int state, bool* known) {
    *known = true;
    switch (id) {
        case 27:
            return SetPicture(value ? "icon_eye_on" : "icon_eye_off", Kind::SetNoDis, state);
        case 212:
        case 213:
        case 214: return SetPicture(value ? "bt_radio_on" : "bt_radio_off", Kind::Set, state);
        case 312:
            return value ? wxString("icon_infor_sel")
                         : SetPicture("icon_infor", Kind::SetNoDis, state);
        case 504:
        case 511:
        case 931: return value ? "switch_on_to_off_base" : "switch_off_to_on_base";
        case 506:
        case 508:
        case 513:
            return SetPicture(value ? "bt_change_on" : "bt_change_off", Kind::Set, state,
                              "bt_change_disabled");
        case 808: return SetPicture("icon_pencil", Kind::Set, state);
        case 928: return value ? "icon_arrow_down_nor" : "icon_arrow_up_nor";
        default: *known = false; return wxString();
    }
}

}  // namespace

RDSKToggleButton::RDSKToggleButton(wxWindow* parent, wxWindowID id, const wxString& /*label*/,
                                   const wxPoint& pos, const wxSize& size, bool autoToggle)
    : RDSKDrawnButton(parent, id, pos, size),
      m_autoToggle(autoToggle),
      m_buttonId(static_cast<int16_t>(id)),
      m_rect(pos, size) {
    SetHoverOnEnter(false);
    SetBackgroundColour(wxColour(44, 48, 51, 255));
    Bind(wxEVT_CHAR_HOOK, &RDSKToggleButton::OnCharHook, this);
    Bind(wxEVT_BUTTON, &RDSKToggleButton::OnClick, this);
    Bind(wxEVT_SET_FOCUS, &RDSKToggleButton::OnSetFocus, this);
    Bind(wxEVT_KILL_FOCUS, &RDSKToggleButton::OnKillFocus, this);
    Bind(wxEVT_KEY_UP, &RDSKToggleButton::OnKey, this);
    Bind(wxEVT_KEY_DOWN, &RDSKToggleButton::OnKey, this);
    SetImage(false);
}

// An unknown id leaves `bitmap` untouched, and the result depends only on whether `bitmap` is
// valid, so callers pass an empty one.
bool RDSKToggleButton::GetBitmapObject(wxBitmap& bitmap, bool value, ButtonState state) {
    bool known = false;
    const wxString name = TogglePicture(m_buttonId, value, state, &known);
    if (!known) {
        RDSK_LOG("TogBtn", LOG_DEBUG, "Unknown Button ID");
    } else {
        bitmap = name.empty() ? wxBitmap() : wxBitmap(RDSKBitmap(name));
    }
    if (bitmap.IsOk()) return true;
    RDSK_LOG("TogBtn", LOG_INFO,
             "Failed to load bitmap " << m_buttonId << ' ' << (value ? 1 : 0) << ' ' << state);
    return false;
}

// Draws the value given, without storing it in m_value. A state whose picture fails to load falls
// back to state 0. The disabled picture is loaded first even for an enabled button; if that fails,
// the button keeps its old pictures.
void RDSKToggleButton::SetImage(bool value) {
    auto load = [&](int state, wxBitmap& out) {
        if (GetBitmapObject(out, value, state)) return true;
        return GetBitmapObject(out, value, 0);
    };
    wxBitmap disabled;
    if (!load(3, disabled)) {
        RDSK_LOG("TogBtn", LOG_CRITICAL, "Fail to load image " << 0);
        return;
    }
    if (m_disabled) {
        SetBitmapLabel(disabled);
        SetBitmapCurrent(disabled);
        SetBitmapPressed(disabled);
        return;
    }
    wxBitmap normal;
    if (!GetBitmapObject(normal, value, 0)) {
        RDSK_LOG("TogBtn", LOG_CRITICAL, "Fail to load image " << 0);
        return;
    }
    SetBitmapLabel(normal);
    wxBitmap hover;
    if (!load(1, hover)) {
        RDSK_LOG("TogBtn", LOG_CRITICAL, "Fail to load image " << 0);
        return;
    }
    SetBitmapCurrent(hover);
    wxBitmap pressed;
    if (!load(2, pressed)) {
        RDSK_LOG("TogBtn", LOG_CRITICAL, "Fail to load image " << 0);
        return;
    }
    SetBitmapPressed(pressed);
    Refresh(false);
}

void RDSKToggleButton::SetValue(bool value) {
    m_value = value;
    SetImage(value);
}

// Sets only the button's own flag: the window is not disabled for wxWidgets, so clicks still
// arrive and OnClick drops them.
void RDSKToggleButton::DisableToggle() {
    m_disabled = true;
    SetImage(m_value);
    Refresh(false);
}

void RDSKToggleButton::EnableToggle() {
    m_disabled = false;
    SetImage(m_value);
    Enable();
    Refresh(false);
}

// A null argument keeps the earlier link, so this cannot remove one. The controls are not owned
// and must stay alive while OnKillFocus can run.
void RDSKToggleButton::SetLinkedControls(wxStaticBitmap* underline, RDSKTextCtrl* first,
                                         RDSKTextCtrl* second) {
    if (underline) m_underline = underline;
    if (first) m_first = first;
    if (second) m_second = second;
}

void RDSKToggleButton::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // Enter, Space and numpad Enter end here: without Skip, wxWidgets sends no key-down event for
    // them.
    if (key == 13 || key == 32 || key == 370) return;
    event.Skip();
}

void RDSKToggleButton::OnClick(wxCommandEvent& event) {
    if (m_disabled) return;
    if (m_autoToggle) {
        m_value = !m_value;
        SetImage(m_value);
    }
    // Cloned because the queue takes ownership and outlives this handler. The parent runs later,
    // after any flip: an auto-toggle button clicked while off already reads true there.
    if (wxWindow* parent = GetParent()) parent->GetEventHandler()->QueueEvent(event.Clone());
}

void RDSKToggleButton::OnSetFocus(wxFocusEvent& event) {
    // Focus events do not travel up to parents by themselves, so this one is handed over directly.
    // The fixed id 27 gives the parent the same id whichever button sent it.
    event.SetId(27);
    if (wxWindow* parent = GetParent()) parent->GetEventHandler()->ProcessEvent(event);
}

void RDSKToggleButton::OnKillFocus(wxFocusEvent& event) {
    if (m_underline) {
        m_underline->SetBitmap(RDSKBitmap("line_02"));
        for (RDSKTextCtrl* text : {m_first, m_second}) {
            if (text && text->IsShown()) text->UpdateHint(text->GetValue());
        }
    }
    event.Skip();
}

void RDSKToggleButton::OnKey(wxKeyEvent&) {
    // Stands in for a real focus change, with the id OnSetFocus uses, so the parent can serve both
    // with one handler.
    wxFocusEvent focus(wxEVT_SET_FOCUS, 27);
    if (wxWindow* parent = GetParent()) parent->GetEventHandler()->ProcessEvent(focus);
}

// ---------------------------------------------------------------------------

RDSKToggleAnim::RDSKToggleAnim(wxWindow* parent, wxWindowID id, const wxString& label,
                               const wxPoint& pos, const wxSize& size, bool animated)
    : wxPanel(parent, id, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_toggle(new RDSKToggleButton(this, id, label, wxPoint(0, 0), size, animated)),
      m_size(size),
      m_timer(this, kTimerId),
      m_animated(animated) {
    Bind(wxEVT_BUTTON, &RDSKToggleAnim::OnToggleClick, this);
    Bind(wxEVT_TIMER, &RDSKToggleAnim::OnTimer, this, kTimerId);
}

RDSKToggleAnim::~RDSKToggleAnim() {
    m_timer.Stop();
    RDSK_LOG("TogAnim", LOG_VERBOSE, "~RDSKToggleAnim");
}

void RDSKToggleAnim::OnToggleClick(wxCommandEvent& event) {
    if (m_animated) {
        m_toggle->DisableToggle();
        // OnClick has already flipped the value, since `animated` also turns on auto-toggle; true
        // therefore means the switch is moving from off to on.
        const wxString name = m_toggle->GetValue() ? "switch_off_to_on" : "switch_on_to_off";
        if (m_animation) {
            m_animation->LoadFrames(name, 25);
        } else {
            m_animation = new RDSKPNGAniCtrl(this, GetId() * 10, name, 25, wxPoint(0, 0), m_size,
                                             wxPoint(0, 0));
        }
        m_timer.StartOnce(750);
        m_animation->Start(30, false);
    }
    if (wxWindow* parent = GetParent()) parent->GetEventHandler()->ProcessEvent(event);
}

void RDSKToggleAnim::OnTimer(wxTimerEvent&) {
    if (m_animation) m_animation->Stop();
    m_toggle->Show();
    // Reloads the pictures from m_value, so a SetValue made during the animation is what now
    // shows.
    m_toggle->EnableToggle();
}
