#pragma once

#include <gtest/gtest.h>
#include <wx/init.h>

#include <memory>
#include <vector>

#include "command/events/RDSKEvents.h"

// wxWidgets queues events only while an application object exists: every
// command-layer test program that posts events brings up a console one.
class WxTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_init = std::make_unique<wxInitializer>(); }
    void TearDown() override { m_init.reset(); }

private:
    std::unique_ptr<wxInitializer> m_init;
};

// A page stand-in: records the response events it handles, on the test's
// thread, when the test lets it handle its queue.
class RecordingPage : public wxEvtHandler {
public:
    struct Received {
        int id;
        int value;
        bool hasData;
        int32_t buttonIdx;
        int32_t dataValue;
    };

    RecordingPage() { Bind(RDSKResponseEvent, &RecordingPage::OnResponse, this); }

    // Handles every queued event and answers what arrived so far.
    const std::vector<Received>& Drain() {
        // Each call handles one event.
        while (HasQueued()) ProcessPendingEvents();
        return m_received;
    }

private:
    bool HasQueued() {
        wxCriticalSectionLocker locker(m_pendingEventsLock);
        return m_pendingEvents != nullptr && !m_pendingEvents->IsEmpty();
    }

    void OnResponse(wxCommandEvent& event) {
        std::unique_ptr<UpdateEventData> data = TakeUpdateEventData(event);
        m_received.push_back({event.GetId(), event.GetInt(), data != nullptr,
                              data ? data->buttonIdx : 0, data ? data->value : 0});
    }

    std::vector<Received> m_received;
};

inline ::testing::Environment* const g_wxTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new WxTestEnvironment);
