#include "command/events/RDSKEvents.h"

wxDEFINE_EVENT(RDSKResponseEvent, wxCommandEvent);

std::unique_ptr<UpdateEventData> TakeUpdateEventData(wxCommandEvent& event) {
    auto* data = static_cast<UpdateEventData*>(event.GetClientData());
    event.SetClientData(nullptr);
    return std::unique_ptr<UpdateEventData>(data);
}

bool RDSKEventDestination::Post(const wxEvent& event) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_handler == nullptr) return false;
    // The queue is the handler's base part, which outlives the detach; the
    // call is not dispatched through the object, whose derived parts may be
    // going away on the main thread at this moment.
    m_handler->wxEvtHandler::QueueEvent(event.Clone());
    return true;
}

bool RDSKEventDestination::PostResult(int32_t requestCode, int32_t result) {
    wxCommandEvent event(RDSKResponseEvent, requestCode);
    event.SetInt(result);
    return Post(event);
}

bool RDSKEventDestination::PostUpdate(int32_t eventId, std::unique_ptr<UpdateEventData> data) {
    wxCommandEvent event(RDSKResponseEvent, eventId);
    event.SetClientData(data.get());
    if (!Post(event)) return false;
    data.release();  // the handling page frees it
    return true;
}

void RDSKEventDestination::Detach() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_handler = nullptr;
}

bool RDSKEventDestination::IsAttached() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_handler != nullptr;
}

bool RDSKEventDestination::Targets(const wxEvtHandler* handler) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_handler != nullptr && m_handler == handler;
}
