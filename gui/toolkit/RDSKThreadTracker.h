#pragma once

// The application's list of tracked threads (closing the window waits for
// it to empty), as the GUI worker threads see it. The application shell
// installs its implementation at start-up; without one, tracking is skipped.
class RDSKThreadTracker {
public:
    virtual ~RDSKThreadTracker() = default;
    virtual void ThreadStart(const void* thread, const char* name) = 0;
    // May throw std::runtime_error; the thread ignores it.
    virtual void ThreadExit(const void* thread, const char* name) = 0;
};

// Installs the tracker (not owned); null removes it.
void SetThreadTracker(RDSKThreadTracker* tracker);
RDSKThreadTracker* GetThreadTracker();
