#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "command/events/RDSKEvents.h"
#include "tests/command/WxTestEnvironment.h"

namespace {

TEST(RDSKEventDestination, AResultArrivesAsQueuedEventWithRequestCodeAndResult) {
    RecordingPage page;
    RDSKEventTarget destination = RDSKEventDestination::Make(&page);
    EXPECT_TRUE(destination->PostResult(4, 0x0A02));
    // Queued, not handled on the poster's call.
    EXPECT_TRUE(page.Drain().size() == 1);
    EXPECT_EQ(page.Drain()[0].id, 4);
    EXPECT_EQ(page.Drain()[0].value, 0x0A02);
    EXPECT_FALSE(page.Drain()[0].hasData);
}

TEST(RDSKEventDestination, AnUpdateEventHandsItsDataBlockToThePage) {
    RecordingPage page;
    RDSKEventTarget destination = RDSKEventDestination::Make(&page);
    auto data = std::make_unique<UpdateEventData>();
    data->buttonIdx = 2;
    data->value = UPDATE_CODE_FW_UPDATE_DONE;
    EXPECT_TRUE(destination->PostUpdate(EVT_FW_UPDATE_DONE, std::move(data)));
    EXPECT_TRUE(destination->PostUpdate(EVT_UPDATE_CHECK_DONE, nullptr));
    const auto& received = page.Drain();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].id, EVT_FW_UPDATE_DONE);
    EXPECT_TRUE(received[0].hasData);
    EXPECT_EQ(received[0].buttonIdx, 2);
    EXPECT_EQ(received[0].dataValue, UPDATE_CODE_FW_UPDATE_DONE);
    EXPECT_FALSE(received[1].hasData);
}

TEST(RDSKEventDestination, NothingReachesADetachedPageAndItsDataIsFreed) {
    RecordingPage page;
    RDSKEventTarget destination = RDSKEventDestination::Make(&page);
    destination->Detach();
    EXPECT_FALSE(destination->IsAttached());
    EXPECT_FALSE(destination->PostResult(5, 0));
    // The block is released here, which the leak checker confirms.
    EXPECT_FALSE(destination->PostUpdate(EVT_DOWNLOAD_DONE, std::make_unique<UpdateEventData>()));
    EXPECT_TRUE(page.Drain().empty());
}

// A worker posting while the page goes away: once Detach has returned the
// page may be destroyed, and no event is queued to it afterwards.
TEST(RDSKEventDestination, DetachWhileAWorkerPostsLeavesNoEventBehind) {
    for (int round = 0; round < 50; ++round) {
        auto page = std::make_unique<RecordingPage>();
        RDSKEventTarget destination = RDSKEventDestination::Make(page.get());
        std::atomic<bool> go{false};
        std::thread worker([destination, &go] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 100; ++i) destination->PostResult(1, i);
        });
        go.store(true);
        destination->Detach();
        const size_t handled = page->Drain().size();
        page.reset();
        worker.join();
        EXPECT_LE(handled, 100u);
        EXPECT_FALSE(destination->PostResult(1, 0));
    }
}

}  // namespace
