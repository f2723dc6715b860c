/*
 * Receives bus messages on a thread of its own and hands them to one registered callback on the
 * main thread. The receiver blocks on the bus socket and a stop pipe, and posts each accepted
 * message to Deliver, which reaches the callback through Notify. The callback and its owner have
 * no lock, so registering, unregistering and notifying all belong on the main thread.
 */
#include "gui/window/RDSKDevNotificationControl.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "support/logging/LogMacros.h"

namespace {

const char* const kModule = "DevNotification";

// Empty until Shared() fills it; destroyed at normal process exit, which also stops and joins the
// receiver.
std::unique_ptr<RDSKDevNotificationControl>& SharedSlot() {
    static std::unique_ptr<RDSKDevNotificationControl> shared;
    return shared;
}

}  // namespace

RDSKDevNotificationControl::RDSKDevNotificationControl(
    const std::string& socketPath, std::unique_ptr<ICredentialReader> credentials)
    : m_socketPath(socketPath),
      // The bus logs nothing itself: what it drops goes to the application's
      // log under the bus's tag.
      m_listener(std::move(credentials), [](const char* reason) {
          RDSK_LOG_AS(GetLogger(), "AcceptOne", "BUS", LOG_ERROR, reason);
      }) {
    if (socketPath.empty()) {
        RDSK_LOG(kModule, LOG_ERROR, "No notification bus: drive events arrive only by rescans");
        return;
    }
    std::string error;
    if (!m_listener.Open(socketPath, &error)) {
        RDSK_LOG(kModule, LOG_ERROR, "Cannot listen for drive notifications: " << error);
        return;
    }
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        RDSK_LOG(kModule, LOG_ERROR, "Cannot create the stop pipe, errno " << errno);
        // Closed again because without the pipe the receiver could not be woken to stop, so no
        // thread is started.
        m_listener.Close();
        return;
    }
    // Started last: the thread reads the listener and the pipe without a lock, so both must be
    // ready.
    m_receiver = std::thread([this] { ReceiveLoop(); });
    RDSK_LOG(kModule, LOG_DEBUG, "Listening for drive notifications at " << socketPath);
}

// The byte in the pipe wakes the receiver from its endless poll. It is joined before the
// descriptors close, or it could poll one that is closed or already reused. When construction
// stopped early there is no thread to join.
RDSKDevNotificationControl::~RDSKDevNotificationControl() {
    if (m_receiver.joinable()) {
        const char stop = 1;
        while (write(m_stopPipe[1], &stop, 1) < 0 && errno == EINTR) {
        }
        m_receiver.join();
    }
    for (int& fd : m_stopPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    m_listener.Close();
}

RDSKDevNotificationControl* RDSKDevNotificationControl::Shared() {
    std::unique_ptr<RDSKDevNotificationControl>& shared = SharedSlot();
    if (!shared) {
        std::string error;
        const std::string folder = BusRuntimeFolder(&error);
        if (folder.empty()) RDSK_LOG(kModule, LOG_ERROR, "No runtime folder: " << error);
        // An empty path still makes an observer, only one without a bus, so callers get a usable
        // pointer either way.
        shared = std::make_unique<RDSKDevNotificationControl>(
            folder.empty() ? std::string() : BusApplicationSocket(folder));
    }
    return shared.get();
}

void RDSKDevNotificationControl::registerDevNotification(Callback block, const void* owner) {
    m_callbackFunc = std::move(block);
    m_callbackOwner = owner;
}

void RDSKDevNotificationControl::unregisterDevNotification(const void* owner) {
    // Keeps a late call from removing a newer registration: if A registers, then B, then A
    // unregisters, B's callback stays.
    if (m_callbackOwner != owner) return;
    m_callbackFunc = Callback();
    m_callbackOwner = nullptr;
}

void RDSKDevNotificationControl::flashBarConnected() { Notify(RDSK_NOTIFY_CONNECTED); }
void RDSKDevNotificationControl::flashBarRemoved() { Notify(RDSK_NOTIFY_REMOVED); }
void RDSKDevNotificationControl::systemWakeUp() { Notify(RDSK_NOTIFY_WAKE); }
void RDSKDevNotificationControl::activateRequested() { Notify(RDSK_NOTIFY_ACTIVATE); }

void RDSKDevNotificationControl::Notify(int kind) {
    if (!m_callbackFunc) return;
    // A copy: the callback may register another one while it runs.
    Callback callback = m_callbackFunc;
    callback(kind);
}

void RDSKDevNotificationControl::Deliver(BusMessage message) {
    switch (message) {
        case BusMessage::Connected: flashBarConnected(); break;
        case BusMessage::Removed: flashBarRemoved(); break;
        case BusMessage::SystemWake: systemWakeUp(); break;
        case BusMessage::Activate: activateRequested(); break;
    }
}

// Receiver thread: accepts connections and queues the messages to the main
// thread; it never calls the callback itself.
void RDSKDevNotificationControl::ReceiveLoop() {
    while (true) {
        pollfd waiting[2] = {{m_listener.Fd(), POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        const int ready = poll(waiting, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before the socket, so a connection waiting at shutdown is not accepted any more.
        if (waiting[1].revents != 0) return;
        if ((waiting[0].revents & POLLIN) == 0) continue;
        BusMessage message = BusMessage::Activate;
        if (m_listener.AcceptOne(&message)) {
            // The message is captured by value because the local is gone by the time the main
            // thread runs this.
            CallAfter([this, message] { Deliver(message); });
        }
    }
}
