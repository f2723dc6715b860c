/*
 * Turns the system's close request into a logged refusal: the event table routes it to OnClose,
 * which does not pass it on, so the inherited handler that would destroy the frame does not run.
 */
#include "gui/toolkit/RDSKEventProcedureFrame.h"

#include "support/logging/LogMacros.h"

RDSKEventProcedureFrame::RDSKEventProcedureFrame(wxWindow* parent, wxWindowID id,
                                                 const wxString& title, const wxPoint& position,
                                                 const wxSize& size, long style,
                                                 const wxString& name)
    : wxFrame(parent, id, title, position, size, style, name) {}

void RDSKEventProcedureFrame::OnClose(wxCloseEvent& event) {
    RDSK_LOG("EventProcedureFrame", LOG_INFO, "System CLOSE called!");
    // Refused: the caller of Close() learns that the frame stayed.
    if (event.CanVeto()) event.Veto();
}

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKEventProcedureFrame, wxFrame)
    EVT_CLOSE(RDSKEventProcedureFrame::OnClose)
wxEND_EVENT_TABLE()
// clang-format on
