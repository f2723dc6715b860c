/*
 * Ties a window to a notification observer and turns each notification into a virtual call or a
 * raise of the window. The constructor registers a callback that captures the window, and the
 * destructor takes it back with the same pointer as owner. The base operations do nothing, so a
 * derived frame overrides those it needs.
 */
#include "gui/window/RDSKDevNotificationFrame.h"

#include "gui/window/RDSKDevNotificationControl.h"
#include "support/logging/LogMacros.h"

namespace {
const char* const kModule = "DevNotificationPANEL";
const long kNoBorderStyle = 0x200000;  // wxBORDER_NONE
}  // namespace

wxBEGIN_EVENT_TABLE(RDSKDevNotificationFrame, wxFrame)
wxEND_EVENT_TABLE()

RDSKDevNotificationFrame::RDSKDevNotificationFrame(wxWindow* parent, const wxString& title,
                                                   const wxPoint& position, const wxSize& size,
                                                   RDSKDevNotificationControl* observer)
    : wxFrame(parent, wxID_ANY, title, position, size, kNoBorderStyle, "frame"),
      m_observer(observer != nullptr ? observer : RDSKDevNotificationControl::Shared()) {
    m_observer->registerDevNotification([this](int kind) { OnDevNotification(kind); }, this);
}

RDSKDevNotificationFrame::~RDSKDevNotificationFrame() {
    // The observer outlives the window; it must never call a destroyed one.
    m_observer->unregisterDevNotification(this);
    RDSK_LOG(kModule, LOG_VERBOSE, "~RDSKDevNotificationFrame");
}

void RDSKDevNotificationFrame::OnRDSKDeviceChanged(int) {}

void RDSKDevNotificationFrame::OnRDSKRescanNeeded() {}

// Kind 0 becomes OnRDSKDeviceChanged(41), kind 1 becomes 42 and kind 2 a rescan; kinds outside 0
// to 3 are ignored.
void RDSKDevNotificationFrame::OnDevNotification(int kind) {
    switch (kind) {
        case RDSK_NOTIFY_CONNECTED: OnRDSKDeviceChanged(41); break;
        case RDSK_NOTIFY_REMOVED: OnRDSKDeviceChanged(42); break;
        case RDSK_NOTIFY_WAKE: OnRDSKRescanNeeded(); break;
        case RDSK_NOTIFY_ACTIVATE:
            // Brought forward only when shown: a window kept hidden (before the
            // first drive list) stays hidden.
            if (IsShown()) {
                if (IsIconized()) Iconize(false);
                Raise();
            }
            break;
        default: break;
    }
}
