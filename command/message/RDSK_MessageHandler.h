#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "support/thread/RDSKThread_STD.h"

// Ids of the messages between the command worker, the update service and
// the command manager. Texts are {"CommandDetails":{"CommandData":{...}}}.
enum RDSKMessageID : int32_t {
    MSG_UPDATE_CHECK_DONE = 10002,  // "Result"
    MSG_DOWNLOAD_PROGRESS = 10003,  // "ButtonIdx", "Progress"
    MSG_UPDATE_PROGRESS = 10004,    // "ButtonIdx", "Progress"
    MSG_DOWNLOAD_DONE = 10005,      // "ButtonIdx", "Result"
    MSG_FW_UPDATE_DONE = 10007,     // "ButtonIdx", "Result"
    MSG_SW_UPDATE_READY = 10008,    // "ButtonIdx", "Result"
    MSG_BL_COMMAND = 20002,         // a whole command message, sent synchronously
    MSG_BL_RESPONSE = 20003,        // "ReqMsg", "Result"
};

// The message bus: posted messages are handled one at a time, in posting
// order, on this object's thread; a sent message is handled at once on the
// sender's thread. The owner starts the thread with Run before posting.
class RDSK_MessageHandler : public RDSKThread_STD {
public:
    using Handler = std::function<int32_t(int32_t, std::string)>;

    RDSK_MessageHandler();
    // Stops the loop after the message in hand and drops what is still queued.
    ~RDSK_MessageHandler() override;

    void PostMsg(int32_t id, const std::string& text);
    // The handler's answer, or 0 when the id has none. Never send, from the
    // message thread itself, a message whose answer arrives as a posted one.
    int32_t SendMsg(int32_t id, const std::string& text);
    // False, and the first handler stays, when the id has one already.
    bool RegisterMsgHandler(int32_t id, Handler handler);

protected:
    void Entry() override;

private:
    Handler FindHandler(int32_t id);

    std::condition_variable m_queueCond;
    std::mutex m_queueLock;
    std::deque<std::pair<int32_t, std::string>> m_queue;
    std::mutex m_tableLock;
    std::map<int32_t, Handler> m_handlers;
};
