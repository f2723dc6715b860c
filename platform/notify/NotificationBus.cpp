/*
 * Passes short named messages between processes of one user over a Unix stream socket. A sender
 * connects, writes a name and closes; that close is the only mark of the message's end.
 * BusListener accepts without blocking, checks the peer's user, and keeps each connection pending
 * with its own reader and deadline until Serve reports it finished. The listening socket and all
 * pending connections sit in one epoll set, so a single descriptor tells the owner when to call
 * AcceptOne. The folder checks keep the socket's place closed to other users.
 */
#include "platform/notify/NotificationBus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kUnknownOrIncomplete = "Unknown or incomplete message dropped";
const char* const kOtherUser = "Message from a process of another user dropped";
// How long AcceptOne waits at most for a peer it has just accepted to send:
// a sender writes at once after connecting.
const int kFreshPeerGraceMs = 50;

// The steady clock does not follow changes to the system time, so deadlines keep their length.
uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

struct NameEntry {
    BusMessage message;
    const char* name;
};

// Both directions use this table: BusMessageName for sending, Finish for receiving. A message
// without an entry here cannot be received.
const NameEntry kNames[] = {
    {BusMessage::Connected, "KorvaneRDSKConnected"},
    {BusMessage::Removed, "KorvaneRDSKRemoved"},
    {BusMessage::SystemWake, "SystemWake"},
    {BusMessage::Activate, "Activate"},
};

class PeerCredentialReader : public ICredentialReader {
public:
    bool PeerUid(int fd, uid_t* uid) override {
        struct ucred cred {};
        socklen_t length = sizeof(cred);
        // For a Unix socket the kernel supplies these credentials, so the peer cannot choose them
        // through what it sends.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) {
            return false;
        }
        *uid = cred.uid;
        return true;
    }
};

bool FillAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // The path needs room for its final zero byte. With Linux's 108-byte field, 107 characters fit
    // and 108 do not.
    if (path.empty() || path.size() >= sizeof(address->sun_path)) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Callers that only need the verdict pass no error text.
void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

int ConnectTo(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, &address)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

const char* BusMessageName(BusMessage message) {
    for (const NameEntry& entry : kNames) {
        if (entry.message == message) return entry.name;
    }
    return "";
}

bool BusMessageReader::Feed(const uint8_t* data, size_t size) {
    if (m_overflow) return false;
    // m_size never exceeds kMaxBytes, so the subtraction cannot wrap. With 60 bytes held, 4 more
    // fit; 5 set the overflow flag, and the reader then refuses for good.
    if (size > kMaxBytes - m_size) {
        m_overflow = true;
        return false;
    }
    if (size > 0) std::memcpy(m_buffer + m_size, data, size);
    m_size += size;
    return true;
}

bool BusMessageReader::Finish(BusMessage* message) const {
    if (m_overflow) return false;
    for (const NameEntry& entry : kNames) {
        const size_t length = std::strlen(entry.name);
        // Length and bytes must both match, so neither "Activat" nor "Activate" followed by a
        // newline is accepted.
        if (length == m_size && std::memcmp(entry.name, m_buffer, length) == 0) {
            *message = entry.message;
            return true;
        }
    }
    return false;
}

std::unique_ptr<ICredentialReader> MakePeerCredentialReader() {
    return std::make_unique<PeerCredentialReader>();
}

bool CheckPrivateFolder(const std::string& folder, std::string* error) {
    struct stat info {};
    // lstat: a symbolic link planted in place of the folder is refused.
    if (lstat(folder.c_str(), &info) != 0) {
        SetError(error, "cannot inspect " + folder + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        SetError(error, folder + " is not a folder");
        return false;
    }
    if (info.st_uid != geteuid()) {
        SetError(error, folder + " belongs to another user");
        return false;
    }
    // Any permission bit for group or others refuses the folder: 0700 passes, while 0750 leaves
    // 050 after the mask.
    if ((info.st_mode & 077) != 0) {
        SetError(error, folder + " is open to other users");
        return false;
    }
    return true;
}

bool EnsurePrivateFolder(const std::string& folder, std::string* error) {
    if (folder.empty() || folder[0] != '/') {
        SetError(error, "runtime folder is not an absolute path: " + folder);
        return false;
    }
    // An existing entry is no error yet; CheckPrivateFolder decides whether it is acceptable. Only
    // the last path component is created, so the parent must exist.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        SetError(error, "cannot create " + folder + ": " + std::strerror(errno));
        return false;
    }
    return CheckPrivateFolder(folder, error);
}

std::string BusRuntimeFolder(std::string* error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset. For user id 1000 the fallback is /tmp/rdsk-1000.
    std::string folder = (runtime != nullptr && runtime[0] != '\0')
                             ? std::string(runtime)
                             : "/tmp/rdsk-" + std::to_string(geteuid());
    if (!EnsurePrivateFolder(folder, error)) return std::string();
    return folder;
}

std::string BusApplicationSocket(const std::string& runtimeFolder) {
    return runtimeFolder + "/KorvaneRDSK.sock";
}

bool BusSend(const std::string& socketPath, BusMessage message) {
    const int fd = ConnectTo(socketPath);
    if (fd < 0) return false;
    const char* name = BusMessageName(message);
    const size_t length = std::strlen(name);
    size_t sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a write to a peer that has gone into an error return instead of a
        // SIGPIPE, which would by default end the process.
        const ssize_t n = send(fd, name + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    close(fd);
    // True means that the kernel took every byte, not that the listener has read or accepted the
    // message.
    return sent == length;
}

// Connects and closes without writing; Serve recognises such a connection and reports nothing.
bool BusIsListening(const std::string& socketPath) {
    const int fd = ConnectTo(socketPath);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// One accepted connection. The deadline is set once at accept, so sending bytes slowly does not
// extend it.
struct BusListener::Pending {
    int fd = -1;
    uint64_t deadline = 0;
    size_t received = 0;
    BusMessageReader reader;
};

BusListener::BusListener(std::unique_ptr<ICredentialReader> credentials, DropReport onDrop)
    : m_credentials(credentials ? std::move(credentials) : MakePeerCredentialReader()),
      m_onDrop(std::move(onDrop)) {}

void BusListener::ReportDrop(const char* reason) const {
    if (m_onDrop) m_onDrop(reason);
}

BusListener::~BusListener() { Close(); }

// Any earlier socket is closed first. The members are set only after every step has succeeded, so
// a failed Open leaves the listener closed.
bool BusListener::Open(const std::string& socketPath, std::string* error) {
    Close();
    sockaddr_un address;
    if (!FillAddress(socketPath, &address)) {
        SetError(error, "socket path too long: " + socketPath);
        return false;
    }
    // Must come before the unlink, which would otherwise remove the path of a listener that is
    // still running.
    if (BusIsListening(socketPath)) {
        SetError(error, "another process listens at " + socketPath);
        return false;
    }
    unlink(socketPath.c_str());  // a stale socket of an ended process
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        SetError(error, std::string("socket: ") + std::strerror(errno));
        return false;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0) {
        SetError(error, "cannot listen at " + socketPath + ": " + std::strerror(errno));
        close(fd);
        return false;
    }
    const int events = epoll_create1(EPOLL_CLOEXEC);
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = fd;
    if (events < 0 || epoll_ctl(events, EPOLL_CTL_ADD, fd, &watch) != 0) {
        SetError(error, std::string("epoll: ") + std::strerror(errno));
        if (events >= 0) close(events);
        close(fd);
        unlink(socketPath.c_str());
        return false;
    }
    m_fd = fd;
    m_events = events;
    m_path = socketPath;
    return true;
}

// The pending connections go first, because Drop still needs m_events. Calling this on a closed
// listener does nothing.
void BusListener::Close() {
    while (!m_pending.empty()) Drop(m_pending.size() - 1);
    if (m_fd >= 0) {
        close(m_fd);
        unlink(m_path.c_str());
    }
    if (m_events >= 0) close(m_events);
    m_fd = -1;
    m_events = -1;
    m_path.clear();
}

void BusListener::Drop(size_t index) {
    const int fd = m_pending[index]->fd;
    epoll_ctl(m_events, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
}

// Reads until the peer closes, fails or has nothing more to give. False keeps the connection
// pending; true means that the caller must drop it, with *delivered set only for a valid message.
bool BusListener::Serve(Pending& pending, BusMessage* message, bool* delivered) {
    // One byte more than a message may have, so that a single read can already show that it is too
    // long.
    uint8_t piece[BusMessageReader::kMaxBytes + 1];
    for (;;) {
        const ssize_t n = recv(pending.fd, piece, sizeof(piece), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Reached only when no bytes are waiting, so a message that is already complete is
            // still delivered after the deadline. Accepted at 5000 ms, a silent peer is kept at
            // 5999 and dropped at 6000.
            if (SteadyMs() < pending.deadline) return false;
            ReportDrop(kUnknownOrIncomplete);
            return true;
        }
        if (n < 0) {
            ReportDrop(kUnknownOrIncomplete);
            return true;
        }
        if (n == 0) {
            // A peer that closes without a byte only looked whether somebody
            // listens (BusIsListening): no message, and nothing to report.
            if (pending.received == 0) return true;
            if (!pending.reader.Finish(message)) {
                ReportDrop(kUnknownOrIncomplete);
                return true;
            }
            *delivered = true;
            return true;
        }
        pending.received += static_cast<size_t>(n);
        if (!pending.reader.Feed(piece, static_cast<size_t>(n))) {
            ReportDrop(kUnknownOrIncomplete);
            return true;
        }
    }
}

bool BusListener::AcceptOne(BusMessage* message) {
    if (m_fd < 0) return false;
    bool fresh = false;
    for (;;) {
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            // Usually EAGAIN, meaning that the queue of waiting connections is empty; other errors
            // end the round as well.
            break;
        }
        uid_t uid = 0;
        // The user is checked before anything is read, and a peer whose user cannot be determined
        // is refused as well.
        if (!m_credentials->PeerUid(fd, &uid) || uid != geteuid()) {
            ReportDrop(kOtherUser);
            close(fd);
            continue;
        }
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.fd = fd;
        if (epoll_ctl(m_events, EPOLL_CTL_ADD, fd, &watch) != 0) {
            close(fd);
            continue;
        }
        if (m_pending.size() >= kMaxPending) {
            ReportDrop(kUnknownOrIncomplete);
            // New connections are appended and removal keeps the order, so index 0 is the oldest.
            Drop(0);
        }
        auto pending = std::make_unique<Pending>();
        pending->fd = fd;
        pending->deadline = SteadyMs() + kSilentPeerMs;
        m_pending.push_back(std::move(pending));
        fresh = true;
    }
    // The first pass serves what is there already; a second follows only if a connection was
    // accepted in this call and epoll reports something within the grace time.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < m_pending.size();) {
            bool delivered = false;
            if (!Serve(*m_pending[i], message, &delivered)) {
                ++i;
                continue;
            }
            // Removal moves the next connection to index i, so i is not advanced.
            Drop(i);
            // Returns at the first message. Others stay pending, and since epoll is
            // level-triggered here their unread bytes keep Fd() readable.
            if (delivered) return true;
        }
        // A peer just accepted has most likely not written yet: a short look
        // for its bytes, bounded however many peers there are.
        if (pass > 0 || !fresh || m_pending.empty()) break;
        epoll_event ready[8];
        // Only the number of ready descriptors matters; the next pass tries every connection
        // anyway.
        if (epoll_wait(m_events, ready, 8, kFreshPeerGraceMs) <= 0) break;
    }
    return false;
}
