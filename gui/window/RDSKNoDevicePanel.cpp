/*
 * Runs the page as a small cycle between itself and the frame. The scan event handler enables the
 * button and starts the animation; a press posts a scan request to the parent window and disables
 * the button, so the next scan event is what opens the cycle again. Leaving the page stops the
 * animation but does not touch the button.
 */
#include "gui/window/RDSKNoDevicePanel.h"

#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKPageCodes.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "support/logging/LogMacros.h"

namespace {
const char* const kModule = "NODEVICE";
constexpr int kAnimationFrames = 39;
// With 39 frames, one pass of the animation takes about 39 x 30 = 1170 ms.
constexpr int kAnimationStepMs = 30;
}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKNoDevicePanel, RDSKPanel)
    EVT_COMMAND(SCAN_EVENT_SWITCH_SETTLED, RDSKScanEvent, RDSKNoDevicePanel::OnScanEvent)
    EVT_BUTTON(RDSKNoDevicePanel::kRefreshId, RDSKNoDevicePanel::OnRefreshBtn)
wxEND_EVENT_TABLE()
// clang-format on

RDSKNoDevicePanel::RDSKNoDevicePanel(wxWindow* parent, RDSKFrameHost* host)
    : RDSKPanel(parent, host, kPageId, wxPoint(240, 0), wxSize(560, 600)) {
    m_title = new RDSKStaticText(this, kTitleId, _("DISCONNECTED"), wxRect(106, 46, 348, 40),
                                 wxALIGN_CENTRE | wxST_NO_AUTORESIZE, 1, 0, false, false);
    m_message = new RDSKStaticText(this, kMessageId, _("No Korvane Roaming Disk is connected."),
                                   wxRect(106, 91, 348, 102), wxALIGN_CENTRE | wxST_NO_AUTORESIZE,
                                   0, 26, false, false);
    m_animation = new RDSKPNGAniCtrl(this, kAnimationId, "Disconnected", kAnimationFrames,
                                     wxPoint(190, 141), wxSize(180, 340), wxPoint(0, 0));
    m_refresh = new RDSKImageButton(this, kRefreshId, _("REFRESH"), wxPoint(195, 520),
                                    wxSize(170, 40), 0, 0);
}

RDSKNoDevicePanel::~RDSKNoDevicePanel() {
    RDSK_LOG(kModule, LOG_VERBOSE, "~RDSKNoDevicePanel");
}

bool RDSKNoDevicePanel::IsReadyToTransit() {
    m_animation->Stop();
    return true;
}

void RDSKNoDevicePanel::OnScanEvent(wxCommandEvent& /*event*/) {
    m_refresh->EnableButton();
    m_animation->Start(kAnimationStepMs, true);
}

void RDSKNoDevicePanel::OnRefreshBtn(wxCommandEvent& /*event*/) {
    if (wxWindow* frame = GetParent()) {
        // The request is queued, not handled on the spot, so the button is already disabled by the
        // time the frame acts on it.
        wxCommandEvent event(RDSKFrameEvent, FRAME_MSG_SCAN_DEVICES);
        event.SetInt(0);
        frame->GetEventHandler()->AddPendingEvent(event);
    }
    RDSK_LOG(kModule, LOG_DEBUG, "Send msg to Frame:" << int(FRAME_MSG_SCAN_DEVICES) << "/" << 0);
    // A second press before the scan has settled would queue a second scan.
    m_refresh->DisableButton();
}
