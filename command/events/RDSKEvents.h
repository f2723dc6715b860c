#pragma once

#include <wx/event.h>

#include <cstdint>
#include <memory>
#include <mutex>

// The one event type that carries results to the pages. A drive command's
// result has the request code as its event id and the result as its int; an
// update event has an UpdateEventID and an UpdateEventData block as client data.
wxDECLARE_EVENT(RDSKResponseEvent, wxCommandEvent);

// Event ids of the update events.
enum UpdateEventID : int32_t {
    EVT_UPDATE_PROGRESS = 6,
    EVT_FW_UPDATE_DONE = 7,
    EVT_DOWNLOAD_PROGRESS = 8,
    EVT_SW_UPDATE_READY = 9,
    EVT_UPDATE_CHECK_DONE = 10,
    EVT_DOWNLOAD_DONE = 11,
};

// Results of the update side, as the update handler writes them.
enum UpdateResult : int32_t {
    UPDATE_RESULT_NONE = 0,
    UPDATE_DOWNLOAD_FAILED = 40001,
    UPDATE_DOWNLOAD_DONE = 40002,
    UPDATE_FW_UPDATE_FAILED = 40003,
    UPDATE_FW_UPDATE_DONE = 40004,
    UPDATE_NO_CONNECTION = 40005,
    UPDATE_CHECK_DONE = 40006,
    UPDATE_CHECK_CANCELLED = 40007,
};

// The codes the pages know for those results.
enum UpdateEventCode : int32_t {
    UPDATE_CODE_DOWNLOAD_FAILED = 30002,
    UPDATE_CODE_DOWNLOAD_DONE = 30003,
    UPDATE_CODE_FW_UPDATE_FAILED = 30004,
    UPDATE_CODE_FW_UPDATE_DONE = 30005,
    UPDATE_CODE_NO_RESULT = 30007,
    UPDATE_CODE_NO_CONNECTION = 30008,
    UPDATE_CODE_CHECK_DONE = 30009,
    UPDATE_CODE_CHECK_CANCELLED = 30010,
};

// Client data of an update event: the update-list row, then the code or the
// progress percent. Allocated per event; the page that handles the event
// takes it over (TakeUpdateEventData).
struct UpdateEventData {
    int32_t buttonIdx = 0;
    int32_t value = 0;
};

// Takes the data block out of an update event (null when it carries none);
// the event no longer refers to it.
std::unique_ptr<UpdateEventData> TakeUpdateEventData(wxCommandEvent& event);

// Where a worker posts a page's results. The page makes one, hands it with
// its commands, and detaches it when it goes away; a post after the detach
// is dropped, so a worker never reaches a destroyed page. Shared by the page
// and every worker that may still post to it.
class RDSKEventDestination {
public:
    explicit RDSKEventDestination(wxEvtHandler* handler) : m_handler(handler) {}
    RDSKEventDestination(const RDSKEventDestination&) = delete;
    RDSKEventDestination& operator=(const RDSKEventDestination&) = delete;

    static std::shared_ptr<RDSKEventDestination> Make(wxEvtHandler* handler) {
        return std::make_shared<RDSKEventDestination>(handler);
    }

    // Queues a copy of the event to the handler, to be handled on the main
    // thread; false when detached.
    bool Post(const wxEvent& event);
    // Queues a drive-command result: event id `requestCode`, int `result`.
    bool PostResult(int32_t requestCode, int32_t result);
    // Queues an update event with its data block (none when null); the
    // block is freed here when nothing was posted.
    bool PostUpdate(int32_t eventId, std::unique_ptr<UpdateEventData> data);

    // After this returns no post reaches the handler.
    void Detach();
    bool IsAttached() const;
    // True when this destination posts to `handler`.
    bool Targets(const wxEvtHandler* handler) const;

private:
    mutable std::mutex m_lock;
    wxEvtHandler* m_handler;
};

using RDSKEventTarget = std::shared_ptr<RDSKEventDestination>;
