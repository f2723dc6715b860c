#pragma once

#include "gui/pages/RDSKUpdatePanel.h"
#include "gui/window/RDSKPageFactory.h"

// The application's pages for the main frame: every page class of the
// window and of the jobs is wired here in one place.
class RDSKPagesFactory : public RDSKPageFactory {
public:
    // `openInstaller` is handed to the update page (see RDSKUpdatePanel).
    explicit RDSKPagesFactory(RDSKUpdatePanel::InstallerOpener openInstaller);

    RDSKPanel* CreateDriveColumn(wxWindow* frame, RDSKFrameHost* host) override;
    RDSKPanel* CreatePage(int32_t page, wxWindow* frame, RDSKFrameHost* host) override;
    RDSKPanel* CreateInfoPage(int32_t mode, wxWindow* frame, RDSKFrameHost* host,
                              bool fromWelcome) override;

    void PreparePage(int32_t page, RDSKPanel* panel, int32_t pageCode,
                     bool indicatorNeeded) override;
    void HandOverRefusedSwitch(RDSKPanel* leaving, int32_t pageCode) override;

    void SetDevCurPanel(RDSKPanel* column, int32_t pageCode) override;
    void UpdateInfoCurDevice(RDSKPanel* column) override;
    int32_t GetCurDevPanel(RDSKPanel* column) override;
    void HighlightCurDevice(RDSKPanel* column) override;
    void RefreshDeviceList(RDSKPanel* column, bool mayKeepPage) override;
    void EnableDeviceList(RDSKPanel* column, bool enable) override;
    void SetUpdateCount(RDSKPanel* column, int32_t count) override;

    void RefreshUpdateList(RDSKPanel* updatePage) override;
    void StartUpdateCheck(RDSKPanel* updatePage, bool manual) override;
    void ShowFWUpdateFailureNotice(RDSKPanel* updatePage) override;

private:
    RDSKUpdatePanel::InstallerOpener m_openInstaller;
};
