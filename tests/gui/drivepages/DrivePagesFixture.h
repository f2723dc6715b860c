#pragma once

// Fixture of the drive-page tests: a main-window stand-in that records the
// frame messages the pages queue to it, and the command layer over drives
// whose cached data a test sets (tests/command's fake drives), so the pages
// read what a test chose through the real BLManager.

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command/manager/BLManager.h"
#include "gui/toolkit/RDSKFrameHost.h"
#include "gui/toolkit/RDSKPageCodes.h"
#include "gui/toolkit/RDSKPanel.h"
#include "platform/diskarb/DiskArbitration.h"
#include "tests/command/CommandTestSupport.h"
#include "tests/gui/harness/GuiTestHelpers.h"

namespace drivepages {

// Drives whose identity record cannot be read: the drive object is missing
// at its index although the count includes it.
class PatchyDeviceMgmt : public FakeDeviceMgmt {
public:
    PatchyDeviceMgmt() : FakeDeviceMgmt({}) {}

    CRDSKev* GetDevice(uint16_t index) override {
        if (m_unreadable.count(index) != 0) return nullptr;
        return FakeDeviceMgmt::GetDevice(index);
    }
    // Connects these drives now (as a finished drive scan would).
    void Connect(std::vector<DriveSpec> drives, std::set<uint16_t> unreadable = {}) {
        SetFarm(std::move(drives));
        m_unreadable = std::move(unreadable);
        EnumRDSK(16);
    }

private:
    std::set<uint16_t> m_unreadable;
};

// The main window as the pages see it: their parent, a frame host, and the
// receiver of their frame messages.
class HostFrame : public wxFrame, public RDSKFrameHost {
public:
    struct Message {
        int id;
        int value;
        bool operator==(const Message& other) const {
            return id == other.id && value == other.value;
        }
    };

    HostFrame()
        : wxFrame(nullptr, wxID_ANY, "test", wxPoint(0, 0), wxSize(800, 600),
                  wxBORDER_NONE | wxFRAME_NO_TASKBAR) {
        SetBackgroundColour(wxColour(44, 48, 51));
        // A frame with one child stretches it over the whole frame; the
        // column's place keeps every page where it was put.
        new wxPanel(this, wxID_ANY, wxPoint(0, 0), wxSize(240, 600));
        Bind(RDSKFrameEvent, [this](wxCommandEvent& event) {
            m_messages.push_back({event.GetId(), event.GetInt()});
        });
    }

    void ShowLoading(bool show) override { m_loading.push_back(show ? "show+overlay" : "show"); }
    void HideLoading(bool stop) override { m_loading.push_back(stop ? "hide+overlay" : "hide"); }
    void ShowMessageDialog(int, const wxString&, const wxString&, Action, const wxString&, Action,
                           const wxString&) override {}
    void HideMessageDialog() override {}
    void RaiseLoadingDialog() override {}

    // Delivers what the pages queued and hands over the messages so far.
    std::vector<Message> TakeMessages() {
        guitest::Pump();
        std::vector<Message> taken;
        taken.swap(m_messages);
        return taken;
    }

private:
    std::vector<Message> m_messages;
    std::vector<std::string> m_loading;
};

inline std::ostream& operator<<(std::ostream& out, const HostFrame::Message& message) {
    return out << message.id << "/0x" << std::hex << message.value << std::dec;
}

// A page switch request as the pages send it.
inline HostFrame::Message SwitchTo(int pageCode) {
    return {FRAME_MSG_SWITCH_PANEL, pageCode};
}

inline DriveSpec Drive(const std::string& name, const std::string& serial, int32_t state) {
    DriveSpec spec;
    spec.userName = name;
    spec.serial = serial;
    spec.securityState = state;
    return spec;
}

class DrivePagesTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        RDSKPanel::ResetSharedStateForTesting();
        BLManager::SetLogicFactoryForTesting([this] {
            auto devices = std::make_unique<PatchyDeviceMgmt>();
            m_devices = devices.get();
            return std::make_unique<CRDSKBL>(std::move(devices));
        });
        m_manager = BLManager::GetInstance();
        m_frame = new HostFrame();
        m_frame->Show();
        guitest::PumpUntil([this] { return m_frame->IsShownOnScreen(); }, 2000);
        MoveMouseAway();
    }

    // The pointer to the window's bottom-right corner, over no control, so
    // that no button shows its hover picture.
    static void MoveMouseAway() {
        wxUIActionSimulator user;
        user.MouseMove(799, 599);
        guitest::PumpFor(30);
    }

    void TearDown() override {
        // The pages (and their workers) go now, before the command layer
        // they hold and the test's sleeper; the frame itself later.
        m_frame->DestroyChildren();
        m_frame->Destroy();
        guitest::Pump();
        BLManager::ReleaseInstance();
        BLManager::SetLogicFactoryForTesting(nullptr);
        RDSKPanel::ResetSharedStateForTesting();
        DiskArbitration::Instance().Clear();
        guitest::GuiTest::TearDown();
    }

    // A real click in the middle of the window, then the queued events.
    void Click(wxWindow* window) {
        wxUIActionSimulator user;
        const wxRect rect = window->GetScreenRect();
        user.MouseMove(rect.GetX() + rect.GetWidth() / 2, rect.GetY() + rect.GetHeight() / 2);
        guitest::PumpFor(30);
        user.MouseClick();
        guitest::PumpFor(60);
    }

    PatchyDeviceMgmt* m_devices = nullptr;
    BLManager* m_manager = nullptr;
    HostFrame* m_frame = nullptr;
};

}  // namespace drivepages
