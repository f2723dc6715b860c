#pragma once

#include <wx/panel.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "command/events/RDSKEvents.h"
#include "gui/toolkit/RDSKFrameHost.h"
#include "gui/toolkit/RDSKPageCodes.h"

class BLManager;
class RDSKPicture;
class RDSKImageButton;
class RDSKPopupDlg;

// The base of every page of the main window: the background, the CLOSE
// button, the link to the command layer, the requests a page makes of the
// frame (queued frame messages, the loading overlay, message dialogs), and
// the state all pages share: whether a drive command runs, the relink state
// of a drive expected to re-attach, and the one popup. Main thread only.
class RDSKPanel : public wxPanel {
public:
    using Action = RDSKFrameHost::Action;

    // `host`: the frame the page asks for the loading overlay and message
    // dialogs (null: a page without one, which asks nothing).
    RDSKPanel(wxWindow* parent, RDSKFrameHost* host, wxWindowID id, const wxPoint& pos,
              const wxSize& size);
    ~RDSKPanel() override;

    // Releases the command layer. Only the frame calls it, on its scan page,
    // after every other page is gone.
    void DestroyBLManager();

    // Requests to the frame, queued as frame messages.
    void SendEvent2Frame(int messageId, int value, const wxString& text = wxString(),
                         void* clientData = nullptr);
    void RequestPanelSwitch(int pageCode, void* clientData = nullptr);
    // A flag other than 0 also hides the loading overlay; 0 only enables the
    // drive list.
    void RequestHideLoading(int flag);
    void ShowMessageDialog(int kind, const wxString& message, const wxString& rightLabel,
                           Action rightAction, const wxString& leftLabel, Action leftAction,
                           const wxString& noticeName = wxString());
    void HideMessageDialog();

    // The shared popup. `yOffset` 0 (or null) keeps the popup's current
    // offset; `kind` is a PopupKind.
    void ShowPopupMessage(const wxString& text, const int* yOffset, int kind);
    void ShowPopupMessage(const wxString& text, int yOffset, int kind) {
        ShowPopupMessage(text, &yOffset, kind);
    }
    static bool RaisePopup();
    static void RepositionPopup();
    static void HidePopup();
    // The popup, null until the first ShowPopupMessage.
    static RDSKPopupDlg* GetSharedPopup();

    // Shared state of all pages.
    static bool IsDeviceOperationInProgress();
    static bool IsOtherOperationPending();
    // Marks a drive command running and asks the frame to disable the drive
    // list and, with `show` other than 0, to show the loading overlay.
    void BeginDeviceOperation(int show);
    static void EndDeviceOperation();
    static void SetRelinkState(uint8_t state);
    static uint8_t GetRelinkState();
    // Test seam: back to the state of a fresh process (nothing running,
    // relink 0). The popup is left alone.
    static void ResetSharedStateForTesting();

    // Starts the drive scan (command 0) with this page as the receiver.
    void SendGetAllDiskInfoCmd();
    // Starts (or restarts) the 10 s wait-device timer when a relink is in
    // progress (state 1) or `force`.
    void WaitTimerTrigger(bool force);
    void StopWaitTimer();
    bool IsWaitTimerRunning() const;
    // Whether a security command may go to the current drive.
    bool CheckSecurityAvailable();
    void DisableCloseButton();
    // Moves a shown child 47 pixels down.
    void ShiftDownIfShown(wxWindow* child);

    // Where command results for this page are posted; detached when the page
    // goes, so a late result is dropped.
    const RDSKEventTarget& GetEventTarget() const { return m_eventTarget; }
    BLManager* GetBLManager() const { return m_blManager; }
    RDSKImageButton* GetCloseButton() const { return m_closeButton; }

    int32_t GetReturnPanel() const { return m_returnPanel; }
    void SetReturnPanel(int32_t code) { m_returnPanel = code; }
    int32_t GetNextPanel() const { return m_nextPanel; }
    void SetNextPanel(int32_t code) { m_nextPanel = code; }

    virtual void OnPaint(wxPaintEvent& event);
    virtual void DrawBackground(wxDC& dc);
    // True once the page has been shown or painted: its still pictures are
    // in, and pictures added to it from then on are put in at once.
    bool ArePicturesShown() const { return m_picturesShown; }
    virtual void OnPageHook() {}
    virtual bool IsReadyToTransit() { return true; }
    virtual bool IsClosable() { return true; }
    virtual bool IsScanAllowed() { return true; }
    virtual void RepositionChildren() {}

protected:
    // The frame host this page was given, null for none.
    RDSKFrameHost* GetFrameHost() const { return m_frameHost; }

    void ForwardMouseToParent(wxMouseEvent& event);
    void OnScanRequest(wxCommandEvent& event);
    void RequestDeviceListRefresh(wxCommandEvent& event);
    void OnWaitDeviceTimer(wxTimerEvent& event);
    void OnCloseWindow(wxCloseEvent& event);

    // Reports a scan result to the frame, hiding the overlay unless the scan
    // could not start.
    void ReportDeviceListResult(int32_t result);

    // Decoded when the page is first painted.
    std::unique_ptr<RDSKPicture> m_background;
    bool m_picturesShown = false;
    BLManager* m_blManager = nullptr;
    int32_t m_returnPanel = PAGE_CODE_MAIN;
    int32_t m_nextPanel = PAGE_CODE_MAIN;
    // A child window: destroyed with the page.
    RDSKImageButton* m_closeButton = nullptr;
    std::unique_ptr<wxTimer> m_waitTimer;
    RDSKEventTarget m_eventTarget;

private:
    RDSKFrameHost* m_frameHost = nullptr;

    wxDECLARE_EVENT_TABLE();
};
