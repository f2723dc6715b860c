/*
 * Couples the overlay's visibility to the animation's timer: starting runs the timer before the
 * dialog appears, stopping halts it before the dialog goes, and a background erase is followed by
 * an immediate repaint of the animation.
 */
#include "gui/toolkit/RDSKLoadingDlg.h"

#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "support/logging/LogMacros.h"

RDSKLoadingDlg::RDSKLoadingDlg(wxWindow* parent) : RDSKFullScreenDlg(parent) {
    Hide();
    m_backgroundPosition = wxPoint(381, 281);
    m_background = std::make_unique<RDSKBitmap>("loading_bg_1");
    m_animation = new RDSKPNGAniCtrl(this, kAnimationId, "loading", kFrameCount,
                                     wxPoint(385, 285), wxSize(30, 30), wxPoint(0, 0));
    // A click on the spinning animation goes nowhere either.
    m_animation->Bind(wxEVT_LEFT_DOWN, &RDSKLoadingDlg::OnMouseDown, this);
}

RDSKLoadingDlg::~RDSKLoadingDlg() {
    RDSK_LOG("LoadingDlg", LOG_VERBOSE, "~RDSKLoadingDlg");
}

void RDSKLoadingDlg::Start() {
    // With all 45 frames present, one turn takes 45 x 22 ms = 990 ms. The first start also decodes
    // the pictures, before the overlay appears.
    m_animation->Start(kFrameIntervalMs, true);
    ShowDialog();
}

void RDSKLoadingDlg::Stop() {
    if (m_animation->IsTimerRunning()) m_animation->Stop();
    HideDialog();
}

void RDSKLoadingDlg::OnLoadingEraseBackground(wxEraseEvent& event) {
    OnEraseBackground(event);
    m_animation->Update();
}

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKLoadingDlg, RDSKFullScreenDlg)
    EVT_LEFT_DOWN(RDSKLoadingDlg::OnMouseDown)
    EVT_RIGHT_DOWN(RDSKLoadingDlg::OnMouseDown)
    EVT_ERASE_BACKGROUND(RDSKLoadingDlg::OnLoadingEraseBackground)
wxEND_EVENT_TABLE()
// clang-format on
