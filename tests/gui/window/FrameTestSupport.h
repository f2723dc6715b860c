#pragma once

// Fixtures of the main-window tests: pages whose answers a test sets, a page
// factory that records what the frame asks of its pages, the application's
// own pages for a frame, and a frame built over a scripted command layer.

#include <wx/timer.h>
#include <wx/weakref.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "command/manager/BLManager.h"
#include "gui/toolkit/RDSKPanel.h"
#include "gui/window/RDSKFrame.h"
#include "gui/pages/RDSKPagesFactory.h"
#include "support/config/ConfigManager.h"
#include "tests/command/CommandTestSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/gui/harness/GuiTestHelpers.h"

namespace frametest {

// A page whose answers to the frame a test chooses.
class TestPage : public RDSKPanel {
public:
    TestPage(wxWindow* parent, RDSKFrameHost* host, int id, const wxPoint& pos, const wxSize& size)
        : RDSKPanel(parent, host, id, pos, size) {}

    bool IsReadyToTransit() override { return readyToTransit; }
    bool IsClosable() override { return closable; }
    bool IsScanAllowed() override { return scanAllowed; }

    bool readyToTransit = true;
    bool closable = true;
    bool scanAllowed = true;
};

// Records every page-specific request of the frame as one line
// ("Prepare 3", "StartUpdateCheck auto", "EnableDeviceList 0", ...); the
// information pages are the application's own.
class RecordingFactory : public RDSKPagesFactory {
public:
    explicit RecordingFactory(std::vector<std::string>& journal)
        : RDSKPagesFactory(nullptr), m_journal(journal) {}

    RDSKPanel* CreateDriveColumn(wxWindow* frame, RDSKFrameHost* host) override {
        return new TestPage(frame, host, 1, wxPoint(0, 0), wxSize(240, 600));
    }
    RDSKPanel* CreatePage(int32_t page, wxWindow* frame, RDSKFrameHost* host) override {
        return new TestPage(frame, host, page, wxPoint(240, 0), wxSize(560, 600));
    }
    RDSKPanel* CreateInfoPage(int32_t mode, wxWindow* frame, RDSKFrameHost* host,
                              bool fromWelcome) override {
        RDSKPanel* page = RDSKPagesFactory::CreateInfoPage(mode, frame, host, fromWelcome);
        Add("CreateInfo " + Hex(mode) + (fromWelcome ? " fromWelcome" : "") +
            (page == nullptr ? " none" : ""));
        return page;
    }
    void PreparePage(int32_t page, RDSKPanel*, int32_t code, bool indicator) override {
        Add("Prepare " + std::to_string(page) + " code " + Hex(code) +
            (indicator ? " indicator" : ""));
    }
    void HandOverRefusedSwitch(RDSKPanel*, int32_t code) override {
        Add("HandOver " + Hex(code));
    }
    void SetDevCurPanel(RDSKPanel*, int32_t code) override { Add("SetDevCurPanel " + Hex(code)); }
    void UpdateInfoCurDevice(RDSKPanel*) override { Add("UpdateInfoCurDevice"); }
    int32_t GetCurDevPanel(RDSKPanel*) override { return curDevPanel; }
    void HighlightCurDevice(RDSKPanel*) override { Add("HighlightCurDevice"); }
    void RefreshDeviceList(RDSKPanel*, bool mayKeepPage) override {
        Add("RefreshDeviceList");
        listMayKeepPage.push_back(mayKeepPage);
    }
    void EnableDeviceList(RDSKPanel* column, bool enable) override {
        Add(std::string("EnableDeviceList ") + (enable ? "1" : "0"));
        RDSKPagesFactory::EnableDeviceList(column, enable);
    }
    void SetUpdateCount(RDSKPanel*, int32_t count) override {
        Add("SetUpdateCount " + std::to_string(count));
    }
    void RefreshUpdateList(RDSKPanel*) override { Add("RefreshUpdateList"); }
    void StartUpdateCheck(RDSKPanel*, bool manual) override {
        Add(std::string("StartUpdateCheck ") + (manual ? "manual" : "auto"));
    }
    void ShowFWUpdateFailureNotice(RDSKPanel*) override { Add("ShowFWUpdateFailureNotice"); }

    int32_t curDevPanel = PAGE_CODE_MAIN;
    // What every RefreshDeviceList was told of keeping the page shown.
    std::vector<bool> listMayKeepPage;

private:
    static std::string Hex(int32_t value) {
        char text[16];
        snprintf(text, sizeof(text), "0x%02X", static_cast<unsigned>(value));
        return text;
    }
    void Add(const std::string& line) { m_journal.push_back(line); }

    std::vector<std::string>& m_journal;
};

// The application's pages, as the application hands them to its frame; an
// installer the update page would open is not opened.
inline std::unique_ptr<RDSKPageFactory> ApplicationPages() {
    return std::make_unique<RDSKPagesFactory>([](const std::wstring&) { return false; });
}

// Delivers a timer's expiry to its owner at once (the frame's and the
// pages' timers are wx timers; the tests do not wait for them).
inline void FireTimer(wxEvtHandler* owner, int id) {
    wxTimer timer(owner, id);
    wxTimerEvent event(timer);
    owner->ProcessEvent(event);
    guitest::Pump();
}

class FrameTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        RDSKPanel::ResetSharedStateForTesting();
        ConfigManager::GetInstance().SetConfigValue(CFG_GDPR_ANSWER, "2");
        BLManager::SetLogicFactoryForTesting([this] {
            auto logic = std::make_unique<ScriptedBL>(std::vector<DriveSpec>{DriveSpec()});
            m_logic = logic.get();
            return logic;
        });
        RDSKFrame::SetEnvironment({[this] { return m_threads; }});
    }

    void TearDown() override {
        m_gate.Open();
        if (m_frame) m_frame->Destroy();
        guitest::Pump();
        BLManager::ReleaseInstance();
        BLManager::SetLogicFactoryForTesting(nullptr);
        RDSKFrame::SetEnvironment({});
        RDSKPanel::ResetSharedStateForTesting();
        guitest::GuiTest::TearDown();
    }

    // A frame over recording pages; by default it has shown itself with the
    // first drive list.
    RDSKFrame* MakeFrame(bool waitForFirstList = true) {
        auto factory = std::make_unique<RecordingFactory>(m_journal);
        m_factory = factory.get();
        m_frame = new RDSKFrame(nullptr, "Korvane Roaming Disk Software 1.0", wxPoint(0, 0),
                                wxSize(800, 600), std::move(factory));
        if (waitForFirstList) {
            EXPECT_TRUE(guitest::PumpUntil([this] { return m_frame->IsShown(); }));
            guitest::Pump();
        }
        return m_frame.get();
    }

    void Post(int id, int value, const wxString& text = wxString()) {
        wxCommandEvent event(RDSKFrameEvent, id);
        event.SetInt(value);
        event.SetString(text);
        m_frame->GetEventHandler()->AddPendingEvent(event);
        guitest::Pump();
    }

    // A switch request, then the end of the 250 ms that blocks the next one.
    void Switch(int code, const wxString& text = wxString()) {
        Post(FRAME_MSG_SWITCH_PANEL, code, text);
        FireTimer(m_frame.get(), 15);
    }

    TestPage* Page(int page) const { return static_cast<TestPage*>(m_frame->GetPage(page)); }

    bool Has(const std::string& line) const {
        return std::find(m_journal.begin(), m_journal.end(), line) != m_journal.end();
    }

    size_t ScansSent(const CapturingLogger& log) const {
        size_t count = 0;
        for (const auto& line : log.Lines())
            if (line.text == "Send msg 37" && line.module == "RDSKFrame") ++count;
        return count;
    }

    wxWeakRef<RDSKFrame> m_frame;
    ScriptedBL* m_logic = nullptr;
    RecordingFactory* m_factory = nullptr;
    size_t m_threads = 0;
    std::vector<std::string> m_journal;
    // A gate a scripted operation may wait at; opened at the end in any case.
    TestGate m_gate;
};

}  // namespace frametest
