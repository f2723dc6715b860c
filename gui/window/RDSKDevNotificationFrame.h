#pragma once

#include <wx/frame.h>

// Base of the main frame: turns the drive and wake notifications of the
// notification bus into calls of two virtual operations, always on the main
// thread. The frame's reaction to them is its own.
class RDSKDevNotificationFrame : public wxFrame {
public:
    RDSKDevNotificationFrame(wxWindow* parent, const wxString& title, const wxPoint& position,
                             const wxSize& size);
    ~RDSKDevNotificationFrame() override;

    // 41: a watched drive arrived; 42: one was removed.
    virtual void OnRDSKDeviceChanged(int event);
    // The computer woke from sleep.
    virtual void OnRDSKRescanNeeded();

protected:
    // The registered callback: maps a notification kind to the operations.
    void OnDevNotification(int kind);

private:
    wxDECLARE_EVENT_TABLE();
};
