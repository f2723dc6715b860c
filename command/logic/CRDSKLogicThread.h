#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "command/events/RDSKEvents.h"
#include "command/logic/BLCommand.h"
#include "command/logic/DriveCommand.h"

class CRDSKBL;
class RDSK_MessageHandler;

// Runs one drive command at a time on a thread of its own: takes the
// command as its sender read it, picks the drive, calls the business-logic
// operation the command selects, turns its outcome into a request code and
// a result, and delivers them once, to the page's destination as an event or to the message thread
// as message 20003. Owned by CRDSKBL, which hands it each command.
class CRDSKLogicThread {
public:
    CRDSKLogicThread() = default;
    // Waits for a running command.
    ~CRDSKLogicThread();
    CRDSKLogicThread(const CRDSKLogicThread&) = delete;
    CRDSKLogicThread& operator=(const CRDSKLogicThread&) = delete;

    // The thread body of one command.
    void ThreadEntry();
    // Posts the result to the destination of the command.
    void ReportResult(int32_t requestCode, int32_t result);
    // Posts message 10004 with the update row's progress over all its files
    // (only towards the message thread).
    void ReportProgress(uint32_t percent, int32_t buttonIdx, int32_t totalCnt, int32_t remainCnt);
    // The status callback of command 9.
    void OnFingerPrintStatus(int32_t status);

    // The result of an operation's outcome: the request code may move to
    // 15 or 22, and the result is 0, 0x3100 or code x 256 + 1 or 2
    // (MakeResult; the pages take it apart with DecodeResult, BLResult.h).
    struct Delivery {
        int32_t requestCode;
        int32_t result;
    };
    static Delivery EncodeResult(int32_t commandId, int32_t requestCode, int32_t outcome,
                                 bool relinked);
    // Progress of file (TotalCnt - RemainCnt + 1) of TotalCnt at `percent`,
    // over the whole row; TotalCnt counts at least 1 and RemainCnt is kept
    // within 1..TotalCnt.
    static int32_t OverallProgress(uint32_t percent, int32_t totalCnt, int32_t remainCnt);

private:
    friend class CRDSKBL;

    // Runs the operation the command selects; `requestCode` starts as the
    // command's own.
    int32_t Dispatch(const DriveCommand& command, int32_t index, int32_t& requestCode,
                     bool& relinked);
    int32_t DispatchSecurity(const DriveCommand& command, uint16_t drive);

    CRDSKBL* m_logic = nullptr;
    RDSKEventTarget m_window;
    RDSK_MessageHandler* m_messages = nullptr;
    // The command being run; cleared (its passwords wiped) when it ends.
    DriveCommand m_command;
    ProgressFunction m_progress;
    std::thread m_thread;
    std::atomic<bool> m_busy{false};
};
