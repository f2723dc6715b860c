#pragma once

#include <wx/event.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "gui/toolkit/RDSKPanel.h"

class BLManager;
class RDSKGauge;
class RDSKImageButton;
class RDSKInfoPanel;
class RDSKStaticText;
class RDSKThread_WX;
class RDSKToggleButton;
class wxStaticBitmap;

// A volume check of the main page has ended (id 100); posted by the check's
// worker to the page. The event's int names the check it belongs to.
wxDECLARE_EVENT(RDSKVolumeCheckEvent, wxCommandEvent);

// The page of a connected drive whose security is off or on and unlocked
// (page code 3): its user name, a security icon and sentence, the capacity
// with used and free space and a bar, an information pane and SETTINGS.
// Used and free space come from the drive's mounted file systems, read on a
// GUI worker because those queries may block: up to 10 passes, 500 ms
// apart, ending early when two successive readings agree.
class RDSKMainPanel : public RDSKPanel {
public:
    static constexpr int kPageId = 3;
    static constexpr int kVolumeCheckDoneId = 100;
    static constexpr int kMaxPasses = 10;
    static constexpr int kPassIntervalMs = 500;

    enum ControlId : int {
        ID_TITLE = 301,
        ID_SECURITY_IMAGE = 302,
        ID_SECURITY_TEXT = 303,
        ID_GAUGE = 304,
        ID_TOTAL = 305,
        ID_USED = 306,
        ID_FREE = 307,
        ID_FAILURE = 308,
        ID_RECHECK = 309,
        ID_CHECKING = 310,
        ID_SETTINGS = 311,
        ID_INFO_TOGGLE = 312,
        ID_INFO_PANE = 313,
    };

    RDSKMainPanel(wxWindow* parent, RDSKFrameHost* host);
    ~RDSKMainPanel() override;

    // Prepares the page for the current drive and starts a volume check.
    void InitControlSts();
    // Capacity texts and bar from a reading (free and volume bytes) and the
    // drive's capacity read by InitControlSts.
    void DrawVolumeGraph(uint64_t freeBytes, uint64_t volumeBytes);
    // Stops the check and hides the capacity controls and the pane.
    bool IsReadyToTransit() override;
    void RepositionChildren() override;

    // The bar's value for a reading: the used share in whole percent, at
    // least 1 when anything is used, 0 for a drive below 1 GB.
    static int BarValue(uint64_t freeBytes, uint64_t deviceBytes);

    RDSKStaticText* GetTitle() const { return m_title; }
    wxStaticBitmap* GetSecurityImage() const { return m_securityImage; }
    RDSKStaticText* GetSecurityOnText() const { return m_securityOn; }
    RDSKStaticText* GetSecurityOffText() const { return m_securityOff; }
    RDSKGauge* GetGauge() const { return m_gauge; }
    RDSKStaticText* GetTotalText() const { return m_total; }
    RDSKStaticText* GetUsedText() const { return m_used; }
    RDSKStaticText* GetFreeText() const { return m_free; }
    RDSKStaticText* GetFailureText() const { return m_failure; }
    RDSKImageButton* GetRecheckButton() const { return m_recheck; }
    RDSKStaticText* GetCheckingText() const { return m_checking; }
    RDSKImageButton* GetSettingsButton() const { return m_settings; }
    RDSKToggleButton* GetInfoToggle() const { return m_infoToggle; }
    RDSKInfoPanel* GetInfoPane() const { return m_infoPane; }
    bool IsVolumeCheckRunning() const;
    // The name of the security picture shown now.
    const wxString& GetSecurityImageName() const { return m_securityImageName; }

private:
    void CreateControls();
    void ResetVolumeDisplay();
    void StartVolumeCheck();
    void StopVolumeCheck();
    void ShowVolumeCheckFailure();
    void SetSecurityImage(const wxString& name);

    // The reading state of the volume check. The worker touches nothing of
    // the page but this block (shared, so a worker that would not stop in
    // time still finds it after the page is gone); the main thread reads it
    // only in the handler of the worker's finish event and resets it only
    // while no worker runs.
    struct VolumeReading {
        std::atomic<bool> lastReadOk{false};
        std::atomic<uint8_t> passes{0};
        std::atomic<uint64_t> freeBytes{0};
        std::atomic<uint64_t> prevFreeBytes{0};
        std::atomic<uint64_t> volumeBytes{0};  // logged only
        void Reset();
    };

    // One pass of the worker; true ends the check early.
    static bool ReadVolumeSpace(VolumeReading& reading, BLManager* logic);
    void OnVolumeWorkerFinished();

    void OnSettingsClicked(wxCommandEvent& event);
    void OnInfoToggled(wxCommandEvent& event);
    void OnRecheckClicked(wxCommandEvent& event);
    void OnVolumeCheckDone(wxCommandEvent& event);
    void OnGaugeRefresh(wxCommandEvent& event);

    // Child windows, destroyed with the page.
    RDSKStaticText* m_title = nullptr;
    wxStaticBitmap* m_securityImage = nullptr;
    RDSKStaticText* m_securityOn = nullptr;
    RDSKStaticText* m_securityOff = nullptr;
    RDSKGauge* m_gauge = nullptr;
    RDSKStaticText* m_total = nullptr;
    RDSKStaticText* m_used = nullptr;
    RDSKStaticText* m_free = nullptr;
    RDSKStaticText* m_failure = nullptr;
    RDSKImageButton* m_recheck = nullptr;
    RDSKStaticText* m_checking = nullptr;
    RDSKImageButton* m_settings = nullptr;
    RDSKToggleButton* m_infoToggle = nullptr;
    RDSKInfoPanel* m_infoPane = nullptr;
    wxString m_securityImageName;

    std::shared_ptr<VolumeReading> m_reading;
    std::unique_ptr<RDSKThread_WX> m_worker;
    uint64_t m_deviceBytes = 0;
    // Numbers the checks: a finish event of a check that was stopped or
    // replaced after it was queued is dropped.
    std::atomic<int> m_checkGeneration{0};

    wxDECLARE_EVENT_TABLE();
};
