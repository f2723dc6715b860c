/*
 * Builds the drive column and the pages as plain RDSKPanel objects that differ only in number,
 * position and size. Most page-specific requests are accepted and do nothing. The exceptions are
 * CreateInfoPage, which chooses by security mode, and EnableDeviceList, which can end a running
 * device operation.
 */
#include "gui/window/RDSKPageFactory.h"

#include "gui/toolkit/RDSKPageCodes.h"
#include "gui/toolkit/RDSKPanel.h"

namespace {

const wxPoint kPagePos(240, 0);
const wxSize kPageSize(560, 600);

}  // namespace

RDSKPanel* RDSKPageFactory::CreateDriveColumn(wxWindow* frame) {
    return new RDSKPanel(frame, 1, wxPoint(0, 0), wxSize(240, 600));
}

RDSKPanel* RDSKPageFactory::CreatePage(int32_t page, wxWindow* frame) {
    return new RDSKPanel(frame, page, kPagePos, kPageSize);
}

// The caller must test the result: a mode outside the list, such as 0x50, gives null. Only mode
// 0x40 entered from the welcome page gets a next page, the main page; the other modes leave it
// unset.
RDSKPanel* RDSKPageFactory::CreateInfoPage(int32_t mode, wxWindow* frame, bool fromWelcome) {
    switch (mode) {
    case 0x10: case 0x20: case 0x30: case 0x40: case 0x60: case 0x80: case 0xC0: {
        RDSKPanel* panel = new RDSKPanel(frame, PAGE_CODE_INFO, kPagePos, kPageSize);
        if (mode == 0x40 && fromWelcome) {
            panel->SetNextPanel(PAGE_CODE_MAIN);
        }
        return panel;
    }
    default:
        return nullptr;
    }
}

void RDSKPageFactory::PreparePage(int32_t, RDSKPanel*, int32_t, bool) {}
void RDSKPageFactory::HandOverRefusedSwitch(RDSKPanel*, int32_t) {}
void RDSKPageFactory::SetDevCurPanel(RDSKPanel*, int32_t) {}
void RDSKPageFactory::UpdateInfoCurDevice(RDSKPanel*) {}
// The answer is fixed, so a page code passed to SetDevCurPanel is not reflected here.
int32_t RDSKPageFactory::GetCurDevPanel(RDSKPanel*) { return PAGE_CODE_NO_DEVICE; }
void RDSKPageFactory::HighlightCurDevice(RDSKPanel*) {}
void RDSKPageFactory::RefreshDeviceList(RDSKPanel*) {}
void RDSKPageFactory::EnableDeviceList(RDSKPanel*, bool enable) {
    // As the drive list does: enabled again after a command, the command is
    // over, unless a drive is expected to re-attach.
    if (enable && RDSKPanel::GetRelinkState() == 0) {
        RDSKPanel::EndDeviceOperation();
    }
}
void RDSKPageFactory::SetUpdateCount(RDSKPanel*, int32_t) {}
void RDSKPageFactory::RefreshUpdateList(RDSKPanel*) {}
void RDSKPageFactory::StartUpdateCheck(RDSKPanel*, bool) {}
void RDSKPageFactory::ShowFWUpdateFailureNotice(RDSKPanel*) {}
