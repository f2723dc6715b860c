/*
 * Passes the button clicks of a strip's child windows on to the row: the event table catches a
 * click, ForwardChildEvent marks it with the row index, and a copy is queued to the parent.
 */
#include "gui/toolkit/RDSKExtPanel.h"

#include "gui/toolkit/RDSKToggleButton.h"

RDSKExtPanel::RDSKExtPanel(wxWindow* parent, wxWindowID id, const wxPoint& position,
                           const wxSize& size, int32_t idOffset)
    : wxPanel(parent, id + idOffset, position, size, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel"),
      m_idOffset(idOffset),
      m_size(size) {}

void RDSKExtPanel::ForwardChildEvent(wxCommandEvent& event) {
    event.SetInt(m_rowIndex);
    if (m_toggleButton != nullptr && event.GetEventObject() == m_toggleButton)
        event.SetId(kExtPanelToggleEventId);
    // QueueEvent takes ownership of the clone, and the row sees it only after this handler has
    // returned.
    if (wxWindow* parent = GetParent()) parent->GetEventHandler()->QueueEvent(event.Clone());
}

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKExtPanel, wxPanel)
    EVT_BUTTON(wxID_ANY, RDSKExtPanel::ForwardChildEvent)
wxEND_EVENT_TABLE()
    // clang-format on
