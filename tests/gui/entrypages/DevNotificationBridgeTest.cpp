/*
 * Checks the way of a bus message from the application's socket to a callback on the main thread,
 * and from there to the operations of a frame. A test first calls Install to start the observer,
 * then either records the bare kinds with Record or creates a RecordingFrame, which is handed the
 * observer at construction. Delivery needs the event loop, so after each send the tests pump until
 * the expected result is there. A fixed pumping time is used where something must not arrive. The
 * observer has to outlive the frames, since they unregister from it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/window/RDSKDevNotificationControl.h"
#include "gui/window/RDSKDevNotificationFrame.h"
#include "platform/notify/NotificationBus.h"
#include "tests/common/BusPeer.h"
#include "tests/common/TempDir.h"
#include "tests/gui/harness/GuiTestHelpers.h"

namespace {

class BridgeTest : public guitest::GuiTest {
protected:
    // Has to run before Record or any frame, as both use m_observer. A test passes a credentials
    // reader when a sender should count as another user.
    void Install(std::unique_ptr<ICredentialReader> credentials = nullptr) {
        m_observer = std::make_unique<RDSKDevNotificationControl>(m_socket, std::move(credentials));
        ASSERT_TRUE(m_observer->IsListening());
    }
    // The callback writes the members without a lock, which relies on delivery on the main thread.
    // m_onMainThread stays false after a single call from elsewhere, so one check at the end
    // covers all deliveries.
    void Record() {
        m_observer->registerDevNotification([this](int kind) {
            m_kinds.push_back(kind);
            m_onMainThread = m_onMainThread && std::this_thread::get_id() == m_mainThread;
        });
    }
    // Counts everything since the test began, not just new arrivals, and is also content with
    // more; the tests therefore compare the whole list afterwards.
    bool WaitFor(size_t count) {
        return guitest::PumpUntil([&] { return m_kinds.size() >= count; });
    }
    void TearDown() override {
        // The frames a test destroyed go first: they unregister from the observer.
        guitest::Pump();
        m_observer.reset();
        guitest::GuiTest::TearDown();
    }

    TempDir m_runtime;
    // Built from m_runtime, which must stay declared above it because members are initialised in
    // declaration order.
    std::string m_socket = BusApplicationSocket(m_runtime.Path());
    // The observer the test's frames are given at construction.
    std::unique_ptr<RDSKDevNotificationControl> m_observer;
    std::vector<int> m_kinds;
    // Taken when the fixture is constructed, on the thread that also runs the test body and pumps
    // the events.
    std::thread::id m_mainThread = std::this_thread::get_id();
    bool m_onMainThread = true;
};

TEST_F(BridgeTest, EachBusMessageReachesTheCallbackOnTheMainThread) {
    Install();
    Record();
    for (BusMessage message : {BusMessage::Connected, BusMessage::Removed, BusMessage::SystemWake,
                               BusMessage::Activate, BusMessage::Connected})
        ASSERT_TRUE(BusSend(m_socket, message));
    ASSERT_TRUE(WaitFor(5));
    // Connected is 0, Removed 1, SystemWake 2 and Activate 3. The repeated Connected gives a
    // second 0, so equal messages are not merged and the sending order is kept.
    EXPECT_EQ(m_kinds, (std::vector<int>{0, 1, 2, 3, 0}));
    EXPECT_TRUE(m_onMainThread);
}

TEST_F(BridgeTest, ForeignUserAndUnknownNamesAreDropped) {
    Install(std::make_unique<ForeignFirstUidReader>(1));
    Record();
    // From another user: the receiver may close before the name is even
    // sent, so the send itself may fail.
    BusSend(m_socket, BusMessage::Connected);
    SendRawToBus(m_socket, "KorvaneRDSKConnected\n");
    SendRawToBus(m_socket, "RDSKVantLaunchMainAppNotification");
    ASSERT_TRUE(BusSend(m_socket, BusMessage::Removed));  // the marker that all were read
    ASSERT_TRUE(WaitFor(1));
    guitest::PumpFor(100);
    // Had the foreign Connected or one of the raw texts been accepted, its kind would stand in the
    // list beside the marker's 1.
    EXPECT_EQ(m_kinds, (std::vector<int>{1}));
}

TEST_F(BridgeTest, NothingIsDeliveredBeforeRegistration) {
    Install();
    ASSERT_TRUE(BusSend(m_socket, BusMessage::Connected));
    // Gives the observer time to take in Connected while no callback is set. If it were still on
    // its way when Record runs, a 0 could turn up before the 2.
    guitest::PumpFor(500);
    Record();
    ASSERT_TRUE(BusSend(m_socket, BusMessage::SystemWake));
    ASSERT_TRUE(WaitFor(1));
    guitest::PumpFor(100);
    EXPECT_EQ(m_kinds, (std::vector<int>{2}));
}

TEST_F(BridgeTest, SecondListenerAtTheSameSocketStaysDeafAndTheFirstKeepsWorking) {
    Install();
    Record();
    RDSKDevNotificationControl second(m_socket);
    EXPECT_FALSE(second.IsListening());
    // The path is the one both objects were given; the message must still arrive at the first, so
    // the failed second attempt has not taken the socket over.
    ASSERT_TRUE(BusSend(m_socket, BusMessage::Removed));
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(m_kinds, (std::vector<int>{1}));
}

// Notes each operation in a list owned by the test, so that the order of calls can be compared as
// text.
class RecordingFrame : public RDSKDevNotificationFrame {
public:
    RecordingFrame(std::vector<std::string>* calls, RDSKDevNotificationControl* observer)
        : RDSKDevNotificationFrame(nullptr, "t", wxPoint(0, 0), wxSize(200, 100), observer),
          m_calls(calls) {}
    void OnRDSKDeviceChanged(int event) override {
        m_calls->push_back("changed " + std::to_string(event));
    }
    void OnRDSKRescanNeeded() override { m_calls->push_back("rescan"); }
    // Window-manager requests are noted; a display without a window manager
    // never minimises a window, so `minimised` stands in for its state.
    void Raise() override {
        m_calls->push_back("raise");
        RDSKDevNotificationFrame::Raise();
    }
    // Not passed on to the base class: only the flag changes, and IsIconized answers from it.
    void Iconize(bool iconize = true) override {
        m_calls->push_back(iconize ? "minimise" : "restore");
        minimised = iconize;
    }
    bool IsIconized() const override { return minimised; }

    bool minimised = false;

private:
    std::vector<std::string>* m_calls;
};

TEST_F(BridgeTest, FrameGetsArrivalRemovalAndWakeAsItsOperations) {
    Install();
    std::vector<std::string> calls;
    auto* frame = new RecordingFrame(&calls, m_observer.get());
    // The constructor is given no name, id or style, so these are the base frame's own choices;
    // ids that wxWidgets assigns itself are negative.
    EXPECT_EQ(frame->GetName(), "frame");
    EXPECT_EQ(frame->GetId() < 0, true);
    EXPECT_NE(frame->GetWindowStyleFlag() & wxBORDER_NONE, 0);
    for (BusMessage message : {BusMessage::Connected, BusMessage::Removed, BusMessage::SystemWake})
        ASSERT_TRUE(BusSend(m_socket, message));
    ASSERT_TRUE(guitest::PumpUntil([&] { return calls.size() >= 3; }));
    guitest::PumpFor(100);
    // Arrival and removal come as device changes with the numbers 41 and 42, while a wake asks for
    // a rescan and carries no number.
    EXPECT_EQ(calls, (std::vector<std::string>{"changed 41", "changed 42", "rescan"}));
    frame->Destroy();
}

TEST_F(BridgeTest, ActivateNeverShowsAHiddenFrame) {
    Install();
    std::vector<std::string> calls;
    auto* frame = new RecordingFrame(&calls, m_observer.get());
    ASSERT_FALSE(frame->IsShown());
    ASSERT_TRUE(BusSend(m_socket, BusMessage::Activate));
    // The wake serves as a marker: it is sent after Activate, so once "rescan" is noted, a "raise"
    // would already stand before it.
    ASSERT_TRUE(BusSend(m_socket, BusMessage::SystemWake));
    ASSERT_TRUE(guitest::PumpUntil([&] { return !calls.empty(); }));
    EXPECT_FALSE(frame->IsShown());
    EXPECT_EQ(calls, (std::vector<std::string>{"rescan"}));
    frame->Destroy();
}

TEST_F(BridgeTest, ActivateRaisesAShownFrameAndRestoresAMinimisedOne) {
    Install();
    std::vector<std::string> calls;
    auto* frame = new RecordingFrame(&calls, m_observer.get());
    frame->Show();
    guitest::Pump();
    // Drops whatever showing the frame may have noted, leaving only the calls that Activate
    // causes.
    calls.clear();
    ASSERT_TRUE(BusSend(m_socket, BusMessage::Activate));
    ASSERT_TRUE(guitest::PumpUntil([&] { return !calls.empty(); }));
    EXPECT_EQ(calls, (std::vector<std::string>{"raise"}));

    calls.clear();
    // Set directly rather than through Iconize, which would add "minimise" to the list.
    frame->minimised = true;
    ASSERT_TRUE(BusSend(m_socket, BusMessage::Activate));
    ASSERT_TRUE(guitest::PumpUntil([&] { return calls.size() >= 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"restore", "raise"}));
    EXPECT_FALSE(frame->IsIconized());
    EXPECT_TRUE(frame->IsShown());
    frame->Destroy();
}

TEST_F(BridgeTest, NotificationAfterTheFrameIsGoneReachesNobody) {
    Install();
    std::vector<std::string> calls;
    auto* frame = new RecordingFrame(&calls, m_observer.get());
    frame->Destroy();
    // Destroy only schedules the deletion of a top-level window; the frame goes, and unregisters,
    // when the loop runs.
    guitest::Pump();
    ASSERT_TRUE(BusSend(m_socket, BusMessage::Connected));
    // Lets Connected pass while nobody is registered; otherwise Record's callback could still
    // receive it as a 0.
    guitest::PumpFor(500);
    Record();  // a later registration shows that the bus still works
    ASSERT_TRUE(BusSend(m_socket, BusMessage::Removed));
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(m_kinds, (std::vector<int>{1}));
    EXPECT_TRUE(calls.empty());

    // A frame destroyed after another one registered does not take that one's callback.
    auto* first = new RecordingFrame(&calls, m_observer.get());
    auto* second = new RecordingFrame(&calls, m_observer.get());
    first->Destroy();
    guitest::Pump();
    ASSERT_TRUE(BusSend(m_socket, BusMessage::Removed));
    ASSERT_TRUE(guitest::PumpUntil([&] { return !calls.empty(); }));
    // Both frames write to the same list, but the first is gone by now, so this entry can only
    // come from the second.
    EXPECT_EQ(calls, (std::vector<std::string>{"changed 42"}));
    second->Destroy();
}

}  // namespace
