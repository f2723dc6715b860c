#pragma once

#include <wx/frame.h>

class RDSKDevNotificationControl;

// Base of the main frame: turns the drive and wake notifications of the
// notification bus into calls of two virtual operations, always on the main
// thread. The frame's reaction to them is its own.
class RDSKDevNotificationFrame : public wxFrame {
public:
    // Registers with `observer` (null: the process-wide one), which must
    // outlive the window.
    RDSKDevNotificationFrame(wxWindow* parent, const wxString& title, const wxPoint& position,
                             const wxSize& size, RDSKDevNotificationControl* observer = nullptr);
    ~RDSKDevNotificationFrame() override;

    // 41: a watched drive arrived; 42: one was removed.
    virtual void OnRDSKDeviceChanged(int event);
    // The computer woke from sleep.
    virtual void OnRDSKRescanNeeded();

protected:
    // The registered callback: maps a notification kind to the operations.
    void OnDevNotification(int kind);

private:
    RDSKDevNotificationControl* m_observer;

    wxDECLARE_EVENT_TABLE();
};
