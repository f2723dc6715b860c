#pragma once

#include <wx/window.h>

#include <cstdint>

class RDSKPanel;

// How the frame makes its pages and asks page-specific things of them. The
// frame's switching, messages and drive events only see RDSKPanel and this
// factory, so each page class is wired here in one place; tests give the
// frame a factory that records what the frame asked.
class RDSKPageFactory {
public:
    virtual ~RDSKPageFactory() = default;

    // The drive-list column: id 1 at (0, 0), 240 x 600.
    virtual RDSKPanel* CreateDriveColumn(wxWindow* frame);
    // The page of a page number (PAGE_CODE_WELCOME ... PAGE_CODE_NO_DEVICE
    // without the information page; PAGE_CODE_UPDATE for all update codes).
    virtual RDSKPanel* CreatePage(int32_t page, wxWindow* frame);
    // A new information page for a security mode (0x10 ... 0xC0); null for a
    // mode that has no page. `fromWelcome`: the page shown before is the
    // welcome page.
    virtual RDSKPanel* CreateInfoPage(int32_t mode, wxWindow* frame, bool fromWelcome);

    // Prepares the page about to be shown (its InitControlSts or the like).
    virtual void PreparePage(int32_t page, RDSKPanel* panel, int32_t pageCode,
                             bool indicatorNeeded);
    // The leaving page refused a switch to `pageCode`: a page that completes
    // the switch itself when its work ends is told where to go.
    virtual void HandOverRefusedSwitch(RDSKPanel* leaving, int32_t pageCode);

    // The drive-list column.
    virtual void SetDevCurPanel(RDSKPanel* column, int32_t pageCode);
    virtual void UpdateInfoCurDevice(RDSKPanel* column);
    virtual int32_t GetCurDevPanel(RDSKPanel* column);
    virtual void HighlightCurDevice(RDSKPanel* column);
    // `mayKeepPage`: see RDSKLeftPanel::RefreshDeviceList.
    virtual void RefreshDeviceList(RDSKPanel* column, bool mayKeepPage);
    virtual void EnableDeviceList(RDSKPanel* column, bool enable);
    virtual void SetUpdateCount(RDSKPanel* column, int32_t count);

    // The update page.
    virtual void RefreshUpdateList(RDSKPanel* updatePage);
    virtual void StartUpdateCheck(RDSKPanel* updatePage, bool manual);
    virtual void ShowFWUpdateFailureNotice(RDSKPanel* updatePage);
};
