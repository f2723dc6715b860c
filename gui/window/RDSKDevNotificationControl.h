#pragma once

#include <wx/event.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/notify/NotificationBus.h"

// What the observer hands to its callback. 0-2 are the drive and wake
// notifications; 3 is a request from another process of this user (the
// agent or a second copy) to bring the application forward.
enum RDSKDevNotificationKind : int {
    RDSK_NOTIFY_CONNECTED = 0,
    RDSK_NOTIFY_REMOVED = 1,
    RDSK_NOTIFY_WAKE = 2,
    RDSK_NOTIFY_ACTIVATE = 3,
};

// The application's end of the per-user notification bus. A receiver thread
// waits on the bus socket and queues every accepted message to this handler,
// so the callback always runs on the main thread, between wx events. The bus
// itself accepts only peers of the same user and only the exact names.
class RDSKDevNotificationControl : public wxEvtHandler {
public:
    using Callback = std::function<void(int)>;

    // Listens at the socket path; an empty path, or a socket that cannot be
    // opened (logged), leaves the observer without a bus.
    explicit RDSKDevNotificationControl(const std::string& socketPath,
                                        std::unique_ptr<ICredentialReader> credentials = nullptr);
    ~RDSKDevNotificationControl() override;
    RDSKDevNotificationControl(const RDSKDevNotificationControl&) = delete;
    RDSKDevNotificationControl& operator=(const RDSKDevNotificationControl&) = delete;

    // The process-wide observer, created on first use at the user's bus
    // socket; it lives until the process ends. A window given an observer of
    // its own at construction (tests) never touches it.
    static RDSKDevNotificationControl* Shared();

    // Stores the callback; `owner` names who registered it, so that only the
    // same owner can take it back.
    void registerDevNotification(Callback block, const void* owner = nullptr);
    // Forgets the callback if `owner` registered it (a window going away must
    // not be called afterwards).
    void unregisterDevNotification(const void* owner);

    // One notification each: call the callback with 0, 1, 2 or 3 when one is
    // registered, else nothing. Main thread.
    void flashBarConnected();
    void flashBarRemoved();
    void systemWakeUp();
    void activateRequested();

    bool IsListening() const { return m_listener.Fd() >= 0; }
    const std::string& SocketPath() const { return m_socketPath; }

    Callback m_callbackFunc;

private:
    void ReceiveLoop();
    void Deliver(BusMessage message);
    void Notify(int kind);

    std::string m_socketPath;
    BusListener m_listener;
    const void* m_callbackOwner = nullptr;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_receiver;
};
