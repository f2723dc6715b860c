/*
 * Runs the main window: it builds the pages through the factory, swaps the shown one on request
 * and turns drive events into scans. Requests arrive as queued frame messages; a switch goes from
 * OnCustomEvtHandler to SwitchPanel, which has the drive column commit the drive before the page
 * is prepared and shown. A scan goes out to the scan page and comes back as a list result, which
 * refreshes the column and may lead to another switch. One timer spaces out switches, one retries
 * scans and one delays closing while worker threads run. Flags set when a scan is asked for are
 * used up by its list result.
 */
#include "gui/window/RDSKFrame.h"

#include <wx/app.h>
#include <wx/settings.h>
#include <wx/weakref.h>

#include <iomanip>
#include <sstream>

#include "command/logic/BLResult.h"
#include "gui/toolkit/RDSKLoadingDlg.h"
#include "gui/toolkit/RDSKMessageDlg.h"
#include "gui/toolkit/RDSKPageCodes.h"
#include "gui/toolkit/RDSKPanel.h"
#include "support/config/ConfigManager.h"
#include "support/logging/LogMacros.h"


namespace {

constexpr const char* kModule = "RDSKFrame";
constexpr int kPageTimerId = 15;
constexpr int kMonitorTimerId = 18;
constexpr int kCloseWaitTimerId = 19;
constexpr int kPageTimerMs = 250;
constexpr int kMonitorTimerMs = 3000;
constexpr int kCloseWaitMs = 1000;
// With kCloseWaitMs at 1000 this holds a close back for about five seconds at the longest.
constexpr int kMaxCloseWaits = 5;
constexpr int kBlendMs = 150;
constexpr int kFrameWidth = 800;
constexpr int kFrameHeight = 600;

// The static local is built on first use, so SetEnvironment may run before a frame exists. Until
// then the counter is empty, which NeedToWaitThread takes as zero threads.
RDSKFrame::Environment& FrameEnvironment() {
    static RDSKFrame::Environment environment;
    return environment;
}

// "0" stands for a question still open; GdprAnswered stores 1 or 2. While this is true no scan is
// sent, whichever path asks for it.
bool GdprUnanswered() {
    return ConfigManager::GetInstance().GetConfigValue(CFG_GDPR_ANSWER) == "0";
}

// The id prints in decimal because std::hex comes after it, and setw pads just the value: id 5
// with value 16 gives "Recv Msg:5" followed by "10" right-aligned in six places.
std::string MessageLine(int id, int value) {
    std::ostringstream text;
    text << "Recv Msg:" << id << std::hex << std::setw(6) << value;
    return text.str();
}

}  // namespace

// The three timers have this frame as their owner, so the timer ids are what leads each tick to
// its own handler.
wxBEGIN_EVENT_TABLE(RDSKFrame, RDSKDevNotificationFrame)
    EVT_DISPLAY_CHANGED(RDSKFrame::OnDisplayChanged)
    EVT_LEFT_DOWN(RDSKFrame::OnDragStart)
    EVT_MOTION(RDSKFrame::OnDragMove)
    EVT_LEFT_UP(RDSKFrame::OnDragEnd)
    EVT_TIMER(kPageTimerId, RDSKFrame::OnPageTimerTimeout)
    EVT_TIMER(kMonitorTimerId, RDSKFrame::OnMonTimer)
    EVT_TIMER(kCloseWaitTimerId, RDSKFrame::OnCloseWaitTimer)
    EVT_BUTTON(PANEL_ID_CLOSE_BUTTON, RDSKFrame::OnCloseRequested)
    EVT_COMMAND_RANGE(FRAME_MSG_FIRST, FRAME_MSG_LAST, RDSKFrameEvent,
                      RDSKFrame::OnCustomEvtHandler)
    EVT_CLOSE(RDSKFrame::OnCloseWindow)
wxEND_EVENT_TABLE()

void RDSKFrame::SetEnvironment(Environment environment) {
    FrameEnvironment() = std::move(environment);
}

RDSKFrame::RDSKFrame(wxWindow* parent, const wxString& title, const wxPoint& pos,
                     const wxSize& size, std::unique_ptr<RDSKPageFactory> factory,
                     RDSKDevNotificationControl* observer)
    : RDSKDevNotificationFrame(parent, title, pos, size, observer),
      m_factory(std::move(factory)) {
    m_autoCheckGuard.store(false);
    // The first list result finds this set and therefore starts an update check.
    m_autoCheckDue = true;
    // The pages must exist before either branch below: a scan request is dropped without the scan
    // page.
    CreatePages();
    if (GdprUnanswered()) {
        AskGdprResidence();
    } else {
        // On the other branch the first scan is sent by GdprAnswered, once the question is
        // settled.
        DeviceScanRequested();
    }
}

RDSKFrame::~RDSKFrame() {
    RDSK_LOG(kModule, LOG_VERBOSE, "~RDSKFrame");
    // These two only borrow pages that are deleted below, so they are cleared before the first
    // delete.
    m_currentPanel = nullptr;
    m_previousPanel = nullptr;
    // Content pages first, then the column, the timers and the overlays; the
    // command layer goes last, through the scan page, when no other page can
    // still send a command.
    const int32_t order[] = {PAGE_CODE_NO_DEVICE, PAGE_CODE_WELCOME, PAGE_CODE_UNLOCK,
                             PAGE_CODE_SETTINGS,  PAGE_CODE_UPDATE,  PAGE_CODE_MAIN};
    for (int32_t page : order) {
        delete m_pages[page];
        // The slot is cleared at once, so a GetPage call made during the teardown gets null and
        // not a dead page.
        m_pages[page] = nullptr;
    }
    delete m_infoPanel;
    m_infoPanel = nullptr;
    delete m_pages[PAGE_CODE_FP_REGIST];
    m_pages[PAGE_CODE_FP_REGIST] = nullptr;
    delete m_pages[PAGE_CODE_FP_MANAGE];
    m_pages[PAGE_CODE_FP_MANAGE] = nullptr;
    delete m_leftPanel;
    m_leftPanel = nullptr;
    m_closeWaitTimer.reset();
    m_monitorTimer.reset();
    m_pageTimer.reset();
    delete m_loadingDlg;
    delete m_messageDlg;
    m_loadingDlg = nullptr;
    m_messageDlg = nullptr;
    if (m_scanPanel != nullptr) {
        m_scanPanel->DestroyBLManager();
        delete m_scanPanel;
        m_scanPanel = nullptr;
    }
}

// Maps the update page's variants to the one slot they share. The information page sits outside
// the array because it is rebuilt for each visit. Numbers outside 0 to 15 give null, and so does a
// slot without a page.
RDSKPanel* RDSKFrame::GetPage(int32_t page) const {
    if (page == PAGE_CODE_INFO) {
        return m_infoPanel;
    }
    if (page == PAGE_CODE_UPDATE_11 || page == PAGE_CODE_UPDATE_12 || page == PAGE_CODE_UPDATE_13) {
        page = PAGE_CODE_UPDATE;
    }
    if (page < 0 || page >= static_cast<int32_t>(m_pages.size())) {
        return nullptr;
    }
    return m_pages[page];
}

// ---------------------------------------------------------------------------
// Pages and switching

void RDSKFrame::CreatePages() {
    SetBackgroundColour(wxColour(44, 48, 51));
    m_pageTimer = std::make_unique<wxTimer>(this, kPageTimerId);
    m_monitorTimer = std::make_unique<wxTimer>(this, kMonitorTimerId);
    m_closeWaitTimer = std::make_unique<wxTimer>(this, kCloseWaitTimerId);

    // A null page from the factory passes through, which leaves its slot empty; SwitchPanel then
    // drops requests for it.
    auto hidden = [](RDSKPanel* page) {
        if (page != nullptr) {
            page->Hide();
        }
        return page;
    };
    m_leftPanel = hidden(m_factory->CreateDriveColumn(this, this));
    // The scan page fills the space right of the 240 pixel column (240 + 560 = 800). The first
    // page shown takes its position from here.
    m_scanPanel = hidden(new RDSKPanel(this, this, 2, wxPoint(240, 0), wxSize(560, 600)));
    const int32_t order[] = {PAGE_CODE_WELCOME,   PAGE_CODE_MAIN,      PAGE_CODE_UNLOCK,
                             PAGE_CODE_SETTINGS,  PAGE_CODE_FP_REGIST, PAGE_CODE_FP_MANAGE,
                             PAGE_CODE_UPDATE,    PAGE_CODE_NO_DEVICE};
    for (int32_t page : order) {
        m_pages[page] = hidden(m_factory->CreatePage(page, this, this));
    }
}

// Shows the page a code asks for and returns true once it is on show. Each false return comes
// before the drive column or the shown page has been changed, so a caller can treat it as a switch
// that did not happen.
bool RDSKFrame::SwitchPanel(wxCommandEvent& event) {
    if (m_pageTimer->IsRunning()) {
        // One code is held, so of two list changes within the same 250 ms the later one wins.
        // Other requests in that time are dropped.
        if (event.GetString() == FRAME_TEXT_DRIVE_LIST_CHANGED) {
            // The drives changed: their page follows once the timer ends, so
            // that the window never stays on the page of a drive that left.
            m_deferredSwitch = event.GetInt();
            RDSK_LOG(kModule, LOG_DEBUG, "Switch after the drive list waits " << m_deferredSwitch);
            return false;
        }
        RDSK_LOG(kModule, LOG_DEBUG, "not Ready to transit");
        return false;
    }
    // A newer switch supersedes a waiting one.
    m_deferredSwitch = PAGE_CODE_NONE;
    // Started before the checks below, so a request that is then refused also holds off the next
    // one for 250 ms.
    m_pageTimer->Start(kPageTimerMs);

    const int32_t code = event.GetInt();
    // The page on show may refuse to be left. The code then goes to the factory along with that
    // page, and the window stays as it is.
    if (m_previousPanel != nullptr && !m_previousPanel->IsReadyToTransit()) {
        m_factory->HandOverRefusedSwitch(m_previousPanel, code);
        return false;
    }
    int32_t page = PageOfCode(code);
    if (page == PAGE_CODE_NONE) {
        return false;
    }
    const int32_t mode = ModeOfCode(code);
    const bool indicatorNeeded = event.GetString() == FRAME_TEXT_INDICATOR_NEEDED;
    RDSKPanel* target = nullptr;
    RDSKPanel* retiredInfo = nullptr;
    switch (page) {
    case PAGE_CODE_INFO: {
        // Must be read before the swap at the end of this method overwrites m_previousPanel.
        const bool fromWelcome =
            m_previousPanel != nullptr && m_previousPanel == m_pages[PAGE_CODE_WELCOME];
        RDSKPanel* info = m_factory->CreateInfoPage(mode, this, this, fromWelcome);
        if (info == nullptr) {
            // No page answers this mode: the request is dropped and the page
            // shown stays as it is.
            RDSK_LOG(kModule, LOG_CRITICAL, "Wrong panel mode is reqeusted");
            return false;
        }
        info->Hide();
        // The old information page may be the one on show, so it has to live until the swap below
        // has hidden it.
        retiredInfo = m_infoPanel;
        m_infoPanel = info;
        target = info;
        break;
    }
    case PAGE_CODE_UPDATE_11:
    case PAGE_CODE_UPDATE_12:
    case PAGE_CODE_UPDATE_13:
        page = PAGE_CODE_UPDATE;
        target = m_pages[PAGE_CODE_UPDATE];
        break;
    // These numbers lead to the no-drive page, so the user still gets a page instead of a dropped
    // switch.
    case 1:
    case 14:
    case 15:
        RDSK_LOG(kModule, LOG_CRITICAL, "Wrong panel is reqeusted");
        page = PAGE_CODE_NO_DEVICE;
        target = m_pages[PAGE_CODE_NO_DEVICE];
        break;
    default:
        target = m_pages[page];
        break;
    }
    if (target == nullptr) {
        return false;
    }
    // The column comes first because it makes the target drive the current one; the page is
    // prepared after that.
    m_factory->SetDevCurPanel(m_leftPanel, code);
    m_factory->PreparePage(page, target, code, indicatorNeeded);
    if (page == PAGE_CODE_MAIN && mode == 0x10) {
        target->ShowPopupMessage(_("Please note the security mode is not currently enabled"), 459,
                                 0);
    }

    // On the first switch there is no previous page, so the scan page lends its position (240, 0).
    // Later pages take it over from one another.
    RDSKPanel* previous = m_previousPanel != nullptr ? m_previousPanel : m_scanPanel;
    m_currentPanel = target;
    // A request for the page already on show just prepares it again. Running the effects would
    // show it and then hide that same page.
    if (previous != target) {
        target->Move(previous->GetPosition());
        target->ShowWithEffect(wxSHOW_EFFECT_BLEND, kBlendMs);
        previous->HideWithEffect(wxSHOW_EFFECT_BLEND, kBlendMs);
    }
    if (retiredInfo != nullptr && retiredInfo != target) {
        RetireWindow(retiredInfo);
    }
    m_previousPanel = m_currentPanel;
    return true;
}

void RDSKFrame::RetireWindow(wxWindow* window) {
    window->Hide();
    // The delete runs after the current event, and the window may be gone by then. The weak
    // reference turns null in that case, which prevents a second delete.
    wxWeakRef<wxWindow> ref(window);
    CallAfter([ref] {
        if (ref) {
            delete ref.get();
        }
    });
}

void RDSKFrame::OnPageTimerTimeout(wxTimerEvent&) {
    // The timer was started as a repeating one, so it is stopped by hand. This must come before
    // the deferred switch, or SwitchPanel would find the timer running and put the switch off
    // again.
    m_pageTimer->Stop();
    if (m_deferredSwitch != PAGE_CODE_NONE) {
        wxCommandEvent deferred(RDSKFrameEvent, FRAME_MSG_SWITCH_PANEL);
        deferred.SetInt(m_deferredSwitch);
        // The text is kept on the event so that the request still counts as a drive-list change.
        deferred.SetString(FRAME_TEXT_DRIVE_LIST_CHANGED);
        m_deferredSwitch = PAGE_CODE_NONE;
        SwitchPanel(deferred);
        return;
    }
    // The null test matters: with no page shown and an empty no-drive slot, both sides would be
    // null and compare equal.
    if (m_currentPanel != nullptr && m_currentPanel == m_pages[PAGE_CODE_NO_DEVICE]) {
        SendScanEventToPage(m_currentPanel, SCAN_EVENT_SWITCH_SETTLED);
    }
    if (m_currentPanel != nullptr) {
        m_currentPanel->Refresh(false);
    }
}

// The event is queued, so the page handles it after the current handler has returned. The page
// must not be null.
void RDSKFrame::SendScanEventToPage(RDSKPanel* page, int id) {
    wxCommandEvent scan(RDSKScanEvent, id);
    RDSK_LOG(kModule, LOG_DEBUG, "Send msg " << id << "/" << scan.GetInt());
    page->GetEventHandler()->AddPendingEvent(scan);
}

// ---------------------------------------------------------------------------
// Moving the borderless window

void RDSKFrame::OnDragStart(wxMouseEvent&) {
    // A press that finds the mouse still captured gives it back instead of capturing twice, which
    // keeps captures and releases in pairs.
    if (HasCapture()) {
        ReleaseMouse();
    } else {
        CaptureMouse();
        // Both points are in screen coordinates. With the pointer at (500, 300) and the window at
        // (400, 250) the offset is (100, 50); moving the pointer to (520, 300) puts the window at
        // (420, 250).
        m_dragOffset = wxGetMousePosition() - GetPosition();
    }
    if (m_currentPanel != nullptr && !RDSKPanel::RaisePopup()) {
        RaiseLoadingDialog();
    }
}

void RDSKFrame::OnDragMove(wxMouseEvent& event) {
    // Without the capture the drag did not begin on the frame itself, and m_dragOffset would be
    // left over from an earlier one.
    if (!event.Dragging() || !event.LeftIsDown() || !HasCapture()) {
        return;
    }
    Move(wxGetMousePosition() - m_dragOffset);
    if (m_loadingDlg != nullptr) {
        m_loadingDlg->CentreOnParent(wxBOTH);
    }
    if (m_messageDlg != nullptr) {
        m_messageDlg->CentreOnParent(wxBOTH);
    }
    if (m_currentPanel != nullptr) {
        RDSKPanel::RepositionPopup();
    }
}

void RDSKFrame::OnDragEnd(wxMouseEvent&) {
    if (HasCapture()) {
        ReleaseMouse();
    }
    if (m_currentPanel != nullptr && !RDSKPanel::RaisePopup()) {
        RaiseLoadingDialog();
    }
}

void RDSKFrame::OnDisplayChanged(wxDisplayChangedEvent&) {
    CentreOnScreenAt800x600();
    // The size is set again as well, because ShowMessageDialog may have fitted the frame to a
    // dialog.
    SetSize(kFrameWidth, kFrameHeight);
}

void RDSKFrame::CentreOnScreenAt800x600() {
    // A 1920 x 1080 screen gives (560, 240). On a screen smaller than the frame the result is
    // negative, so the edges are cut off evenly.
    Move((wxSystemSettings::GetMetric(wxSYS_SCREEN_X) - kFrameWidth) / 2,
         (wxSystemSettings::GetMetric(wxSYS_SCREEN_Y) - kFrameHeight) / 2);
}

// ---------------------------------------------------------------------------
// Frame messages

void RDSKFrame::OnCustomEvtHandler(wxCommandEvent& event) {
    const int id = event.GetId();
    RDSK_LOG(kModule, LOG_DEBUG, MessageLine(id, event.GetInt()));
    switch (id) {
    case FRAME_MSG_REFRESH_AND_SWITCH:
        // The row is brought up to date first, because the switch that follows may make another
        // drive current.
        m_factory->UpdateInfoCurDevice(m_leftPanel);
        SwitchPanel(event);
        break;
    case FRAME_MSG_SWITCH_PANEL:
        SwitchPanel(event);
        break;
    case FRAME_MSG_SWITCH_TO_CURRENT_DEVICE:
        // The request carries no page of its own, so the column supplies the code and also takes
        // the current drive as its target.
        event.SetInt(m_factory->GetCurDevPanel(m_leftPanel));
        // After a refused switch the column has not been told of a new page, so the highlight is
        // put back on the current drive here.
        if (!SwitchPanel(event)) {
            m_factory->HighlightCurDevice(m_leftPanel);
        }
        break;
    case FRAME_MSG_SCAN_DEVICES:
        // A page asks: the list that follows shows the selected drive's page afresh.
        m_listMayKeepPage = false;
        DeviceScanRequested();
        break;
    case FRAME_MSG_DEVICE_LIST_RESULT:
        OnDeviceListResult(event.GetInt());
        break;
    case FRAME_MSG_FW_FAILURE_NOTICE:
        m_factory->ShowFWUpdateFailureNotice(m_pages[PAGE_CODE_UPDATE]);
        break;
    case FRAME_MSG_SET_UPDATE_COUNT:
        m_factory->SetUpdateCount(m_leftPanel, event.GetInt());
        break;
    case FRAME_MSG_HIDE_LOADING:
        HideLoading(event.GetInt() != 0);
        break;
    case FRAME_MSG_UNKNOWN_VERSION_WARNING:
        if (m_currentPanel != nullptr) {
            m_currentPanel->ShowPopupMessage(
                _("This unknown version of device may conflict with the current version of\n"
                  "Korvane Roaming Disk Software and may not work properly. Please update "
                  "Software."),
                300, 4);
        }
        break;
    case FRAME_MSG_CLOSE: {
        // The overlay goes first: if the close is refused, the window stays open and must be
        // usable again.
        HideLoading(true);
        wxCommandEvent close(wxEVT_BUTTON, PANEL_ID_CLOSE_BUTTON);
        OnCloseRequested(close);
        break;
    }
    default:
        RDSK_LOG(kModule, LOG_CRITICAL, "Unknown message " << std::hex << id);
        break;
    }
}

void RDSKFrame::OnDeviceListResult(int32_t result) {
    if (!m_autoCheckDue) {
        m_factory->RefreshUpdateList(m_pages[PAGE_CODE_UPDATE]);
    } else {
        // The exchange yields the old value, so a list result handled while StartUpdateCheck is
        // still running does not start a second check.
        const bool wasStarting = m_autoCheckGuard.exchange(true);
        if (!wasStarting && m_pages[PAGE_CODE_UPDATE] != nullptr) {
            m_factory->StartUpdateCheck(m_pages[PAGE_CODE_UPDATE], false);
        }
        m_autoCheckGuard.store(false);
    }
    // A check is the default for the next result. OnRDSKDeviceChanged clears this, and sets it
    // again for arrivals it handles outside a relink.
    m_autoCheckDue = true;

    const BLResult decoded = DecodeResult(result);
    if (decoded.kind == RESULT_KIND_FAILED && decoded.code == OPR_SCAN_BUSY) {
        // A busy scan is asked for again after three seconds. Returning here leaves
        // m_listMayKeepPage as it was for that retry.
        m_monitorTimer->StartOnce(kMonitorTimerMs);
        return;
    }
    // During a relink the page is not kept, since the drive that came back needs its page chosen
    // afresh.
    const bool mayKeepPage =
        m_listMayKeepPage && m_currentPanel != nullptr && RDSKPanel::GetRelinkState() == 0;
    m_listMayKeepPage = false;
    // A failed scan that was not busy refreshes the column too. For other kinds the rows stay,
    // though the flag above is used up.
    if (decoded.kind == RESULT_KIND_DONE || decoded.kind == RESULT_KIND_FAILED) {
        m_factory->RefreshDeviceList(m_leftPanel, mayKeepPage);
    }
    // The window comes to the front; a field of the page that has the focus
    // keeps it, so typing goes on where it was.
    wxWindow* focus = wxWindow::FindFocus();
    if (focus == nullptr || wxGetTopLevelParent(focus) != this) {
        SetFocus();
    }
    Raise();
    if (!IsShown()) {
        SetSize(kFrameWidth, kFrameHeight);
        Show();
    }
    // The list result ends a relink. The reset comes last because the decision to keep the page
    // reads the state further up.
    if (m_currentPanel != nullptr) {
        RDSKPanel::SetRelinkState(0);
    }
}

// ---------------------------------------------------------------------------
// Scans and drive events

void RDSKFrame::DeviceScanRequested() {
    if (GdprUnanswered()) {
        return;
    }
    if (m_scanPanel == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "Couln't find panel");
        return;
    }
    // The page on show can forbid a scan; the request is then dropped, not stored.
    if (m_currentPanel != nullptr && !m_currentPanel->IsScanAllowed()) {
        return;
    }
    // Reached once nothing can stop the scan any more, so a refused request leaves the dialog on
    // show.
    if (IsMessageDialogShown()) {
        HideMessageDialog();
    }
    wxCommandEvent scan(RDSKScanEvent, SCAN_EVENT_SEND_SCAN);
    m_scanPanel->GetEventHandler()->AddPendingEvent(scan);
    RDSK_LOG(kModule, LOG_DEBUG, "Send msg " << SCAN_EVENT_SEND_SCAN);
}

void RDSKFrame::OnMonTimer(wxTimerEvent&) {
    // The timer fires once per start and is set again while the operation runs. For an operation
    // that ends seven seconds after the drive event, the ticks at three and six seconds wait and
    // the one at nine scans.
    if (m_currentPanel != nullptr && RDSKPanel::IsDeviceOperationInProgress() &&
        RDSKPanel::GetRelinkState() == 0) {
        RDSK_LOG(kModule, LOG_INFO, "Device operation is in progress. timer start");
        m_monitorTimer->StartOnce(kMonitorTimerMs);
        return;
    }
    DeviceScanRequested();
}

// Decides whether a drive event scans now, later or not yet. In a relink a removal is expected:
// the state becomes 2 and the page's wait timer runs. The arrival then sets 3, stops that timer
// and scans, and the list result returns the state to 0. Outside a relink the event scans at once,
// or after the running operation.
void RDSKFrame::OnRDSKDeviceChanged(int event) {
    if (GdprUnanswered()) {
        return;
    }
    // Both flags are cleared first and set again on the paths that need them, so the latest event
    // decides: an arrival followed by a removal leaves no check due.
    m_autoCheckDue = false;
    m_listMayKeepPage = false;
    if (m_currentPanel == nullptr) {
        RDSK_LOG(kModule, LOG_INFO, "Device event happens " << event << " Relinking is Unknown");
        DeviceScanRequested();
        return;
    }
    uint8_t relink = RDSKPanel::GetRelinkState();
    if (RDSKPanel::IsDeviceOperationInProgress()) {
        if (relink == 0) {
            RDSK_LOG(kModule, LOG_INFO,
                     "Device operation is in progress. evt is pening: " << event);
            if (event == DEVICE_EVENT_ARRIVAL) {
                m_autoCheckDue = true;
            }
            m_listMayKeepPage = true;
            // Starting a running timer restarts it, so a burst of events during an operation ends
            // in one scan, not one for each event.
            m_monitorTimer->StartOnce(kMonitorTimerMs);
            return;
        }
        if (relink == 4) {
            DeviceScanRequested();
            return;
        }
    }
    RDSK_LOG(kModule, LOG_INFO,
             "Device event happens " << event << " Relinking is " << static_cast<int>(relink));
    if (relink != 0) {
        if (event == DEVICE_EVENT_REMOVAL) {
            m_currentPanel->WaitTimerTrigger(true);
            RDSKPanel::SetRelinkState(2);
            return;
        }
        RDSKPanel::SetRelinkState(3);
        m_currentPanel->StopWaitTimer();
        DeviceScanRequested();
        return;
    }
    if (event == DEVICE_EVENT_ARRIVAL) {
        m_autoCheckDue = true;
    }
    m_listMayKeepPage = true;
    DeviceScanRequested();
}

void RDSKFrame::OnRDSKRescanNeeded() {
    RDSK_LOG(kModule, LOG_INFO, "Device scan requested due to resuming...");
    // A wake may leave the page alone like a drive event, and m_autoCheckDue stays as it stands.
    m_listMayKeepPage = true;
    DeviceScanRequested();
}

// ---------------------------------------------------------------------------
// Loading overlay and message dialog

void RDSKFrame::ShowLoading(bool show) {
    // The column is locked even when `show` is false, so an operation can block drive changes
    // without an overlay.
    m_factory->EnableDeviceList(m_leftPanel, false);
    if (!show) {
        return;
    }
    if (m_loadingDlg == nullptr) {
        m_loadingDlg = new RDSKLoadingDlg(this);
    }
    // The overlay is not started over a hidden frame. Once created it is reused until the
    // destructor.
    if (IsShown() && !m_loadingDlg->IsShown()) {
        m_loadingDlg->Start();
    }
}

void RDSKFrame::HideLoading(bool stop) {
    m_factory->EnableDeviceList(m_leftPanel, true);
    if (!stop) {
        return;
    }
    if (m_loadingDlg != nullptr && m_loadingDlg->IsShown()) {
        m_loadingDlg->Stop();
    }
}

bool RDSKFrame::IsLoadingShown() const {
    return m_loadingDlg != nullptr && m_loadingDlg->IsShown();
}

void RDSKFrame::RaiseLoadingDialog() {
    if (m_loadingDlg != nullptr && m_loadingDlg->IsShown()) {
        m_loadingDlg->Raise();
    }
}

void RDSKFrame::ShowMessageDialog(int kind, const wxString& message, const wxString& rightLabel,
                                  Action rightAction, const wxString& leftLabel,
                                  Action leftAction, const wxString& noticeName) {
    if (m_messageDlg != nullptr) {
        // The old dialog may be the one whose button runs this: it goes once
        // its handler has returned.
        RDSKMessageDlg* old = m_messageDlg;
        m_messageDlg = nullptr;
        old->DestroyLater();
    }
    m_messageDlg = new RDSKMessageDlg(this, kind, message, rightLabel, std::move(rightAction),
                                      leftLabel, std::move(leftAction), noticeName);
    if (!m_messageDlg->IsShown()) {
        m_messageDlg->ShowDialog();
    }
    if (!IsShown()) {
        // A hidden frame takes the dialog's size so that no empty window shows around it.
        // OnDeviceListResult restores 800 x 600 when it shows a hidden frame.
        SetSize(m_messageDlg->GetDialogSize());
        CentreOnScreen();
        Show();
    }
}

void RDSKFrame::HideMessageDialog() {
    if (m_messageDlg != nullptr && m_messageDlg->IsShown()) {
        // The dialog is hidden but not deleted, so its own button action may call this, as
        // GdprAnswered does.
        m_messageDlg->HideDialog();
    }
}

bool RDSKFrame::IsMessageDialogShown() const {
    return m_messageDlg != nullptr && m_messageDlg->IsShown();
}

// ---------------------------------------------------------------------------
// Closing

bool RDSKFrame::AcceptCloseRequest() {
    RDSK_LOG(kModule, LOG_INFO, "Request to close");
    if (m_currentPanel == nullptr || !m_currentPanel->IsClosable()) {
        return false;
    }
    if (RDSKPanel::IsDeviceOperationInProgress() || RDSKPanel::IsOtherOperationPending()) {
        RDSK_LOG(kModule, LOG_INFO, "Panel is busy. Skip");
        m_currentPanel->ShowPopupMessage(_("Application is currently running and cannot be closed"),
                                         300, 4);
        return false;
    }
    // The button goes dead here because the close may still wait several seconds for threads.
    m_currentPanel->DisableCloseButton();
    return true;
}

void RDSKFrame::OnCloseRequested(wxCommandEvent&) {
    if (!AcceptCloseRequest()) {
        return;
    }
    if (!NeedToWaitThread()) {
        CloseApproved();
    }
}

// Returns true when it has started another wait. If the threads do not end, the request and the
// first four ticks raise the count to 5, and the fifth tick, about five seconds in, lets the close
// go ahead.
bool RDSKFrame::NeedToWaitThread() {
    const auto& count = FrameEnvironment().runningThreadCount;
    const size_t running = count ? count() : 0;
    if (running == 0 || m_closeWaitCount >= kMaxCloseWaits) {
        return false;
    }
    ++m_closeWaitCount;
    RDSK_LOG(kModule, LOG_DEBUG, "Wait for thread..." << m_closeWaitCount);
    m_closeWaitTimer->StartOnce(kCloseWaitMs);
    return true;
}

void RDSKFrame::OnCloseWaitTimer(wxTimerEvent&) {
    if (!NeedToWaitThread()) {
        CloseApproved();
    }
}

void RDSKFrame::CloseApproved() {
    m_closeWaitTimer->Stop();
    // Set before Close, which calls OnCloseWindow directly. Without it that handler would veto the
    // close and start a new request.
    m_closeApproved = true;
    Close(false);
}

void RDSKFrame::OnCloseWindow(wxCloseEvent& event) {
    // A close the checks have passed, or one the system forces (log-out,
    // shut-down): the window goes. Workers still running are stopped by the
    // pages that own them as the pages are torn down.
    if (m_closeApproved || !event.CanVeto()) {
        // Destroy deletes the frame later, from the event loop, so the timers are stopped now to
        // keep their handlers from running in between.
        m_closeWaitTimer->Stop();
        m_monitorTimer->Stop();
        m_pageTimer->Stop();
        Destroy();
        return;
    }
    // The window manager's close (title bar, Alt+F4) is a request like CLOSE.
    event.Veto();
    wxCommandEvent close(wxEVT_BUTTON, PANEL_ID_CLOSE_BUTTON);
    OnCloseRequested(close);
}
