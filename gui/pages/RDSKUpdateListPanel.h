#pragma once

#include <wx/statbmp.h>

#include <cstdint>
#include <vector>

#include "gui/toolkit/RDSKExtPanel.h"

class RDSKImageButton;
class RDSKStaticText;
class RDSKToggleButton;

// One strip of an update row: the title strip (title, UPDATE button, expand
// arrow, the lock of a blocked item, the separator above the row) or the
// detail strip (one text per line of the item).
class RDSKUpdateListPanel : public RDSKExtPanel {
public:
    enum : int {
        ID_TITLE_BASE = 913,
        ID_DETAIL_BASE = 920,
        ID_UPDATE = 927,
        ID_TOGGLE = 928,
    };
    static constexpr int kLineHeight = 16;
    static constexpr int kDetailY = 42;

    // Title strip.
    RDSKUpdateListPanel(wxWindow* row, const wxSize& size, const wxString& title, int32_t index,
                        bool blocked, bool noLine);
    // Detail strip.
    RDSKUpdateListPanel(wxWindow* row, const wxSize& size, const std::vector<wxString>& lines,
                        int32_t index, bool blocked, int32_t extra);
    ~RDSKUpdateListPanel() override;

    RDSKImageButton* GetUpdateButton() const { return m_updateButton; }
    wxStaticBitmap* GetSeparator() const { return m_separator; }
    wxStaticBitmap* GetLockIcon() const { return m_lockIcon; }
    RDSKStaticText* GetTitleText() const { return m_titleText; }
    const std::vector<RDSKStaticText*>& GetDetailTexts() const { return m_detailTexts; }
    void HideSeparator();

private:
    void CreateControls(int32_t index, int32_t extra);

    wxString m_title;
    std::vector<wxString> m_lines;
    wxStaticBitmap* m_lockIcon = nullptr;
    RDSKStaticText* m_titleText = nullptr;
    RDSKImageButton* m_updateButton = nullptr;
    wxStaticBitmap* m_separator = nullptr;
    RDSKToggleButton* m_toggle = nullptr;
    std::vector<RDSKStaticText*> m_detailTexts;
    bool m_blocked;
    bool m_noLine;
    bool m_isTitle;
};
