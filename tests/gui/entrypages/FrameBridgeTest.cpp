/*
 * Posts device and wake messages on a notification bus socket and checks that the main frame logs
 * the matching line and rebuilds its drive list. The fixture gives the frame an observer tied to
 * that socket and waits for the window to show; the test then sends a message and pumps events
 * until its effects appear. The operation state is static in RDSKPanel, so it is reset before the
 * frame exists, after it is shown and after each message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "gui/window/RDSKDevNotificationControl.h"
#include "platform/notify/NotificationBus.h"
#include "tests/common/TempDir.h"
#include "tests/gui/window/FrameTestSupport.h"

namespace {

// The main frame fed by the notification bus as the agent feeds it.
class FrameBridgeTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        RDSKPanel::ResetSharedStateForTesting();
        // With a stored answer other than "0", the frame does not start by asking the
        // European-resident question.
        ConfigManager::GetInstance().SetConfigValue(CFG_GDPR_ANSWER, "2");
        BLManager::SetLogicFactoryForTesting([] {
            return std::make_unique<ScriptedBL>(std::vector<DriveSpec>{DriveSpec()});
        });
        m_frame = new RDSKFrame(nullptr, "Korvane Roaming Disk Software 1.0", wxPoint(0, 0),
                                wxSize(800, 600),
                                std::make_unique<frametest::RecordingFactory>(m_journal),
                                &m_observer);
        ASSERT_TRUE(guitest::PumpUntil([this] { return m_frame->IsShown(); }));
        // The drive list of this stand-in factory never ends the operation.
        RDSKPanel::ResetSharedStateForTesting();
    }
    size_t ListsRebuilt() const {
        // The journal only grows, so callers compare this count with one taken before their
        // action.
        return std::count(m_journal.begin(), m_journal.end(), "RefreshDeviceList");
    }
    void TearDown() override {
        if (m_frame) m_frame->Destroy();
        guitest::Pump();
        BLManager::ReleaseInstance();
        BLManager::SetLogicFactoryForTesting(nullptr);
        RDSKPanel::ResetSharedStateForTesting();
        guitest::GuiTest::TearDown();
    }

    TempDir m_runtime;
    // Built from m_runtime and used by m_observer, so the declaration order of these three members
    // matters.
    std::string m_socket = BusApplicationSocket(m_runtime.Path());
    // The bus end the frame is given: it outlives the frame.
    RDSKDevNotificationControl m_observer{m_socket};
    wxWeakRef<RDSKFrame> m_frame;
    std::vector<std::string> m_journal;
};

TEST_F(FrameBridgeTest, ArrivalRemovalAndWakeReachTheFramesHandlers) {
    struct Case {
        BusMessage message;
        const char* line;
    } cases[] = {{BusMessage::Connected, "Device event happens 41 Relinking is"},
                 {BusMessage::Removed, "Device event happens 42 Relinking is"},
                 {BusMessage::SystemWake, "Device scan requested due to resuming..."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ScopedCapturingLogger log;
        // Read before the send, otherwise a quick rebuild would already be counted.
        const size_t before = ListsRebuilt();
        ASSERT_TRUE(BusSend(m_socket, c.message));
        ASSERT_TRUE(guitest::PumpUntil([&] { return log->Contains(c.line); }));
        // Each notification leads to a scan and a new drive list.
        EXPECT_TRUE(guitest::PumpUntil([&] { return ListsRebuilt() > before; }));
        EXPECT_TRUE(log->Contains("Send msg 37"));
        RDSKPanel::ResetSharedStateForTesting();
    }
}

}  // namespace
