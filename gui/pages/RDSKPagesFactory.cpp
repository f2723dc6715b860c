/*
 * Creates the application's pages from page codes and info modes, and lets the frame work them
 * through plain RDSKPanel pointers. CreatePage and CreateInfoPage only construct a page;
 * PreparePage then loads the current state into it. The remaining calls are forwarded to the drive
 * column or the update page after a dynamic_cast, so a null pointer or a panel of another class is
 * tolerated. Apart from the installer callback the factory keeps no state, and it does not
 * remember the pages it made.
 */
#include "gui/pages/RDSKPagesFactory.h"

#include "gui/pages/RDSKFPManagePanel.h"
#include "gui/pages/RDSKFPRegistPanel.h"
#include "gui/pages/RDSKInfoManagePanelBase.h"
#include "gui/pages/RDSKNameChangePanel.h"
#include "gui/pages/RDSKPwdChangePanel.h"
#include "gui/pages/RDSKPwdRegistPanel.h"
#include "gui/pages/RDSKPwdValidatePanel.h"
#include "gui/pages/RDSKSettingPanel.h"
#include "gui/pages/RDSKUpdatePanel.h"
#include "gui/toolkit/RDSKPageCodes.h"
#include "gui/toolkit/RDSKPanel.h"
#include "gui/window/RDSKLeftPanel.h"
#include "gui/window/RDSKLoginPanel.h"
#include "gui/window/RDSKMainPanel.h"
#include "gui/window/RDSKNoDevicePanel.h"
#include "gui/window/RDSKWelcomePanel.h"

namespace {

// The fallback page fills the same area that the settings and info pages pass to their own base: x
// from 240 to 800, height 600.
const wxPoint kPagePos(240, 0);
const wxSize kPageSize(560, 600);

}  // namespace

RDSKPagesFactory::RDSKPagesFactory(RDSKUpdatePanel::InstallerOpener openInstaller)
    : m_openInstaller(std::move(openInstaller)) {}

RDSKPanel* RDSKPagesFactory::CreateDriveColumn(wxWindow* frame, RDSKFrameHost* host) {
    return new RDSKLeftPanel(frame, host);
}

// The new page gets the frame as its parent window, and wxWidgets parents delete their children,
// so the caller must not hold it in an owning pointer.
RDSKPanel* RDSKPagesFactory::CreatePage(int32_t page, wxWindow* frame, RDSKFrameHost* host) {
    switch (page) {
    case PAGE_CODE_WELCOME: return new RDSKWelcomePanel(frame, host);
    case PAGE_CODE_MAIN: return new RDSKMainPanel(frame, host);
    case PAGE_CODE_UNLOCK: return new RDSKLoginPanel(frame, host);
    case PAGE_CODE_SETTINGS: return new RDSKSettingPanel(frame, host);
    case PAGE_CODE_FP_REGIST: return new RDSKFPRegistPanel(frame, host);
    case PAGE_CODE_FP_MANAGE: return new RDSKFPManagePanel(frame, host);
    // The callback is passed without a move, so the factory still has it for a later update page.
    case PAGE_CODE_UPDATE: return new RDSKUpdatePanel(frame, host, m_openInstaller);
    case PAGE_CODE_NO_DEVICE: return new RDSKNoDevicePanel(frame, host);
    default:
        // A plain page with the page's id where the page is not built.
        return new RDSKPanel(frame, host, page, kPagePos, kPageSize);
    }
}

// Takes the mode alone, not the whole page code: the name page is 0x10 here and 0x16 as a page
// code. An unknown mode gives null, unlike CreatePage, so the result must be checked.
RDSKPanel* RDSKPagesFactory::CreateInfoPage(int32_t mode, wxWindow* frame, RDSKFrameHost* host,
                                            bool fromWelcome) {
    switch (mode) {
    case 0x10: return new RDSKNameChangePanel(frame, host);
    // One class serves four modes; the mode it is given decides in its InitControlSts which page
    // follows.
    case 0x20: case 0x30: case 0x60: case 0xC0: return new RDSKPwdValidatePanel(frame, host, mode);
    case 0x40: {
        auto* page = new RDSKPwdRegistPanel(frame, host);
        if (fromWelcome) {
            // Sets the return code as well as the next one, so cancelling also leads to the main
            // page instead of the settings.
            page->SetNextPanel(PAGE_CODE_MAIN);
        }
        return page;
    }
    case 0x80: return new RDSKPwdChangePanel(frame, host);
    default: return nullptr;
    }
}

// The third parameter is ignored. A panel whose class does not fit its page code is left
// untouched.
void RDSKPagesFactory::PreparePage(int32_t page, RDSKPanel* panel, int32_t, bool indicatorNeeded) {
    switch (page) {
    case PAGE_CODE_WELCOME:
        if (auto* welcome = dynamic_cast<RDSKWelcomePanel*>(panel)) welcome->InitControlSts();
        break;
    case PAGE_CODE_MAIN:
        if (auto* main = dynamic_cast<RDSKMainPanel*>(panel)) main->InitControlSts();
        break;
    case PAGE_CODE_UNLOCK:
        if (auto* login = dynamic_cast<RDSKLoginPanel*>(panel)) login->InitControlSts();
        break;
    case PAGE_CODE_SETTINGS:
        if (auto* settings = dynamic_cast<RDSKSettingPanel*>(panel)) settings->UpdateInfo();
        break;
    case PAGE_CODE_INFO:
        if (auto* info = dynamic_cast<RDSKInfoManagePanelBase*>(panel)) {
            info->InitControlSts();
            // Must follow InitControlSts. On the password set-up page that call writes DONE on the
            // button and makes both page codes equal, which would undo the NEXT label and the
            // wizard's codes if it ran second.
            if (indicatorNeeded) info->ShowStepIndicator();
        }
        break;
    case PAGE_CODE_FP_REGIST:
        if (auto* enrol = dynamic_cast<RDSKFPRegistPanel*>(panel)) {
            enrol->InitControlSts();
            if (indicatorNeeded) enrol->ShowStepIndicator();
        }
        break;
    case PAGE_CODE_FP_MANAGE:
        if (auto* list = dynamic_cast<RDSKFPManagePanel*>(panel)) list->InitControlSts();
        break;
    case PAGE_CODE_UPDATE:
        if (auto* update = dynamic_cast<RDSKUpdatePanel*>(panel)) update->InitControlSts();
        break;
    default:
        break;
    }
}

void RDSKPagesFactory::HandOverRefusedSwitch(RDSKPanel* leaving, int32_t pageCode) {
    // The enrolment page switches there itself when its scan has ended.
    if (auto* enrol = dynamic_cast<RDSKFPRegistPanel*>(leaving)) {
        // Only the enrolment and login pages take over the wanted page code; for other pages the
        // refused switch is not stored here.
        enrol->SetNextPanel(pageCode);
    } else if (auto* login = dynamic_cast<RDSKLoginPanel*>(leaving)) {
        login->SetNextPanel(pageCode);
    }
}

namespace {

// These casts give null for a null or foreign panel, which is what the checks in the forwarding
// methods below rely on.
RDSKLeftPanel* Column(RDSKPanel* panel) { return dynamic_cast<RDSKLeftPanel*>(panel); }
RDSKUpdatePanel* UpdatePage(RDSKPanel* panel) { return dynamic_cast<RDSKUpdatePanel*>(panel); }

}  // namespace

void RDSKPagesFactory::SetDevCurPanel(RDSKPanel* column, int32_t pageCode) {
    if (RDSKLeftPanel* left = Column(column)) left->SetDevCurPanel(pageCode);
}
void RDSKPagesFactory::UpdateInfoCurDevice(RDSKPanel* column) {
    if (RDSKLeftPanel* left = Column(column)) left->UpdateInfoCurDevice();
}
int32_t RDSKPagesFactory::GetCurDevPanel(RDSKPanel* column) {
    RDSKLeftPanel* left = Column(column);
    // Without a drive list the answer is the same as for no drive at all.
    return left != nullptr ? left->GetCurDevPanel() : PAGE_CODE_NO_DEVICE;
}
void RDSKPagesFactory::HighlightCurDevice(RDSKPanel* column) {
    if (RDSKLeftPanel* left = Column(column)) left->HighlightCurDevice();
}
void RDSKPagesFactory::RefreshDeviceList(RDSKPanel* column, bool mayKeepPage) {
    if (RDSKLeftPanel* left = Column(column)) left->RefreshDeviceList(mayKeepPage);
}
void RDSKPagesFactory::EnableDeviceList(RDSKPanel* column, bool enable) {
    if (RDSKLeftPanel* left = Column(column)) {
        left->EnableDeviceList(enable);
        // The drive list ends the command itself, so the fallback below must not run as well.
        return;
    }
    // A column that is not the drive list (tests): as the drive list does,
    // enabled again after a command, the command is over, unless a drive is
    // expected to re-attach.
    if (enable && RDSKPanel::GetRelinkState() == 0) {
        RDSKPanel::EndDeviceOperation();
    }
}
void RDSKPagesFactory::SetUpdateCount(RDSKPanel* column, int32_t count) {
    if (RDSKLeftPanel* left = Column(column)) left->SetUpdateCount(count);
}
void RDSKPagesFactory::RefreshUpdateList(RDSKPanel* updatePage) {
    if (RDSKUpdatePanel* page = UpdatePage(updatePage)) page->RefreshUpdateList();
}
void RDSKPagesFactory::StartUpdateCheck(RDSKPanel* updatePage, bool manual) {
    if (RDSKUpdatePanel* page = UpdatePage(updatePage)) page->StartUpdateCheck(manual);
}
void RDSKPagesFactory::ShowFWUpdateFailureNotice(RDSKPanel* updatePage) {
    if (RDSKUpdatePanel* page = UpdatePage(updatePage)) page->ShowFWUpdateFailureNotice();
}
