/*
 * Checks a message bus that handles posted messages one by one on a loop thread of its own and
 * sent messages on the caller's thread. The fixture starts a fresh bus for each test; handlers
 * write to a journal or stop at a gate, and the test thread waits for either before it checks
 * results. Journal entries carry the numeric id, so an expected string such as "20003:a" also pins
 * the value behind a message constant. What a handler captures has to outlive the loop thread,
 * which decides the order of the fixture's members.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command/message/RDSK_MessageHandler.h"
#include "tests/common/BoundedWait.h"
#include "tests/common/Gate.h"

namespace {

// Records what the handlers saw, and lets a test wait for a count.
class Journal {
public:
    void Add(const std::string& entry) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.push_back(entry);
        m_cond.notify_all();
    }
    // Returns a copy of all entries so far, which can be more than `count`. When the wait runs
    // out, the expectation fails but the copy is still returned, so callers compare the content
    // themselves.
    std::vector<std::string> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        EXPECT_TRUE(WaitUntil(m_cond, lock, [&] { return m_entries.size() >= count; }))
            << m_entries.size() << " of " << count << " handled";
        return m_entries;
    }
    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_entries;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<std::string> m_entries;
};

class MessageHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_bus = std::make_unique<RDSK_MessageHandler>();
        ASSERT_TRUE(m_bus->Run());
    }
    // Registers a handler that writes "<id>:<text>" to the journal.
    void Record(int32_t id) {
        ASSERT_TRUE(m_bus->RegisterMsgHandler(id, [this](int32_t msgId, std::string text) {
            m_journal.Add(std::to_string(msgId) + ":" + text);
            return 0;
        }));
    }

    // Declared before the bus, so that the bus (and its thread, which may still
    // be inside a handler) goes first.
    Journal m_journal;
    // Kept in the fixture and not in a test body: a handler can still be stopped at it when the
    // fixture destroys the bus.
    TestGate m_gate;
    std::unique_ptr<RDSK_MessageHandler> m_bus;
};

TEST_F(MessageHandlerTest, MessagesFromThreeThreadsAreHandledInPostingOrderEachOnce) {
    Record(MSG_DOWNLOAD_PROGRESS);
    Record(MSG_BL_RESPONSE);
    // One after another from three threads: the handling order is the posting order.
    const std::vector<std::pair<int32_t, std::string>> posts = {
        {MSG_BL_RESPONSE, "a"}, {MSG_DOWNLOAD_PROGRESS, "b"}, {MSG_BL_RESPONSE, "c"}};
    // The join inside the loop keeps "b" from overtaking "a", and lets the thread capture the loop
    // variable by reference.
    for (const auto& post : posts)
        std::thread([&] { m_bus->PostMsg(post.first, post.second); }).join();
    EXPECT_EQ(m_journal.WaitFor(3), (std::vector<std::string>{"20003:a", "10003:b", "20003:c"}));

    // At the same time from three threads: each once, each producer's own order kept.
    const int perThread = 200;
    std::vector<std::thread> producers;
    // `t` is captured by value because the loop moves on while earlier producers still run.
    for (int t = 0; t < 3; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                m_bus->PostMsg(MSG_DOWNLOAD_PROGRESS, std::to_string(t) + "." + std::to_string(i));
        });
    for (auto& producer : producers) producer.join();
    // The three entries from the first part stay at the front, so 3 + 3 * 200 = 603 are expected
    // and checking starts at index 3.
    std::vector<std::string> seen = m_journal.WaitFor(3 + 3 * perThread);
    ASSERT_EQ(seen.size(), size_t(3 + 3 * perThread));
    int next[3] = {0, 0, 0};
    for (size_t k = 3; k < seen.size(); ++k) {
        // The prefix "10003:" has six characters, so "10003:1.17" leaves "1.17", whose first digit
        // names the producer.
        const std::string body = seen[k].substr(6);
        const int t = body[0] - '0';
        // `next[t]` is the number due from producer t; a lost, doubled or overtaken message shows
        // up here as a mismatch.
        ASSERT_EQ(body, std::to_string(t) + "." + std::to_string(next[t])) << "entry " << k;
        ++next[t];
    }
}

TEST_F(MessageHandlerTest, SendWithoutHandlerAnswersZero) {
    EXPECT_EQ(m_bus->SendMsg(MSG_BL_COMMAND, "{}"), 0);
}

TEST_F(MessageHandlerTest, SendRunsOnTheCallersThreadWhileTheLoopIsBusy) {
    TestGate& gate = m_gate;
    ASSERT_TRUE(m_bus->RegisterMsgHandler(MSG_DOWNLOAD_DONE, [&](int32_t, std::string) {
        // Holds the loop thread inside a handler, so the send below cannot be served by the loop.
        gate.Arrive();
        return 0;
    }));
    std::thread::id ranOn;
    ASSERT_TRUE(m_bus->RegisterMsgHandler(MSG_BL_COMMAND, [&](int32_t id, std::string text) {
        ranOn = std::this_thread::get_id();
        // 7 comes back only if both id and text arrived unchanged, so one check covers the
        // arguments and the result.
        return id == MSG_BL_COMMAND && text == "cmd" ? 7 : -1;
    }));
    m_bus->PostMsg(MSG_DOWNLOAD_DONE, "{}");
    ASSERT_TRUE(gate.WaitArrived());
    EXPECT_EQ(m_bus->SendMsg(MSG_BL_COMMAND, "cmd"), 7);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // Frees the loop thread before the fixture destroys the bus, which waits for a handler in
    // progress.
    gate.Open();
}

TEST_F(MessageHandlerTest, ASecondHandlerForAnIdIsRefusedAndTheFirstStays) {
    ASSERT_TRUE(m_bus->RegisterMsgHandler(MSG_BL_RESPONSE, [](int32_t, std::string) { return 1; }));
    EXPECT_FALSE(
        m_bus->RegisterMsgHandler(MSG_BL_RESPONSE, [](int32_t, std::string) { return 2; }));
    // The two handlers differ in their answer, so 1 shows that the first one is still registered.
    EXPECT_EQ(m_bus->SendMsg(MSG_BL_RESPONSE, ""), 1);
}

TEST_F(MessageHandlerTest, AMessageWithoutHandlerIsDroppedAndTheLoopGoesOn) {
    Record(MSG_FW_UPDATE_DONE);
    m_bus->PostMsg(10006, "dropped");
    m_bus->PostMsg(MSG_FW_UPDATE_DONE, "next");
    // Messages are handled in posting order, so "next" as the first entry proves that 10006 was
    // passed over and is not merely pending.
    EXPECT_EQ(m_journal.WaitFor(1), (std::vector<std::string>{"10007:next"}));
}

TEST_F(MessageHandlerTest, AHandlerMayPostAndRegisterFromTheLoop) {
    Record(MSG_SW_UPDATE_READY);
    // Registering and posting happen on the loop thread in the middle of a handler, so the bus
    // must not hold a lock these calls need while it runs one.
    ASSERT_TRUE(m_bus->RegisterMsgHandler(MSG_UPDATE_PROGRESS, [this](int32_t, std::string) {
        m_bus->RegisterMsgHandler(MSG_DOWNLOAD_DONE, [this](int32_t, std::string t) {
            m_journal.Add("late:" + t);
            return 0;
        });
        m_bus->PostMsg(MSG_SW_UPDATE_READY, "from-handler");
        m_bus->PostMsg(MSG_DOWNLOAD_DONE, "x");
        return 0;
    }));
    m_bus->PostMsg(MSG_UPDATE_PROGRESS, "");
    EXPECT_EQ(m_journal.WaitFor(2), (std::vector<std::string>{"10008:from-handler", "late:x"}));
}

TEST_F(MessageHandlerTest, DestroyingWithQueuedMessagesEndsAfterTheOneInHand) {
    TestGate& gate = m_gate;
    std::atomic<int> handled{0};
    ASSERT_TRUE(m_bus->RegisterMsgHandler(MSG_DOWNLOAD_PROGRESS, [&](int32_t, std::string text) {
        if (text == "first") gate.Arrive();
        handled.fetch_add(1);
        return 0;
    }));
    m_bus->PostMsg(MSG_DOWNLOAD_PROGRESS, "first");
    ASSERT_TRUE(gate.WaitArrived());
    for (int i = 0; i < 5; ++i) m_bus->PostMsg(MSG_DOWNLOAD_PROGRESS, "queued");
    // `reset()` clears the unique_ptr before the destructor runs, so the other thread needs a
    // plain pointer of its own.
    RDSK_MessageHandler* bus = m_bus.get();
    // Opens the gate only once the stop is requested, so the first handler ends with five messages
    // still queued. A count of 1 then shows that none of them was handled.
    std::thread opener([&gate, bus] {
        EXPECT_TRUE(PollUntil([bus] { return bus->IsStopRequested(); }));
        gate.Open();
    });
    m_bus.reset();
    EXPECT_TRUE(JoinWithin(opener, nullptr));
    EXPECT_EQ(handled.load(), 1);
}

TEST(MessageHandlerLifecycle, DestroyingAnIdleRunningLoopReturns) {
    // Repeated to vary the moment at which destruction meets the loop thread; odd rounds also
    // leave it a message without a handler.
    for (int round = 0; round < 50; ++round) {
        RDSK_MessageHandler bus;
        ASSERT_TRUE(bus.Run());
        if (round % 2) bus.PostMsg(MSG_BL_RESPONSE, "");
    }
}

}  // namespace
