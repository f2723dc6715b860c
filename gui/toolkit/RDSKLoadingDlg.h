#pragma once

#include "gui/toolkit/RDSKFullScreenDlg.h"

class RDSKPNGAniCtrl;

// The busy overlay of the main window: a small dark square with a spinning
// animation in the middle of the window, above the pages, swallowing every
// click while a drive command runs. Created hidden; started and stopped any
// number of times.
class RDSKLoadingDlg : public RDSKFullScreenDlg {
public:
    static constexpr int kAnimationId = 26;
    static constexpr int kFrameCount = 45;
    static constexpr int kFrameIntervalMs = 22;

    explicit RDSKLoadingDlg(wxWindow* parent);
    ~RDSKLoadingDlg() override;

    // Runs the animation (looping), raises the overlay and shows it.
    void Start();
    // Stops the animation if it runs, then hides the overlay.
    void Stop();

    const RDSKPNGAniCtrl* GetAnimation() const { return m_animation; }

private:
    void OnLoadingEraseBackground(wxEraseEvent& event);

    RDSKPNGAniCtrl* m_animation = nullptr;  // child window

    wxDECLARE_EVENT_TABLE();
};
