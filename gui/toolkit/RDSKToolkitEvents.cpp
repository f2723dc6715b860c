/*
 * Gives the repaint request its event type, defined just once here.
 */
#include "gui/toolkit/RDSKToolkitEvents.h"

wxDEFINE_EVENT(RDSKRefreshEvent, wxCommandEvent);
