/*
 * Stacks radio lines in a panel and keeps one selection among them. A pick arrives from a line as
 * a queued event, OnLinePicked applies it through MakeSelected, and a copy travels on to the
 * group's parent. A line's place in m_lines is also the index it reports, so the vector must keep
 * the order of adding.
 */
#include "gui/toolkit/RDSKRadioBtnMgr.h"

#include "gui/toolkit/RDSKScrollPanel.h"
#include "support/logging/LogMacros.h"

RDSKRadioBtnMgr::RDSKRadioBtnMgr(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                 int32_t width)
    : wxPanel(parent, id, position, wxSize(width, 0), wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {}

RDSKRadioBtnMgr::~RDSKRadioBtnMgr() {
    RDSK_LOG("RadioBtnMgr", LOG_VERBOSE, "~RDSKRadioBtnMgr");
}

bool RDSKRadioBtnMgr::AddRadioBtn(const wxString& label) {
    if (label.empty()) {
        RDSK_LOG("RadioBtnMgr", LOG_INFO, "Invalid radio btn");
        return false;
    }
    // Index and y are taken before the group grows: the third line gets index 2 and y 76, and
    // m_height then becomes 114.
    m_lines.push_back(new RDSKRadioBtn(this, static_cast<int32_t>(m_lines.size()),
                                       wxPoint(0, m_height), wxSize(kLineWidth, kLineHeight),
                                       label));
    m_height += kLineHeight + kLineGap;
    SetSize(GetSize().x, m_height);
    // Brings the new line into step with the selection: m_selected starts at 0, so the first line
    // comes up on without a pick.
    MakeSelected(m_selected);
    return true;
}

void RDSKRadioBtnMgr::MakeSelected(uint8_t index) {
    RDSK_LOG("RadioBtnMgr", LOG_DEBUG, "Mgr Make Selected " << unsigned(index));
    if (index >= m_lines.size()) return;
    m_selected = index;
    for (size_t i = 0; i < m_lines.size(); ++i) m_lines[i]->SetValue(i == index);
}

uint8_t RDSKRadioBtnMgr::GetSelectedIndex() const {
    return m_lines.empty() ? kNoSelection : m_selected;
}

bool RDSKRadioBtnMgr::ShowRadioBtn(uint32_t index) {
    if (index >= m_lines.size()) return false;
    m_lines[index]->Show();
    return true;
}

bool RDSKRadioBtnMgr::HideRadioBtn(uint32_t index) {
    if (index >= m_lines.size()) return false;
    m_lines[index]->Hide();
    return true;
}

void RDSKRadioBtnMgr::OnLinePicked(wxCommandEvent& event) {
    // Also puts the picked mark back on when the click had turned it off.
    const int picked = event.GetInt();
    // The range test comes before the cast, since 256 would wrap to 0 and select the first line.
    if (picked >= 0 && picked < int(kNoSelection)) MakeSelected(static_cast<uint8_t>(picked));
    // The dispatcher still owns this event, so a clone is queued. The selection is already updated
    // when the parent gets it.
    if (wxWindow* parent = GetParent()) parent->GetEventHandler()->QueueEvent(event.Clone());
}

void RDSKRadioBtnMgr::OnMouseDown(wxMouseEvent& event) {
    RDSK_LOG("RadioBtnMgr", LOG_DEBUG, "MGR Mouse down");
    if (!m_lines.empty() && m_selected < m_lines.size()) m_lines[m_selected]->SetFocus();
    event.Skip();
}

// clang-format off
wxBEGIN_EVENT_TABLE(RDSKRadioBtnMgr, wxPanel)
    EVT_COMMAND(LAYOUT_ID_RADIO_SELECTED, RDSKLayoutEvent, RDSKRadioBtnMgr::OnLinePicked)
    EVT_LEFT_DOWN(RDSKRadioBtnMgr::OnMouseDown)
wxEND_EVENT_TABLE()
    // clang-format on
