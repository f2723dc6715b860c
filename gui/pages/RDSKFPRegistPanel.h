#pragma once

#include <wx/statbmp.h>
#include <wx/timer.h>

#include <cstdint>
#include <memory>

#include "gui/toolkit/RDSKPanel.h"

class RDSKImageButton;
class RDSKPNGAniCtrl;
class RDSKStaticText;

// Page 7: registers one fingerprint. Showing the page arms the sensor for
// the first free slot (command 8), then one long status command (command 9)
// reports each touch until the drive says the fingerprint is complete; the
// page then names it "Fingerprint N" and stores it (command 11). While the
// sensor is armed the page refuses to be left, closed or scanned away: it
// asks the command layer to stop the scan and finishes the request when the
// scan has ended.
class RDSKFPRegistPanel : public RDSKPanel {
public:
    // Window ids of the children.
    enum : int {
        ID_TITLE = 700,
        ID_DESCRIPTION = 701,
        ID_GUIDE_ANI = 702,
        ID_PROGRESS_ANI = 703,
        ID_SUCCESS_ANI = 704,
        ID_ERROR_IMAGE = 705,
        ID_NOTICE = 706,
        ID_INSTRUCTION = 707,
        ID_PERCENTAGE = 708,
        ID_QUESTION = 709,
        ID_CANCEL = 710,
        ID_ADD = 711,
        ID_DONE = 712,
        ID_STEP_INDICATOR = 611,
        ID_LEAVE_TIMER = 123,
    };

    RDSKFPRegistPanel(wxWindow* parent, RDSKFrameHost* host);
    ~RDSKFPRegistPanel() override;

    // Every time page 7 is shown.
    void InitControlSts();
    // After InitControlSts when the switch asks for the step indicator.
    void ShowStepIndicator();

    bool IsReadyToTransit() override;
    bool IsClosable() override;
    bool IsScanAllowed() override;
    void RepositionChildren() override;

    // The slot being enrolled (0-3).
    uint8_t GetFingerPrintSlot() const { return m_slot; }
    int32_t GetProgressTotal() const { return m_progressTotal; }

    // Progress total after one accepted touch, with `random` as the random
    // part: 8..14 more below 90, 2..5 more from 90 on.
    static int32_t NextProgressTotal(int32_t total, uint32_t random);

private:
    void RestartScan();
    void StartScanFingerPrint();
    void GetScanFingerPrintProgress();
    void AddFingerPrint();
    // A scan that could not be started (refused or failed): popup, then
    // the settings page after 250 ms.
    void FailStart();

    void ShowScanProgress(int32_t percent);
    void ShowPlacementError();
    void ShowCompletion();
    void ShowRegisteredView();
    void ShowUnlockModeNotice();
    // Refusal of a switch, a close or a drive scan while the sensor is armed.
    bool RefuseWhileScanning(int32_t stopValue);
    bool SendToLogic(const std::string& command);

    void OnCancelBtn(wxCommandEvent& event);
    void OnAddBtn(wxCommandEvent& event);
    void OnDoneBtn(wxCommandEvent& event);
    void OnStartScanFingerPrintDone(wxCommandEvent& event);
    void OnScanFingerPrintProgress(wxCommandEvent& event);
    void OnAddFingerPrintDone(wxCommandEvent& event);
    void OnRefreshRequest(wxCommandEvent& event);
    void OnLeaveTimer(wxTimerEvent& event);
    void OnRightClickedStopFPDlg();
    void OnLeftClickedStopFPDlg();

    int32_t m_progressTotal = 0;
    uint8_t m_slot = 0;

    RDSKStaticText* m_title;
    RDSKStaticText* m_description;
    RDSKPNGAniCtrl* m_guideAni;
    RDSKPNGAniCtrl* m_progressAni;
    RDSKPNGAniCtrl* m_successAni;
    wxStaticBitmap* m_errorImage;
    RDSKStaticText* m_percentage;
    RDSKStaticText* m_notice;
    RDSKStaticText* m_instruction;
    RDSKStaticText* m_question;
    RDSKImageButton* m_cancel;
    RDSKImageButton* m_add;
    RDSKImageButton* m_done;
    wxStaticBitmap* m_stepIndicator;
    std::unique_ptr<wxTimer> m_leaveTimer;

    wxDECLARE_EVENT_TABLE();
};
