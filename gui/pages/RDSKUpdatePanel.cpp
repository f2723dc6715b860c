/*
 * Runs the update page: it starts checks, lists the found items, and follows the download and the
 * apply of one item at a time. Work goes to BLManager as JSON commands, and results come back as
 * events whose payload the handler takes over. A check result sets m_pageState, from which
 * RefreshUpdateList later rebuilds the page. An update disables the other controls when it starts,
 * and the completion handlers enable them again. Row numbers tie it together: the clicked row goes
 * out in the command and returns in each event as buttonIdx.
 */
#include "gui/pages/RDSKUpdatePanel.h"

#include <json/json.h>
#include <wx/intl.h>

#include <filesystem>
#include <system_error>

#include "command/events/RDSKEvents.h"
#include "command/logic/BLCommand.h"
#include "command/manager/BLManager.h"
#include "gui/pages/RDSKUpdateListCtrl.h"
#include "gui/pages/RDSKUpdateListMgr.h"
#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKPresAPI.h"
#include "gui/toolkit/RDSKScrollPanel.h"
#include "gui/toolkit/RDSKStaticPicture.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "settings/ProductIdentity.h"
#include "support/config/ConfigManager.h"
#include "support/language/Language.h"
#include "support/logging/LogMacros.h"
#include "update/UpdatePaths.h"

namespace fs = std::filesystem;

namespace {

const char* const kModule = "UpdatePanel";
const int kFrameTimeMs = 30;
const int kRefreshY = 333;
// REFRESH sits higher when the list is shown, to stay clear of the second line at y 369.
const int kRefreshYWithList = 314;
const int kVersionYWithGdpr = 519;
const int kVersionYWithoutGdpr = 540;
const int kWarningOffset = 300;
const int kWarningPopupKind = 4;
const int kScrollGutter = 57;

const wxColour kGrey(151, 153, 154);
const wxColour kRed(255, 102, 102);
const wxColour kBlue(62, 184, 255);

// {"CommandDetails":{"CommandID":id[,"CommandData":data]}}, styled.
std::string UpdateCommand(int32_t commandId, const Json::Value* data) {
    Json::Value root;
    root["CommandDetails"]["CommandID"] = commandId;
    if (data != nullptr) root["CommandDetails"]["CommandData"] = *data;
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, root);
}

bool GdprResident() {
    // Any stored answer other than "1", including none, counts as not resident.
    return ConfigManager::GetInstance().GetConfigValue(CFG_GDPR_ANSWER) == "1";
}

}  // namespace

// The first six entries receive results and progress posted by the update logic; the rest are
// button presses on this page and its rows.
wxBEGIN_EVENT_TABLE(RDSKUpdatePanel, RDSKPanel) wx__DECLARE_EVT1(
    RDSKResponseEvent, EVT_UPDATE_CHECK_DONE,
    wxCommandEventHandler(RDSKUpdatePanel::OnResponseUpdateCheckComplete))
    wx__DECLARE_EVT1(RDSKResponseEvent, EVT_DOWNLOAD_DONE,
                     wxCommandEventHandler(RDSKUpdatePanel::OnDownloadComplete))
        wx__DECLARE_EVT1(RDSKResponseEvent, EVT_FW_UPDATE_DONE,
                         wxCommandEventHandler(RDSKUpdatePanel::OnDevUpdateComplete))
            wx__DECLARE_EVT1(RDSKResponseEvent, EVT_SW_UPDATE_READY,
                             wxCommandEventHandler(RDSKUpdatePanel::OnSWUpdateRequest))
                wx__DECLARE_EVT1(RDSKResponseEvent, EVT_DOWNLOAD_PROGRESS,
                                 wxCommandEventHandler(RDSKUpdatePanel::OnDownloadProgress))
                    wx__DECLARE_EVT1(RDSKResponseEvent, EVT_UPDATE_PROGRESS,
                                     wxCommandEventHandler(RDSKUpdatePanel::GetFWUpdateProgress))
                        EVT_BUTTON(RDSKUpdatePanel::ID_UPDATE, RDSKUpdatePanel::OnUpdateBtnClicked)
                            EVT_BUTTON(RDSKUpdatePanel::ID_REFRESH,
                                       RDSKUpdatePanel::OnRefreshBtnClicked)
                                EVT_BUTTON(RDSKUpdatePanel::ID_AUTO_TOGGLE,
                                           RDSKUpdatePanel::OnAutoUpdateToggled)
                                    EVT_BUTTON(RDSKUpdatePanel::ID_BACK,
                                               RDSKUpdatePanel::OnBackBtnClicked)
                                        EVT_BUTTON(RDSKUpdatePanel::ID_GDPR,
                                                   RDSKUpdatePanel::OnGdprNoticeBtnClicked)
                                            EVT_BUTTON(RDSKUpdatePanel::ID_CANCEL,
                                                       RDSKUpdatePanel::OnCancelCheckBtnClicked)
                                                wxEND_EVENT_TABLE()

RDSKUpdatePanel::RDSKUpdatePanel(wxWindow* parent, RDSKFrameHost* host,
                                 InstallerOpener openInstaller)
    : RDSKPanel(parent, host, PAGE_CODE_UPDATE, wxPoint(240, 0), wxSize(560, 600)),
      m_openInstaller(std::move(openInstaller)) {
    // The manager gets the language and this page's event target before any check can be sent. The
    // destructor withdraws the target, so the registration must not outlive the page.
    if (BLManager* logic = GetBLManager()) {
        logic->SetLanguage(static_cast<RDSKLanguage>(GlobalPresAPI.language));
        logic->RegisterEventWindow(GetEventTarget());
    }
    CreateSettingControls();
    CreateControls();
}

RDSKUpdatePanel::~RDSKUpdatePanel() {
    if (BLManager* logic = GetBLManager()) logic->UnregisterEventWindow();
    RDSK_LOG(kModule, LOG_VERBOSE, "");
}

// --- Construction ------------------------------------------------------

void RDSKUpdatePanel::CreateSettingControls() {
    m_title = new RDSKStaticText(this, ID_TITLE, _("UPDATE"), wxRect(106, 46, 348, 40),
                                 wxALIGN_CENTRE, 1, 0, false, false);
    m_firstLine =
        new RDSKStaticPicture(this, wxID_ANY, "line_02", wxPoint(106, 93), wxSize(348, 2));
    m_autoLabel = new RDSKStaticText(this, ID_AUTO_LABEL, _("Check for Updates Automatically"),
                                     wxRect(106, 113, 280, 26), 0, 1, 3, false, false);
    m_autoToggle = new RDSKToggleAnim(this, ID_AUTO_TOGGLE, "TOGGLE_UPDATE_ON_OFF",
                                      wxPoint(394, 113), wxSize(60, 26), true);
    BLManager* logic = GetBLManager();
    // Without a manager the toggle shows off.
    m_autoToggle->GetToggle()->SetValue(logic != nullptr && logic->IsAutoUpdateCheckEnabled());
    m_back = new RDSKImageButton(this, ID_BACK, wxEmptyString, wxPoint(10, 10), wxSize(24, 24));
    // The name of the button; its arrow picture is all it shows.
    m_back->SetLabel(_("BACK"));
}

void RDSKUpdatePanel::CreateControls() {
    m_status = new RDSKStaticText(this, ID_STATUS, _("Current software is up to date"),
                                  wxRect(106, 303, 348, 22), wxALIGN_CENTRE, 0, 46, false, false);
    m_status->Hide();
    m_notice = new RDSKStaticText(this, ID_NOTICE, wxEmptyString, wxRect(106, 165, 348, 64), 0, 0,
                                  4, false, false);
    m_notice->Hide();
    m_progress = new RDSKStaticText(this, ID_PROGRESS, _("Downloading..."),
                                    wxRect(106, 203, 348, 55), wxALIGN_CENTRE, 0, 22, false, false);
    m_progress->Hide();
    m_notice->SetPairedText(m_progress);
    m_progress->SetPairedText(m_notice);
    m_count = new RDSKStaticText(this, ID_COUNT, wxString::Format(_("You have %d update(s)"), 0),
                                 wxRect(106, 286, 348, 20), wxALIGN_CENTRE, 1, 7, false, false);
    m_count->Hide();
    m_secondLine =
        new RDSKStaticPicture(this, ID_SECOND_LINE, "line_02", wxPoint(106, 369), wxSize(348, 2));
    m_secondLine->Hide();
    // The list and the scroll panel share one rectangle, and the scroll panel is given the list to
    // work on. The two are shown and hidden together.
    m_list = new RDSKUpdateListMgr(this, ID_LIST, wxPoint(106, 371), wxSize(348, 185));
    m_scroll = new RDSKScrollPanel(this, wxID_ANY, wxPoint(106, 371), wxSize(348, 185),
                                   kScrollGutter, m_list);
    m_list->Hide();
    m_scroll->Hide();
    m_version = new RDSKStaticText(this, ID_VERSION,
                                   _("Current Version") + "\n" + ProductIdentity::kTitle + " (" +
                                       ProductIdentity::kVersion + ")",
                                   wxRect(106, 519, 348, 35), wxALIGN_CENTRE, 2, 24, false, false);
    m_gdpr = new RDSKTextBtn(this, ID_GDPR, 18, 0, "GDPR", 0, 1);
    RDSKPresAPI::CenterHorizontally(m_gdpr, 556);
    m_refresh = new RDSKTextBtn(this, ID_REFRESH, 26, 26, _("REFRESH"), 6, 0);
    RDSKPresAPI::CenterHorizontally(m_refresh, kRefreshY);
    m_loading = new RDSKPNGAniCtrl(this, ID_LOADING, "update_loading", 20, wxPoint(262, 290),
                                   wxSize(36, 36), wxPoint(0, 0));
    m_checking = new RDSKStaticText(this, ID_CHECKING, _("Checking for updates..."),
                                    wxRect(106, 340, 348, 20), wxALIGN_CENTRE, 0, 47, false, false);
    m_checking->Hide();
    m_cancel =
        new RDSKImageButton(this, ID_CANCEL, _("CANCEL"), wxPoint(195, 520), wxSize(170, 40));
    m_cancel->Hide();
}

// --- Displays ----------------------------------------------------------

void RDSKUpdatePanel::HideAllControls() {
    // The loading animation, the checking text and CANCEL are left out on purpose: they belong to
    // a running check, and only EndCheckDisplay takes them down. The title, the automatic check
    // row and BACK also stay.
    for (wxWindow* window :
         std::initializer_list<wxWindow*>{m_refresh, m_status, m_count, m_secondLine, m_notice,
                                          m_progress, m_version, m_gdpr, m_scroll, m_list})
        window->Hide();
}

void RDSKUpdatePanel::ArrangeGdprButton() {
    const bool resident = GdprResident();
    m_gdpr->Show(resident);
    // The version text moves up to 519 to leave room for the GDPR button at 556, and drops to 540
    // when that button is hidden.
    m_version->Move(m_version->GetPosition().x,
                    resident ? kVersionYWithGdpr : kVersionYWithoutGdpr);
}

void RDSKUpdatePanel::ShowStatus(const wxString& text, const wxColour& colour) {
    m_status->SetText(text);
    m_status->SetForegroundColour(colour);
    m_status->Show();
    // REFRESH has to be put back here, because ShowUpdateCount may have left it at the higher
    // place used with the list.
    RDSKPresAPI::CenterHorizontally(m_refresh, kRefreshY);
    m_refresh->Show();
}

void RDSKUpdatePanel::ShowProgressText(const wxString& text, const wxColour& colour) {
    m_progress->SetText(text);
    m_progress->SetForegroundColour(colour);
    m_progress->ShowText();
}

void RDSKUpdatePanel::ShowUpToDate() {
    ShowStatus(_("Current software is up to date"), kGrey);
    ArrangeGdprButton();
    m_version->Show();
    // The frame is told about zero as well, so that a count from an earlier check does not linger.
    RequestSetUpdateCnt(0);
}

void RDSKUpdatePanel::ShowServerFailure() {
    ShowStatus(_("Failed to communicate with update server"), kRed);
    ArrangeGdprButton();
    m_version->Show();
    // A failed check also reports zero updates to the frame.
    RequestSetUpdateCnt(0);
}

void RDSKUpdatePanel::ShowRefreshHint() {
    // Unlike the two displays above, this one sends no count, since no check result stands behind
    // it.
    ShowStatus(_("Click REFRESH to check for new updates."), kGrey);
    m_version->Show();
}

void RDSKUpdatePanel::ShowUpdateCount(int32_t count) {
    // A count of zero draws nothing on the page, but it is still sent to the frame below.
    if (count > 0) {
        m_notice->SetText(
            _("NOTICE: Close any other software that is accessing the Korvane Roaming Disk before "
              "proceeding. Disconnecting the device during the update may cause damage to the "
              "device."));
        m_notice->ShowText();
        m_count->SetText(wxString::Format(_("You have %d update(s)"), count));
        m_count->Show();
        m_secondLine->Show();
        m_list->Show();
        m_scroll->Show();
        RDSKPresAPI::CenterHorizontally(m_refresh, kRefreshYWithList);
        m_refresh->Show();
        ArrangeGdprButton();
    }
    RequestSetUpdateCnt(count);
}

void RDSKUpdatePanel::ShowCheckDisplay() {
    m_loading->Start(kFrameTimeMs, true);
    m_checking->Show();
    m_cancel->Show();
}

void RDSKUpdatePanel::EndCheckDisplay() {
    m_loading->Stop();
    m_checking->Hide();
    m_cancel->Hide();
}

void RDSKUpdatePanel::EnableAll() {
    m_refresh->EnableButton();
    m_back->EnableButton();
    m_gdpr->EnableButton();
    // Rows of blocked items stay disabled even here, because the list skips them.
    m_list->EnableAll();
}

void RDSKUpdatePanel::RequestSetUpdateCnt(int32_t count) {
    RDSK_LOG(kModule, LOG_DEBUG, "Send msg to frame");
    wxCommandEvent event(RDSKFrameEvent, FRAME_MSG_SET_UPDATE_COUNT);
    event.SetInt(count);
    event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
    // The event is queued rather than handled at once, so the frame acts on it after the current
    // handler has returned. It may climb from the parent until a window handles it.
    if (wxWindow* parent = GetParent()) parent->GetEventHandler()->AddPendingEvent(event);
}

// --- Called by the frame ----------------------------------------------

void RDSKUpdatePanel::InitControlSts() {
    // Everything is hidden first because the displays below only show their own controls and do
    // not clear those of another state.
    HideAllControls();
    ArrangeGdprButton();
    // A check is running: its result rebuilds the page.
    if (m_loading->IsShown()) return;
    RefreshUpdateList();
}

void RDSKUpdatePanel::StartUpdateCheck(bool manual) {
    BLManager* logic = GetBLManager();
    // Without a manager the page is left exactly as it was.
    if (logic == nullptr) return;
    // A check does not start while another operation is pending; the download thread is dropped
    // and the display stays untouched.
    if (RDSKPanel::IsOtherOperationPending()) {
        logic->DeleteDownloadThread();
        return;
    }
    // The automatic setting only holds back checks the user did not ask for. REFRESH passes manual
    // as true and gets past this test.
    if (!manual && !logic->IsAutoUpdateCheckEnabled()) return;
    RDSK_LOG(kModule, LOG_INFO, "Start of Update checking");
    // The page switches to the checking display before the command is sent, so the refusal branch
    // below has a display to end.
    HideAllControls();
    ShowCheckDisplay();
    if (!logic->SendCommand(UpdateCommand(CMD_UPDATE_CHECK, nullptr), RDSKEventTarget())) {
        // No result will come: the check ends here as a failed one.
        RDSK_LOG(kModule, LOG_ERROR, "Update check was refused");
        EndCheckDisplay();
        EnableAll();
        // The state is kept so that showing the page again repeats the failure instead of the hint
        // to press REFRESH.
        m_pageState = UPDATE_STATE_FAILED;
        ShowServerFailure();
    }
}

void RDSKUpdatePanel::RefreshUpdateList() {
    BLManager* logic = GetBLManager();
    if (logic == nullptr) return;
    // The manager looks over the devices before the count is read, so the count and the items
    // below come after that look.
    logic->CheckModifyedDevice();
    const int32_t count = logic->GetTotalUpdateItemCount();
    if (count > 0) {
        // The rows are rebuilt from scratch; without this each refresh would add the same items
        // again.
        m_list->RemoveAllItems();
        for (const UpdateItem& item : logic->GetUpdateItems()) {
            // Items without files get no row. SyncUpBtnIdx applies the same test, and the two must
            // stay alike or rows and items no longer match up.
            if (item.files.empty()) continue;
            std::vector<wxString> lines;
            for (const std::wstring& line : item.lines) lines.emplace_back(line);
            m_list->AddItem(wxString(item.title), lines, item.buttonIndex, item.securityOn);
        }
        ShowUpdateCount(count);
        return;
    }
    // No check has run and none will start by itself, so the user is invited to press REFRESH. The
    // state then moves to done, which means the next rebuild without items reports that the
    // software is up to date.
    if (m_pageState == UPDATE_STATE_NO_RESULT && !logic->IsAutoUpdateCheckEnabled()) {
        m_pageState = UPDATE_STATE_DONE;
        ShowRefreshHint();
    } else if (m_pageState == UPDATE_STATE_DONE) {
        ShowUpToDate();
    } else {
        // Whatever state is left over lands here, including the one set when a check was refused.
        ShowServerFailure();
    }
}

void RDSKUpdatePanel::ShowFWUpdateFailureNotice() {
    // This only raises a popup; the list and the page state are not changed.
    ShowPopupMessage(_("The device is not working properly. This might be caused by a firmware "
                       "update failure.\nPlease reconnect the device and try to update the "
                       "firmware again"),
                     kWarningOffset, kWarningPopupKind);
}

// --- Check result and buttons ----------------------------------------

void RDSKUpdatePanel::OnResponseUpdateCheckComplete(wxCommandEvent& event) {
    // The code starts as a lost connection, so an event that arrives without its payload is
    // treated as a failed check.
    int32_t code = UPDATE_CODE_NO_CONNECTION;
    if (std::unique_ptr<UpdateEventData> data = TakeUpdateEventData(event)) code = data->value;
    EndCheckDisplay();
    EnableAll();
    // The result code itself becomes the page state that RefreshUpdateList reads the next time the
    // page is shown.
    m_pageState = code;
    // Nothing is drawn for a cancelled check, because the CANCEL handler has already put up the
    // REFRESH hint.
    if (code == UPDATE_CODE_CHECK_CANCELLED) {
        RDSK_LOG(kModule, LOG_INFO, "Update checking was cancelled.");
    } else if (code == UPDATE_CODE_NO_CONNECTION) {
        ShowServerFailure();
        RDSK_LOG(kModule, LOG_INFO, "Update checking done. but connection fail");
    } else {
        BLManager* logic = GetBLManager();
        // A missing manager is handled like an empty result.
        if (logic == nullptr || logic->GetTotalUpdateItemCount() < 1)
            ShowUpToDate();
        else
            RefreshUpdateList();
    }
}

void RDSKUpdatePanel::OnRefreshBtnClicked(wxCommandEvent&) {
    StartUpdateCheck(true);
}

void RDSKUpdatePanel::OnAutoUpdateToggled(wxCommandEvent&) {
    if (BLManager* logic = GetBLManager())
        logic->SetAutoUpdateCheck(m_autoToggle->GetToggle()->GetValue());
}

void RDSKUpdatePanel::OnBackBtnClicked(wxCommandEvent&) {
    SendEvent2Frame(FRAME_MSG_SWITCH_TO_CURRENT_DEVICE, 0, wxEmptyString);
}

void RDSKUpdatePanel::OnGdprNoticeBtnClicked(wxCommandEvent&) {
    // The answer is read again at the press, so the notice opens only if it still says resident.
    if (!GdprResident()) return;
    ShowMessageDialog(
        1,
        _("Personal Information Notice for European Country (GDPR Country) "
          "Residents"),
        _("CONFIRM"), [this] { CloseNoticeDialog(); }, wxEmptyString, Action(),
        wxString(LanguageTextFileName()));
}

void RDSKUpdatePanel::CloseNoticeDialog() {
    HideMessageDialog();
}

void RDSKUpdatePanel::OnCancelCheckBtnClicked(wxCommandEvent&) {
    if (BLManager* logic = GetBLManager())
        logic->SendCommand(UpdateCommand(CMD_CANCEL_DOWNLOAD, nullptr), RDSKEventTarget());
    // The display ends right away instead of waiting for the manager to confirm. When the
    // cancelled result arrives later, it ends the display a second time and adds no text.
    EndCheckDisplay();
    ShowRefreshHint();
}

// --- Download and apply -----------------------------------------------

RDSKImageButton* RDSKUpdatePanel::RowButton(int32_t row) const {
    // A negative row is turned away before the cast, which would make it a huge position. A row
    // past the end gives null from the list.
    if (row < 0) return nullptr;
    return m_list->GetUpdateButton(static_cast<size_t>(row));
}

void RDSKUpdatePanel::ShowDownloadFailure() {
    // This text also serves a download the user cancelled and a command that was refused. The
    // calls after it undo the disabling done in OnUpdateBtnClicked.
    ShowProgressText(_("Failed to download update"), kBlue);
    m_refresh->Show();
    m_refresh->EnableButton();
    m_back->EnableButton();
    m_gdpr->EnableButton();
    m_list->EnableAll();
}

// The common end of an apply, for success and failure alike: it unlocks the controls, redraws the
// page and takes down the loading state.
void RDSKUpdatePanel::CompletionTail() {
    m_refresh->EnableButton();
    m_back->EnableButton();
    m_gdpr->EnableButton();
    m_list->EnableAll();
    Refresh(false);
    RequestHideLoading(0);
}

// Decides whether a press on a row's button means cancel, and carries the cancel out if so. The
// button is in cancel mode after BeginCancel, so the first press starts a download and a second
// one on the same row stops it. An invalid row returns false, and the caller then finds the
// missing button itself.
bool RDSKUpdatePanel::IsNowDownloading(int32_t row) {
    RDSKImageButton* button = RowButton(row);
    if (button == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "Invalid btn Index");
        return false;
    }
    if (!button->IsCancelling()) return false;
    if (BLManager* logic = GetBLManager()) logic->DeleteDownloadThread();
    // The flag makes OnDownloadComplete treat a result that still arrives as a failure, even if
    // the download had finished.
    m_downloadCancelled = true;
    button->ResetProgress();
    return true;
}

void RDSKUpdatePanel::OnUpdateBtnClicked(wxCommandEvent& event) {
    RDSK_LOG(kModule, LOG_INFO, "Update button click");
    BLManager* logic = GetBLManager();
    if (logic == nullptr) return;
    // While the manager reports an update in progress, presses are ignored, so neither a new start
    // nor a cancel gets through.
    if (logic->IsUpdateInProgress()) {
        RDSK_LOG(kModule, LOG_INFO, "Update already in progress");
        return;
    }
    const int32_t row = event.GetInt();
    // This must come before IsNowDownloading, which sets the flag again when the press is a
    // cancel.
    m_downloadCancelled = false;
    // From here each early exit goes through ShowDownloadFailure, which enables these buttons
    // again. After an accepted command they stay disabled until a completion handler runs.
    m_refresh->DisableButton();
    m_back->DisableButton();
    m_gdpr->DisableButton();
    if (IsNowDownloading(row)) {
        RDSK_LOG(kModule, LOG_INFO, "Downloading is Canceling");
        ShowDownloadFailure();
        return;
    }
    RDSK_LOG(kModule, LOG_INFO, "Start of Update");
    RDSKImageButton* button = RowButton(row);
    if (button == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "Invalid button index");
        ShowDownloadFailure();
        return;
    }
    ShowProgressText(_("Downloading..."), kBlue);
    // The pressed button turns into the cancel button while DisableWithout disables the others.
    // For row 1 of three, rows 0 and 2 are disabled and row 1 can still be pressed.
    button->BeginCancel();
    if (!m_list->DisableWithout(static_cast<uint32_t>(row))) {
        RDSK_LOG(kModule, LOG_ERROR, "Invalid button index");
        button->ResetProgress();
        ShowDownloadFailure();
        return;
    }
    Json::Value data;
    // The manager receives the row as ButtonIdx, and its events carry a buttonIdx that is looked
    // up as a row again. For row 1 the data is {"ButtonIdx":1}.
    data["ButtonIdx"] = row;
    const std::string command = UpdateCommand(CMD_DOWNLOAD_AND_UPDATE, &data);
    // The operation begins before the command goes out, so a refusal has to end it with
    // RequestHideLoading.
    BeginDeviceOperation(0);
    if (!logic->SendCommand(command, RDSKEventTarget())) {
        button->ResetProgress();
        RequestHideLoading(0);
        ShowDownloadFailure();
    }
}

void RDSKUpdatePanel::OnDownloadProgress(wxCommandEvent& event) {
    ShowRowProgress(event, "pUpdateData is null");
}

void RDSKUpdatePanel::GetFWUpdateProgress(wxCommandEvent& event) {
    ShowRowProgress(event, "update data is null");
}

// The percentage of a download or an apply on its row's button; each road
// names a missing event payload in its own words.
void RDSKUpdatePanel::ShowRowProgress(wxCommandEvent& event, const char* noDataLine) {
    // The payload now belongs to this handler and is freed on every return path.
    std::unique_ptr<UpdateEventData> data = TakeUpdateEventData(event);
    if (data == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, noDataLine);
        return;
    }
    // The row is looked up anew for each event, because rows can be removed or rebuilt between
    // events.
    RDSKImageButton* button = RowButton(data->buttonIdx);
    if (button == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "Invalid btn Index");
        return;
    }
    button->SetProgress(data->value);
}

void RDSKUpdatePanel::OnDownloadComplete(wxCommandEvent& event) {
    std::unique_ptr<UpdateEventData> data = TakeUpdateEventData(event);
    // The button is looked up only if there is a payload; a missing payload and a bad row then
    // share one failure path.
    RDSKImageButton* button = data != nullptr ? RowButton(data->buttonIdx) : nullptr;
    if (data == nullptr || button == nullptr) {
        const char* const problem = data == nullptr ? "Update data is null" : "Invalid btn Index";
        RDSK_LOG(kModule, LOG_ERROR, problem);
        m_downloadCancelled = false;
        ShowDownloadFailure();
        RequestHideLoading(0);
        return;
    }
    // A cancel outweighs the reported result, so an update the user stopped is not shown as going
    // on.
    if (data->value == UPDATE_CODE_DOWNLOAD_FAILED || m_downloadCancelled) {
        button->ResetProgress();
        RDSK_LOG(kModule, LOG_ERROR, "Download fail with error");
        ShowDownloadFailure();
        RequestHideLoading(0);
    } else {
        // The download is finished and the apply follows, so the button leaves cancel mode and its
        // progress starts over. The controls stay disabled and the loading state stays up until
        // OnDevUpdateComplete.
        button->EndCancel();
        button->StartProgress();
        m_notice->SetText(
            _("NOTICE: Any attempt to disconnect or access the Korvane Roaming Disk during update "
              "may cause damage to the device."));
        m_notice->ShowText();
    }
    // Cleared on both outcomes, so a cancel affects one download only.
    m_downloadCancelled = false;
}

void RDSKUpdatePanel::OnDevUpdateComplete(wxCommandEvent& event) {
    std::unique_ptr<UpdateEventData> data = TakeUpdateEventData(event);
    if (data == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "update data is null");
        return;
    }
    const int32_t row = data->buttonIdx;
    RDSKImageButton* button = RowButton(row);
    if (button == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "Invalid btn Index");
        ShowDownloadFailure();
        RequestHideLoading(0);
        return;
    }
    if (data->value == UPDATE_CODE_FW_UPDATE_FAILED) {
        button->ResetProgress();
        // A failed apply leaves the row in the list, and CompletionTail enables its button for
        // another try unless the item is blocked.
        ShowProgressText(_("Failed to update"), kRed);
        RDSK_LOG(kModule, LOG_ERROR, "Update is not properly completed");
        CompletionTail();
        return;
    }
    if (data->value == UPDATE_CODE_FW_UPDATE_DONE) {
        // GetRow cannot be null here, since RowButton has just found a button in the same row.
        if (RDSKToggleButton* toggle = m_list->GetRow(static_cast<size_t>(row))->GetToggleButton())
            toggle->Enable(false);
        button->FinishProgress();
        // The button and the toggle belong to this row, so everything done with them has to come
        // before the removal.
        m_list->RemoveRow(static_cast<uint32_t>(row));
        // The rows after the removed one have moved up a position, so their indexes must be
        // brought in line before the next press or event uses them.
        SyncUpBtnIdx();
        HideAllControls();
        BLManager* logic = GetBLManager();
        const int32_t count = logic != nullptr ? logic->GetTotalUpdateItemCount() : 0;
        if (count > 0)
            ShowUpdateCount(count);
        else
            ShowUpToDate();
        // This has to follow the displays above: HideAllControls would hide the text again, and
        // ShowUpdateCount shows the notice it is paired with.
        ShowProgressText(_("Update has completed successfully.\nPlease reconnect the KORVANE "
                           "Roaming Disk to apply the new update."),
                         kBlue);
        RDSK_LOG(kModule, LOG_INFO, "Update Successful");
    }
    // A result code that is neither done nor failed comes straight here, so the controls are
    // unlocked in that case too.
    CompletionTail();
}

// Gives each remaining row the button index its item has now. If the middle one of three rows is
// removed, the last row moves from position 2 to 1 and takes the index of the second item that has
// files. Rows and items are matched purely by order.
void RDSKUpdatePanel::SyncUpBtnIdx() {
    BLManager* logic = GetBLManager();
    if (logic == nullptr) return;
    // Rows stand for the items that have files, in list order.
    std::vector<int32_t> indexes;
    for (const UpdateItem& item : logic->GetUpdateItems())
        if (!item.files.empty()) indexes.push_back(item.buttonIndex);
    // If the numbers differ, matching by order would give rows the wrong items, so all indexes are
    // left as they are.
    if (indexes.size() != static_cast<size_t>(m_list->GetItemCount())) {
        RDSK_LOG(kModule, LOG_ERROR, "Size of update item list is not matched");
        return;
    }
    for (size_t k = 0; k < indexes.size(); ++k) m_list->GetRow(k)->SetIndex(indexes[k]);
}

bool RDSKUpdatePanel::IsInsideDownloads(const std::wstring& path) {
    // The application installs its own path provider at start, so this is
    // the folder the update service unpacks into.
    const std::string folder = DownloadsFolder();
    std::error_code error;
    // Both paths are made canonical, which resolves links and ".." parts before they are compared.
    // It also requires that they exist, so a missing folder or file gives false.
    const fs::path root = fs::canonical(folder, error);
    if (error) return false;
    const fs::path file = fs::canonical(wxString(path).utf8_string(), error);
    if (error || !fs::is_regular_file(file, error)) return false;
    // Every component of the root, then at least one more.
    auto fileIt = file.begin();
    // Comparing whole components avoids the trap of a text prefix: with the root /a/downloads, the
    // file /a/downloads/x/setup is accepted, while /a/downloads2/setup fails at the third
    // component.
    for (auto rootIt = root.begin(); rootIt != root.end(); ++rootIt, ++fileIt)
        if (fileIt == file.end() || *fileIt != *rootIt) return false;
    return fileIt != file.end();
}

void RDSKUpdatePanel::OnSWUpdateRequest(wxCommandEvent& event) {
    // The payload is not used; taking it here frees it at once.
    TakeUpdateEventData(event);
    BLManager* logic = GetBLManager();
    // The path comes from the manager and not from the event. No manager gives an empty path,
    // which ends in the same error branch.
    const std::wstring path = logic != nullptr ? logic->GetSWUpdateItemPath() : std::wstring();
    if (path.empty()) {
        RDSK_LOG(kModule, LOG_ERROR, "SW update path not found");
        RequestHideLoading(0);
        return;
    }
    // Only what the update service unpacked into its own folder is opened.
    if (!IsInsideDownloads(path)) {
        RDSK_LOG(kModule, LOG_ERROR, "Installer is not in the download folder");
        RequestHideLoading(0);
        return;
    }
    // An opener that was not supplied counts as a failed start. The application then stays open,
    // because the close request is sent only after a successful one.
    const bool opened = m_openInstaller && m_openInstaller(path);
    if (!opened) {
        RDSK_LOG(kModule, LOG_ERROR, "Cannot execute Installer");
        RequestHideLoading(0);
        return;
    }
    RequestHideLoading(0);
    // The frame takes it as a press of CLOSE; its hide request is ahead of it.
    wxCommandEvent close(wxEVT_BUTTON, PANEL_ID_CLOSE_BUTTON);
    close.ResumePropagation(wxEVENT_PROPAGATE_MAX);
    if (wxWindow* parent = GetParent()) parent->GetEventHandler()->AddPendingEvent(close);
}
