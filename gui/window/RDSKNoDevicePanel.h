#pragma once

#include <wx/event.h>

#include "gui/toolkit/RDSKPanel.h"

class RDSKImageButton;
class RDSKPNGAniCtrl;
class RDSKStaticText;

// The page shown when no drive is connected (page code 10): "DISCONNECTED",
// a short message, a looping animation and REFRESH, which asks the frame
// for a new drive scan. REFRESH and the animation come alive when the
// frame's page timer has settled on this page (scan event 38); REFRESH then
// stays disabled from a press until the next such event.
class RDSKNoDevicePanel : public RDSKPanel {
public:
    static constexpr int kPageId = 10;
    static constexpr int kTitleId = 1001;
    static constexpr int kAnimationId = 1002;
    static constexpr int kMessageId = 1003;
    static constexpr int kRefreshId = 1004;

    RDSKNoDevicePanel(wxWindow* parent, RDSKFrameHost* host);
    ~RDSKNoDevicePanel() override;

    // Stops and hides the animation; the page can always be left.
    bool IsReadyToTransit() override;

    RDSKStaticText* GetTitle() const { return m_title; }
    RDSKStaticText* GetMessage() const { return m_message; }
    RDSKPNGAniCtrl* GetAnimation() const { return m_animation; }
    RDSKImageButton* GetRefreshButton() const { return m_refresh; }

private:
    void OnScanEvent(wxCommandEvent& event);
    void OnRefreshBtn(wxCommandEvent& event);

    // Child windows, destroyed with the page.
    RDSKStaticText* m_title = nullptr;
    RDSKStaticText* m_message = nullptr;
    RDSKPNGAniCtrl* m_animation = nullptr;
    RDSKImageButton* m_refresh = nullptr;

    wxDECLARE_EVENT_TABLE();
};
