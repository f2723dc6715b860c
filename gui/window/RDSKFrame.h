#pragma once

#include <wx/frame.h>
#include <wx/timer.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "gui/toolkit/RDSKFrameHost.h"
#include "gui/toolkit/RDSKPageCodes.h"
#include "gui/window/RDSKDevNotificationFrame.h"
#include "gui/window/RDSKPageFactory.h"

class RDSKPanel;
class RDSKLoadingDlg;
class RDSKMessageDlg;

// The one main window: a borderless 800 x 600 frame with the drive-list
// column on the left and one page at a time on the right. It creates every
// page once, switches between them by page code, handles the messages pages
// queue to it, reacts to drive arrival, removal and wake, owns the loading
// overlay and the message dialog, and decides when the application may
// close. It shows itself on the first drive-list result, or earlier when a
// message dialog must be shown. Main thread only.
class RDSKFrame : public RDSKDevNotificationFrame, public RDSKFrameHost {
public:
    // What the frame needs of the process around it; tests put their own.
    struct Environment {
        // The number of tracked worker threads still running.
        std::function<size_t()> runningThreadCount;
    };

    // `factory` makes the pages (the application hands in RDSKPagesFactory);
    // `observer`: the notification bus end the frame listens to (null: the
    // process-wide one, RDSKDevNotificationControl::Shared()).
    RDSKFrame(wxWindow* parent, const wxString& title, const wxPoint& pos, const wxSize& size,
              std::unique_ptr<RDSKPageFactory> factory,
              RDSKDevNotificationControl* observer = nullptr);
    ~RDSKFrame() override;

    // How the next frames count tracked threads (default: none running).
    static void SetEnvironment(Environment environment);

    // Drive events from the notification bridge: 41 arrival, 42 removal.
    void OnRDSKDeviceChanged(int event) override;
    // The computer woke from sleep.
    void OnRDSKRescanNeeded() override;

    // RDSKFrameHost.
    void ShowLoading(bool show) override;
    void HideLoading(bool stop) override;
    void ShowMessageDialog(int kind, const wxString& message, const wxString& rightLabel,
                           Action rightAction, const wxString& leftLabel, Action leftAction,
                           const wxString& noticeName) override;
    void HideMessageDialog() override;
    void RaiseLoadingDialog() override;

    // The European-resident question.
    void AskGdprResidence();
    void ShowGdprNotice();
    void OnGdprNoticeNext();
    void OnGdprAnswerNo();
    void OnGdprNoticeBack();

    void DeviceScanRequested();

    // What the frame shows (for the drive-list column and tests).
    RDSKPanel* GetCurrentPanel() const { return m_currentPanel; }
    RDSKPanel* GetPage(int32_t page) const;
    RDSKPanel* GetDriveColumn() const { return m_leftPanel; }
    RDSKPanel* GetScanPanel() const { return m_scanPanel; }
    RDSKPanel* GetInfoPanel() const { return m_infoPanel; }
    bool IsLoadingShown() const;
    bool IsMessageDialogShown() const;
    RDSKMessageDlg* GetMessageDialog() const { return m_messageDlg; }
    bool IsAutoCheckDue() const { return m_autoCheckDue; }
    bool IsMonitorTimerRunning() const { return m_monitorTimer && m_monitorTimer->IsRunning(); }
    bool IsPageTimerRunning() const { return m_pageTimer && m_pageTimer->IsRunning(); }
    int32_t GetCloseWaitCount() const { return m_closeWaitCount; }

protected:
    void CreatePages();
    bool SwitchPanel(wxCommandEvent& event);

    void OnPageTimerTimeout(wxTimerEvent& event);
    void OnMonTimer(wxTimerEvent& event);
    void OnCloseWaitTimer(wxTimerEvent& event);
    void OnCloseRequested(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void OnCustomEvtHandler(wxCommandEvent& event);
    void OnDisplayChanged(wxDisplayChangedEvent& event);
    void OnDragStart(wxMouseEvent& event);
    void OnDragMove(wxMouseEvent& event);
    void OnDragEnd(wxMouseEvent& event);

private:
    // The busy check of every close request; true when the close may go on.
    bool AcceptCloseRequest();
    bool NeedToWaitThread();
    // Closes after the checks have passed (and the waits are over).
    void CloseApproved();
    void OnDeviceListResult(int32_t result);
    void GdprAnswered(int answer);
    // Hides a window and deletes it once the current event is handled, so
    // that nothing is deleted under its own handler.
    void RetireWindow(wxWindow* window);
    void CentreOnScreenAt800x600();
    void SendScanEventToPage(RDSKPanel* page, int id);

    std::unique_ptr<RDSKPageFactory> m_factory;
    std::atomic<bool> m_autoCheckGuard{false};
    bool m_autoCheckDue = true;
    std::unique_ptr<wxTimer> m_pageTimer;
    // The page the drive list asked for while the page timer ran
    // (PAGE_CODE_NONE: none); shown when the timer ends.
    int32_t m_deferredSwitch = PAGE_CODE_NONE;
    std::unique_ptr<wxTimer> m_monitorTimer;
    // The scan asked for last follows a drive event outside a relink or a
    // wake, not a page's request: its list may leave the page shown as it is
    // (RDSKLeftPanel::RefreshDeviceList). Kept while a busy scan is retried.
    bool m_listMayKeepPage = false;
    std::unique_ptr<wxTimer> m_closeWaitTimer;
    int32_t m_closeWaitCount = 0;
    // True once a close request passed the checks and the waits: the close
    // that follows is ours, not a new request.
    bool m_closeApproved = false;
    wxPoint m_dragOffset;
    // Pages are child windows: the frame deletes them in its destructor.
    RDSKPanel* m_currentPanel = nullptr;
    RDSKPanel* m_previousPanel = nullptr;
    RDSKPanel* m_leftPanel = nullptr;
    RDSKPanel* m_scanPanel = nullptr;
    RDSKPanel* m_infoPanel = nullptr;
    // Content pages by page number (the update page under PAGE_CODE_UPDATE).
    std::array<RDSKPanel*, 16> m_pages{};
    RDSKLoadingDlg* m_loadingDlg = nullptr;
    RDSKMessageDlg* m_messageDlg = nullptr;

    wxDECLARE_EVENT_TABLE();
};
