#pragma once

#include <wx/window.h>

#include <cstdint>

class RDSKFrameHost;
class RDSKPanel;

// What the frame needs to make its pages and to ask page-specific things of
// them. The frame's switching, messages and drive events only see RDSKPanel
// and this interface; the pages above the window implement it
// (RDSKPagesFactory) and the application hands it to the frame, and tests
// give the frame one that records what the frame asked.
//
// Every page is a child of `frame` and reaches the frame's overlay and
// dialogs through `host` (the frame itself).
class RDSKPageFactory {
public:
    virtual ~RDSKPageFactory() = default;

    // The drive-list column: id 1 at (0, 0), 240 x 600.
    virtual RDSKPanel* CreateDriveColumn(wxWindow* frame, RDSKFrameHost* host) = 0;
    // The page of a page number (PAGE_CODE_WELCOME ... PAGE_CODE_NO_DEVICE
    // without the information page; PAGE_CODE_UPDATE for all update codes).
    virtual RDSKPanel* CreatePage(int32_t page, wxWindow* frame, RDSKFrameHost* host) = 0;
    // A new information page for a security mode (0x10 ... 0xC0); null for a
    // mode that has no page. `fromWelcome`: the page shown before is the
    // welcome page.
    virtual RDSKPanel* CreateInfoPage(int32_t mode, wxWindow* frame, RDSKFrameHost* host,
                                      bool fromWelcome) = 0;

    // Prepares the page about to be shown (its InitControlSts or the like).
    virtual void PreparePage(int32_t page, RDSKPanel* panel, int32_t pageCode,
                             bool indicatorNeeded) = 0;
    // The leaving page refused a switch to `pageCode`: a page that completes
    // the switch itself when its work ends is told where to go.
    virtual void HandOverRefusedSwitch(RDSKPanel* leaving, int32_t pageCode) = 0;

    // The drive-list column.
    virtual void SetDevCurPanel(RDSKPanel* column, int32_t pageCode) = 0;
    virtual void UpdateInfoCurDevice(RDSKPanel* column) = 0;
    virtual int32_t GetCurDevPanel(RDSKPanel* column) = 0;
    virtual void HighlightCurDevice(RDSKPanel* column) = 0;
    // `mayKeepPage`: see RDSKLeftPanel::RefreshDeviceList.
    virtual void RefreshDeviceList(RDSKPanel* column, bool mayKeepPage) = 0;
    virtual void EnableDeviceList(RDSKPanel* column, bool enable) = 0;
    virtual void SetUpdateCount(RDSKPanel* column, int32_t count) = 0;

    // The update page.
    virtual void RefreshUpdateList(RDSKPanel* updatePage) = 0;
    virtual void StartUpdateCheck(RDSKPanel* updatePage, bool manual) = 0;
    virtual void ShowFWUpdateFailureNotice(RDSKPanel* updatePage) = 0;
};
