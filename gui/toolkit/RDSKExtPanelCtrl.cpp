/*
 * Opens and closes one row of the list and passes its button clicks upwards. A toggle click,
 * recognised by its id, locks the toggle, then runs Toggle() and the list's handler in an order
 * that depends on the direction; Toggle() releases the lock and queues a height notice for the
 * list. Other clicks are simply queued to the list. The collapsed flag decides both the direction
 * and the current height.
 */
#include "gui/toolkit/RDSKExtPanelCtrl.h"

#include "gui/toolkit/RDSKScrollPanel.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "support/logging/LogMacros.h"

RDSKExtPanelCtrl::RDSKExtPanelCtrl(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                   const wxSize& size)
    : wxPanel(parent, id, position, wxSize(size.x, 0), wxTAB_TRAVERSAL | wxBORDER_NONE, "panel"),
      m_position(position),
      m_width(size.x) {}

RDSKExtPanelCtrl::~RDSKExtPanelCtrl() {
    RDSK_LOG("ExtPan", LOG_VERBOSE, "");
    // Each strip's destructor takes it out of this window's child list, so the base destructor
    // does not delete it a second time.
    delete m_titlePanel;
    m_titlePanel = nullptr;
    delete m_detailPanel;
    m_detailPanel = nullptr;
}

void RDSKExtPanelCtrl::SetIndex(int32_t index) {
    if (m_titlePanel != nullptr) m_titlePanel->SetRowIndex(index);
    if (m_detailPanel != nullptr) m_detailPanel->SetRowIndex(index);
}

int32_t RDSKExtPanelCtrl::GetCurrentHeight() const {
    return m_collapsed ? m_collapsedHeight : m_expandedHeight;
}

RDSKToggleButton* RDSKExtPanelCtrl::GetToggleButton() {
    if (m_titlePanel == nullptr) {
        RDSK_LOG("ExtPan", LOG_ERROR, "Title panel is null");
        return nullptr;
    }
    return m_titlePanel->GetToggleButton();
}

void RDSKExtPanelCtrl::OnSubPanelToggleEvent(wxCommandEvent& event) {
    RDSKToggleButton* toggle = m_titlePanel != nullptr ? m_titlePanel->GetToggleButton() : nullptr;
    if (toggle == nullptr) {
        RDSK_LOG("ExtPan", LOG_ERROR, "toggle btn is null");
        return;
    }
    // The toggle has already flipped: on means "expand" for a collapsed row
    // and off means "collapse" for an expanded one. Anything else is a
    // click that row and toggle disagree about; it is dropped.
    if (m_collapsed != toggle->GetValue()) return;
    // EnableToggle() near the end of Toggle() undoes this; a return added in between would leave
    // the toggle locked.
    toggle->DisableToggle();
    wxWindow* list = GetParent();
    // Expanding: the rows below make room first. Collapsing: they follow after.
    if (m_collapsed) {
        // ProcessEvent runs the list's handler at once, so the rows below have already moved when
        // Toggle() enlarges this row; a queued event would move them too late.
        if (list != nullptr) list->GetEventHandler()->ProcessEvent(event);
        Toggle();
    } else {
        Toggle();
        if (list != nullptr) list->GetEventHandler()->ProcessEvent(event);
    }
}

void RDSKExtPanelCtrl::Toggle() {
    if (m_collapsed) {
        m_collapsed = false;
        m_currentHeight = m_expandedHeight;
        SetSize(m_width, m_expandedHeight);
        // The toolkit here has no roll effect; the strip simply appears.
        if (m_detailPanel != nullptr)
            m_detailPanel->ShowWithEffect(wxSHOW_EFFECT_ROLL_TO_BOTTOM, kRollMs);
    } else {
        m_collapsed = true;
        m_currentHeight = m_collapsedHeight;
        if (m_detailPanel != nullptr)
            m_detailPanel->HideWithEffect(wxSHOW_EFFECT_ROLL_TO_TOP, kRollMs);
        // The row shrinks after the detail strip has been told to hide, so the strip is not cut
        // short beforehand.
        SetSize(m_width, m_collapsedHeight);
    }
    if (m_titlePanel != nullptr && m_titlePanel->GetToggleButton() != nullptr)
        m_titlePanel->GetToggleButton()->EnableToggle();
    // Queued, so the list measures its rows after the current click is done, whichever order was
    // used to move them.
    if (wxWindow* list = GetParent())
        list->GetEventHandler()->QueueEvent(
            new wxCommandEvent(RDSKLayoutEvent, LAYOUT_ID_HEIGHT_CHANGED));
    Refresh(false);
}

void RDSKExtPanelCtrl::OnChildButton(wxCommandEvent& event) {
    if (wxWindow* list = GetParent()) list->GetEventHandler()->QueueEvent(event.Clone());
}

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKExtPanelCtrl, wxPanel)
    EVT_BUTTON(kExtPanelToggleEventId, RDSKExtPanelCtrl::OnSubPanelToggleEvent)
    EVT_BUTTON(wxID_ANY, RDSKExtPanelCtrl::OnChildButton)
wxEND_EVENT_TABLE()
    // clang-format on
