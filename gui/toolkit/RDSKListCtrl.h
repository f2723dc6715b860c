#pragma once

#include <wx/panel.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKDrawnButton.h"

class RDSKListCtrl;

// One row of the drive list: the drive's name, a lock icon for its security
// state and a highlight when it is the selected drive, all drawn into the
// row's pictures. Its window id is the drive's key + 103. A click goes to
// the list, which queues it to the drive list page with the key as the
// event's integer and the list as its object (the row may be gone when the
// page handles it); a click on a disabled row or while the busy cursor shows
// is dropped.
class RDSKDeviceButton : public RDSKDrawnButton {
public:
    static constexpr int kIdBase = 103;

    RDSKDeviceButton(RDSKListCtrl* parent, int key, const std::string& utf8Name, int state,
                     const wxPoint& position, const wxSize& size);
    ~RDSKDeviceButton() override;

    void UpdateInfo(const std::string& utf8Name, int state, int pageCode);
    void SetHighlight(bool highlight);

    int GetKey() const { return m_key; }
    int GetState() const { return m_state; }
    int GetPageCode() const { return m_pageCode; }
    void SetPageCode(int pageCode) { m_pageCode = pageCode; }
    const wxString& GetDeviceName() const { return m_name; }
    bool IsHighlighted() const { return m_highlight; }
    // Whether the name had to be shortened with ".." when last drawn.
    bool IsNameShortened() const { return m_nameShortened; }
    // The left edge of the name's box: 38, or 66 next to a lock icon.
    int GetNameX() const { return m_nameX; }
    const RDSKBitmap* GetLockIcon() const { return m_lockIcon.get(); }

    // The lock icon's picture for a security state; empty for none.
    static wxString LockIconName(int state);

private:
    void RefreshBitmaps();
    wxBitmap ComposeRowBitmap(const wxString& rowImage);
    void OnClick(wxCommandEvent& event);
    void OnEraseBackground(wxEraseEvent& event);

    int m_key;
    wxString m_name;
    int m_state;
    int m_pageCode = -1;
    bool m_highlight = false;
    wxRect m_rect;
    std::unique_ptr<RDSKBitmap> m_lockIcon;
    RDSKBitmap m_separator;
    bool m_nameShortened = false;
    int m_nameX = 38;
};

// The left column's list of connected drives: up to 7 rows of 240 x 60
// stacked from y 2, below a 2-pixel line, over the column's background.
// It also maps a drive's security state to the page that shows it.
// Main thread only.
class RDSKListCtrl : public wxPanel {
public:
    static constexpr int kCapacity = 7;
    static constexpr int kRowHeight = 60;
    static constexpr int kRowWidth = 240;

    RDSKListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size);
    ~RDSKListCtrl() override;

    // False, and nothing added, when the list is full.
    bool AddDeviceButton(int key, const std::string& utf8Name, int state);
    // The first row with the key takes the name, state and page code.
    void UpdateDeviceButton(int key, const std::string& utf8Name, int state);
    // Highlights the row (null: none) and redraws every row.
    void SelectDeviceButton(RDSKDeviceButton* row);
    void ClearDeviceList();
    // The row at the index; null past the rows and for an index above 5.
    RDSKDeviceButton* GetDeviceButton(int index) const;
    size_t GetRowCount() const { return m_rows.size(); }

    // The page code for a drive's security state (its low 8 bits): 1 -> 2,
    // 2 and 3 -> 3, 4 -> 4, 6 -> 9, anything else -> 12 (logged).
    static int MaptoPanel(int state);

private:
    void OnPaint(wxPaintEvent& event);
    void ForwardButtonEvent(wxCommandEvent& event);

    std::vector<RDSKDeviceButton*> m_rows;  // child windows, in display order
    RDSKBitmap m_background;
    RDSKBitmap m_topLine;
    wxSize m_size;
};
