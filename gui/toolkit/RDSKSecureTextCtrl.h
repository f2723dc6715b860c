#pragma once

#include "gui/toolkit/RDSKTextCtrl.h"

// The input field in password mode: filtered keys, hidden characters.
class RDSKSecureTextCtrl : public RDSKTextCtrl {
public:
    RDSKSecureTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value,
                       const wxPoint& position, const wxSize& size, const wxString& hint);
};
