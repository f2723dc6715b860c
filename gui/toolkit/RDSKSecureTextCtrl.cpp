/*
 * Adds wxTE_PASSWORD to the RDSKTextCtrl it derives from, so the native control masks the typed
 * characters.
 */
#include "gui/toolkit/RDSKSecureTextCtrl.h"

RDSKSecureTextCtrl::RDSKSecureTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value,
                                       const wxPoint& position, const wxSize& size,
                                       const wxString& hint)
    : RDSKTextCtrl(parent, id, value, position, size, hint, false, wxTE_PASSWORD) {}
