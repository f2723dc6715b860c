#pragma once

#include <wx/dc.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKPanel.h"

class RDSKDeviceButton;
class RDSKImageButton;
class RDSKListCtrl;

// The drive-list column on the left of the main window: one row per
// connected drive (at most six), the current drive highlighted, the page
// last shown for every drive remembered in its row, and the UPDATE button
// with its badge at the foot. The frame calls its operations on the main
// thread; the column itself only reads cached drive data and asks the frame
// for pages through frame messages. Rows are found by their drive index
// (their key), never by their place in the list, so a drive that could not
// be read and got no row does not shift the later drives.
class RDSKLeftPanel : public RDSKPanel {
public:
    static constexpr int kColumnId = 1;
    static constexpr int kListId = 101;
    static constexpr int kUpdateButtonId = 102;
    static constexpr int kMaxRows = 6;
    // The target index that means "no drive chosen".
    static constexpr uint8_t kNoTarget = 6;

    // Created hidden; the first RefreshDeviceList shows it.
    RDSKLeftPanel(wxWindow* parent, RDSKFrameHost* host);
    ~RDSKLeftPanel() override;

    // Rebuilds the rows from the drive list and asks for the selected
    // drive's page (the no-device page when there is none). With
    // `mayKeepPage` (the list follows a drive event or a wake, not a page's
    // own request) the page shown stays as the user left it when it is the
    // update page, or a page of the current drive that is still there in
    // the same security state; the drive list then only follows the drives.
    void RefreshDeviceList(bool mayKeepPage = false);
    // Makes the target drive current and highlights its row, for pages
    // 1-8; for the update and no-device pages only clears the highlight.
    void SetDevCurPanel(int pageCode);
    // The page remembered for the current drive (10 without one).
    int GetCurDevPanel();
    void HighlightCurDevice();
    void UpdateInfoCurDevice();
    void SetUpdateCount(int count);
    // Disabling always works; enabling waits for a pending relink to end.
    void EnableDeviceList(bool enable);

    void DrawBackground(wxDC& dc) override;

    RDSKListCtrl* GetListCtrl() const { return m_list; }
    RDSKImageButton* GetUpdateButton() const { return m_updateButton; }
    int GetCurrentPageCode() const { return m_curPageCode; }
    uint8_t GetTargetIndex() const { return m_targetIndex; }
    const std::string& GetCurrentSerial() const { return m_curSerial; }
    // The row of the drive with this index; null when it has none.
    RDSKDeviceButton* FindRow(int driveIndex) const;

private:
    void SwitchToSelectedDevice(uint8_t driveIndex);
    void KeepDevicePanel(int driveIndex);
    void ShowNoDevicePanel();
    void RequestErrMessage(int frameMessageId);
    int RowPageCode(int driveIndex) const;
    // The rebuilt list keeps the page shown (see RefreshDeviceList); true
    // when it did.
    bool KeepShownPage(int selected, int shownState);

    void OnUpdateBtn(wxCommandEvent& event);
    void OnDeviceBtn(wxCommandEvent& event);

    int m_curPageCode = 11;
    uint8_t m_targetIndex = kNoTarget;
    RDSKListCtrl* m_list = nullptr;            // child window
    RDSKImageButton* m_updateButton = nullptr;  // child window
    std::unique_ptr<RDSKPicture> m_background;  // decoded when first painted
    std::string m_curSerial;

    wxDECLARE_EVENT_TABLE();
};
