/*
 * Builds one choice of a radio group and turns a click into a queued event for the parent window.
 * Nothing here switches the mark in answer to a click: the handlers only report the index through
 * NotifyGroup, and SetValue applies what the group then decides.
 */
#include "gui/toolkit/RDSKRadioBtn.h"

#include "gui/toolkit/RDSKScrollPanel.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "support/logging/LogMacros.h"

namespace {

constexpr TextStyleId kCaptionStyle = 32;
constexpr int32_t kCentred = 1;

}  // namespace

RDSKRadioBtn::RDSKRadioBtn(wxWindow* parent, int32_t index, const wxPoint& position,
                           const wxSize& size, const wxString& label)
    : wxPanel(parent, kFirstId + index, position, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_mark(new RDSKToggleButton(this, kFirstId + index, "", wxPoint(0, 0), wxSize(20, 20), true)),
      m_label(new RDSKStaticText(this, kFirstId + index, label, wxRect(28, 0, 320, 20), 0, kCentred,
                                 kCaptionStyle, false, false)),
      m_index(index) {}

RDSKRadioBtn::~RDSKRadioBtn() {
    RDSK_LOG("RadioBtn", LOG_VERBOSE, "~RDSKRadioBtn");
}

void RDSKRadioBtn::SetValue(bool value) {
    m_mark->SetValue(value);
}

void RDSKRadioBtn::NotifyGroup() {
    SetFocus();
    auto* picked = new wxCommandEvent(RDSKLayoutEvent, LAYOUT_ID_RADIO_SELECTED);
    picked->SetInt(m_index);
    if (wxWindow* parent = GetParent()) {
        // QueueEvent takes ownership of the heap event, so only the branch without a parent
        // deletes it. The group handles it later from the event loop, after the focus request
        // above.
        parent->GetEventHandler()->QueueEvent(picked);
    } else {
        delete picked;
    }
}

void RDSKRadioBtn::OnButtonClicked(wxCommandEvent& event) {
    RDSK_LOG("RadioBtn", LOG_DEBUG, "Radio btn  btn clicked");
    NotifyGroup();
    // Skipping lets the button event go on to the parent windows as well.
    event.Skip();
}

void RDSKRadioBtn::OnMouseUp(wxMouseEvent& event) {
    RDSK_LOG("RadioBtn", LOG_DEBUG, "Radio btn mouse up");
    NotifyGroup();
    event.Skip();
}

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKRadioBtn, wxPanel)
    EVT_BUTTON(wxID_ANY, RDSKRadioBtn::OnButtonClicked)
    EVT_LEFT_UP(RDSKRadioBtn::OnMouseUp)
wxEND_EVENT_TABLE()
    // clang-format on
