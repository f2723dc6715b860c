#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "command/events/RDSKEvents.h"
#include "tests/command/WxTestEnvironment.h"
#include "tests/common/BoundedWait.h"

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
// page may be destroyed, so every post the destination accepted is already in
// the page's queue, and none reaches it afterwards. The worker is mid-stream
// when Detach comes (it has had a post accepted), so a post that checks the
// page and queues to it outside the destination's lock lands after Detach.
TEST(RDSKEventDestination, DetachWhileAWorkerPostsLeavesNoEventBehind) {
    // The worker posts until a post is refused, then a few more. A worker
    // that gets this many accepted before Detach comes (a slow machine)
    // waits for the Detach instead, so that the page's queue stays bounded.
    constexpr int kMostPosts = 20000;
    constexpr int kPostsAfterRefusal = 100;
    for (int round = 0; round < 50; ++round) {
        auto page = std::make_unique<RecordingPage>();
        RDSKEventTarget destination = RDSKEventDestination::Make(page.get());
        std::atomic<bool> posting{false};
        std::atomic<bool> detached{false};
        int accepted = 0;
        bool refusedThenAccepted = false;
        bool detachSeen = true;
        std::thread worker([&] {
            int refusals = 0;
            for (int i = 0; refusals <= kPostsAfterRefusal; ++i) {
                if (accepted == kMostPosts && refusals == 0) {
                    detachSeen = PollUntil([&] { return detached.load(); });
                    if (!detachSeen) return;
                }
                if (destination->PostResult(1, i)) {
                    if (refusals > 0) refusedThenAccepted = true;
                    ++accepted;
                } else {
                    ++refusals;
                }
                posting.store(true);
            }
        });
        ASSERT_TRUE(PollUntil([&] { return posting.load(); })) << "the worker never posted";
        destination->Detach();
        // What is queued when Detach returns is all the page will ever get.
        const std::vector<RecordingPage::Received> atDetach = page->Drain();
        detached.store(true);
        worker.join();
        ASSERT_TRUE(detachSeen) << "the worker waited for the Detach in vain";
        EXPECT_EQ(page->Drain().size(), atDetach.size()) << "events arrived after Detach returned";
        EXPECT_EQ(static_cast<int>(atDetach.size()), accepted);
        EXPECT_FALSE(refusedThenAccepted);
        // Accepted posts arrive once each, in order.
        for (size_t i = 0; i < atDetach.size(); ++i) ASSERT_EQ(atDetach[i].value, static_cast<int>(i));
        page.reset();
        EXPECT_FALSE(destination->PostResult(1, 0));
    }
}

}  // namespace
