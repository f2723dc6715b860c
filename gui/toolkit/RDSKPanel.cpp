/*
 * Gives pages their common base: a painted background, a close button, queued messages to the
 * frame, the drive scan and one popup shared by all pages. A scan marks the operation flag, shows
 * the loading overlay and sends a JSON command; its result returns as an event, or at once as busy
 * when refused, and both ways end in ReportDeviceListResult, which tells the frame. The wait timer
 * starts the same scan when it expires. Operation flags and relink state are process-wide, so a
 * change made through one page is seen by the others.
 */
#include "gui/toolkit/RDSKPanel.h"

#include <json/json.h>
#include <wx/dcclient.h>
#include <wx/weakref.h>

#include <atomic>

#include "command/manager/BLManager.h"
#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKPopupDlg.h"
#include "gui/toolkit/RDSKStaticPicture.h"
#include "support/logging/LogMacros.h"

wxDEFINE_EVENT(RDSKScanEvent, wxCommandEvent);
wxDEFINE_EVENT(RDSKFrameEvent, wxCommandEvent);

namespace {

constexpr const char* kModule = "PANEL";
constexpr long kPanelStyle = 0x280000;  // tab traversal, no border
constexpr int kWaitDeviceMs = 10000;
constexpr int kShiftDownPx = 47;

// Serialises the writers: a flag change is a separate load and store, and two at once could lose a
// bit. Readers go without the lock, as the values are atomic. It also covers creating and stopping
// a page's wait timer.
std::mutex PanelStateMutex;
// Bits 0-3 tell of a running device operation, bits 4-7 of another one pending.
// BeginDeviceOperation and the drive scan set bit 0.
std::atomic<uint8_t> DeviceOperationFlags{0};
std::atomic<uint8_t> RelinkState{0};

// The one popup of the application; created by the first ShowPopupMessage,
// retired by the first page destructor. A top-level child of the frame: the
// frame may take it with it first, which clears the reference.
wxWeakRef<RDSKPopupDlg> SharedPopupDlg;

void DestroySharedPopup();

}  // namespace

wxBEGIN_EVENT_TABLE(RDSKPanel, wxPanel)
    EVT_PAINT(RDSKPanel::OnPaint)
    EVT_LEFT_DOWN(RDSKPanel::ForwardMouseToParent)
    EVT_MOTION(RDSKPanel::ForwardMouseToParent)
    EVT_LEFT_UP(RDSKPanel::ForwardMouseToParent)
    EVT_COMMAND(SCAN_EVENT_SEND_SCAN, RDSKScanEvent, RDSKPanel::OnScanRequest)
    EVT_COMMAND(RESULT_ID_DEVICE_LIST, RDSKResponseEvent, RDSKPanel::RequestDeviceListRefresh)
    EVT_TIMER(PANEL_ID_WAIT_DEVICE_TIMER, RDSKPanel::OnWaitDeviceTimer)
    EVT_CLOSE(RDSKPanel::OnCloseWindow)
wxEND_EVENT_TABLE()

RDSKPanel::RDSKPanel(wxWindow* parent, RDSKFrameHost* host, wxWindowID id, const wxPoint& pos,
                     const wxSize& size)
    : wxPanel(parent, id, pos, size, kPanelStyle, "panel"),
      m_eventTarget(RDSKEventDestination::Make(this)),
      m_frameHost(host) {
    SetBackgroundColour(wxColour(44, 48, 51));
    // Leaves the whole surface to OnPaint, so wxWidgets does not erase it first, which would
    // flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_background = std::make_unique<RDSKPicture>("bg_03");
    // The still pictures of the page are decoded when the frame first shows
    // it (or, for a page shown without the frame, when it is first painted).
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown() && !m_picturesShown) {
            m_picturesShown = true;
            RDSKStaticPicture::ShowPicturesIn(this);
        }
        event.Skip();
    });
    m_closeButton = new RDSKImageButton(this, PANEL_ID_CLOSE_BUTTON, wxEmptyString,
                                        wxPoint(526, 10), wxSize(24, 24), 0, 0);
    // The name of the button, not a caption: the 24 x 24 picture is the
    // button, and a drawn text would sit across the cross.
    m_closeButton->SetLabel(_("CLOSE"));
    m_blManager = BLManager::GetInstance();
}

RDSKPanel::~RDSKPanel() {
    RDSK_LOG(kModule, LOG_VERBOSE, "~RDSKPanel");
    // A result still on its way to this page is dropped from now on.
    m_eventTarget->Detach();
    StopWaitTimer();
    // The first page to go takes the shared popup with it.
    if (SharedPopupDlg) {
        DestroySharedPopup();
    }
}

void RDSKPanel::DestroyBLManager() {
    BLManager::ReleaseInstance();
    // From here on a scan takes the refused path and CheckSecurityAvailable returns false, as both
    // test this pointer for null.
    m_blManager = nullptr;
}

// ---------------------------------------------------------------------------
// Requests to the frame

void RDSKPanel::SendEvent2Frame(int messageId, int value, const wxString& text, void* clientData) {
    wxWindow* parent = GetParent();
    if (parent == nullptr) {
        return;
    }
    wxCommandEvent event(RDSKFrameEvent, messageId);
    event.SetInt(value);
    event.SetString(text);
    if (clientData != nullptr) {
        // Carried as a plain pointer that the event neither owns nor frees; it has to stay valid
        // until the frame has handled the message.
        event.SetClientData(clientData);
    }
    RDSK_LOG(kModule, LOG_DEBUG, "Send msg to frame: " << messageId << "/" << value);
    parent->GetEventHandler()->AddPendingEvent(event);
}

void RDSKPanel::RequestPanelSwitch(int pageCode, void* clientData) {
    SendEvent2Frame(FRAME_MSG_SWITCH_PANEL, pageCode, wxString(), clientData);
}

void RDSKPanel::RequestHideLoading(int flag) {
    SendEvent2Frame(FRAME_MSG_HIDE_LOADING, flag, wxString(), nullptr);
}

void RDSKPanel::ShowMessageDialog(int kind, const wxString& message, const wxString& rightLabel,
                                  Action rightAction, const wxString& leftLabel,
                                  Action leftAction, const wxString& noticeName) {
    if (RDSKFrameHost* host = GetFrameHost()) {
        host->ShowMessageDialog(kind, message, rightLabel, std::move(rightAction), leftLabel,
                                std::move(leftAction), noticeName);
    }
}

void RDSKPanel::HideMessageDialog() {
    if (RDSKFrameHost* host = GetFrameHost()) {
        host->HideMessageDialog();
    }
}

// ---------------------------------------------------------------------------
// The shared popup

namespace {

void DestroySharedPopup() {
    RDSKPopupDlg* popup = SharedPopupDlg.get();
    // Cleared before Destroy(), so that a ShowPopupMessage arriving before the idle deletion makes
    // a new popup and does not revive the dying one.
    SharedPopupDlg = nullptr;
    // A top-level window: Destroy() deletes it when the event loop is idle,
    // never under its own handler.
    if (popup != nullptr) {
        popup->Destroy();
    }
}

}  // namespace

void RDSKPanel::ShowPopupMessage(const wxString& text, const int* yOffset, int kind) {
    const int offset = yOffset != nullptr ? *yOffset : 0;
    if (SharedPopupDlg) {
        SharedPopupDlg->SetYOffset(&offset);
        SharedPopupDlg->SetKind(kind);
        SharedPopupDlg->SetText(text);
    } else {
        // The parent is that of the page that asks first; later calls reuse the popup and only
        // change its offset, kind and text.
        SharedPopupDlg = new RDSKPopupDlg(GetParent(), text, &offset, kind);
    }
    SharedPopupDlg->Popup();
}

bool RDSKPanel::RaisePopup() {
    if (SharedPopupDlg && SharedPopupDlg->IsShown()) {
        SharedPopupDlg->Raise();
        return true;
    }
    return false;
}

void RDSKPanel::RepositionPopup() {
    if (SharedPopupDlg) {
        const int offset = 0;
        SharedPopupDlg->SetYOffset(&offset);
    }
}

void RDSKPanel::HidePopup() {
    if (SharedPopupDlg && SharedPopupDlg->IsShown()) {
        SharedPopupDlg->Hide();
    }
}

RDSKPopupDlg* RDSKPanel::GetSharedPopup() {
    return SharedPopupDlg.get();
}

// ---------------------------------------------------------------------------
// Shared state

bool RDSKPanel::IsDeviceOperationInProgress() {
    return (DeviceOperationFlags.load() & 0x0F) != 0;
}

bool RDSKPanel::IsOtherOperationPending() {
    // Above 15 means that at least one of bits 4-7 is set: 0x10 counts, 0x0F does not.
    return DeviceOperationFlags.load() > 15;
}

void RDSKPanel::BeginDeviceOperation(int show) {
    {
        // The lock is let go before the host is called: the mutex is not recursive, and a host
        // calling back into EndDeviceOperation would deadlock.
        std::lock_guard<std::mutex> lock(PanelStateMutex);
        DeviceOperationFlags.store(DeviceOperationFlags.load() | 0x01);
    }
    if (RDSKFrameHost* host = GetFrameHost()) {
        host->ShowLoading(show != 0);
    }
}

void RDSKPanel::EndDeviceOperation() {
    std::lock_guard<std::mutex> lock(PanelStateMutex);
    // Clears bit 0 and keeps the rest, 0x11 becoming 0x10. The bit is no counter: one call ends
    // any number of begins. The overlay is not touched.
    DeviceOperationFlags.store(DeviceOperationFlags.load() & static_cast<uint8_t>(~0x01));
}

void RDSKPanel::SetRelinkState(uint8_t state) {
    std::lock_guard<std::mutex> lock(PanelStateMutex);
    RelinkState.store(state);
}

uint8_t RDSKPanel::GetRelinkState() {
    return RelinkState.load();
}

void RDSKPanel::ResetSharedStateForTesting() {
    std::lock_guard<std::mutex> lock(PanelStateMutex);
    DeviceOperationFlags.store(0);
    RelinkState.store(0);
}

// ---------------------------------------------------------------------------
// Per page

void RDSKPanel::SendGetAllDiskInfoCmd() {
    Json::Value root;
    root["CommandDetails"]["CommandID"] = 0;
    Json::StreamWriterBuilder builder;
    const std::string text = Json::writeString(builder, root);
    RDSK_LOG(kModule, LOG_DEBUG, text);

    {
        std::lock_guard<std::mutex> lock(PanelStateMutex);
        DeviceOperationFlags.store(DeviceOperationFlags.load() | 0x01);
    }
    if (RDSKFrameHost* host = GetFrameHost()) {
        host->ShowLoading(true);
    }
    const bool accepted = m_blManager != nullptr && m_blManager->SendCommand(text, m_eventTarget);
    if (!accepted) {
        // Another command runs: report the scan as refused, so that the frame
        // hides the overlay and tries again later.
        RequestHideLoading(1);
        ReportDeviceListResult(SCAN_RESULT_BUSY);
    }
}

void RDSKPanel::WaitTimerTrigger(bool force) {
    std::lock_guard<std::mutex> lock(PanelStateMutex);
    // Unless forced, the timer is armed only in relink state 1. OnWaitDeviceTimer sets that back
    // to 0, so after an expiry an unforced call does nothing until the state is 1 again.
    if (RelinkState.load() == 1 || force) {
        // A call that gets here starts the full 10 seconds anew, the earlier timer being deleted
        // first.
        m_waitTimer.reset();
        m_waitTimer = std::make_unique<wxTimer>(this, PANEL_ID_WAIT_DEVICE_TIMER);
        m_waitTimer->StartOnce(kWaitDeviceMs);
        return;
    }
    RDSK_LOG(kModule, LOG_INFO, "No need to trigger Waiting timer because relinking is in progress");
}

void RDSKPanel::StopWaitTimer() {
    std::lock_guard<std::mutex> lock(PanelStateMutex);
    if (m_waitTimer) {
        m_waitTimer->Stop();
        m_waitTimer.reset();
    }
}

bool RDSKPanel::IsWaitTimerRunning() const {
    return m_waitTimer && m_waitTimer->IsRunning();
}

// There are two ways to fail: a missing manager or missing device information is only logged,
// while a rejected firmware record also brings up the popup.
bool RDSKPanel::CheckSecurityAvailable() {
    RDSKDevInfo info;
    if (m_blManager == nullptr || !m_blManager->GetDevInfo(info, m_blManager->GetCurOprRDSKIdx())) {
        RDSK_LOG(kModule, LOG_INFO, "Failed to get current device info");
        return false;
    }
    if (m_blManager->CheckFWUpdateRecord(info.serialNumber, info.firmwareRevision)) {
        return true;
    }
    RDSK_LOG(kModule, LOG_INFO, "This RDSK needs hardware reset");
    ShowPopupMessage(_("Update has completed successfully.\nPlease reconnect the KORVANE Roaming "
                       "Disk to apply the new update."),
                     459, 0);
    return false;
}

void RDSKPanel::DisableCloseButton() {
    if (m_closeButton != nullptr) {
        m_closeButton->DisableButton();
    }
}

void RDSKPanel::ShiftDownIfShown(wxWindow* child) {
    if (child != nullptr && child->IsShown()) {
        const wxPoint pos = child->GetPosition();
        // Not repeatable: y 100 becomes 147, and a second call makes it 194. A child hidden now
        // keeps its old place when it is shown later.
        child->Move(pos.x, pos.y + kShiftDownPx);
    }
}

// ---------------------------------------------------------------------------
// Painting and event handlers

void RDSKPanel::OnPaint(wxPaintEvent&) {
    if (!m_picturesShown) {
        // Set before the deferred call, so that further paints before it runs do not queue it
        // again.
        m_picturesShown = true;
        // Not while painting: putting a picture in resizes its control.
        CallAfter([this] { RDSKStaticPicture::ShowPicturesIn(this); });
    }
    wxPaintDC dc(this);
    DrawBackground(dc);
}

void RDSKPanel::DrawBackground(wxDC& dc) {
    if (m_background && m_background->Get().IsOk()) {
        dc.DrawBitmap(m_background->Get(), 0, 0, false);
    }
}

void RDSKPanel::ForwardMouseToParent(wxMouseEvent& event) {
    if (wxWindow* parent = GetParent()) {
        // The queue takes a copy whose position is still relative to this page, not to the parent.
        parent->GetEventHandler()->AddPendingEvent(event);
    }
    event.Skip();
}

void RDSKPanel::OnScanRequest(wxCommandEvent&) {
    SendGetAllDiskInfoCmd();
}

// Starts no scan: it runs when a drive list command has answered and passes on the result the
// event carries.
void RDSKPanel::RequestDeviceListRefresh(wxCommandEvent& event) {
    ReportDeviceListResult(event.GetInt());
}

void RDSKPanel::ReportDeviceListResult(int32_t result) {
    // Queued before the hide request below, so the frame gets the result first.
    SendEvent2Frame(FRAME_MSG_DEVICE_LIST_RESULT, result, wxString(), nullptr);
    // A busy result queues no hide here; SendGetAllDiskInfoCmd has already queued one for a
    // refused scan.
    if (DecodeResult(result).code != OPR_SCAN_BUSY) {
        RequestHideLoading(1);
    }
}

void RDSKPanel::OnWaitDeviceTimer(wxTimerEvent&) {
    SetRelinkState(0);
    RDSK_LOG(kModule, LOG_INFO, "Waiting timer is done. Manual scanning is triggered");
    SendGetAllDiskInfoCmd();
}

void RDSKPanel::OnCloseWindow(wxCloseEvent&) {
    RDSK_LOG(kModule, LOG_INFO, "Request to close by alt+F4");
    if (wxWindow* parent = GetParent()) {
        // The close request becomes a click on the close button sent to the parent, so both ways
        // of closing share one path; the page itself is not destroyed here.
        wxCommandEvent click(wxEVT_BUTTON, PANEL_ID_CLOSE_BUTTON);
        parent->GetEventHandler()->AddPendingEvent(click);
    }
}
