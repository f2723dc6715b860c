#pragma once

// Waits of a test that end on their own: a fault that makes the code under
// test never answer fails the test within the limit, with a message, instead
// of holding it until the test runner's time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

// What the code under test gets for something it should do at once; far
// above any healthy run, under sanitizers included.
constexpr std::chrono::milliseconds kBoundedWait{std::chrono::seconds(20)};

// Waits on `cond` until `done` holds or the limit passes; answers `done`.
template <typename Done>
bool WaitUntil(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, Done done,
               std::chrono::milliseconds limit = kBoundedWait) {
    return cond.wait_for(lock, limit, done);
}

// For a state nothing signals (an event queue a test drains): checks `done`
// again after each short pause until it holds or the limit passes.
template <typename Done>
bool PollUntil(Done done, std::chrono::milliseconds limit = kBoundedWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `call`, which should return at once, on a thread of its own. When it
// has not returned within the limit, `release` runs (it opens what the call
// is stuck behind, so that the test can end) and the answer is false. A call
// that still does not return ends the program with a message: nothing is
// left that the test could wait for.
inline bool ReturnsWithin(const std::function<void()>& call, const std::function<void()>& release,
                          std::chrono::milliseconds limit = kBoundedWait) {
    std::future<void> running = std::async(std::launch::async, call);
    if (running.wait_for(limit) == std::future_status::ready) {
        running.get();
        return true;
    }
    if (release) release();
    if (running.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s: a call did not return within the bounded wait\n",
                     ::testing::UnitTest::GetInstance()->current_test_info() != nullptr
                         ? ::testing::UnitTest::GetInstance()->current_test_info()->name()
                         : "?");
        std::fflush(stderr);
        std::abort();
    }
    return false;
}

// Joins a thread that should end within the limit; when it does not,
// `release` runs first so that the join can end.
inline bool JoinWithin(std::thread& thread, const std::function<void()>& release,
                       std::chrono::milliseconds limit = kBoundedWait) {
    if (!thread.joinable()) return true;
    const bool ended = ReturnsWithin([&thread] { thread.join(); }, release, limit);
    if (!ended && thread.joinable()) thread.join();
    return ended;
}
