/*
 * Draws a list of drive rows and passes their clicks on to the page. Each row composes its normal,
 * hover and pressed pictures in advance, and composes them again whenever its name, state or
 * highlight changes. The list stacks the rows as child windows, paints only what lies behind them
 * and keeps pointers to them in display order. A click runs from the row to the list directly,
 * then from the list to the page through the event queue.
 */
#include "gui/toolkit/RDSKListCtrl.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/tooltip.h>
#include <wx/utils.h>

#include "gui/toolkit/RDSKPresAPI.h"
#include "support/logging/LogMacros.h"

namespace {

const wxColour kRowBackground(33, 36, 38);
constexpr TextStyleId kNameStyle = 11;
constexpr int kIconX = 38;
constexpr int kIconY = 18;
constexpr int kNameXWithIcon = 66;
constexpr int kNameHeight = 58;
constexpr int kSeparatorY = 58;
constexpr long kToolTipDelayMs = 500;

}  // namespace

// ---------------------------------------------------------------------------
// RDSKDeviceButton

RDSKDeviceButton::RDSKDeviceButton(RDSKListCtrl* parent, int key, const std::string& utf8Name,
                                   int state, const wxPoint& position, const wxSize& size)
    : RDSKDrawnButton(parent, key + kIdBase, position, size),
      m_key(key),
      m_name(wxString::FromUTF8(utf8Name)),
      m_state(state),
      m_rect(position, size),
      m_separator("line_01") {
    // The label names the row for accessibility; what the user sees is the
    // name drawn into the pictures.
    SetLabel(wxString::Format("%s_%d", m_name, key));
    Bind(wxEVT_ERASE_BACKGROUND, &RDSKDeviceButton::OnEraseBackground, this);
    Bind(wxEVT_BUTTON, &RDSKDeviceButton::OnClick, this);
    // Comes last because composing the pictures reads the name, state, size and separator set
    // above.
    RefreshBitmaps();
}

RDSKDeviceButton::~RDSKDeviceButton() {
    // A row can go with a drive scan while the user holds the mouse down on
    // it; the capture must not outlive the window.
    if (HasCapture()) ReleaseMouse();
    RDSK_LOG("LISTCTRL", LOG_VERBOSE, "~RDSKDeviceButton");
}

// States 1 and 2 show no icon; one outside 1 to 4 gets the error icon.
wxString RDSKDeviceButton::LockIconName(int state) {
    switch (state) {
        case 1:
        case 2: return wxString();
        case 3: return "icon_unlock";
        case 4: return "icon_lock";
        default: return "toast_icon_error";
    }
}

// The highlight is left as it was, so a selected row stays selected through an update.
void RDSKDeviceButton::UpdateInfo(const std::string& utf8Name, int state, int pageCode) {
    m_name = wxString::FromUTF8(utf8Name);
    m_state = state;
    m_pageCode = pageCode;
    SetLabel(wxString::Format("%s_%d", m_name, m_key));
    RefreshBitmaps();
}

void RDSKDeviceButton::SetHighlight(bool highlight) {
    m_highlight = highlight;
    RefreshBitmaps();
}

void RDSKDeviceButton::RefreshBitmaps() {
    // The icon must be settled before any picture is composed, since ComposeRowBitmap draws it and
    // places the name by it. Dropping the old one first leaves none behind when the state changes
    // from 4 to 1, for example.
    m_lockIcon.reset();
    const wxString icon = LockIconName(m_state);
    if (!icon.empty()) m_lockIcon = std::make_unique<RDSKBitmap>(icon);

    const char* const prefix = m_highlight ? "list_highlight" : "list_default";
    // The normal picture serves for the disabled row too.
    SetBitmapLabel(ComposeRowBitmap(wxString(prefix) + "_nor"));
    SetBitmapCurrent(ComposeRowBitmap(wxString(prefix) + "_over"));
    SetBitmapPressed(ComposeRowBitmap(wxString(prefix) + "_press"));
    SetBackgroundColour(kRowBackground);
    Refresh(false);
}

wxBitmap RDSKDeviceButton::ComposeRowBitmap(const wxString& rowImage) {
    const int width = m_rect.width;
    wxBitmap bitmap(width, RDSKListCtrl::kRowHeight, wxBITMAP_SCREEN_DEPTH);
    {
        // The inner scope ends the memory DC, which releases the bitmap before it is returned and
        // used elsewhere.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(kRowBackground));
        // A new bitmap has undefined content, so it is filled first; if the row picture fails to
        // load, this plain colour remains.
        dc.Clear();
        const RDSKBitmap row(rowImage);
        if (row.IsOk()) dc.DrawBitmap(row, 0, 0, true);
        m_nameX = kIconX;
        if (m_lockIcon && m_lockIcon->IsOk()) {
            dc.DrawBitmap(*m_lockIcon, kIconX, kIconY, true);
            m_nameX = kNameXWithIcon;
        }
        if (m_separator.IsOk()) dc.DrawBitmap(m_separator, 0, kSeparatorY, true);
        // The box is always width - 66 wide: in a 240-pixel row that is 174, running from 66 to
        // 240 beside an icon, or from 38 to 212 without one.
        m_nameShortened = RDSKPresAPI::DrawTextEllipsis(
            dc, m_name, wxRect(m_nameX, 0, width - kNameXWithIcon, kNameHeight), kNameStyle);
    }
    // This runs for each of the three pictures with the same name and box. Comparing the tip's
    // text keeps the later passes from replacing a tip that is already right.
    if (m_nameShortened) {
        wxToolTip* tip = GetToolTip();
        if (tip == nullptr || tip->GetTip() != m_name) SetToolTip(new wxToolTip(m_name));
        // The delay is a global wxWidgets setting, so it applies to the tooltips of the whole
        // program, not just this row.
        wxToolTip::SetDelay(kToolTipDelayMs);
    } else if (GetToolTip() != nullptr) {
        UnsetToolTip();
    }
    return bitmap;
}

void RDSKDeviceButton::OnClick(wxCommandEvent& event) {
    // IsEnabled() is false as well when a parent (the list, the page) is
    // disabled.
    if (!IsEnabled() || wxIsBusy()) return;
    wxWindow* list = GetParent();
    if (list == nullptr) return;
    // The key travels in the event because the list's copy no longer names the row as its object.
    event.SetInt(m_key);
    // The list handles this before the call returns. As this handler does not skip the event,
    // wxWidgets does not also propagate it upwards, and the list sees one click once.
    list->GetEventHandler()->ProcessEvent(event);
}

// Handling the erase without skipping it stops the default background clearing, which would
// flicker before the row is painted.
void RDSKDeviceButton::OnEraseBackground(wxEraseEvent&) {}

// ---------------------------------------------------------------------------
// RDSKListCtrl

RDSKListCtrl::RDSKListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& position,
                           const wxSize& size)
    : wxPanel(parent, id, position, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_background("listctrl_bg"),
      m_topLine("line_00"),
      m_size(size) {
    // wxAutoBufferedPaintDC in OnPaint requires this background style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &RDSKListCtrl::OnPaint, this);
    Bind(wxEVT_BUTTON, &RDSKListCtrl::ForwardButtonEvent, this);
}

RDSKListCtrl::~RDSKListCtrl() {
    RDSK_LOG("LISTCTRL", LOG_VERBOSE, "~RDSKListCtrl");
}

int RDSKListCtrl::MaptoPanel(int state) {
    // Only the low 8 bits count: 0x0104 maps like 4.
    switch (state & 0xFF) {
        case 1: return 2;
        case 2:
        case 3: return 3;
        case 4: return 4;
        case 6: return 9;
        default:
            RDSK_LOG("LISTCTRL", LOG_CRITICAL, "Unknwon mode: " << state);
            return 12;
    }
}

bool RDSKListCtrl::AddDeviceButton(int key, const std::string& utf8Name, int state) {
    if (m_rows.size() >= kCapacity) return false;
    // The first row sits at y 2, the third at 122 and the seventh at 362.
    const int y = kRowHeight * static_cast<int>(m_rows.size()) + 2;
    // The list, as parent window, owns the row; m_rows only refers to it.
    auto* row = new RDSKDeviceButton(this, key, utf8Name, state, wxPoint(0, y),
                                     wxSize(kRowWidth, kRowHeight));
    row->SetPageCode(MaptoPanel(state & 0xFF));
    m_rows.push_back(row);
    return true;
}

// An unknown key changes nothing.
void RDSKListCtrl::UpdateDeviceButton(int key, const std::string& utf8Name, int state) {
    for (RDSKDeviceButton* row : m_rows) {
        if (row->GetKey() != key) continue;
        row->UpdateInfo(utf8Name, state, MaptoPanel(state & 0xFF));
        return;
    }
}

void RDSKListCtrl::SelectDeviceButton(RDSKDeviceButton* selected) {
    // Rows are compared by pointer, so at most one ends up highlighted.
    for (RDSKDeviceButton* row : m_rows) row->SetHighlight(row == selected);
}

void RDSKListCtrl::ClearDeviceList() {
    std::vector<RDSKDeviceButton*> rows;
    // The member is emptied before any row is destroyed, so code reached during the destruction
    // finds no dying rows in it. Pointers taken from GetDeviceButton earlier are invalid
    // afterwards.
    rows.swap(m_rows);
    for (RDSKDeviceButton* row : rows) row->Destroy();
    Refresh(false);
}

RDSKDeviceButton* RDSKListCtrl::GetDeviceButton(int index) const {
    if (index < 0 || index > 5 || static_cast<size_t>(index) >= m_rows.size()) return nullptr;
    return m_rows[static_cast<size_t>(index)];
}

void RDSKListCtrl::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(kRowBackground));
    dc.Clear();
    if (m_topLine.IsOk()) dc.DrawBitmap(m_topLine, 0, 0, true);
    if (m_background.IsOk()) dc.DrawBitmap(m_background, 0, 2, true);
}

void RDSKListCtrl::ForwardButtonEvent(wxCommandEvent& event) {
    // The page handles the click on a later pass of the event loop, after
    // the row's own handler has returned; by then a drive scan may have
    // rebuilt the rows, so the copy names the list, not the row, as its
    // object. The row is known by the event's id and integer (the key).
    wxWindow* page = GetParent();
    if (page == nullptr) return;
    // QueueEvent takes ownership of the clone and deletes it after handling, so it must not be
    // touched or freed here once queued.
    wxEvent* copy = event.Clone();
    copy->SetEventObject(this);
    page->GetEventHandler()->QueueEvent(copy);
}
