#pragma once

// Fixtures of the security page tests: a frame that records what the pages
// ask of it (frame messages, loading overlay, message dialogs), and the
// command layer with a scripted business logic object over one drive.

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command/manager/BLManager.h"
#include "gui/toolkit/RDSKFrameHost.h"
#include "gui/toolkit/RDSKPageCodes.h"
#include "gui/toolkit/RDSKPanel.h"
#include "tests/command/CommandTestSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/gui/harness/GuiTestHelpers.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKTextCtrl.h"

#include "gui/toolkit/RDSKPopupDlg.h"

namespace securitytest {

// One frame message as a page queued it.
struct FrameMessage {
    int id;
    int value;
    wxString text;
    bool operator==(const FrameMessage& other) const {
        return id == other.id && value == other.value && text == other.text;
    }
};

// The main frame as the pages see it: 800 x 600 at the screen's corner,
// recording instead of acting.
class HostFrame : public wxFrame, public RDSKFrameHost {
public:
    struct Dialog {
        int kind = -1;
        wxString message;
        wxString rightLabel;
        Action rightAction;
        wxString leftLabel;
        Action leftAction;
        wxString noticeName;
    };

    HostFrame();

    void ShowLoading(bool show) override { loading.push_back(show ? "show+overlay" : "show"); }
    void HideLoading(bool stop) override { loading.push_back(stop ? "hide+overlay" : "hide"); }
    void ShowMessageDialog(int kind, const wxString& message, const wxString& rightLabel,
                           Action rightAction, const wxString& leftLabel, Action leftAction,
                           const wxString& noticeName) override;
    void HideMessageDialog() override { ++dialogHides; }
    void RaiseLoadingDialog() override {}

    std::vector<FrameMessage> messages;
    std::vector<std::string> loading;
    std::vector<Dialog> dialogs;
    int dialogHides = 0;
};

// The drive of a test: a spec as the command layer's cache would hold it.
DriveSpec Drive(int securityState, bool sensor = false, uint8_t fingerPrints = 0,
                const std::string& userName = "owner");

class SecurityPageTest : public guitest::GuiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the command layer over the drives (the first is current) and
    // the frame the pages go into. Call once per test, before any page.
    void Start(std::vector<DriveSpec> drives);

    // Types the text as the user would, one character at a time.
    static void Type(RDSKSecureTextField* field, const wxString& text);
    static void Type(RDSKTextCtrl* entry, const wxString& text);
    // Replaces the entry's value as an edit would (one text event).
    static void Edit(RDSKTextCtrl* entry, const wxString& text);
    // A click on a control, delivered as its own click event.
    static void Click(wxWindow* control);
    // Waits until the worker's answer to the last command reached the page.
    void WaitForAnswer();
    // The frame messages so far, then forgotten.
    std::vector<FrameMessage> TakeMessages();
    // The text the shared popup shows last ("" when none was shown).
    wxString PopupText();
    int PopupYOffset();

    // The scripted calls of the drive operations so far. They carry test
    // passwords: compare them, never print them.
    std::vector<std::string> Calls() { return m_logic != nullptr ? m_logic->Calls() : std::vector<std::string>(); }

    std::unique_ptr<ScopedCapturingLogger> m_log;
    HostFrame* m_frame = nullptr;
    ScriptedBL* m_logic = nullptr;
    BLManager* m_manager = nullptr;
};

// ---- definitions


inline void PrintTo(const FrameMessage& message, std::ostream* out) {
    *out << "{" << message.id << ", 0x" << std::hex << message.value << std::dec << ", \""
         << message.text.utf8_string() << "\"}";
}

inline HostFrame::HostFrame()
    : wxFrame(nullptr, wxID_ANY, "host", wxPoint(0, 0), wxSize(800, 600), wxBORDER_NONE) {
    SetBackgroundColour(wxColour(44, 48, 51));
    // The drive-list column's place; with a second child the frame leaves
    // its pages at their own position and size.
    new wxPanel(this, wxID_ANY, wxPoint(0, 0), wxSize(240, 600));
    Bind(RDSKFrameEvent, [this](wxCommandEvent& event) {
        messages.push_back({event.GetId(), event.GetInt(), event.GetString()});
    });
    Show();
}

inline void HostFrame::ShowMessageDialog(int kind, const wxString& message, const wxString& rightLabel,
                                  Action rightAction, const wxString& leftLabel,
                                  Action leftAction, const wxString& noticeName) {
    dialogs.push_back({kind, message, rightLabel, std::move(rightAction), leftLabel,
                       std::move(leftAction), noticeName});
}

inline DriveSpec Drive(int securityState, bool sensor, uint8_t fingerPrints, const std::string& userName) {
    DriveSpec spec;
    spec.securityState = securityState;
    spec.sensor = sensor;
    spec.fingerPrints = fingerPrints;
    spec.userName = userName;
    return spec;
}

inline void SecurityPageTest::SetUp() {
    m_log = std::make_unique<ScopedCapturingLogger>();
    RDSKPanel::ResetSharedStateForTesting();
}

inline void SecurityPageTest::TearDown() {
    // Pages go before the command layer they point to.
    if (m_frame != nullptr) {
        m_frame->DestroyChildren();
        m_frame->Destroy();
        m_frame = nullptr;
    }
    guitest::Pump();
    if (m_logic != nullptr) m_logic->Finish();
    BLManager::ReleaseInstance();
    BLManager::SetLogicFactoryForTesting(nullptr);
    m_logic = nullptr;
    RDSKPanel::ResetSharedStateForTesting();
    m_log.reset();
    guitest::GuiTest::TearDown();
}

inline void SecurityPageTest::Start(std::vector<DriveSpec> drives) {
    BLManager::SetLogicFactoryForTesting([this, drives] {
        auto logic = std::make_unique<ScriptedBL>(drives);
        m_logic = logic.get();
        return logic;
    });
    m_manager = BLManager::GetInstance();
    if (!drives.empty()) m_manager->SetCurOprRDSKIdx(0);
    m_frame = new HostFrame();
    guitest::Pump();
}

inline void SecurityPageTest::Type(RDSKSecureTextField* field, const wxString& text) {
    for (wxUniChar c : text) field->GetVisibleControl()->AppendText(wxString(c));
    guitest::Pump();
}

inline void SecurityPageTest::Type(RDSKTextCtrl* entry, const wxString& text) {
    for (wxUniChar c : text) entry->AppendText(wxString(c));
    guitest::Pump();
}

inline void SecurityPageTest::Edit(RDSKTextCtrl* entry, const wxString& text) {
    entry->SetValue(text);
    guitest::Pump();
}

inline void SecurityPageTest::Click(wxWindow* control) {
    wxCommandEvent click(wxEVT_BUTTON, control->GetId());
    click.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(click);
    guitest::Pump();
}

inline void SecurityPageTest::WaitForAnswer() {
    if (m_logic != nullptr) m_logic->Finish();
    guitest::PumpUntil([this] {
        for (const FrameMessage& message : m_frame->messages)
            if (message.id == FRAME_MSG_HIDE_LOADING) return true;
        return false;
    });
    guitest::Pump();
}

inline std::vector<FrameMessage> SecurityPageTest::TakeMessages() {
    guitest::Pump();
    std::vector<FrameMessage> messages;
    messages.swap(m_frame->messages);
    return messages;
}

inline wxString SecurityPageTest::PopupText() {
    RDSKPopupDlg* popup = RDSKPanel::GetSharedPopup();
    return popup != nullptr ? popup->GetText() : wxString();
}

inline int SecurityPageTest::PopupYOffset() {
    RDSKPopupDlg* popup = RDSKPanel::GetSharedPopup();
    return popup != nullptr ? popup->GetYOffset() : -1;
}

}  // namespace securitytest
