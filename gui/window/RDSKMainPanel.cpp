/*
 * Shows the current drive's name, security state and used and free space. InitControlSts fills the
 * page from the manager and starts a volume check, in which a worker thread runs ReadVolumeSpace
 * in passes on a reading shared with the page. When the worker finishes, it queues an event, and
 * OnVolumeCheckDone draws the figures or the failure line on the main thread. Each check has a
 * generation number, so a finish that was overtaken by a stop or a restart is ignored.
 * IsReadyToTransit stops the check and hides its output before the page is left.
 */
#include "gui/window/RDSKMainPanel.h"

#include <wx/statbmp.h>

#include <algorithm>

#include "command/manager/BLManager.h"
#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKGauge.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKInfoPanel.h"
#include "gui/toolkit/RDSKPageCodes.h"
#include "gui/toolkit/RDSKStaticPicture.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKThread_WX.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "gui/toolkit/RDSKToolkitEvents.h"
#include "support/logging/LogMacros.h"

// Brings the end of a check from the worker's thread to the page; its integer is the check's
// generation number.
wxDEFINE_EVENT(RDSKVolumeCheckEvent, wxCommandEvent);

namespace {

const char* const kModule = "Main";
constexpr uint64_t kBytesPerGB = 1000000000ull;
constexpr int kBlendMs = 150;

// Decimal gigabytes, rounded down: 31,900,000,000 bytes give 31.
uint32_t ToGB(uint64_t bytes) {
    return static_cast<uint32_t>(bytes / kBytesPerGB);
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKMainPanel, RDSKPanel)
    EVT_BUTTON(RDSKMainPanel::ID_SETTINGS, RDSKMainPanel::OnSettingsClicked)
    EVT_BUTTON(RDSKMainPanel::ID_INFO_TOGGLE, RDSKMainPanel::OnInfoToggled)
    EVT_BUTTON(RDSKMainPanel::ID_RECHECK, RDSKMainPanel::OnRecheckClicked)
    EVT_COMMAND(RDSKMainPanel::kVolumeCheckDoneId, RDSKVolumeCheckEvent,
                RDSKMainPanel::OnVolumeCheckDone)
    EVT_COMMAND(REFRESH_ID_GAUGE, RDSKRefreshEvent, RDSKMainPanel::OnGaugeRefresh)
wxEND_EVENT_TABLE()
// clang-format on

RDSKMainPanel::RDSKMainPanel(wxWindow* parent, RDSKFrameHost* host)
    : RDSKPanel(parent, host, kPageId, wxPoint(240, 0), wxSize(560, 600)) {
    CreateControls();
}

RDSKMainPanel::~RDSKMainPanel() {
    // The workers go first, while the page is whole: the check's finish
    // then reaches nobody, and the bar's fill no longer posts to the page.
    m_worker.reset();
    m_gauge->Stop();
    RDSK_LOG(kModule, LOG_VERBOSE, "~RDSKMainPanel");
}

void RDSKMainPanel::CreateControls() {
    const long centred = wxALIGN_CENTRE | wxST_NO_AUTORESIZE;
    const long left = wxALIGN_LEFT | wxST_NO_AUTORESIZE;
    const long right = wxALIGN_RIGHT | wxST_NO_AUTORESIZE;

    m_title = new RDSKStaticText(this, ID_TITLE, "Korvane Roaming Disk Software 1.0",
                                 wxRect(106, 74, 348, 40), centred, 0, 0, false, false);
    m_securityImageName = "icon_security_disabled";
    m_securityImage = new RDSKStaticPicture(this, ID_SECURITY_IMAGE, m_securityImageName,
                                            wxPoint(230, 181), wxSize(100, 128));
    m_securityOn = new RDSKStaticText(this, ID_SECURITY_TEXT, _("Security Mode is enabled."),
                                      wxRect(60, 322, 440, 50), centred, 1, 5, false, false);
    m_securityOn->Hide();
    m_securityOff = new RDSKStaticText(this, ID_SECURITY_TEXT,
                                       _("Security Mode is disabled. Click SETTINGS to enable."),
                                       wxRect(60, 322, 440, 50), centred, 1, 6, false, false);
    m_securityOff->Hide();
    // Both texts fill the same box and must not be visible together. Each is told of the other,
    // and InitControlSts calls ShowText only on the one that applies.
    m_securityOn->SetPairedText(m_securityOff);
    m_securityOff->SetPairedText(m_securityOn);
    m_gauge = new RDSKGauge(this, ID_GAUGE, wxPoint(60, 442));
    m_gauge->SetValue(0);
    m_total = new RDSKStaticText(this, ID_TOTAL, wxString::Format(_("Total %dGB"), 0),
                                 wxRect(60, 416, 440, 25), right, 0, 14, false, false);
    m_used = new RDSKStaticText(this, ID_USED, wxString::Format(_("%dGB Used"), 0),
                                wxRect(60, 452, 220, 25), left, 1, 15, false, false);
    m_used->Hide();
    m_free = new RDSKStaticText(this, ID_FREE, wxString::Format(_("%dGB Free"), 0),
                                wxRect(280, 452, 220, 25), right, 1, 16, false, false);
    // Starts at 86 to leave room for the recheck icon, which covers 60 to 78, and ends at 500 like
    // the other rows.
    m_failure = new RDSKStaticText(this, ID_FAILURE,
                                   _("Failed to check free space or failed to locate a volume"),
                                   wxRect(86, 452, 414, 44), left, 0, 17, false, false);
    m_failure->Hide();
    // The icon stands by the first line of the failure text; a wrapped
    // text is laid out lower in its box.
    const int recheckY = m_failure->GetLineCount() == 1 ? 454 : 462;
    m_recheck = new RDSKImageButton(this, ID_RECHECK, "", wxPoint(60, recheckY), wxSize(18, 18),
                                    0, 0);
    m_recheck->Hide();
    m_checking = new RDSKStaticText(this, ID_CHECKING, _("Now checking for available storage"),
                                    wxRect(60, 452, 440, 44), left, 0, 17, false, false);
    m_checking->Hide();
    m_settings = new RDSKImageButton(this, ID_SETTINGS, _("SETTINGS"), wxPoint(195, 520),
                                     wxSize(170, 40), 0, 0);
    m_infoToggle = new RDSKToggleButton(this, ID_INFO_TOGGLE, _("TOGGLE_INFO"), wxPoint(522, 551),
                                        wxSize(26, 37), true);
    m_infoPane = new RDSKInfoPanel(this, ID_INFO_PANE, wxPoint(346, 481), wxSize(190, 70), "", "",
                                   "");
    m_infoPane->Hide();

    // The worker's pass function holds its own reference to the reading, so a pass never works on
    // freed memory even if the page goes away. The manager pointer is fetched once, when the
    // worker is built; if it is null then, every reading counts as failed.
    m_reading = std::make_shared<VolumeReading>();
    // The finish is reported only while the page lives (the worker's
    // lifeline); the passes work on the shared reading alone.
    m_worker = std::make_unique<RDSKThread_WX>(
        [reading = m_reading, logic = GetBLManager()] { return ReadVolumeSpace(*reading, logic); },
        [this] { OnVolumeWorkerFinished(); });
    m_worker->SetParam(kMaxPasses, kPassIntervalMs, true);
}

void RDSKMainPanel::InitControlSts() {
    BLManager* logic = GetBLManager();
    if (logic == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK BL is null");
        return;
    }
    // Kept for later: DrawVolumeGraph measures the free space against this size when the check
    // ends.
    m_deviceBytes = logic->GetDevSize();
    m_title->SetText(wxString::FromUTF8(logic->GetDevName(-1)));

    const int32_t state = logic->GetDevSecurityState(-1);
    if (state == 2) {
        m_securityOff->ShowText();
        SetSecurityImage("icon_security_disabled");
    } else if (state == 3) {
        m_securityOn->ShowText();
        SetSecurityImage("icon_security_enabled");
    } else {
        RDSK_LOG(kModule, LOG_CRITICAL, "Wrong RDSK state " << state);
    }

    RDSKDevInfo info;
    if (logic->GetDevInfo(info, -1)) {
        m_infoPane->SetDeviceInfo(
            wxString::FromUTF8(info.productName), wxString::FromUTF8(info.serialNumber),
            wxString::FromUTF8(info.firmwareRevision), wxString::FromUTF8(info.bridgeVersion));
    }

    m_total->SetText(wxString::Format(_("Total %dGB"), ToGB(m_deviceBytes)));
    // IsReadyToTransit hid the total when the page was last left, so it has to be shown again.
    m_total->Show();
    // Has to come before the start: if the worker cannot run, StartVolumeCheck shows the failure
    // line at once, and a later reset would hide it again.
    ResetVolumeDisplay();
    StartVolumeCheck();
}

void RDSKMainPanel::SetSecurityImage(const wxString& name) {
    m_securityImageName = name;
    m_securityImage->SetBitmap(RDSKBitmap(name));
}

// The storage area shows one of three things: the checking text, the figures, or the failure line
// with its recheck icon. This puts it back to the first.
void RDSKMainPanel::ResetVolumeDisplay() {
    m_free->Hide();
    // The used figure shares the checking text's place.
    m_used->Hide();
    m_recheck->Hide();
    m_failure->Hide();
    m_gauge->SetValue(0);
    m_checking->Show();
}

void RDSKMainPanel::StopVolumeCheck() {
    if (m_worker->IsRunning()) m_worker->Stop();
    // After the stop no finish is reported; one reported before it carries
    // the old number and is dropped.
    ++m_checkGeneration;
}

void RDSKMainPanel::StartVolumeCheck() {
    StopVolumeCheck();
    // Only after the stop, because the passes of the previous check write to this same object.
    m_reading->Reset();
    // A worker that did not start will send no finish event, so the failure is shown from here.
    if (!m_worker->Run()) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to start the volume check");
        ShowVolumeCheckFailure();
    }
}

bool RDSKMainPanel::IsVolumeCheckRunning() const {
    return m_worker->IsRunning();
}

void RDSKMainPanel::VolumeReading::Reset() {
    lastReadOk = false;
    // The counter, not the zero in prevFreeBytes, marks the first pass. A full volume reports 0
    // free bytes and would otherwise seem settled on its first reading.
    passes = 0;
    freeBytes = 0;
    prevFreeBytes = 0;
    volumeBytes = 0;
}

// One pass on the worker's thread; true means the space has settled. With free readings of 500,
// 480 and 480 the first two passes return false and the third returns true. A failed pass leaves
// the previous value alone, so 480, failure, 480 settles as well.
bool RDSKMainPanel::ReadVolumeSpace(VolumeReading& reading, BLManager* logic) {
    // The call writes to local copies, so a failed one cannot disturb the last good figures.
    uint64_t freeBytes = reading.freeBytes;
    uint64_t volumeBytes = reading.volumeBytes;
    const bool ok = logic != nullptr && logic->GetVolumeSpace(freeBytes, volumeBytes);
    reading.lastReadOk = ok;
    if (ok) {
        reading.freeBytes = freeBytes;
        reading.volumeBytes = volumeBytes;
        // Two successive readings agree: the space has settled.
        if (reading.passes > 0 && freeBytes == reading.prevFreeBytes) return true;
        reading.prevFreeBytes = freeBytes;
    }
    ++reading.passes;
    return false;
}

void RDSKMainPanel::OnVolumeWorkerFinished() {
    // On the worker's thread: only a queued event reaches the page.
    auto* event = new wxCommandEvent(RDSKVolumeCheckEvent, kVolumeCheckDoneId);
    // Read here on the worker's thread while the main thread may raise it. The queue takes
    // ownership of the event, so it is not deleted here.
    event->SetInt(m_checkGeneration.load());
    wxQueueEvent(this, event);
}

void RDSKMainPanel::OnVolumeCheckDone(wxCommandEvent& event) {
    // If check 4 finishes just as the user starts another, the number has moved on by the time its
    // event is handled and the event is dropped. A matching number also means that no newer check
    // is writing to the reading.
    if (event.GetInt() != m_checkGeneration.load()) return;
    const VolumeReading& reading = *m_reading;
    // A successful last pass meets both conditions, since it either matched the previous value or
    // was copied into it. Passes that ended before the space settled therefore still draw the
    // newest figures, while a failed last pass leads to the failure line.
    if (reading.lastReadOk && reading.freeBytes == reading.prevFreeBytes) {
        DrawVolumeGraph(reading.freeBytes, reading.volumeBytes);
    } else {
        ShowVolumeCheckFailure();
    }
}

void RDSKMainPanel::ShowVolumeCheckFailure() {
    m_checking->Hide();
    m_recheck->Show();
    m_failure->Show();
}

// Gives the used share in percent, from whole gigabytes and rounded down. For a 32 GB drive with
// 20 GB free, used is 12, free is 20 and 100 - 62.5 gives 37.
int RDSKMainPanel::BarValue(uint64_t freeBytes, uint64_t deviceBytes) {
    // More free than device bytes counts as nothing used; the unsigned subtraction would otherwise
    // wrap to a huge number.
    const uint64_t usedBytes = freeBytes <= deviceBytes ? deviceBytes - freeBytes : 0;
    const uint32_t totalGB = ToGB(deviceBytes);
    const uint32_t freeGB = totalGB - ToGB(usedBytes);
    // Avoids a division by zero for a device below 1 GB, whose bar stays empty.
    if (totalGB == 0) return 0;
    int value = static_cast<int>(100.0f - (static_cast<float>(freeGB) /
                                           static_cast<float>(totalGB)) * 100.0f);
    // Keeps a little use visible: with 31.5 of 32 GB free, used rounds down to 0 GB and the bar
    // would look empty, so it shows 1.
    if (value == 0 && freeBytes < deviceBytes) value = 1;
    return value;
}

void RDSKMainPanel::DrawVolumeGraph(uint64_t freeBytes, uint64_t volumeBytes) {
    const uint64_t deviceBytes = m_deviceBytes;
    RDSK_LOG(kModule, LOG_INFO,
             "Dev size(in bytes) is " << freeBytes << "/" << volumeBytes << "/" << deviceBytes);
    // The volume size goes only into the log. Used space is whatever is not free on the whole
    // device, so space outside the volume counts as used.
    volumeBytes = std::min(volumeBytes, deviceBytes);
    const uint64_t usedBytes = freeBytes <= deviceBytes ? deviceBytes - freeBytes : 0;
    const uint32_t totalGB = ToGB(deviceBytes);
    const uint32_t usedGB = ToGB(usedBytes);
    // Derived from the other two so that the figures add up. With 20.5 of 32 GB free, used is 11
    // and free becomes 21; rounding free by itself would give 20 and leave 1 GB unaccounted for.
    // Used never exceeds the total, so this cannot wrap.
    const uint32_t freeGB = totalGB - usedGB;
    RDSK_LOG(kModule, LOG_INFO,
             "Dev size(in GB) is " << freeGB << "/" << ToGB(volumeBytes) << "/" << totalGB);

    m_checking->Hide();
    m_free->SetText(wxString::Format(_("%dGB Free"), freeGB));
    m_free->Show();
    m_used->SetText(wxString::Format(_("%dGB Used"), usedGB));
    m_used->Show();
    m_gauge->SetValue(BarValue(freeBytes, deviceBytes));
}

bool RDSKMainPanel::IsReadyToTransit() {
    // First, so that a finish already in the queue is dropped and cannot bring back the parts
    // hidden below.
    StopVolumeCheck();
    m_infoPane->Hide();
    // Reset along with the pane, because OnInfoToggled decides from the toggle's value whether to
    // show or hide it.
    m_infoToggle->SetValue(false);
    m_gauge->Stop();
    m_total->Hide();
    m_free->Hide();
    m_checking->Hide();
    m_used->Hide();
    m_failure->Hide();
    m_recheck->Hide();
    return true;
}

void RDSKMainPanel::RepositionChildren() {
    // The same position as in CreateControls; the two have to be kept in step.
    m_infoPane->Move(346, 481);
}

void RDSKMainPanel::OnSettingsClicked(wxCommandEvent& /*event*/) {
    RequestPanelSwitch(PAGE_CODE_SETTINGS, nullptr);
}

void RDSKMainPanel::OnInfoToggled(wxCommandEvent& /*event*/) {
    // The toggle has flipped its value before telling the page.
    if (m_infoToggle->GetValue()) {
        m_infoPane->ShowWithEffect(wxSHOW_EFFECT_BLEND, kBlendMs);
    } else {
        m_infoPane->HideWithEffect(wxSHOW_EFFECT_BLEND, kBlendMs);
    }
}

// Repeats only the volume check; the device size read by InitControlSts is used again.
void RDSKMainPanel::OnRecheckClicked(wxCommandEvent& /*event*/) {
    ResetVolumeDisplay();
    StartVolumeCheck();
}

// The bar's fill runs on a worker of its own and posts this event, so the repaint is requested on
// the main thread.
void RDSKMainPanel::OnGaugeRefresh(wxCommandEvent& /*event*/) {
    m_gauge->Refresh(true);
}
