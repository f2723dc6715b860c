/*
 * Shows the column of drives with the UPDATE button and keeps track of which drive and page the
 * user is on. A click records a target index and asks the frame for a page; the frame calls back
 * SetDevCurPanel, which makes that drive current and notes its serial number. Each row remembers
 * the page code to return to. After a new list the drive is found again by the serial, and the
 * column either keeps the page or asks for a switch.
 */
#include "gui/window/RDSKLeftPanel.h"

#include "command/manager/BLManager.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKListCtrl.h"
#include "gui/toolkit/RDSKPageCodes.h"
#include "support/logging/LogMacros.h"

namespace {

const char* const kModule = "LEFTPANEL";

// The page a row falls back to when it is missing.
constexpr int kMissingRowPage = PAGE_CODE_UPDATE_11;

// These four numbers count as one, because the frame shows the same update page for each of them.
bool IsUpdatePageCode(int pageCode) {
    const int page = PageOfCode(pageCode);
    return page == PAGE_CODE_UPDATE || page == PAGE_CODE_UPDATE_11 ||
           page == PAGE_CODE_UPDATE_12 || page == PAGE_CODE_UPDATE_13;
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKLeftPanel, RDSKPanel)
    EVT_BUTTON(RDSKLeftPanel::kUpdateButtonId, RDSKLeftPanel::OnUpdateBtn)
    EVT_BUTTON(wxID_ANY, RDSKLeftPanel::OnDeviceBtn)
wxEND_EVENT_TABLE()
// clang-format on

RDSKLeftPanel::RDSKLeftPanel(wxWindow* parent, RDSKFrameHost* host)
    : RDSKPanel(parent, host, kColumnId, wxPoint(0, 0), wxSize(240, 600)),
      m_background(std::make_unique<RDSKPicture>("bg_01")) {
    // The column stays out of sight until RefreshDeviceList has a list to show.
    Hide();
    // The inherited CLOSE button lies outside the column and is never seen.
    if (RDSKImageButton* close = GetCloseButton()) close->SetText("");
    // The list ends at 120 + 422 = 542, where the button starts, and 542 + 58 fills the height of
    // 600.
    m_list = new RDSKListCtrl(this, kListId, wxPoint(0, 120), wxSize(240, 422));
    m_updateButton = new RDSKImageButton(this, kUpdateButtonId, _("UPDATE"), wxPoint(0, 542),
                                         wxSize(240, 58), 0, 0);
}

RDSKLeftPanel::~RDSKLeftPanel() {
    RDSK_LOG(kModule, LOG_VERBOSE, "~RDSKLeftPanel");
}

// Looks a row up by drive index, which can differ from its position because unreadable drives get
// no row. If drive 1 of three failed, positions 0 and 1 hold keys 0 and 2: index 2 finds position
// 1 and index 1 gives null.
RDSKDeviceButton* RDSKLeftPanel::FindRow(int driveIndex) const {
    if (driveIndex < 0) return nullptr;
    for (int position = 0; position < kMaxRows; ++position) {
        RDSKDeviceButton* row = m_list->GetDeviceButton(position);
        if (row == nullptr) return nullptr;
        if (row->GetKey() == driveIndex) return row;
    }
    return nullptr;
}

int RDSKLeftPanel::RowPageCode(int driveIndex) const {
    const RDSKDeviceButton* row = FindRow(driveIndex);
    return row != nullptr ? row->GetPageCode() : kMissingRowPage;
}

void RDSKLeftPanel::RefreshDeviceList(bool mayKeepPage) {
    BLManager* logic = GetBLManager();
    if (logic == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK BL is null");
        return;
    }
    // The current drive's state as its row showed it, before the rows go.
    int shownState = -1;
    for (int position = 0; position < kMaxRows; ++position) {
        const RDSKDeviceButton* row = m_list->GetDeviceButton(position);
        if (row == nullptr) break;
        if (row->IsHighlighted()) shownState = row->GetState();
    }
    const bool onUpdatePage = IsUpdatePageCode(m_curPageCode);
    // From here the old rows are gone, and with them the page codes they remembered.
    m_list->ClearDeviceList();
    const int count = logic->GetDevCount();
    if (count == 0) {
        if (mayKeepPage && onUpdatePage) {
            // The update page is no drive's page: it stays, with no current
            // drive, so that what it shows waits for the user.
            logic->SetCurOprRDSKIdx(kNoTarget);
            m_curSerial.clear();
        } else {
            ShowNoDevicePanel();
        }
    } else {
        // The drive that was current is found again by its serial number,
        // wherever the new list put it; otherwise the first listed drive.
        int selected = -1;
        bool found = false;
        for (int index = 0; index < count && index < kMaxRows; ++index) {
            RDSKDevInfo info;
            if (!logic->GetDevInfo(info, index)) {
                RDSK_LOG(kModule, LOG_ERROR, "Failed to read drive " << index << ", no row");
                continue;
            }
            m_list->AddDeviceButton(index, logic->GetDevName(index),
                                    logic->GetDevSecurityState(index));
            // The first readable drive is the fallback and a serial match replaces it. With B
            // current and a new list C, A, B, `selected` goes from 0 to 2; if B is gone it stays
            // 0.
            if (selected < 0) selected = index;
            if (info.serialNumber == m_curSerial) {
                selected = index;
                found = true;
            }
        }
        // Set before KeepShownPage runs, because SetDevCurPanel takes its drive from here.
        m_targetIndex = static_cast<uint8_t>(selected < 0 ? kNoTarget : selected);
        // KeepShownPage stands last because it also selects the drive, which must not happen when
        // an earlier test fails. An empty stored serial proves nothing, so it does not count as
        // the same drive.
        const bool kept =
            mayKeepPage && selected >= 0 &&
            (onUpdatePage || (found && !m_curSerial.empty() && KeepShownPage(selected, shownState)));
        if (kept && onUpdatePage) {
            // The drive BACK leads to follows the new list.
            if (logic->SetCurOprRDSKIdx(selected)) {
                RDSKDevInfo info;
                m_curSerial = logic->GetDevInfo(info, -1) ? info.serialNumber : std::string();
            }
        }
        if (!kept) {
            // The text makes the frame hold this request while its page timer runs; without it the
            // switch would be dropped. With no readable drive `selected` is -1 and the missing-row
            // page is asked for.
            SendEvent2Frame(FRAME_MSG_SWITCH_PANEL, RowPageCode(selected),
                            FRAME_TEXT_DRIVE_LIST_CHANGED);
        }
    }
    if (!IsShown()) Show();
}

bool RDSKLeftPanel::KeepShownPage(int selected, int shownState) {
    const int page = PageOfCode(m_curPageCode);
    // Just the pages in this range belong to a drive and can be kept for it.
    if (page < PAGE_CODE_WELCOME || page > PAGE_CODE_FP_MANAGE) return false;
    // A drive whose state changed needs the page of its new state.
    BLManager* logic = GetBLManager();
    if (logic->GetDevSecurityState(selected) != shownState) return false;
    // The page stays as the user left it (what is typed included); the
    // drive is made current again at its new place in the list.
    RDSK_LOG(kModule, LOG_DEBUG, "Drive list changed, page kept " << m_curPageCode);
    // The rows were rebuilt, so this also gives the new row its page code and highlight.
    SetDevCurPanel(m_curPageCode);
    return true;
}

void RDSKLeftPanel::SwitchToSelectedDevice(uint8_t driveIndex) {
    BLManager* logic = GetBLManager();
    if (logic == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK BL is null");
        return;
    }
    const int current = logic->GetCurOprRDSKIdx();
    // On the update page there is no drive page to remember, and a click on the current drive
    // leads back to it. Elsewhere that click changes nothing.
    if (m_curPageCode != PAGE_CODE_UPDATE) {
        KeepDevicePanel(current);
        if (driveIndex == current) return;
    }
    const int pageCode = RowPageCode(driveIndex);
    // The target is only a wish until SetDevCurPanel runs, so a refused switch leaves the current
    // drive as it was.
    m_targetIndex = driveIndex;
    RequestPanelSwitch(pageCode, nullptr);
}

void RDSKLeftPanel::KeepDevicePanel(int driveIndex) {
    RDSKDeviceButton* row = FindRow(driveIndex);
    if (row == nullptr) return;
    int page = PageOfCode(m_curPageCode);
    // Leaving an information or fingerprint page brings the user back to
    // the settings page it was reached from.
    if (page == PAGE_CODE_INFO || page == PAGE_CODE_FP_REGIST || page == PAGE_CODE_FP_MANAGE)
        page = PAGE_CODE_SETTINGS;
    // The number is stored without the mode part of the code, so the drive comes back to the plain
    // page.
    row->SetPageCode(page);
}

void RDSKLeftPanel::OnUpdateBtn(wxCommandEvent& /*event*/) {
    if (m_curPageCode == PAGE_CODE_UPDATE) return;
    BLManager* logic = GetBLManager();
    // Saved before leaving, so that a later click on the drive's row returns to the page it was
    // on.
    if (logic != nullptr) KeepDevicePanel(logic->GetCurOprRDSKIdx());
    RequestPanelSwitch(PAGE_CODE_UPDATE, nullptr);
}

// Receives the buttons the UPDATE entry has not taken, since the table is searched in order. The
// event's number is the drive index.
void RDSKLeftPanel::OnDeviceBtn(wxCommandEvent& event) {
    SwitchToSelectedDevice(static_cast<uint8_t>(event.GetInt()));
}

void RDSKLeftPanel::SetDevCurPanel(int pageCode) {
    BLManager* logic = GetBLManager();
    if (logic == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK BL is null");
        return;
    }
    // Recorded before the early returns below, so the page code is right even when no drive gets
    // selected.
    m_curPageCode = pageCode;
    if (PageOfCode(pageCode) > PAGE_CODE_FP_MANAGE) {
        // Pages above this range clear the highlight but leave the current drive and its serial
        // alone, so the way back still works.
        m_list->SelectDeviceButton(nullptr);
        // The notice is queued because the frame is still inside SwitchPanel and has yet to show
        // the page.
        if (logic->GetDevSecurityState(-1) == 6) RequestErrMessage(FRAME_MSG_FW_FAILURE_NOTICE);
        return;
    }
    int index = m_targetIndex;
    if (index == kNoTarget) index = logic->GetCurOprRDSKIdx();
    // An unsupported version brings a warning but does not stop the switch.
    if (!logic->IsDeviceVersionSupported(index))
        RequestErrMessage(FRAME_MSG_UNKNOWN_VERSION_WARNING);
    if (!logic->SetCurOprRDSKIdx(index)) return;
    RDSKDeviceButton* row = FindRow(index);
    if (row != nullptr) row->SetPageCode(pageCode);
    m_list->SelectDeviceButton(row);
    RDSKDevInfo info;
    if (logic->GetDevInfo(info, -1)) {
        m_curSerial = info.serialNumber;
    } else {
        // Without a serial the next list cannot match the old drive by mistake; it falls back to
        // the first readable one.
        m_curSerial.clear();
        RDSK_LOG(kModule, LOG_ERROR, "Failed to get current device info");
    }
}

int RDSKLeftPanel::GetCurDevPanel() {
    BLManager* logic = GetBLManager();
    if (logic == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK BL is null");
        return PAGE_CODE_UPDATE_11;
    }
    const int current = logic->GetCurOprRDSKIdx();
    if (current < 0) return PAGE_CODE_NO_DEVICE;
    // Besides returning the page code this sets the target, so the switch that follows commits the
    // same drive.
    m_targetIndex = static_cast<uint8_t>(current);
    return RowPageCode(current);
}

void RDSKLeftPanel::HighlightCurDevice() {
    BLManager* logic = GetBLManager();
    if (logic == nullptr) return;
    const int current = logic->GetCurOprRDSKIdx();
    if (current < 0) return;
    m_list->SelectDeviceButton(FindRow(current));
}

void RDSKLeftPanel::UpdateInfoCurDevice() {
    BLManager* logic = GetBLManager();
    if (logic == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK BL is null");
        return;
    }
    m_list->UpdateDeviceButton(logic->GetCurOprRDSKIdx(), logic->GetDevName(-1),
                               logic->GetDevSecurityState(-1));
}

void RDSKLeftPanel::ShowNoDevicePanel() {
    BLManager* logic = GetBLManager();
    if (logic == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK BL is null");
        return;
    }
    // The current drive is dropped, but m_curSerial stays, so a drive that comes back is found
    // again in a later list.
    logic->SetCurOprRDSKIdx(kNoTarget);
    SendEvent2Frame(FRAME_MSG_SWITCH_PANEL, PAGE_CODE_NO_DEVICE, FRAME_TEXT_DRIVE_LIST_CHANGED);
}

void RDSKLeftPanel::SetUpdateCount(int count) {
    m_updateButton->SetBadgeCount(count);
    m_updateButton->Refresh();
}

void RDSKLeftPanel::EnableDeviceList(bool enable) {
    if (!enable) {
        m_updateButton->DisableButton();
        m_list->Disable();
        return;
    }
    // A drive that is about to re-attach keeps the list closed until the
    // drive-list result after it.
    if (GetRelinkState() != 0) return;
    m_updateButton->EnableButton();
    m_list->Enable();
    // The operation is ended just when the column really opens; the early return above skips this
    // during a re-attach.
    EndDeviceOperation();
}

void RDSKLeftPanel::RequestErrMessage(int frameMessageId) {
    wxWindow* frame = GetParent();
    if (frame == nullptr) return;
    wxCommandEvent event(RDSKFrameEvent, frameMessageId);
    event.SetInt(0);
    // Queued, so the frame handles it after the call that is running now.
    frame->GetEventHandler()->AddPendingEvent(event);
    RDSK_LOG(kModule, LOG_DEBUG, "Send msg to Frame " << frameMessageId << "/" << 0);
}

void RDSKLeftPanel::DrawBackground(wxDC& dc) {
    if (m_background->Get().IsOk()) dc.DrawBitmap(m_background->Get(), 0, 0, false);
}
