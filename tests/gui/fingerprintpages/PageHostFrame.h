#pragma once

// A stand-in for the main frame around one page: an 800 x 600 borderless
// frame at the screen's corner that records what the page asks of it (frame
// messages, loading overlay, message dialogs) and lets the test answer a
// dialog with its right or left button.

#include <wx/frame.h>
#include <wx/panel.h>

#include <string>
#include <vector>

#include "gui/toolkit/RDSKFrameHost.h"
#include "gui/toolkit/RDSKPageCodes.h"

namespace pagetest {

struct FrameMessage {
    int id;
    int value;
    std::string text;
};

class PageHostFrame : public wxFrame, public RDSKFrameHost {
public:
    PageHostFrame()
        : wxFrame(nullptr, wxID_ANY, "pages", wxPoint(0, 0), wxSize(800, 600),
                  wxBORDER_NONE | wxFRAME_NO_TASKBAR) {
        SetBackgroundColour(wxColour(44, 48, 51));
        // Where the drive list stands; with a second child the frame does
        // not stretch the page over its whole client area.
        new wxPanel(this, wxID_ANY, wxPoint(0, 0), wxSize(240, 600));
        Bind(RDSKFrameEvent, [this](wxCommandEvent& event) {
            messages.push_back({event.GetId(), event.GetInt(), event.GetString().utf8_string()});
        });
        Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { buttons.push_back(event.GetId()); });
        Show();
    }

    void ShowLoading(bool show) override { loading.push_back(show ? "show" : "disable"); }
    void HideLoading(bool stop) override { loading.push_back(stop ? "hide" : "enable"); }
    void ShowMessageDialog(int kind, const wxString& message, const wxString& rightLabel,
                           Action rightAction, const wxString& leftLabel, Action leftAction,
                           const wxString& noticeName) override {
        dialog = Dialog{true,
                        kind,
                        message.utf8_string(),
                        rightLabel.utf8_string(),
                        rightAction,
                        leftLabel.utf8_string(),
                        leftAction,
                        noticeName.utf8_string()};
    }
    void HideMessageDialog() override { dialog.shown = false; }
    void RaiseLoadingDialog() override {}

    // Runs the shown dialog's right (CONFIRM) or left (CANCEL) action.
    void PressDialogRight() {
        Action action = dialog.right;
        if (action) action();
    }
    void PressDialogLeft() {
        Action action = dialog.left;
        if (action) action();
    }

    // The frame messages with the id, in order.
    std::vector<int> ValuesOf(int id) const {
        std::vector<int> values;
        for (const FrameMessage& message : messages)
            if (message.id == id) values.push_back(message.value);
        return values;
    }
    // The page codes the page asked to switch to.
    std::vector<int> Switches() const { return ValuesOf(FRAME_MSG_SWITCH_PANEL); }

    struct Dialog {
        bool shown = false;
        int kind = -1;
        std::string message;
        std::string rightLabel;
        Action right;
        std::string leftLabel;
        Action left;
        std::string noticeName;
    };

    std::vector<FrameMessage> messages;
    std::vector<std::string> loading;
    std::vector<int> buttons;
    Dialog dialog;
};

}  // namespace pagetest
