/*
 * Fills a bar picture from the left while a worker sets the pace. SetValue() stops a running fill,
 * resets the counters, loads a fresh picture and starts the worker. Each FillStep() raises the
 * coloured width by one and queues a refresh to the parent, and OnPaint() colours the columns
 * added since the last paint. The atomic coloured width carries the progress from the worker to
 * the painting code, so the worker does not touch the bitmap.
 */
#include "gui/toolkit/RDSKGauge.h"

#include <wx/dcclient.h>
#include <wx/rawbmp.h>

#include "gui/toolkit/RDSKToolkitEvents.h"
#include "support/clock/Sleeper.h"
#include "support/logging/LogMacros.h"

namespace {

struct SpeedRow {
    int threshold;  // percent of the fill width
    int delayUs;
};

// Thresholds must rise from row to row, because StepWaitMs() takes the first one above the
// completed columns and does not go back.
constexpr SpeedRow GaugeSpeedTable[24] = {
    {2, 8500},   {6, 2429},   {12, 1417},  {20, 1062},  {29, 971},    {37, 1062},
    {44, 1259},  {50, 1478},  {55, 1700},  {60, 1889},  {64, 2667},   {67, 2429},
    {70, 2833},  {73, 3091},  {76, 3400},  {80, 3778},  {86, 4857},   {87, 5667},
    {90, 6800},  {94, 8500},  {96, 11333}, {98, 17000}, {99, 34000},  {100, 136000},
};

}  // namespace

RDSKGauge::RDSKGauge(wxWindow* parent, wxWindowID id, const wxPoint& position)
    : wxPanel(parent, id, position, wxSize(kWidth, kHeight), wxTAB_TRAVERSAL | wxNO_BORDER,
              "panel"),
      m_lifeline(std::make_shared<std::shared_ptr<RDSKThreadLifeline>>()) {
    // A fill step touches the gauge only under the worker's lifeline, which
    // the destructor closes before the gauge's members go.
    std::shared_ptr<std::shared_ptr<RDSKThreadLifeline>> lifeline = m_lifeline;
    // The worker's lifeline exists only once the worker does, so the job captures an outer holder
    // that is filled right after construction, before SetValue() can start a fill.
    m_worker = std::make_unique<RDSKThread_WX>(
        [this, lifeline] {
            int wait = 0;
            if (!(*lifeline)->IfOwnerAlive([this, &wait] { wait = FillStep(); })) return true;
            // Sleeps outside the lifeline call and uses only the local wait, so no member of the
            // gauge is needed meanwhile.
            SleepMs(static_cast<uint32_t>(wait));
            return false;
        },
        nullptr);
    *m_lifeline = m_worker->Lifeline();
}

RDSKGauge::~RDSKGauge() {
    m_worker.reset();
    RDSK_LOG("Gauge", LOG_VERBOSE, "~RDSKGauge");
}

int RDSKGauge::StepWaitMs(int completed, int fillWidth, uint8_t* row) {
    for (int i = *row; i < 24; ++i) {
        // With a fill width of 220 the first limit is 220 * 2 / 100 = 4: columns 0 to 3 wait 8500
        // / 1000 = 8 ms, and column 4 moves on to the next row, limit 13, and waits 2 ms.
        if (completed < fillWidth * GaugeSpeedTable[i].threshold / 100) {
            *row = static_cast<uint8_t>(i);
            return GaugeSpeedTable[i].delayUs / 1000;
        }
    }
    return 1;
}

void RDSKGauge::SetValue(int value) {
    // The worker has to stop before the counters that FillStep() writes are reset below.
    if (m_worker->IsRunning()) m_worker->Stop();
    // Values above 100 would colour past the bar's end: held at a full bar.
    m_value = static_cast<uint8_t>(value);
    // Unbinding first keeps repeated calls from stacking up several paint handlers.
    Unbind(wxEVT_PAINT, &RDSKGauge::OnPaint, this);
    Bind(wxEVT_PAINT, &RDSKGauge::OnPaint, this);
    m_bar = std::make_unique<wxBitmap>(RDSKBitmap("progress_bar_bg"));
    m_paintedWidth = 0;
    m_colouredWidth.store(0);
    Show();
    Refresh(false);
    if (m_value == 0) return;
    const int percent = std::min<int>(m_value, 100);
    m_fillWidth = static_cast<uint16_t>(percent * kWidth / 100);
    m_completed = 0;
    m_speedRow = 0;
    m_worker->SetParam(m_fillWidth, 0, true);
    m_worker->Run();
}

void RDSKGauge::Stop() {
    if (m_worker->IsRunning()) m_worker->Stop();
    Hide();
    Unbind(wxEVT_PAINT, &RDSKGauge::OnPaint, this);
}

int RDSKGauge::FillStep() {
    const int k = m_completed;
    // Stored before the refresh is queued, so the repaint it causes sees the new width.
    m_colouredWidth.store(k + 1);
    wxWindow* parent = GetParent();
    if (parent) {
        auto* refresh = new wxCommandEvent(RDSKRefreshEvent, REFRESH_ID_GAUGE);
        parent->GetEventHandler()->QueueEvent(refresh);
    }
    const int wait = StepWaitMs(k, m_fillWidth, &m_speedRow);
    m_completed = static_cast<uint16_t>(k + 1);
    return wait;
}

void RDSKGauge::ColourPendingColumns() {
    if (!m_bar || !m_bar->IsOk()) return;
    const int target = std::min(m_colouredWidth.load(), m_bar->GetWidth());
    if (target <= m_paintedWidth) return;
    // wxAlphaPixelData works on pixels with an alpha channel, so a picture without one is
    // converted first.
    if (!m_bar->HasAlpha()) {
        wxImage image = m_bar->ConvertToImage();
        if (!image.HasAlpha()) image.InitAlpha();
        *m_bar = wxBitmap(image, 32);
    }
    // The loaded picture is shared with every other user of the file, and
    // pixels written directly are not copied first as a drawing context's are.
    m_bar->UnShare();
    wxAlphaPixelData data(*m_bar);
    if (!data) return;
    wxAlphaPixelData::Iterator pixel(data);
    for (int y = 0; y < m_bar->GetHeight(); ++y) {
        pixel.MoveTo(data, m_paintedWidth, y);
        for (int x = m_paintedWidth; x < target; ++x, ++pixel) {
            pixel.Red() = 62;
            pixel.Green() = 184;
            pixel.Blue() = 255;
        }
    }
    m_paintedWidth = target;
}

void RDSKGauge::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    if (!m_bar || !m_bar->IsOk()) return;
    ColourPendingColumns();
    dc.DrawBitmap(*m_bar, 0, 0, true);
}
