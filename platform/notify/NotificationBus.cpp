#include "platform/notify/NotificationBus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/logging/LogMacros.h"

namespace {

const char* const kModule = "BUS";
// How long a peer may take to send its message once connected.
const int kReadTimeoutMs = 1000;

struct NameEntry {
    BusMessage message;
    const char* name;
};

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
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        SetError(error, "cannot create " + folder + ": " + std::strerror(errno));
        return false;
    }
    return CheckPrivateFolder(folder, error);
}

std::string BusRuntimeFolder(std::string* error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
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
        const ssize_t n = send(fd, name + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    close(fd);
    return sent == length;
}

bool BusIsListening(const std::string& socketPath) {
    const int fd = ConnectTo(socketPath);
    if (fd < 0) return false;
    close(fd);
    return true;
}

BusListener::BusListener(std::unique_ptr<ICredentialReader> credentials)
    : m_credentials(credentials ? std::move(credentials) : MakePeerCredentialReader()) {}

BusListener::~BusListener() { Close(); }

bool BusListener::Open(const std::string& socketPath, std::string* error) {
    Close();
    sockaddr_un address;
    if (!FillAddress(socketPath, &address)) {
        SetError(error, "socket path too long: " + socketPath);
        return false;
    }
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
    m_fd = fd;
    m_path = socketPath;
    return true;
}

void BusListener::Close() {
    if (m_fd >= 0) {
        close(m_fd);
        unlink(m_path.c_str());
    }
    m_fd = -1;
    m_path.clear();
}

bool BusListener::AcceptOne(BusMessage* message) {
    if (m_fd < 0) return false;
    const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    uid_t uid = 0;
    if (!m_credentials->PeerUid(fd, &uid) || uid != geteuid()) {
        RDSK_LOG(kModule, LOG_ERROR, "Message from a process of another user dropped");
        close(fd);
        return false;
    }
    BusMessageReader reader;
    uint8_t piece[BusMessageReader::kMaxBytes + 1];
    bool complete = false;
    size_t received = 0;
    while (true) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, kReadTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = recv(fd, piece, sizeof(piece), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) {
            complete = true;
            break;
        }
        received += static_cast<size_t>(n);
        if (!reader.Feed(piece, static_cast<size_t>(n))) break;
    }
    close(fd);
    // A peer that closes without a byte only looked whether somebody
    // listens (BusIsListening): no message, and nothing to report.
    if (complete && received == 0) return false;
    if (!complete || !reader.Finish(message)) {
        RDSK_LOG(kModule, LOG_ERROR, "Unknown or incomplete message dropped");
        return false;
    }
    return true;
}
