/*
 * Stacks the rows and keeps their places, the list's height and the parent in step. A toggle click
 * moves the rows below the toggled one by that row's height delta and then goes on to the parent
 * like other clicks. A height notice from a row leads to UpdateLayout, which resizes the list and
 * notifies the parent in turn. Row places are kept as stored positions, which have to change
 * together with each Move().
 */
#include "gui/toolkit/RDSKExtPanelMgr.h"

#include <algorithm>

#include "gui/toolkit/RDSKScrollPanel.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "support/logging/LogMacros.h"

RDSKExtPanelMgr::RDSKExtPanelMgr(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                 const wxSize& size)
    : wxPanel(parent, id, position, size, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel"),
      m_size(size),
      m_minHeight(size.y) {}

RDSKExtPanelMgr::~RDSKExtPanelMgr() {
    RDSK_LOG("ExtPanMgr", LOG_VERBOSE, "");
    std::lock_guard<std::mutex> hold(m_rowsMutex);
    for (RDSKExtPanelCtrl* row : m_rows) delete row;
    m_rows.clear();
}

RDSKExtPanelCtrl* RDSKExtPanelMgr::GetExtPanelCtrl(int32_t index) {
    if (index < 0 || index >= GetItemCount()) {
        RDSK_LOG("ExtPanMgr", LOG_ERROR, "wrong vector idx access error");
        return nullptr;
    }
    return m_rows[index];
}

int32_t RDSKExtPanelMgr::GetPositionToAddChild() {
    if (m_rows.empty()) return 0;
    RDSKExtPanelCtrl* last = m_rows.back();
    if (last == nullptr) {
        RDSK_LOG("ExtPanMgr", LOG_ERROR, "Cannot get valid pointer to extpanel ctrl");
        return 0;
    }
    // Uses the window's real height, so a row must have its size before the next one is placed.
    return last->GetStoredPosition().y + last->GetSize().y;
}

bool RDSKExtPanelMgr::RemoveItem(int32_t index) {
    if (index < 0 || index >= GetItemCount()) {
        RDSK_LOG("ExtPanMgr", LOG_ERROR, "wrong vector idx access error");
        return false;
    }
    RDSKExtPanelCtrl* removed = m_rows[index];
    // The rows below are restacked from the removed row's place by their current heights. With
    // rows of height 50, 120 and 50 at y 0, 50 and 170, removing the first puts the others at 0
    // and 120.
    wxPoint next = removed->GetStoredPosition();
    for (size_t i = index + 1; i < m_rows.size(); ++i) {
        RDSKExtPanelCtrl* row = m_rows[i];
        const wxPoint place(row->GetStoredPosition().x, next.y);
        row->Move(place);
        row->SetStoredPosition(place);
        next.y = place.y + row->GetCurrentHeight();
    }
    // Taken out of the list before it is deleted, so UpdateLayout() does not meet a dangling
    // pointer.
    m_rows.erase(m_rows.begin() + index);
    delete removed;
    UpdateTrailingItem(0);
    UpdateLayout();
    Refresh(false);
    SetFocus();
    return true;
}

bool RDSKExtPanelMgr::RemoveAllItems() {
    std::lock_guard<std::mutex> hold(m_rowsMutex);
    for (RDSKExtPanelCtrl* row : m_rows) delete row;
    m_rows.clear();
    return true;
}

void RDSKExtPanelMgr::UpdateLayout() {
    m_totalHeight = 0;
    for (RDSKExtPanelCtrl* row : m_rows)
        if (row != nullptr) m_totalHeight += row->GetCurrentHeight();
    // Rows of 50 and 120 with a minimum of 200 give a total of 170 but a list 200 high;
    // GetTotalHeight() still answers 170.
    SetSize(m_size.x, std::max(m_totalHeight, m_minHeight));
    if (wxWindow* parent = GetParent())
        parent->GetEventHandler()->QueueEvent(
            new wxCommandEvent(RDSKLayoutEvent, LAYOUT_ID_HEIGHT_CHANGED));
}

void RDSKExtPanelMgr::MoveRowsBelow(RDSKExtPanelCtrl* toggled, bool on, int eventId) {
    const int32_t dy = on ? toggled->GetHeightDelta() : -toggled->GetHeightDelta();
    UpdateTrailingItem(dy);
    auto at = std::find(m_rows.begin(), m_rows.end(), toggled);
    // Stepping past the toggled row needs it to be in m_rows, since advancing end() is undefined;
    // OnRowToggle checks that before calling.
    for (++at; at != m_rows.end(); ++at) {
        RDSKExtPanelCtrl* row = *at;
        const wxPoint place = row->GetStoredPosition() + wxPoint(0, dy);
        row->Move(place);
        row->SetStoredPosition(place);
    }
    if (eventId == kExtPanelToggleEventId)
        RefreshRect(wxRect(toggled->GetStoredPosition(), m_size), true);
    else
        Refresh(false);
}

void RDSKExtPanelMgr::OnRowToggle(wxCommandEvent& event) {
    auto* source = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (source == nullptr) return;
    // The click's source is the toggle, its parent the strip, and the strip's parent the row.
    wxWindow* strip = source->GetParent();
    auto* row = strip != nullptr ? dynamic_cast<RDSKExtPanelCtrl*>(strip->GetParent()) : nullptr;
    // Only a toggle says which way the row went.
    auto* toggle = dynamic_cast<RDSKToggleButton*>(source);
    if (row != nullptr && toggle != nullptr &&
        std::find(m_rows.begin(), m_rows.end(), row) != m_rows.end())
        MoveRowsBelow(row, toggle->GetValue(), event.GetId());
    // Lets the search go on to the wxID_ANY entry of the event table, so that OnChildButton
    // forwards the toggle click as well.
    event.Skip();
}

void RDSKExtPanelMgr::OnChildButton(wxCommandEvent& event) {
    if (wxWindow* parent = GetParent()) parent->GetEventHandler()->QueueEvent(event.Clone());
}

void RDSKExtPanelMgr::OnLayoutEvent(wxCommandEvent&) {
    UpdateLayout();
}

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKExtPanelMgr, wxPanel)
    EVT_BUTTON(kExtPanelToggleEventId, RDSKExtPanelMgr::OnRowToggle)
    EVT_BUTTON(wxID_ANY, RDSKExtPanelMgr::OnChildButton)
    EVT_COMMAND(LAYOUT_ID_HEIGHT_CHANGED, RDSKLayoutEvent, RDSKExtPanelMgr::OnLayoutEvent)
wxEND_EVENT_TABLE()
    // clang-format on
