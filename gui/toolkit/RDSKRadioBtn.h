#pragma once

#include <wx/event.h>
#include <wx/panel.h>

#include <cstdint>

class RDSKStaticText;
class RDSKToggleButton;

// One line of a radio group: a radio mark (a toggle with the pictures
// bt_radio_on / bt_radio_off) and its caption beside it. The line, its mark
// and its caption all have the id 212 + index. A click on the mark or on the
// caption tells the group (RDSKLayoutEvent id 1 with the index, queued to
// the parent); the group decides which mark is on. Main thread only.
class RDSKRadioBtn : public wxPanel {
public:
    static constexpr int kFirstId = 212;

    RDSKRadioBtn(wxWindow* parent, int32_t index, const wxPoint& position, const wxSize& size,
                 const wxString& label);
    ~RDSKRadioBtn() override;

    void SetValue(bool value);
    // Takes the keyboard focus and tells the group this line was picked.
    void NotifyGroup();

    int32_t GetIndex() const { return m_index; }
    RDSKToggleButton* GetMark() const { return m_mark; }
    RDSKStaticText* GetCaption() const { return m_label; }

private:
    void OnButtonClicked(wxCommandEvent& event);
    void OnMouseUp(wxMouseEvent& event);

    RDSKToggleButton* m_mark;
    RDSKStaticText* m_label;
    int32_t m_index;

    wxDECLARE_EVENT_TABLE();
};
