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
#include "tests/common/BusPeer.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/gui/harness/GuiTestHelpers.h"

namespace {

class DropLogTest : public guitest::GuiTest {};

TEST_F(DropLogTest, RefusedMessagesAreLoggedAsTheBusErrors) {
    ScopedCapturingLogger logger;
    TempDir runtime;
    const std::string socket = BusApplicationSocket(runtime.Path());
    RDSKDevNotificationControl control(socket, std::make_unique<ForeignFirstUidReader>(1));
    ASSERT_TRUE(control.IsListening());
    std::vector<int> kinds;
    control.registerDevNotification([&](int kind) { kinds.push_back(kind); });

    // From another user (the receiver may close before the name is sent).
    BusSend(socket, BusMessage::Connected);
    SendRawToBus(socket, "KorvaneRDSKConnected\n");
    ASSERT_TRUE(BusSend(socket, BusMessage::Removed));  // the marker that all were read
    ASSERT_TRUE(guitest::PumpUntil([&] { return !kinds.empty(); }));
    EXPECT_EQ(kinds, (std::vector<int>{1}));

    EXPECT_TRUE(logger->HasLine("Message from a process of another user dropped", "BUS",
                                LOG_ERROR));
    EXPECT_TRUE(logger->HasLine("Unknown or incomplete message dropped", "BUS", LOG_ERROR));
}

}  // namespace
