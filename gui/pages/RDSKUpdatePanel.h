#pragma once

#include <wx/statbmp.h>

#include <cstdint>
#include <functional>
#include <string>

#include "gui/toolkit/RDSKPanel.h"

class RDSKImageButton;
class RDSKPNGAniCtrl;
class RDSKScrollPanel;
class RDSKStaticText;
class RDSKTextBtn;
class RDSKToggleAnim;
class RDSKUpdateListMgr;

// The result of the last update check, as the page keeps it.
enum UpdatePanelState : int32_t {
    UPDATE_STATE_NO_RESULT = 30011,
    UPDATE_STATE_FAILED = 30008,
    UPDATE_STATE_DONE = 30009,
    UPDATE_STATE_CANCELLED = 30010,
};

// The UPDATE page (page codes 9, 11, 12, 13): checks the update server
// through the command layer, lists the available updates, downloads and
// applies them one at a time, and switches the automatic check on and off.
// The page is the window registered for the update messages while it lives.
class RDSKUpdatePanel : public RDSKPanel {
public:
    enum : int {
        ID_TITLE = 901,
        ID_AUTO_LABEL = 902,
        ID_SECOND_LINE = 903,
        ID_LIST = 904,
        ID_UPDATE = 927,
        ID_BACK = 930,
        ID_AUTO_TOGGLE = 931,
        ID_VERSION = 932,
        ID_REFRESH = 933,
        ID_LOADING = 934,
        ID_CHECKING = 935,
        ID_NOTICE = 936,
        ID_PROGRESS = 937,
        ID_COUNT = 938,
        ID_STATUS = 939,
        ID_GDPR = 940,
        ID_CANCEL = 941,
    };

    // Opens a downloaded installer with the desktop's opener; true when it
    // was handed over.
    using InstallerOpener = std::function<bool(const std::wstring& path)>;

    // `openInstaller` opens the application's own installer once the update
    // service has unpacked it (none: the installer is never opened).
    RDSKUpdatePanel(wxWindow* parent, RDSKFrameHost* host, InstallerOpener openInstaller);
    ~RDSKUpdatePanel() override;

    // Called by the frame.
    void InitControlSts();
    void StartUpdateCheck(bool manual = false);
    void RefreshUpdateList();
    void ShowFWUpdateFailureNotice();

    int32_t GetPageState() const { return m_pageState; }
    RDSKUpdateListMgr* GetList() const { return m_list; }

    // Whether the path names a regular file inside the update service's
    // Downloads folder (after resolving links and dot segments).
    static bool IsInsideDownloads(const std::wstring& path);

private:
    void CreateSettingControls();
    void CreateControls();

    void HideAllControls();
    void ArrangeGdprButton();
    void ShowUpToDate();
    void ShowServerFailure();
    void ShowRefreshHint();
    void ShowUpdateCount(int32_t count);
    void ShowCheckDisplay();
    void EndCheckDisplay();
    void EnableAll();
    void RequestSetUpdateCnt(int32_t count);
    void ShowStatus(const wxString& text, const wxColour& colour);
    void ShowProgressText(const wxString& text, const wxColour& colour);
    void ShowDownloadFailure();
    void CompletionTail();
    bool IsNowDownloading(int32_t row);
    void SyncUpBtnIdx();
    RDSKImageButton* RowButton(int32_t row) const;

    void OnResponseUpdateCheckComplete(wxCommandEvent& event);
    void OnRefreshBtnClicked(wxCommandEvent& event);
    void OnAutoUpdateToggled(wxCommandEvent& event);
    void OnBackBtnClicked(wxCommandEvent& event);
    void OnGdprNoticeBtnClicked(wxCommandEvent& event);
    void OnCancelCheckBtnClicked(wxCommandEvent& event);
    void CloseNoticeDialog();

    void OnUpdateBtnClicked(wxCommandEvent& event);
    void OnDownloadProgress(wxCommandEvent& event);
    void GetFWUpdateProgress(wxCommandEvent& event);
    void ShowRowProgress(wxCommandEvent& event, const char* noDataLine);
    void OnDownloadComplete(wxCommandEvent& event);
    void OnDevUpdateComplete(wxCommandEvent& event);
    void OnSWUpdateRequest(wxCommandEvent& event);

    RDSKStaticText* m_title = nullptr;
    wxStaticBitmap* m_firstLine = nullptr;
    RDSKStaticText* m_autoLabel = nullptr;
    RDSKToggleAnim* m_autoToggle = nullptr;
    RDSKStaticText* m_status = nullptr;
    RDSKStaticText* m_progress = nullptr;
    RDSKStaticText* m_notice = nullptr;
    RDSKStaticText* m_count = nullptr;
    wxStaticBitmap* m_secondLine = nullptr;
    RDSKTextBtn* m_refresh = nullptr;
    RDSKPNGAniCtrl* m_loading = nullptr;
    RDSKStaticText* m_checking = nullptr;
    RDSKUpdateListMgr* m_list = nullptr;
    RDSKScrollPanel* m_scroll = nullptr;
    RDSKStaticText* m_version = nullptr;
    RDSKTextBtn* m_gdpr = nullptr;
    RDSKImageButton* m_back = nullptr;
    RDSKImageButton* m_cancel = nullptr;
    InstallerOpener m_openInstaller;
    bool m_downloadCancelled = false;
    int32_t m_pageState = UPDATE_STATE_NO_RESULT;

    wxDECLARE_EVENT_TABLE();
};
