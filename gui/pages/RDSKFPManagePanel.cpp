/*
 * Shows the stored fingerprints and turns the requests of their rows into set-info commands. A
 * rename is sent at once; a delete is the same command with an empty name, sent after the user
 * confirms. m_pendingSlot and m_pendingName describe the request until its answer reaches
 * ChangeFingerPrintInfoDone, which brings the list back in line with the command layer or leaves
 * the page when no fingerprint remains.
 */
#include "gui/pages/RDSKFPManagePanel.h"

#include <wx/intl.h>

#include "command/logic/BLCommand.h"
#include "command/manager/BLManager.h"
#include "gui/pages/RDSKFPCommand.h"
#include "gui/pages/RDSKFPListMgr.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "support/logging/LogMacros.h"

namespace {
const char* const kModule = "FPRegist";
// The list hides its add button at this count; it must match the "up to four" in the description.
const uint8_t kManageMaxRows = 4;
}  // namespace

wxBEGIN_EVENT_TABLE(RDSKFPManagePanel, RDSKPanel) EVT_BUTTON(RDSKFPManagePanel::ID_BACK,
                                                             RDSKFPManagePanel::OnBackBtn)
    EVT_BUTTON(RDSKFPManagePanel::ID_ADD_FINGERPRINT,
               RDSKFPManagePanel::OnAddFingerPrintBtn) EVT_BUTTON(RDSKFPManagePanel::ID_DELETE,
                                                                  RDSKFPManagePanel::OnDeleteFPBtn)
        EVT_BUTTON(RDSKFPManagePanel::ID_SAVE, RDSKFPManagePanel::OnChangeFingerPrintName)
            wx__DECLARE_EVT1(RDSKResponseEvent, RESULT_ID_FP_INFO,
                             wxCommandEventHandler(RDSKFPManagePanel::ChangeFingerPrintInfoDone))
                wxEND_EVENT_TABLE()

RDSKFPManagePanel::RDSKFPManagePanel(wxWindow* parent, RDSKFrameHost* host)
    : RDSKPanel(parent, host, PAGE_CODE_FP_MANAGE, wxPoint(240, 0), wxSize(560, 600)) {
    m_title = new RDSKStaticText(this, ID_TITLE, _("FINGERPRINTS"), wxRect(106, 46, 348, 40),
                                 wxALIGN_CENTRE, 0, 0, false, false);
    m_description =
        new RDSKStaticText(this, ID_DESCRIPTION, _("You can add up to four fingerprints."),
                           wxRect(106, 91, 348, 102), wxALIGN_CENTRE, 0, 1, false, false);
    m_list = new RDSKFPListMgr(this, ID_LIST, wxPoint(124, 184), wxSize(312, 350));
    m_list->maxRowCount = kManageMaxRows;
    m_back = new RDSKImageButton(this, ID_BACK, wxEmptyString, wxPoint(10, 10), wxSize(24, 24));
    m_back->SetLabel(_("BACK"));  // its name; the arrow picture is all it shows
}

RDSKFPManagePanel::~RDSKFPManagePanel() {
    RDSK_LOG(kModule, LOG_VERBOSE, "");
}

void RDSKFPManagePanel::InitControlSts() {
    SetNextPanel(PAGE_CODE_SETTINGS);
    RefreshFPList();
}

void RDSKFPManagePanel::RefreshFPList() {
    // Rows are rebuilt from nothing, so an unfinished edit is lost. Slots with an empty name are
    // free and get no row. With "Left" in slot 0 and "Index" in slot 2, the list shows "Index"
    // then "Left", and the rows keep slots 2 and 0.
    m_list->RemoveAllItems();
    BLManager* logic = GetBLManager();
    if (logic != nullptr) {
        for (uint8_t slot = 0; slot < kFingerPrintSlots; ++slot) {
            const std::string name = logic->GetCurRDSKFingerPrintName(slot, -1);
            if (!name.empty()) m_list->AddItem(slot, wxString::FromUTF8(name));
        }
    }
    m_list->SortItemsByName();
}

bool RDSKFPManagePanel::SendSetFPInfo(const wxString& name) {
    // The caller must have set m_pendingSlot and checked the manager, which is used here without a
    // test. After a successful send the loading state lasts until the answer comes; after a failed
    // one it is ended here.
    BeginDeviceOperation(1);
    const bool sent = GetBLManager()->SendCommand(
        MakeSetFPInfoCommand(m_pendingSlot, name.utf8_string()), GetEventTarget());
    if (!sent) RequestHideLoading(1);
    return sent;
}

void RDSKFPManagePanel::OnBackBtn(wxCommandEvent&) {
    RequestPanelSwitch(PAGE_CODE_SETTINGS, nullptr);
}

void RDSKFPManagePanel::OnAddFingerPrintBtn(wxCommandEvent&) {
    RequestPanelSwitch(PAGE_CODE_FP_REGIST, nullptr);
}

void RDSKFPManagePanel::OnDeleteFPBtn(wxCommandEvent& event) {
    // The dialog's handlers take no arguments, so the slot waits in m_pendingSlot until the user
    // has chosen.
    m_pendingSlot = static_cast<uint8_t>(event.GetInt() & 0xFF);
    m_pendingName.clear();
    BLManager* logic = GetBLManager();
    // A count of 1 means this delete removes the only fingerprint, so the question also warns that
    // Fingerprint Unlock goes with it.
    const bool last = logic != nullptr && logic->GetCurRDSKFingerPrintCnt(-1) == 1;
    const wxString message =
        last ? _("Do you want to delete the last finger print? Fingerprint Unlock will be "
                 "disabled.")
             : _("Do you want to delete this finger print?");
    ShowMessageDialog(
        0, message, _("CONFIRM"), [this] { OnRightClickedDeleteFPDlg(); }, _("CANCEL"),
        [this] { OnLeftClickedDeleteFPDlg(); }, wxEmptyString);
}

void RDSKFPManagePanel::OnLeftClickedDeleteFPDlg() {
    HideMessageDialog();
}

void RDSKFPManagePanel::OnRightClickedDeleteFPDlg() {
    HideMessageDialog();
    // Checked when the user confirms, not when the dialog opens, because SendSetFPInfo relies on
    // it.
    if (GetBLManager() == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK BL is null");
        return;
    }
    // The empty name is what makes the command a delete.
    SendSetFPInfo(wxEmptyString);
}

void RDSKFPManagePanel::OnChangeFingerPrintName(wxCommandEvent& event) {
    if (GetBLManager() == nullptr) {
        RDSK_LOG(kModule, LOG_CRITICAL, "RDSK BL is null");
        return;
    }
    m_pendingSlot = static_cast<uint8_t>(event.GetInt() & 0xFF);
    // Kept for the log entry written if the change fails.
    m_pendingName = event.GetString();
    SendSetFPInfo(m_pendingName);
}

void RDSKFPManagePanel::ChangeFingerPrintInfoDone(wxCommandEvent& event) {
    const int32_t result = event.GetInt();
    switch (DecodeResult(result).kind) {
        case RESULT_KIND_FAILED:
            RDSK_LOG(kModule, LOG_ERROR,
                     "Failed to change finger print name at " << unsigned(m_pendingSlot) << " to "
                                                              << m_pendingName.utf8_string());
            // Puts the stored names back in place of the edited one.
            RefreshFPList();
            break;
        case RESULT_KIND_DONE: {
            BLManager* logic = GetBLManager();
            // A count of 0 after a change means the last fingerprint was deleted, and the page has
            // nothing left to list. A missing manager takes the same way out to the settings page.
            if (logic != nullptr && logic->GetCurRDSKFingerPrintCnt(-1) != 0) {
                RefreshFPList();
            } else {
                RequestHideLoading(1);
                RequestPanelSwitch(PAGE_CODE_SETTINGS, nullptr);
            }
            break;
        }
        default:
            RDSK_LOG(kModule, LOG_CRITICAL,
                     "Wrong response " << wxString::Format("%x", unsigned(result)).utf8_string());
            break;
    }
    // Cleared only after the switch, because the failure entry above still reads both values. The
    // loading state then ends for unexpected results too.
    m_pendingSlot = kNoPendingSlot;
    m_pendingName.clear();
    RequestHideLoading(1);
}
