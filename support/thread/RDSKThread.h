#pragma once

#include <cstdint>
#include <functional>

// A thread object: it can be started, asked whether it runs, given its loop
// parameters and stopped. Every background thread of the application is one.
class RDSKThread {
public:
    // Work of one pass for implementations that let the work end the run by
    // answering false; a finished function runs once after the last pass.
    using WorkFunction = std::function<bool()>;
    using FinishedFunction = std::function<void()>;

    virtual ~RDSKThread();

    // True while a run is starting or running.
    virtual bool IsRunning() = 0;
    // Starts a run; false, and nothing happens, while one is running.
    virtual bool Run() = 0;
    // Passes per run, pause after each pass in milliseconds, joinable or
    // detached; takes effect at the next Run.
    virtual void SetParam(int32_t loopCount, int32_t intervalMs, bool joinable) = 0;
    // Asks the run to end; waits as the implementation documents.
    virtual void Stop(int32_t timeoutMs) = 0;

protected:
    WorkFunction m_workFunction;
    FinishedFunction m_finishedFunction;
};
