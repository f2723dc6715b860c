#pragma once

// A stand-in for the main frame around one entry page: it records what the
// page asks of it directly (loading overlay, message dialog) and the frame
// messages the page queues, and puts a business logic object with scripted
// drive operations behind the command layer.

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <memory>
#include <string>
#include <vector>

#include "command/manager/BLManager.h"
#include "gui/toolkit/RDSKFrameHost.h"
#include "gui/toolkit/RDSKPageCodes.h"
#include "gui/toolkit/RDSKPanel.h"
#include "gui/toolkit/RDSKPopupDlg.h"
#include "tests/command/CommandTestSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/gui/harness/GuiTestHelpers.h"

struct FrameMessage {
    int id;
    int value;
    wxString text;
};

class HostFrame : public wxFrame, public RDSKFrameHost {
public:
    HostFrame()
        : wxFrame(nullptr, wxID_ANY, "host", wxPoint(0, 0), wxSize(800, 600), wxBORDER_NONE) {
        SetBackgroundColour(wxColour(44, 48, 51));
        // The drive-list column's place; with a single child a frame would
        // stretch the page over its whole client area.
        new wxWindow(this, wxID_ANY, wxPoint(0, 0), wxSize(240, 600));
        Bind(RDSKFrameEvent, [this](wxCommandEvent& e) {
            messages.push_back({e.GetId(), e.GetInt(), e.GetString()});
        });
    }
    void ShowLoading(bool show) override { loading.push_back(show ? "show" : "disable"); }
    void HideLoading(bool stop) override { loading.push_back(stop ? "hide" : "enable"); }
    void ShowMessageDialog(int, const wxString&, const wxString&, Action, const wxString&, Action,
                           const wxString&) override {}
    void HideMessageDialog() override {}
    void RaiseLoadingDialog() override {}

    // Messages with this id, in order.
    std::vector<FrameMessage> With(int id) const {
        std::vector<FrameMessage> found;
        for (const FrameMessage& m : messages)
            if (m.id == id) found.push_back(m);
        return found;
    }

    std::vector<std::string> loading;
    std::vector<FrameMessage> messages;
};

class EntryPageTest : public guitest::GuiTest {
protected:
    // The drive the command layer finds (current drive: index 0).
    void StartLogic(const DriveSpec& drive) {
        BLManager::SetLogicFactoryForTesting([this, drive] {
            auto logic = std::make_unique<ScriptedBL>(std::vector<DriveSpec>{drive});
            m_logic = logic.get();
            return logic;
        });
        m_manager = BLManager::GetInstance();
        m_manager->SetCurOprRDSKIdx(0);
        RDSKPanel::ResetSharedStateForTesting();
        m_host = new HostFrame();
        m_host->Show();
    }
    void TearDown() override {
        if (m_logic) m_logic->Finish();
        if (m_host) m_host->Destroy();
        guitest::Pump();
        BLManager::ReleaseInstance();
        BLManager::SetLogicFactoryForTesting(nullptr);
        RDSKPanel::ResetSharedStateForTesting();
        guitest::GuiTest::TearDown();
    }

    // Clicks a button of the page as the window system does (queued to the page).
    static void Click(wxWindow* button) {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
        guitest::Pump();
    }
    // Pumps until the command has run and its result has been handled.
    void WaitForResult(size_t calls = 1) {
        ASSERT_TRUE(guitest::PumpUntil([&] { return m_logic->Calls().size() >= calls; }));
        m_logic->Finish();
        guitest::PumpFor(50);
    }
    static wxString PopupText() {
        RDSKPopupDlg* popup = RDSKPanel::GetSharedPopup();
        return popup != nullptr ? popup->GetText() : wxString();
    }

    ScriptedBL* m_logic = nullptr;
    BLManager* m_manager = nullptr;
    HostFrame* m_host = nullptr;
};
