#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The per-user notification bus between the agent and the application: a
// Unix socket in the user's private runtime folder, one short text message
// per connection. Only the exact message names are understood, and only from
// peers running as the same user.
enum class BusMessage { Connected, Removed, SystemWake, Activate };

// The text a message travels as.
const char* BusMessageName(BusMessage message);

// Collects what a peer sends on one connection. A message is at most
// kMaxBytes long; anything longer, or not exactly one of the names, is
// refused.
class BusMessageReader {
public:
    static constexpr size_t kMaxBytes = 64;

    // Adds a piece; false once the message is longer than kMaxBytes.
    bool Feed(const uint8_t* data, size_t size);
    // The message the pieces make; false for anything that is not a name.
    bool Finish(BusMessage* message) const;

private:
    uint8_t m_buffer[kMaxBytes] = {};
    size_t m_size = 0;
    bool m_overflow = false;
};

// Who is at the other end of a connected socket.
class ICredentialReader {
public:
    virtual ~ICredentialReader() = default;
    virtual bool PeerUid(int fd, uid_t* uid) = 0;
};

// SO_PEERCRED.
std::unique_ptr<ICredentialReader> MakePeerCredentialReader();

// The user's private runtime folder: $XDG_RUNTIME_DIR, or a folder of its own
// under /tmp. It is created when missing and accepted only when it is a real
// folder owned by the user that nobody else may enter. Empty on failure, with
// the reason in *error. `error` may be null wherever one is taken here.
std::string BusRuntimeFolder(std::string* error);
// The same checks on a given folder (created 0700 when missing).
bool EnsurePrivateFolder(const std::string& folder, std::string* error);
// The checks alone, for a folder another program makes: it must exist, be no
// symbolic link, belong to the user and be closed to everybody else.
bool CheckPrivateFolder(const std::string& folder, std::string* error);

// Where the application listens, inside the runtime folder.
std::string BusApplicationSocket(const std::string& runtimeFolder);

// Sends one message and closes; false when nobody listens there.
bool BusSend(const std::string& socketPath, BusMessage message);
// True when something accepts connections at the path.
bool BusIsListening(const std::string& socketPath);

// The receiving end. Fd() becomes readable when a peer connects or a
// connected peer sends, so that a run loop can poll it and call AcceptOne.
// Connections are served side by side without waiting on any one of them: a
// peer that connects and stays silent neither delays nor crowds out the
// others, and is dropped after a short time.
class BusListener {
public:
    // Told of every message the listener drops, with the reason as one line
    // of text ("Unknown or incomplete message dropped", "Message from a
    // process of another user dropped"); the bus itself logs nothing, so its
    // owner reports the line where it keeps its log.
    using DropReport = std::function<void(const char* reason)>;

    explicit BusListener(std::unique_ptr<ICredentialReader> credentials = nullptr,
                         DropReport onDrop = nullptr);
    ~BusListener();
    BusListener(const BusListener&) = delete;
    BusListener& operator=(const BusListener&) = delete;

    // Binds the path. A stale socket nobody answers on is replaced; a live one
    // is left alone and Open fails.
    bool Open(const std::string& socketPath, std::string* error);
    void Close();
    int Fd() const { return m_events; }

    // Takes the connections waiting and reads what their peers sent. True
    // with the first message complete (a peer of the same user that sent
    // exactly a name and closed); false when none is (refused messages are
    // reported and dropped). Messages left complete keep Fd() readable.
    bool AcceptOne(BusMessage* message);

    // How long a connected peer may take to send its message and close.
    static constexpr int kSilentPeerMs = 1000;
    // Connections held at once; beyond it the oldest is dropped.
    static constexpr size_t kMaxPending = 64;

private:
    struct Pending;
    void Drop(size_t index);
    // Reads what is there; true when the connection is done with (message or not).
    bool Serve(Pending& pending, BusMessage* message, bool* delivered);
    void ReportDrop(const char* reason) const;

    std::unique_ptr<ICredentialReader> m_credentials;
    DropReport m_onDrop;
    std::string m_path;
    int m_fd = -1;      // the listening socket
    int m_events = -1;  // epoll over the listening socket and the connections
    std::vector<std::unique_ptr<Pending>> m_pending;
};
