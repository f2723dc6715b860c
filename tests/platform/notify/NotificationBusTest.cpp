#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/notify/NotificationBus.h"
#include "tests/common/BusPeer.h"
#include "tests/common/TempDir.h"

namespace {

class FixedUidReader : public ICredentialReader {
public:
    explicit FixedUidReader(uid_t uid) : m_uid(uid) {}
    bool PeerUid(int, uid_t* uid) override {
        *uid = m_uid;
        return true;
    }

private:
    uid_t m_uid;
};

// The reasons a listener reports its drops with, in order.
struct DropRecorder {
    std::vector<std::string> reasons;
    BusListener::DropReport Report() {
        return [this](const char* reason) { reasons.push_back(reason); };
    }
};

const char kUnknownDropped[] = "Unknown or incomplete message dropped";
const char kForeignDropped[] = "Message from a process of another user dropped";

class NotificationBusTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = BusApplicationSocket(dir.Path());
    DropRecorder drops;
};

TEST_F(NotificationBusTest, EveryNameTravelsExactly) {
    BusListener listener;
    std::string error;
    ASSERT_TRUE(listener.Open(path, &error)) << error;
    for (BusMessage sent : {BusMessage::Connected, BusMessage::Removed, BusMessage::SystemWake,
                            BusMessage::Activate}) {
        ASSERT_TRUE(BusSend(path, sent));
        BusMessage received = BusMessage::Activate;
        ASSERT_TRUE(listener.AcceptOne(&received)) << BusMessageName(sent);
        EXPECT_EQ(received, sent);
    }
    EXPECT_STREQ(BusMessageName(BusMessage::Connected), "KorvaneRDSKConnected");
    EXPECT_STREQ(BusMessageName(BusMessage::Removed), "KorvaneRDSKRemoved");
}

TEST_F(NotificationBusTest, AnythingButAnExactNameIsDropped) {
    BusListener listener(nullptr, drops.Report());
    std::string error;
    ASSERT_TRUE(listener.Open(path, &error)) << error;
    const std::string refused[] = {
        "",
        "KorvaneRDSKConnectedX",
        "korvanerdskconnected",
        "KorvaneRDSKConnected\n",
        " Activate",
        std::string("Activate\0", 9),
        "KorvaneRDSKLaunch",
        std::string(200, 'A'),
    };
    for (const std::string& bytes : refused) {
        SendRawToBus(path, bytes);
        BusMessage received;
        EXPECT_FALSE(listener.AcceptOne(&received)) << "accepted: " << bytes.size() << " bytes";
    }
    // Each refusal but the empty one (a probe) is reported once.
    EXPECT_EQ(drops.reasons, std::vector<std::string>(std::size(refused) - 1, kUnknownDropped));
    // The listener still works after all the refusals.
    ASSERT_TRUE(BusSend(path, BusMessage::SystemWake));
    BusMessage received;
    EXPECT_TRUE(listener.AcceptOne(&received));
    EXPECT_EQ(drops.reasons.size(), std::size(refused) - 1);
}

TEST_F(NotificationBusTest, AProbeIsNoMessageAndNoFault) {
    BusListener listener(nullptr, drops.Report());
    std::string error;
    ASSERT_TRUE(listener.Open(path, &error)) << error;
    // Whoever looks whether the application listens connects and closes.
    ASSERT_TRUE(BusIsListening(path));
    BusMessage received;
    EXPECT_FALSE(listener.AcceptOne(&received));
    EXPECT_TRUE(drops.reasons.empty());
    // Bytes that are no name are still reported.
    SendRawToBus(path, "Activat");
    EXPECT_FALSE(listener.AcceptOne(&received));
    EXPECT_EQ(drops.reasons, std::vector<std::string>{kUnknownDropped});
}

TEST_F(NotificationBusTest, PeerOfAnotherUserIsRefused) {
    BusListener listener(std::make_unique<FixedUidReader>(geteuid() + 1), drops.Report());
    std::string error;
    ASSERT_TRUE(listener.Open(path, &error)) << error;
    ASSERT_TRUE(BusSend(path, BusMessage::Connected));
    BusMessage received;
    EXPECT_FALSE(listener.AcceptOne(&received));
    EXPECT_EQ(drops.reasons, std::vector<std::string>{kForeignDropped});
}

// A listener without a report drops what it refuses all the same, and goes on.
TEST_F(NotificationBusTest, DropsWithoutAReportAreStillDropped) {
    BusListener listener;
    std::string error;
    ASSERT_TRUE(listener.Open(path, &error)) << error;
    SendRawToBus(path, "Activat");
    BusMessage received;
    EXPECT_FALSE(listener.AcceptOne(&received));
    ASSERT_TRUE(BusSend(path, BusMessage::Removed));
    ASSERT_TRUE(listener.AcceptOne(&received));
    EXPECT_EQ(received, BusMessage::Removed);
}

TEST_F(NotificationBusTest, ListeningAndStaleSockets) {
    EXPECT_FALSE(BusIsListening(path));
    EXPECT_FALSE(BusSend(path, BusMessage::Activate));
    {
        BusListener first;
        std::string error;
        ASSERT_TRUE(first.Open(path, &error)) << error;
        EXPECT_TRUE(BusIsListening(path));
        BusListener second;
        EXPECT_FALSE(second.Open(path, &error));  // a live socket is never taken over
        EXPECT_TRUE(BusIsListening(path));
    }
    EXPECT_FALSE(BusIsListening(path));
    // A socket file left by a process that ended is replaced.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
    BusListener again;
    std::string error;
    EXPECT_TRUE(again.Open(path, &error)) << error;
}

// A connected peer of the same user that sends nothing (yet).
int ConnectSilently(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The receiver's loop as the window runs it, for at most 'waitMs': true with
// the first message.
bool Receive(BusListener& listener, BusMessage* message, int waitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{listener.Fd(), POLLIN, 0};
        if (poll(&ready, 1, 100) > 0 && listener.AcceptOne(message)) return true;
    }
    return false;
}

// Silent peers, however many, neither delay a message nor crowd it out: it
// arrives while they are all still connected and waiting (each would be
// given up after kSilentPeerMs), and past kMaxPending the oldest ones go.
TEST_F(NotificationBusTest, SilentPeersNeitherDelayNorLoseAMessage) {
    for (const size_t silent : {size_t{15}, size_t{18}, BusListener::kMaxPending + 6}) {
        BusListener listener;
        std::string error;
        ASSERT_TRUE(listener.Open(path, &error)) << error;
        std::vector<int> peers;
        // Opened while the receiver takes them, as a flood would be.
        for (size_t i = 0; i < silent; ++i) {
            int fd = ConnectSilently(path);
            for (int tries = 0; fd < 0 && tries < 100; ++tries) {
                BusMessage none;
                listener.AcceptOne(&none);
                fd = ConnectSilently(path);
            }
            ASSERT_GE(fd, 0) << silent << " peer " << i;
            peers.push_back(fd);
        }
        const auto sent = std::chrono::steady_clock::now();
        std::thread sender([this] { BusSend(path, BusMessage::SystemWake); });
        BusMessage received = BusMessage::Activate;
        // A bounded wait far below what the silent peers were given all together.
        const bool arrived = Receive(listener, &received,
                                     static_cast<int>(BusListener::kSilentPeerMs) * 5);
        const auto took = std::chrono::steady_clock::now() - sent;
        sender.join();
        ASSERT_TRUE(arrived) << silent << " silent peers";
        EXPECT_EQ(received, BusMessage::SystemWake);
        // Had the receiver waited on them, the ones it waited on would be
        // closed by now; none may be but those beyond the pending bound.
        size_t open = 0;
        for (int fd : peers) {
            char byte;
            if (recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) ++open;
        }
        // (The sender's connection took one place among the pending.)
        if (took < std::chrono::milliseconds(BusListener::kSilentPeerMs)) {
            EXPECT_EQ(open, std::min(silent, BusListener::kMaxPending - 1)) << silent << " silent peers";
        }
        for (int fd : peers) close(fd);
    }
}

TEST_F(NotificationBusTest, ASilentPeerIsGivenUpAfterItsTime) {
    BusListener listener(nullptr, drops.Report());
    std::string error;
    ASSERT_TRUE(listener.Open(path, &error)) << error;
    const int silent = ConnectSilently(path);
    ASSERT_GE(silent, 0);
    BusMessage received;
    EXPECT_FALSE(listener.AcceptOne(&received));
    // Given up once its time has passed: the peer sees the end of the
    // connection and the drop is reported; a message still comes through.
    bool closed = false;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(BusListener::kSilentPeerMs * 10);
    while (!closed && std::chrono::steady_clock::now() < end) {
        SendRawToBus(path, "Activate");
        EXPECT_TRUE(Receive(listener, &received, 2000));
        pollfd hangup{silent, POLLIN, 0};
        closed = poll(&hangup, 1, 100) > 0;
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(drops.reasons, std::vector<std::string>{kUnknownDropped});
    close(silent);
}

TEST_F(NotificationBusTest, NoWaitingConnectionIsNoMessage) {
    BusListener listener;
    std::string error;
    ASSERT_TRUE(listener.Open(path, &error)) << error;
    BusMessage received;
    EXPECT_FALSE(listener.AcceptOne(&received));
}

TEST(BusRuntimeFolderTest, OnlyPrivateFoldersOfTheUserAreAccepted) {
    TempDir dir;
    std::string error;
    const std::string fresh = dir.File("run");
    EXPECT_TRUE(EnsurePrivateFolder(fresh, &error)) << error;
    struct stat info {};
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string open = dir.File("open");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    EXPECT_FALSE(EnsurePrivateFolder(open, &error));

    const std::string link = dir.File("link");
    ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
    EXPECT_FALSE(EnsurePrivateFolder(link, &error));

    dir.Write("file", "x");
    EXPECT_FALSE(EnsurePrivateFolder(dir.File("file"), &error));
    EXPECT_FALSE(EnsurePrivateFolder("relative/run", &error));
}

// Sets XDG_RUNTIME_DIR for one test and puts the old value back.
class RuntimeFolderVariable {
public:
    explicit RuntimeFolderVariable(const std::string& value) {
        const char* saved = std::getenv("XDG_RUNTIME_DIR");
        m_had = saved != nullptr;
        if (m_had) m_saved = saved;
        setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
    }
    ~RuntimeFolderVariable() {
        if (m_had) {
            setenv("XDG_RUNTIME_DIR", m_saved.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }

private:
    bool m_had = false;
    std::string m_saved;
};

TEST(BusRuntimeFolderTest, UsesTheRuntimeFolderOfTheSession) {
    TempDir dir;
    const std::string runtime = dir.File("xdg");
    RuntimeFolderVariable variable(runtime);
    std::string error;
    EXPECT_EQ(BusRuntimeFolder(&error), runtime) << error;
}

// A caller that needs only the verdict (a second copy of the application
// looking for the first) passes no error text, and a refused folder must
// still just answer empty.
TEST(BusRuntimeFolderTest, ARefusedFolderWithoutErrorTextAnswersEmpty) {
    TempDir dir;
    const std::string open = dir.File("open");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    RuntimeFolderVariable variable(open);
    EXPECT_EQ(BusRuntimeFolder(nullptr), "");
    EXPECT_FALSE(EnsurePrivateFolder("relative/run", nullptr));
    EXPECT_FALSE(CheckPrivateFolder(dir.File("missing"), nullptr));
    BusListener listener;
    EXPECT_FALSE(listener.Open(std::string(200, 'x'), nullptr));
}

// The checks alone never create the folder, and refuse what
// EnsurePrivateFolder refuses.
TEST(BusRuntimeFolderTest, CheckingAFolderOfAnotherProgram) {
    TempDir dir;
    const std::string own = dir.File("own");
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    const std::string link = dir.File("link");
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    dir.Write("file", "x");
    const struct {
        const char* name;
        mode_t mode;  // 0: left as made
        bool accepted;
    } cases[] = {
        {"own", 0, true},
        {"group-writable", 0770, false},
        {"others-writable", 0703, false},
        {"group-readable", 0750, false},
        {"link", 0, false},
        {"file", 0, false},
        {"missing", 0, false},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File(c.name);
        if (c.mode != 0) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        }
        std::string error;
        EXPECT_EQ(CheckPrivateFolder(path, &error), c.accepted) << c.name << ": " << error;
        EXPECT_EQ(error.empty(), c.accepted) << c.name;
    }
    struct stat info {};
    EXPECT_NE(lstat(dir.File("missing").c_str(), &info), 0) << "the check created the folder";

    // Another user's folder, where this test may hand one over.
    const std::string foreign = dir.File("foreign");
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    if (chown(foreign.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "cannot give a folder to another user here";
    }
    std::string error;
    EXPECT_FALSE(CheckPrivateFolder(foreign, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

TEST(BusMessageReaderTest, PiecesAndOverflow) {
    BusMessageReader split;
    const std::string name = "KorvaneRDSKRemoved";
    for (char c : name) ASSERT_TRUE(split.Feed(reinterpret_cast<const uint8_t*>(&c), 1));
    BusMessage message;
    ASSERT_TRUE(split.Finish(&message));
    EXPECT_EQ(message, BusMessage::Removed);

    BusMessageReader longer;
    const std::string full(BusMessageReader::kMaxBytes, 'A');
    EXPECT_TRUE(longer.Feed(reinterpret_cast<const uint8_t*>(full.data()), full.size()));
    EXPECT_FALSE(longer.Feed(reinterpret_cast<const uint8_t*>("A"), 1));
    EXPECT_FALSE(longer.Finish(&message));
}

}  // namespace
