/*
 * Runs numbered text messages through registered handlers. PostMsg appends to a queue and wakes
 * Entry, which takes the oldest message and calls its handler on this object's thread, while
 * SendMsg skips the queue and calls the handler on the caller's thread. Both paths look the
 * handler up by id in one table, which has a lock of its own.
 */
#include "command/message/RDSK_MessageHandler.h"

#include <thread>

RDSK_MessageHandler::RDSK_MessageHandler() : RDSKThread_STD() {}

RDSK_MessageHandler::~RDSK_MessageHandler() {
    {
        // Raised under the queue lock, so the loop cannot miss it between
        // its test and its wait.
        std::lock_guard<std::mutex> guard(m_queueLock);
        Stop(-1);
    }
    m_queueCond.notify_one();
    // The loop uses this object's members: it must have left before they go.
    while (IsRunning()) std::this_thread::yield();
}

void RDSK_MessageHandler::PostMsg(int32_t id, const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_queue.emplace_back(id, text);
    }
    m_queueCond.notify_one();
}

int32_t RDSK_MessageHandler::SendMsg(int32_t id, const std::string& text) {
    Handler handler = FindHandler(id);
    if (!handler) return 0;
    return handler(id, text);
}

bool RDSK_MessageHandler::RegisterMsgHandler(int32_t id, Handler handler) {
    std::lock_guard<std::mutex> guard(m_tableLock);
    return m_handlers.emplace(id, std::move(handler)).second;
}

// Returns a copy, so the table lock is free again while the handler runs and a handler may itself
// register or send.
RDSK_MessageHandler::Handler RDSK_MessageHandler::FindHandler(int32_t id) {
    std::lock_guard<std::mutex> guard(m_tableLock);
    auto found = m_handlers.find(id);
    return found == m_handlers.end() ? Handler() : found->second;
}

void RDSK_MessageHandler::Entry() {
    for (;;) {
        std::pair<int32_t, std::string> message;
        {
            std::unique_lock<std::mutex> lock(m_queueLock);
            m_queueCond.wait(lock, [this] { return !m_queue.empty() || IsStopRequested(); });
            // Tested before the queue is touched: with a stop requested and three messages
            // waiting, none of the three is handled.
            if (IsStopRequested()) return;
            message = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Handler handler = FindHandler(message.first);
        if (handler) handler(message.first, std::move(message.second));
    }
}
