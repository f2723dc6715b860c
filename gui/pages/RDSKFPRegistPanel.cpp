/*
 * Enrols one fingerprint as a chain of commands and results. Showing the page starts a scan for
 * the first free slot; the start result triggers the status command, accepted touches raise the
 * percentage, and completion stores the fingerprint under a generated name. The user then adds
 * another or finishes. m_slot and m_progressTotal carry the state from one result to the next.
 * During a scan, leaving the page, closing the window and scanning for drives are put off: the
 * scan is told to stop, and its end result carries out what was asked.
 */
#include "gui/pages/RDSKFPRegistPanel.h"

#include <wx/intl.h>

#include <algorithm>

#include "command/logic/BLCommand.h"
#include "command/manager/BLManager.h"
#include "gui/pages/RDSKFPCommand.h"
#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKStaticPicture.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKToolkitEvents.h"
#include "support/clock/Sleeper.h"
#include "support/crypto/Random.h"
#include "support/logging/LogMacros.h"

namespace {

// The management page logs under the same name, so entries of both pages appear together.
const char* const kModule = "FPRegist";
const int kPopupOffset = 459;
const int kFrameTimeMs = 30;
// Time between the failure popup and the switch to the settings page.
const int kLeaveDelayMs = 250;
// How far ShowStepIndicator moves the pictures, the percentage and the instruction; the title and
// description move 47.
const int kWizardShift = 12;
// How far ShiftDownIfShown moves a control under the step indicator.
const int kStepIndicatorShift = 47;
// Highest percentage shown before the drive reports the fingerprint complete.
const int32_t kProgressCap = 99;

const wxColour kRed(255, 102, 102, 255);
const wxColour kWhite(255, 255, 255, 255);

wxString EnrolFailureText() {
    return _("Failed to enroll your fingerprint. Please try again.");
}

wxString HexText(int32_t value) {
    // The cast matches what %x expects; a negative value prints as its two's complement, so -1
    // reads ffffffff.
    return wxString::Format("%x", static_cast<unsigned>(value));
}

}  // namespace

// Five scan results, each with its own id, lead to OnScanFingerPrintProgress, which tells them
// apart again by event id. A new scan result needs an entry here as well as a case there.
wxBEGIN_EVENT_TABLE(RDSKFPRegistPanel, RDSKPanel) EVT_BUTTON(
    RDSKFPRegistPanel::ID_CANCEL,
    RDSKFPRegistPanel::OnCancelBtn) EVT_BUTTON(RDSKFPRegistPanel::ID_ADD,
                                               RDSKFPRegistPanel::OnAddBtn)
    EVT_BUTTON(RDSKFPRegistPanel::ID_DONE, RDSKFPRegistPanel::OnDoneBtn) wx__DECLARE_EVT1(
        RDSKResponseEvent, RESULT_ID_FP_SCAN_STARTED,
        wxCommandEventHandler(RDSKFPRegistPanel::OnStartScanFingerPrintDone))
        wx__DECLARE_EVT1(RDSKResponseEvent, RESULT_ID_FP_SCAN_ENDED,
                         wxCommandEventHandler(RDSKFPRegistPanel::OnScanFingerPrintProgress))
            wx__DECLARE_EVT1(RDSKResponseEvent, RESULT_ID_FP_TOUCH_ACCEPTED,
                             wxCommandEventHandler(RDSKFPRegistPanel::OnScanFingerPrintProgress))
                wx__DECLARE_EVT1(
                    RDSKResponseEvent, RESULT_ID_FP_COMPLETE,
                    wxCommandEventHandler(RDSKFPRegistPanel::OnScanFingerPrintProgress))
                    wx__DECLARE_EVT1(
                        RDSKResponseEvent, RESULT_ID_FP_TOUCH_UNUSABLE,
                        wxCommandEventHandler(RDSKFPRegistPanel::OnScanFingerPrintProgress))
                        wx__DECLARE_EVT1(
                            RDSKResponseEvent, RESULT_ID_FP_CANCEL_FAILED,
                            wxCommandEventHandler(RDSKFPRegistPanel::OnScanFingerPrintProgress))
                            wx__DECLARE_EVT1(
                                RDSKResponseEvent, RESULT_ID_FP_INFO,
                                wxCommandEventHandler(RDSKFPRegistPanel::OnAddFingerPrintDone))
                                wx__DECLARE_EVT1(
                                    RDSKRefreshEvent, REFRESH_ID_PULSE,
                                    wxCommandEventHandler(RDSKFPRegistPanel::OnRefreshRequest))
                                    EVT_TIMER(RDSKFPRegistPanel::ID_LEAVE_TIMER,
                                              RDSKFPRegistPanel::OnLeaveTimer) wxEND_EVENT_TABLE()

RDSKFPRegistPanel::RDSKFPRegistPanel(wxWindow* parent, RDSKFrameHost* host)
    : RDSKPanel(parent, host, PAGE_CODE_FP_REGIST, wxPoint(240, 0), wxSize(560, 600)) {
    m_title = new RDSKStaticText(this, ID_TITLE, _("SCAN FINGERPRINT"), wxRect(106, 46, 348, 40),
                                 wxALIGN_CENTRE, 0, 0, false, false);
    m_description = new RDSKStaticText(
        this, ID_DESCRIPTION, _("To register your fingerprint, place your finger on the sensor."),
        wxRect(106, 91, 348, 102), wxALIGN_CENTRE, 0, 1, false, false);

    const wxSize guideSize(244, 248);
    const wxSize pageSize = GetSize();
    // Centred on the page: with 560 by 600 and a picture of 244 by 248 the corner is at 158, 176.
    m_guideAni =
        new RDSKPNGAniCtrl(this, ID_GUIDE_ANI, "fp_guide", 44,
                           wxPoint((pageSize.x - guideSize.x) / 2, (pageSize.y - guideSize.y) / 2),
                           guideSize, wxPoint(0, 0));
    // The progress, success and error pictures share one box of 120 by 120, centred across the
    // page: 220 + 120 + 220 = 560. Moving one means moving the others, here and in InitControlSts.
    m_progressAni = new RDSKPNGAniCtrl(this, ID_PROGRESS_ANI, "fingerprint_progress", 30,
                                       wxPoint(220, 220), wxSize(120, 120), wxPoint(0, 0));
    m_successAni = new RDSKPNGAniCtrl(this, ID_SUCCESS_ANI, "fingerprint_success", 28,
                                      wxPoint(220, 220), wxSize(120, 120), wxPoint(0, 0));
    m_errorImage = new RDSKStaticPicture(this, ID_ERROR_IMAGE, "fingerprint_progress_error",
                                         wxPoint(220, 220), wxSize(120, 120));
    m_errorImage->Hide();

    m_percentage =
        new RDSKStaticText(this, ID_PERCENTAGE, wxString::Format("%d%%", 0),
                           wxRect(106, 350, 348, 35), wxALIGN_CENTRE, 0, 35, false, false);
    m_notice = new RDSKStaticText(
        this, ID_NOTICE,
        _("NOTICE: Editing Security Mode options is possible only after entering your password. "
          "Please be aware that you can NOT edit Security Mode options using your fingerprints."),
        wxRect(106, 440, 348, 64), 0, 2, 4, false, false);
    m_instruction = new RDSKStaticText(
        this, ID_INSTRUCTION, _("Touch the fingerprint sensor multiple times at different angles."),
        wxRect(106, 390, 348, 55), wxALIGN_CENTRE, 0, 37, true, false);
    m_question = new RDSKStaticText(this, ID_QUESTION, _("Do you want to add another fingerprint?"),
                                    wxRect(106, 390, 348, 55), wxALIGN_CENTRE, 0, 37, false, false);
    // One box, one of the two at a time.
    m_instruction->SetPairedText(m_question);
    m_question->SetPairedText(m_instruction);

    // CANCEL stands alone and centred, (560 - 170) / 2 = 195. ADD and DONE share the 348 wide text
    // column: 106 to 276 and 284 to 454. The views below repeat these positions when they move the
    // buttons.
    m_cancel =
        new RDSKImageButton(this, ID_CANCEL, _("CANCEL"), wxPoint(195, 520), wxSize(170, 40));
    m_add = new RDSKImageButton(this, ID_ADD, _("ADD"), wxPoint(106, 520), wxSize(170, 40));
    m_done = new RDSKImageButton(this, ID_DONE, _("DONE"), wxPoint(284, 520), wxSize(170, 40));

    m_stepIndicator = new RDSKStaticPicture(this, ID_STEP_INDICATOR, "step_indicator_2_2",
                                            wxPoint(250, 42), wxSize(60, 36));
    m_stepIndicator->Hide();

    m_leaveTimer = std::make_unique<wxTimer>(this, ID_LEAVE_TIMER);
}

RDSKFPRegistPanel::~RDSKFPRegistPanel() {
    RDSK_LOG(kModule, LOG_VERBOSE, "");
    // Both must stop before the panel goes away: the timer reports to this object, and the pulse
    // works on a child. The child windows are destroyed after this body, so m_instruction is still
    // valid here.
    m_leaveTimer->Stop();
    m_instruction->StopPulse();
}

// --- Overrides ---------------------------------------------------------

bool RDSKFPRegistPanel::RefuseWhileScanning(int32_t stopValue) {
    // True means the caller may go on, because no scan is running or there is no manager. During a
    // scan it returns false at once and only asks the scan to stop; stopValue records why. The
    // put-off action follows in OnScanFingerPrintProgress when the end of the scan is reported.
    BLManager* logic = GetBLManager();
    if (logic == nullptr || !logic->IsFingerPrintScanning()) return true;
    BeginDeviceOperation(1);
    logic->SetFingerPrintScanState(stopValue);
    return false;
}

bool RDSKFPRegistPanel::IsReadyToTransit() {
    // Once the scan has ended, the switch goes to GetNextPanel(), whichever page was asked for.
    return RefuseWhileScanning(FP_SCAN_END_FOR_PAGE_LEFT);
}

bool RDSKFPRegistPanel::IsClosable() {
    // The close request is sent to the frame again after the scan has ended for this reason.
    return RefuseWhileScanning(FP_SCAN_END_FOR_WINDOW_CLOSE);
}

bool RDSKFPRegistPanel::IsScanAllowed() {
    // The drive scan is likewise requested again once the fingerprint scan is over.
    return RefuseWhileScanning(FP_SCAN_END_FOR_DRIVE_SCAN);
}

void RDSKFPRegistPanel::RepositionChildren() {
    m_instruction->UpdatePosition();
}

// --- Showing the page --------------------------------------------------

// Texts keep their layout box: a centred text is placed inside its box, so
// it is moved by moving the box.
static void PlaceText(RDSKStaticText* text, const wxPoint& origin) {
    text->SetBoxOrigin(origin);
    text->UpdateLayout();
}

void RDSKFPRegistPanel::InitControlSts() {
    BLManager* logic = GetBLManager();
    // Decides where leaving the page leads: to the management page if it has something to list,
    // otherwise to the settings page. The choice is made once per showing, before this enrolment
    // adds to the count.
    const bool hasFingerPrints = logic != nullptr && logic->GetCurRDSKFingerPrintCnt(-1) != 0;
    SetNextPanel(hasFingerPrints ? PAGE_CODE_FP_MANAGE : PAGE_CODE_SETTINGS);
    m_stepIndicator->Hide();

    // Puts the controls back to their places without the step indicator, undoing the shifts of an
    // earlier ShowStepIndicator. The calls set absolute positions, so repeated showings do not add
    // up.
    PlaceText(m_title, wxPoint(106, 46));
    PlaceText(m_description, wxPoint(106, 91));
    m_progressAni->Move(220, 220);
    m_errorImage->Move(220, 220);
    m_successAni->Move(220, 220);
    PlaceText(m_percentage, wxPoint(106, 350));
    PlaceText(m_instruction, wxPoint(106, 390));
    m_add->Move(106, 520);
    m_done->Move(284, 520);
    RestartScan();
}

void RDSKFPRegistPanel::ShowStepIndicator() {
    // Call this after InitControlSts, which hides the indicator, resets the positions and picks
    // another next page. It moves controls relative to where they stand, so a second call without
    // InitControlSts between would shift them again.
    SetNextPanel(PAGE_CODE_MAIN);
    m_stepIndicator->Show();
    const bool descriptionShown = m_description->IsShown();
    ShiftDownIfShown(m_title);
    ShiftDownIfShown(m_description);
    if (descriptionShown) {
        // Later texts of the description are laid out in the shifted box;
        // the text itself sits one pixel higher until then.
        const wxRect box = m_description->GetBox();
        // A box at y 91 goes to 138.
        m_description->SetBoxOrigin(wxPoint(box.x, box.y + kStepIndicatorShift));
        const wxPoint at = m_description->GetPosition();
        m_description->Move(at.x, at.y - 1);
    }
    wxWindow* const shifted[] = {m_progressAni, m_successAni, m_errorImage, m_percentage,
                                 m_instruction};
    for (wxWindow* window : shifted) {
        // Hidden windows keep their place: the progress picture goes from y 220 to 232 if it is
        // visible now, and otherwise stays at 220.
        if (!window->IsShown()) continue;
        const wxPoint at = window->GetPosition();
        window->Move(at.x, at.y + kWizardShift);
    }
}

void RDSKFPRegistPanel::RestartScan() {
    // Brings the page back to the guide view from whatever view it was in, both when the page is
    // shown and when ADD is pressed. The controls of the earlier views go first, and the scan
    // starts last, on the finished view.
    m_percentage->Hide();
    m_instruction->Hide();
    m_question->Hide();
    m_errorImage->Hide();
    m_add->Hide();
    m_done->Hide();
    m_progressAni->Stop();
    m_successAni->Stop();
    m_description->SetText(_("To register your fingerprint, place your finger on the sensor."));
    m_notice->SetText(
        _("NOTICE: Editing Security Mode options is possible only after entering your password. "
          "Please be aware that you can NOT edit Security Mode options using your fingerprints."));
    m_notice->SetForegroundColour(kRed);
    m_notice->ShowText();
    // Needed after an earlier enrolment, whose result views hide CANCEL.
    m_cancel->Show();
    m_guideAni->Start(kFrameTimeMs, true);
    StartScanFingerPrint();
}

// --- Commands ----------------------------------------------------------

bool RDSKFPRegistPanel::SendToLogic(const std::string& command) {
    // Callers check the manager first; it is used here without a test. The event target passed
    // along is where the results come back, as the response events of the table above.
    return GetBLManager()->SendCommand(command, GetEventTarget());
}

void RDSKFPRegistPanel::StartScanFingerPrint() {
    BLManager* logic = GetBLManager();
    if (logic == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK BL is null");
        return;
    }
    // Signed and wider than a slot number so that -1 can mean "none found". The loop stops at the
    // first slot without a name: with names in slots 0 and 2 it picks slot 1.
    int32_t slot = -1;
    for (uint8_t candidate = 0; candidate < kFingerPrintSlots && slot < 0; ++candidate)
        if (logic->GetCurRDSKFingerPrintName(candidate, -1).empty()) slot = candidate;
    // With no free slot nothing is sent, so no result will follow.
    if (slot < 0) {
        RDSK_LOG(kModule, LOG_ERROR, "Maximum finger print is added");
        return;
    }
    // Kept for AddFingerPrint, which must name the same slot that was scanned.
    m_slot = static_cast<uint8_t>(slot);
    if (!SendToLogic(MakeStartScanFPCommand(m_slot))) {
        RDSK_LOG(kModule, LOG_ERROR, "Start scan command refused");
        // A refused command ends like a scan that failed to start: popup, then the settings page.
        FailStart();
    }
}

void RDSKFPRegistPanel::GetScanFingerPrintProgress() {
    BLManager* logic = GetBLManager();
    if (logic == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK BL is null");
        return;
    }
    // Only sends the request; the progress itself arrives as events. One command covers the whole
    // scan, as the event handler never sends it again, so this is the place where the percentage
    // starts over from 0.
    m_progressTotal = 0;
    if (!SendToLogic(MakeFPStatusCommand())) {
        RDSK_LOG(kModule, LOG_ERROR, "Scan status command refused");
        FailStart();
    }
}

void RDSKFPRegistPanel::AddFingerPrint() {
    BLManager* logic = GetBLManager();
    if (logic == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK BL is null");
        return;
    }
    // Named from the count, not from the slot.
    const wxString name =
        wxString::Format("Fingerprint %d", logic->GetCurRDSKFingerPrintCnt(-1) + 1);
    BeginDeviceOperation(1);
    // After a successful send the loading state is ended by OnAddFingerPrintDone; after a refused
    // one it has to end here.
    if (!SendToLogic(MakeSetFPInfoCommand(m_slot, name.utf8_string()))) RequestHideLoading(1);
}

void RDSKFPRegistPanel::FailStart() {
    ShowPopupMessage(EnrolFailureText(), kPopupOffset, 0);
    // The switch is left to a one-shot timer, so this handler returns and the popup is up before
    // the page changes.
    m_leaveTimer->StartOnce(kLeaveDelayMs);
}

// --- Results -----------------------------------------------------------

void RDSKFPRegistPanel::OnStartScanFingerPrintDone(wxCommandEvent& event) {
    const int32_t result = event.GetInt();
    switch (DecodeResult(result).kind) {
        case RESULT_KIND_FAILED:
            RDSK_LOG(kModule, LOG_ERROR, "Failed to start scan Finger print");
            FailStart();
            break;
        case RESULT_KIND_DONE:
            // The scan is now running on the drive; the status command makes its touches known to
            // this page.
            GetScanFingerPrintProgress();
            break;
        default:
            RDSK_LOG(kModule, LOG_CRITICAL, "Wrong response " << HexText(result));
            break;
    }
}

void RDSKFPRegistPanel::OnScanFingerPrintProgress(wxCommandEvent& event) {
    // The kind is looked at first. For an ended scan the code then tells why it ended, and for a
    // finished step the event id tells which step it was.
    const BLResult result = DecodeResult(event.GetInt());
    switch (result.kind) {
        case RESULT_KIND_FAILED:
            // The overlay goes up and is not taken down in this case; the drive scan set up below
            // is what moves the page on.
            BeginDeviceOperation(1);
            m_instruction->StopPulse();
            SetRelinkState(4);
            // The next drive event scans at once; without one the wait
            // timer scans, so the overlay does not stay up for good.
            WaitTimerTrigger(true);
            // If the cancel itself failed, the user is asked to reconnect the drive, and the drive
            // scan is requested at once instead of waiting for a trigger.
            if (event.GetId() == RESULT_ID_FP_CANCEL_FAILED) {
                ShowPopupMessage(_("Failed to cancel fingerprint registration process. Please "
                                   "re-connect your Roaming Disk."),
                                 kPopupOffset, 0);
                SendEvent2Frame(FRAME_MSG_SCAN_DEVICES, 0, wxEmptyString, nullptr);
            }
            break;
        case RESULT_KIND_ENDED:
            m_instruction->StopPulse();
            switch (result.code) {
                case OPR_FP_ENDED_TIMED_OUT:
                // After a time-out the drives are scanned as well, just as when a drive scan had
                // asked for the stop.
                case OPR_FP_ENDED_FOR_DRIVE_SCAN:
                    SendEvent2Frame(FRAME_MSG_SCAN_DEVICES, 0, wxEmptyString, nullptr);
                    break;
                case OPR_FP_ENDED_FOR_WINDOW_CLOSE:
                    // Repeats the close that IsClosable turned down while the scan was running.
                    SendEvent2Frame(FRAME_MSG_CLOSE, 0, wxEmptyString, nullptr);
                    break;
                default:
                    // Reached when the scan was stopped to leave the page, by a page switch or by
                    // a confirmed CANCEL. The overlay raised with the stop request is removed
                    // before the switch.
                    RequestHideLoading(1);
                    RequestPanelSwitch(GetNextPanel(), nullptr);
                    ShowUnlockModeNotice();
                    break;
            }
            break;
        case RESULT_KIND_DONE:
            switch (event.GetId()) {
                case RESULT_ID_FP_TOUCH_UNUSABLE:
                    ShowPlacementError();
                    break;
                case RESULT_ID_FP_COMPLETE:
                    ShowCompletion();
                    break;
                case RESULT_ID_FP_TOUCH_ACCEPTED: {
                    // The percentage shown is an estimate: the event is used only as the sign of
                    // one more accepted touch, and the step is random.
                    uint32_t random = 0;
                    FillRandomBytes(&random, sizeof(random));
                    m_progressTotal = NextProgressTotal(m_progressTotal, random);
                    // The total may run past the cap while touches keep coming: 97 plus 5 is
                    // stored as 102 and shown as 99. Only ShowCompletion shows 100.
                    ShowScanProgress(std::min(m_progressTotal, kProgressCap));
                    break;
                }
                default:
                    RDSK_LOG(kModule, LOG_ERROR, "unexpected result");
                    break;
            }
            break;
        default:
            RDSK_LOG(kModule, LOG_ERROR, "Unknown status code");
            break;
    }
}

int32_t RDSKFPRegistPanel::NextProgressTotal(int32_t total, uint32_t random) {
    // Below 90 a touch adds 8 to 14, from 90 on only 2 to 5, so the display slows down near the
    // end. With random 10, a total of 0 becomes 0 + 8 + 3 = 11 and a total of 90 becomes 90 + 2 +
    // 2 = 94. Reaching 90 takes between 7 and 12 touches. The remainder is taken unsigned, so the
    // step cannot turn negative.
    const int32_t base = total < 90 ? 8 : 2;
    const uint32_t range = total < 90 ? 7 : 4;
    return total + base + static_cast<int32_t>(random % range);
}

void RDSKFPRegistPanel::OnAddFingerPrintDone(wxCommandEvent& event) {
    const int32_t result = event.GetInt();
    switch (DecodeResult(result).kind) {
        case RESULT_KIND_FAILED: {
            ShowPopupMessage(EnrolFailureText(), kPopupOffset, 0);
            // The scan is over, so there is nothing left to cancel. ADD serves as the retry, since
            // it scans again from the start, and DONE leaves without this fingerprint.
            m_cancel->Hide();
            m_add->Move(106, 520);
            m_add->Show();
            m_add->EnableButton();
            m_done->Move(284, 520);
            m_done->Show();
            m_done->EnableButton();
            break;
        }
        case RESULT_KIND_DONE:
            ShowRegisteredView();
            break;
        default:
            RDSK_LOG(kModule, LOG_CRITICAL, "Wrong response " << HexText(result));
            break;
    }
    // Ends the loading state begun in AddFingerPrint, for unexpected results too.
    RequestHideLoading(1);
}

// --- Views -------------------------------------------------------------

void RDSKFPRegistPanel::ShowScanProgress(int32_t percent) {
    m_errorImage->Hide();
    // The view is rebuilt only when the progress picture is not up: at the first accepted touch,
    // and after ShowPlacementError has hidden it. Otherwise a touch changes just the picture and
    // the number, and the pulsing instruction runs on undisturbed.
    if (!m_progressAni->IsShown()) {
        m_guideAni->Stop();
        m_description->SetText(_("Registering your fingerprint..."));
        m_notice->Hide();
        m_question->Hide();
        m_instruction->Hide();
        m_instruction->SetText(
            _("Touch the fingerprint sensor multiple times at different angles."));
        // Undoes the red text and the other pulse colours that ShowPlacementError sets on the same
        // control.
        m_instruction->SetForegroundColour(kWhite);
        m_instruction->SetPulseColorSet(0);
        m_instruction->ShowText();
        m_instruction->StartPulse();
        m_progressAni->Show();
    }
    m_progressAni->SetProgress(percent);
    m_progressAni->Start(kFrameTimeMs, false);
    m_percentage->SetText(wxString::Format("%d%%", percent));
    m_percentage->ShowText();
}

void RDSKFPRegistPanel::ShowPlacementError() {
    m_guideAni->Stop();
    // Hiding this picture is also the signal for ShowScanProgress to rebuild its view at the next
    // accepted touch. The percentage and m_progressTotal stay as they are, so an unusable touch
    // costs no progress.
    m_progressAni->Hide();
    m_notice->Hide();
    m_question->Hide();
    m_instruction->Hide();
    m_instruction->SetText(_("Place your finger on the center of the fingerprint sensor."));
    m_instruction->SetForegroundColour(kRed);
    m_instruction->SetPulseColorSet(1);
    m_instruction->ShowText();
    m_instruction->StartPulse();
    m_errorImage->Show();
}

void RDSKFPRegistPanel::ShowCompletion() {
    // The pulse must end before anything else here touches the instruction. The wait that follows
    // blocks the GUI thread for 100 ms.
    m_instruction->StopPulse();
    // Lets the pulse worker see the stop before the text changes.
    SleepMs(100);
    m_instruction->Hide();
    m_guideAni->Stop();
    m_errorImage->Hide();
    // Goes straight to 100 from wherever the estimate stands, such as 64, as the drive has
    // reported the fingerprint complete.
    m_progressAni->SetProgress(100);
    m_progressAni->Start(kFrameTimeMs, false);
    m_percentage->SetText("100%");
    m_percentage->ShowText();
    m_instruction->SetText(_("Fingerprint scanned successfully. Please wait a moment..."));
    m_instruction->ShowText();
    // Sent last, so the finished view with its "wait a moment" text stands while the fingerprint
    // is being stored. Only the answer leads on to ShowRegisteredView.
    AddFingerPrint();
}

void RDSKFPRegistPanel::ShowRegisteredView() {
    m_instruction->Hide();
    m_cancel->Hide();
    m_errorImage->Hide();
    m_notice->Hide();
    m_percentage->Hide();
    m_description->SetText(_("Your fingerprint has been registered.") + "\n" +
                           _("You can add up to four fingerprints."));
    m_question->ShowText();
    m_successAni->Start(kFrameTimeMs, false);
    BLManager* logic = GetBLManager();
    // Without a manager the page offers only DONE, as it does when no further fingerprint can be
    // added.
    if (logic != nullptr && logic->CanAddFingerPrint(-1)) {
        m_question->SetText(_("Do you want to add another fingerprint?"));
        m_add->Move(106, 520);
        m_add->Show();
        m_add->EnableButton();
        // Set on every pass, because the other branch may have left DONE in the middle at 195.
        m_done->Move(284, 520);
    } else {
        m_question->SetText(
            _("No more than four fingerprints can be registered to this device. "
              "Click 'DONE' to finish."));
        m_add->Hide();
        // DONE takes the centred place of CANCEL, which was hidden above.
        m_done->Move(195, 520);
    }
    m_done->Show();
    m_done->EnableButton();
}

void RDSKFPRegistPanel::ShowUnlockModeNotice() {
    // The notice belongs to the flow with the step indicator; callers need not check this
    // themselves. The count is read at this moment, so a fingerprint just added already counts.
    if (!m_stepIndicator->IsShown()) return;
    BLManager* logic = GetBLManager();
    const bool hasFingerPrints = logic != nullptr && logic->GetCurRDSKFingerPrintCnt(-1) != 0;
    ShowPopupMessage(
        hasFingerPrints
            ? _("You can unlock this Roaming Disk with your registered password and fingerprints.")
            : _("You can unlock this Roaming Disk with your registered password only."),
        kPopupOffset, 0);
}

// --- Buttons and timer -------------------------------------------------

void RDSKFPRegistPanel::OnCancelBtn(wxCommandEvent&) {
    BLManager* logic = GetBLManager();
    // The fingerprints stored earlier stay usable when this one is given up, and the question says
    // so. The scan keeps running while the dialog is open.
    const bool hasFingerPrints = logic != nullptr && logic->GetCurRDSKFingerPrintCnt(-1) != 0;
    const wxString message =
        _("Do you want to stop registering this fingerprint?") + " " +
        (hasFingerPrints
             ? _("You can unlock this Roaming Disk with your registered password and fingerprints.")
             : _("You can unlock this Roaming Disk with your registered password only."));
    ShowMessageDialog(
        0, message, _("CONFIRM"), [this] { OnRightClickedStopFPDlg(); }, _("CANCEL"),
        [this] { OnLeftClickedStopFPDlg(); }, wxEmptyString);
}

void RDSKFPRegistPanel::OnLeftClickedStopFPDlg() {
    // The scan was never paused, so closing the dialog is enough to carry on.
    HideMessageDialog();
}

void RDSKFPRegistPanel::OnRightClickedStopFPDlg() {
    HideMessageDialog();
    BLManager* logic = GetBLManager();
    // Asked again here because the scan may have ended while the dialog was open. If it still
    // runs, only the stop is requested, and the return keeps the switch from being requested
    // before the scan has ended.
    if (logic != nullptr && logic->IsFingerPrintScanning()) {
        // The switch follows when the scan has ended (code 23).
        BeginDeviceOperation(1);
        logic->SetFingerPrintScanState(FP_SCAN_END_FOR_PAGE_LEFT);
        return;
    }
    // No scan is left to wait for, so this does at once what the end of a stopped scan would do.
    RequestPanelSwitch(GetNextPanel(), nullptr);
    ShowUnlockModeNotice();
}

void RDSKFPRegistPanel::OnAddBtn(wxCommandEvent&) {
    // Looks for a free slot anew, so after a stored fingerprint the next one gets another slot.
    RestartScan();
}

void RDSKFPRegistPanel::OnDoneBtn(wxCommandEvent&) {
    // The target was set by InitControlSts or ShowStepIndicator when the page came up.
    RequestPanelSwitch(GetNextPanel(), nullptr);
}

void RDSKFPRegistPanel::OnRefreshRequest(wxCommandEvent&) {
    // A pulse step changes only the instruction, so the rest of the page is not redrawn.
    m_instruction->Refresh(true);
}

void RDSKFPRegistPanel::OnLeaveTimer(wxTimerEvent&) {
    // A failed start goes to the settings page, whatever GetNextPanel() says.
    RequestPanelSwitch(PAGE_CODE_SETTINGS, nullptr);
}
