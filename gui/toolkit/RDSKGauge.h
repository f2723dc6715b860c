#pragma once

#include <wx/panel.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKThread_WX.h"

// The thin capacity bar: a 440 x 4 image whose left part is coloured column
// by column by a GUI worker, fast in the middle and slowing towards the end.
// The worker only counts columns and asks the parent page (refresh event 45)
// to repaint; the columns are coloured on the main thread when painting.
class RDSKGauge : public wxPanel {
public:
    static constexpr int kWidth = 440;
    static constexpr int kHeight = 4;

    RDSKGauge(wxWindow* parent, wxWindowID id, const wxPoint& position);
    ~RDSKGauge() override;

    void SetValue(int value);
    void Stop();

    // Colours the columns below the coloured width not coloured yet
    // (red, green and blue only; every pixel keeps its alpha).
    void ColourPendingColumns();

    int GetValue() const { return m_value; }
    int GetFillWidth() const { return m_fillWidth; }
    int GetColouredWidth() const { return m_colouredWidth.load(); }
    bool IsFilling() { return m_worker->IsRunning(); }
    const wxBitmap* GetBarImage() const { return m_bar.get(); }

    // One fill step's wait: from row `*row` on, the first row whose share of
    // the fill width is above the completed columns; 1 ms when none is.
    static int StepWaitMs(int completed, int fillWidth, uint8_t* row);

private:
    // One column; answers the wait before the next.
    int FillStep();
    void OnPaint(wxPaintEvent& event);

    uint8_t m_value = 0;
    uint16_t m_fillWidth = 0;
    uint16_t m_completed = 0;
    std::atomic<int> m_colouredWidth{0};
    uint8_t m_speedRow = 0;
    std::unique_ptr<wxBitmap> m_bar;
    int m_paintedWidth = 0;  // columns already coloured in m_bar
    std::shared_ptr<std::shared_ptr<RDSKThreadLifeline>> m_lifeline;
    std::unique_ptr<RDSKThread_WX> m_worker;
};
