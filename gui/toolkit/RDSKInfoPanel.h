/*
 * Declares a fixed pane that keeps its three texts beside the labels showing them, so the getters
 * answer from the stored strings without asking the controls.
 */
#pragma once

#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/string.h>

class RDSKStaticText;

// The drive information box: product name, "S/N : ..." and "FW : ..._..."
// right-aligned over the "infor_popup" picture.
class RDSKInfoPanel : public wxPanel {
public:
    RDSKInfoPanel(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                  const wxString& text1, const wxString& text2, const wxString& text3);
    ~RDSKInfoPanel() override;

    void SetDeviceInfo(const wxString& productName, const wxString& serialNumber,
                       const wxString& firmwareRevision, const wxString& bridgeVersion);

    const wxString& GetText1() const { return m_text1; }
    const wxString& GetText2() const { return m_text2; }
    const wxString& GetText3() const { return m_text3; }
    RDSKStaticText* GetLine(int line) const;

private:
    void CreateControls();

    wxSize m_size;
    wxStaticBitmap* m_background = nullptr;
    // Child windows, destroyed by wxWidgets along with the pane, so they are not deleted here. The
    // constructor fills every slot before SetDeviceInfo can use them.
    RDSKStaticText* m_lines[3] = {};
    wxString m_text1;
    wxString m_text2;
    wxString m_text3;
    // Stays empty until SetDeviceInfo first runs.
    wxString m_firmwareSuffix;
};
