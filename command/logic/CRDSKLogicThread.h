#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "command/events/RDSKEvents.h"
#include "command/logic/BLCommand.h"
#include "command/logic/DriveCommand.h"

class DriveOperations;
class RDSK_MessageHandler;

// Where a command's result goes: the page's destination as an event, or,
// without one, the message thread as message 20003.
struct CommandDestination {
    RDSKEventTarget window;
    RDSK_MessageHandler* messages = nullptr;
};

// Runs one drive command at a time on a thread of its own: takes the
// command as its sender read it, picks the drive, calls the operation the
// command selects, turns its outcome into a request code and a result, and
// delivers them once, to the command's destination. Owned by the business
// logic, which hands it each command and implements its operations.
class CRDSKLogicThread {
public:
    // The operations outlive the worker.
    explicit CRDSKLogicThread(DriveOperations& operations) : m_operations(operations) {}
    // Waits for a running command.
    ~CRDSKLogicThread();
    CRDSKLogicThread(const CRDSKLogicThread&) = delete;
    CRDSKLogicThread& operator=(const CRDSKLogicThread&) = delete;

    enum class StartResult {
        Started,
        // Another command runs; this one is dropped (its passwords wiped).
        Busy,
        // No thread could be started; the command is dropped.
        NoThread,
    };
    // Starts the command on the worker's thread. `progress` stands in for the
    // image updates' progress report; without it, progress goes to the
    // message thread as message 10004, if that is the destination.
    StartResult Start(DriveCommand command, CommandDestination destination,
                      ProgressFunction progress);
    // True from the start of a command until just before its result goes out.
    bool IsBusy() const { return m_busy.load(); }
    // Waits for the thread of the last command to end.
    void WaitForEnd();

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
    // The thread body of one command.
    void ThreadEntry();
    // Runs the operation the command selects; `requestCode` starts as the
    // command's own.
    int32_t Dispatch(const DriveCommand& command, int32_t index, int32_t& requestCode,
                     bool& relinked);
    int32_t DispatchSecurity(const DriveCommand& command, uint16_t drive);
    // Posts the result to the destination of the command.
    void ReportResult(int32_t requestCode, int32_t result);
    // Posts message 10004 with the update row's progress over all its files
    // (only towards the message thread).
    void ReportProgress(uint32_t percent, int32_t buttonIdx, int32_t totalCnt, int32_t remainCnt);
    // The status callback of command 9.
    void OnFingerPrintStatus(int32_t status);

    DriveOperations& m_operations;
    // The destination, command and progress of the running command: written
    // by Start before the thread starts, read by the thread only.
    RDSKEventTarget m_window;
    RDSK_MessageHandler* m_messages = nullptr;
    // Cleared (its passwords wiped) when the command ends.
    DriveCommand m_command;
    ProgressFunction m_progress;
    std::thread m_thread;
    std::atomic<bool> m_busy{false};
};
