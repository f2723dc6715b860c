/*
 * Builds a pane holding a background picture with three text lines over it, and later swaps in the
 * details of a device. The constructor copies the texts before creating the child controls,
 * because those are filled from the copies. Later updates rewrite the stored texts first and then
 * pass them to the existing labels, so no control is rebuilt.
 */
#include "gui/toolkit/RDSKInfoPanel.h"

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKStaticPicture.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "support/logging/LogMacros.h"

RDSKInfoPanel::RDSKInfoPanel(wxWindow* parent, wxWindowID id, const wxPoint& position,
                             const wxSize& size, const wxString& text1, const wxString& text2,
                             const wxString& text3)
    : wxPanel(parent, wxID_ANY, position, size, wxBORDER_NONE, "panel"),
      m_size(size),
      m_text1(text1),
      m_text2(text2),
      m_text3(text3) {
    (void)id;  // the pane takes an automatic id; its children are numbered from it
    CreateControls();
}

RDSKInfoPanel::~RDSKInfoPanel() {
    RDSK_LOG("InfoPanel", LOG_VERBOSE, "~RDSKInfoPanel");
}

void RDSKInfoPanel::CreateControls() {
    // The picture takes id base and the lines take base + 1 to base + 3.
    const int base = GetId() * 10;
    m_background =
        new RDSKStaticPicture(this, base, "infor_popup", wxPoint(0, 0), m_size, 0, "staticBitmap");
    const wxString* texts[3] = {&m_text1, &m_text2, &m_text3};
    // Each line is 16 high, so the tops 11, 27 and 43 stack them without a gap.
    const int ys[3] = {11, 27, 43};
    for (int i = 0; i < 3; ++i) {
        m_lines[i] = new RDSKStaticText(this, base + i + 1, *texts[i], wxRect(18, ys[i], 154, 16),
                                        wxALIGN_RIGHT | wxST_NO_AUTORESIZE, 1, 23, false, false);
    }
}

// Lines count from 1; 0 or 4 gives null.
RDSKStaticText* RDSKInfoPanel::GetLine(int line) const {
    return line >= 1 && line <= 3 ? m_lines[line - 1] : nullptr;
}

void RDSKInfoPanel::SetDeviceInfo(const wxString& productName, const wxString& serialNumber,
                                  const wxString& firmwareRevision,
                                  const wxString& bridgeVersion) {
    m_text1 = productName;
    m_text2 = wxString::Format("S/N : %s", serialNumber);
    // The bridge-board version is a text of hex digits; its characters from
    // position 8 name the board. A shorter one has no such part.
    m_firmwareSuffix = bridgeVersion.empty() ? wxString("00") : bridgeVersion.Mid(8, 4);
    // Firmware "1.02" with version "0123456789AB" reads "FW : 1.02_89AB". An empty version gives
    // "_00", while one of 1 to 8 characters leaves nothing after the underscore.
    m_text3 = wxString::Format("FW : %s_%s", firmwareRevision, m_firmwareSuffix);
    m_lines[2]->SetText(m_text3);
    m_lines[0]->SetText(m_text1);
    m_lines[1]->SetText(m_text2);
    Refresh(true);
}
