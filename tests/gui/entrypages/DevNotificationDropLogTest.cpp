// What the application's end of the bus refuses is written to the
// application's log, under the bus's tag, as an error.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gui/window/RDSKDevNotificationControl.h"
#include "platform/notify/NotificationBus.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/gui/harness/GuiTestHelpers.h"

namespace {

// Answers a foreign user for the first connection, then our own.
class FirstPeerForeign : public ICredentialReader {
public:
    bool PeerUid(int, uid_t* uid) override {
        *uid = m_first.exchange(false) ? geteuid() + 1 : geteuid();
        return true;
    }

private:
    std::atomic<bool> m_first{true};
};

void SendBytes(const std::string& path, const std::string& bytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
    close(fd);
}

class DropLogTest : public guitest::GuiTest {};

TEST_F(DropLogTest, RefusedMessagesAreLoggedAsTheBusErrors) {
    ScopedCapturingLogger logger;
    TempDir runtime;
    const std::string socket = BusApplicationSocket(runtime.Path());
    RDSKDevNotificationControl control(socket, std::make_unique<FirstPeerForeign>());
    ASSERT_TRUE(control.IsListening());
    std::vector<int> kinds;
    control.registerDevNotification([&](int kind) { kinds.push_back(kind); });

    // From another user (the receiver may close before the name is sent).
    BusSend(socket, BusMessage::Connected);
    SendBytes(socket, "KorvaneRDSKConnected\n");
    ASSERT_TRUE(BusSend(socket, BusMessage::Removed));  // the marker that all were read
    ASSERT_TRUE(guitest::PumpUntil([&] { return !kinds.empty(); }));
    EXPECT_EQ(kinds, (std::vector<int>{1}));

    EXPECT_TRUE(logger->HasLine("Message from a process of another user dropped", "BUS",
                                LOG_ERROR));
    EXPECT_TRUE(logger->HasLine("Unknown or incomplete message dropped", "BUS", LOG_ERROR));
}

}  // namespace
