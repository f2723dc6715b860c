#pragma once

// A peer of the notification bus as the tests play it: raw bytes sent on a
// connection of its own, and a credential reader that names another user for
// the first connections.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/notify/NotificationBus.h"

// Connects to the bus socket at `path`, sends `bytes` (nothing when empty)
// and closes.
inline void SendRawToBus(const std::string& path, const std::string& bytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    if (!bytes.empty()) {
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
    }
    close(fd);
}

// Answers a foreign user for the first `foreign` connections, then our own.
class ForeignFirstUidReader : public ICredentialReader {
public:
    explicit ForeignFirstUidReader(int foreign) : m_foreign(foreign) {}
    bool PeerUid(int, uid_t* uid) override {
        *uid = m_foreign-- > 0 ? geteuid() + 1 : geteuid();
        return true;
    }

private:
    std::atomic<int> m_foreign;
};
