/*
 * Checks the drive list control against real windows: how many rows it holds, how a row's state
 * picks its icon, text position and page code, and how a click travels. Rows are added through the
 * list and identified by a key, which reappears as the row's window id (key + 103) and in the
 * click event. A click is handed from the row to the list, which queues a button event that the
 * parent page receives on a later event loop pass, so the tests pump the loop before reading the
 * recorded clicks. Drawing is checked by comparing pixels of row bitmaps, or of a captured window,
 * with the named source pictures.
 */
#include <gtest/gtest.h>
#include <wx/panel.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <filesystem>
#include <string>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKListCtrl.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/gui/dialogs/DialogTestSupport.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using dialogtest::Near;
using dialogtest::SamePicture;
using guitest::TestFrame;

namespace {

// The drive list page's place for the list: id 101 at (0, 120), 240 x 422.
class ListCtrlTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        // The page is the list's parent, so the button events the list sends travel up to the
        // handler bound below. The list covers y 120 to 542 of the 600-pixel page, which leaves a
        // free strip underneath where the pointer can rest.
        m_page = new wxPanel(m_frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(240, 600));
        m_list = new RDSKListCtrl(m_page, 101, wxPoint(0, 120), wxSize(240, 422));
        // Appends to three parallel vectors, so index n in each describes the same click. The
        // event object is kept as a bare pointer for comparing identity; it must not be
        // dereferenced, because rows can be destroyed while a test runs.
        m_page->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
            m_clickIds.push_back(e.GetId());
            m_clickKeys.push_back(e.GetInt());
            m_clickObjects.push_back(e.GetEventObject());
        });
    }
    // A click as the row's own button sends it.
    static void ClickRow(RDSKDeviceButton* row) {
        // The event carries the row's id and the row as its object, and is processed
        // synchronously. Anything the page sees later has therefore passed through the list's own
        // queueing, not through a delay made here.
        wxCommandEvent click(wxEVT_BUTTON, row->GetId());
        click.SetEventObject(row);
        row->ProcessWindowEvent(click);
    }
    // The leftmost column at or right of `from` where the row's normal
    // picture differs from its plain row picture (the name's first pixels).
    static int FirstDrawnColumn(const RDSKDeviceButton* row, int from, const char* plain) {
        const wxImage shown = row->GetBitmapLabel().ConvertToImage();
        const wxImage base = RDSKBitmap(plain).ConvertToImage();
        for (int x = from; x < shown.GetWidth(); ++x)
            for (int y = 0; y < 58; ++y)
                if (shown.GetRed(x, y) != base.GetRed(x, y) ||
                    shown.GetGreen(x, y) != base.GetGreen(x, y))
                    return x;
        // No difference found. The callers' lower bounds (38 or more) turn this into a test
        // failure.
        return -1;
    }

    TestFrame m_frame{wxSize(240, 600)};
    wxPanel* m_page = nullptr;
    RDSKListCtrl* m_list = nullptr;
    std::vector<int> m_clickIds;
    std::vector<int> m_clickKeys;
    std::vector<wxObject*> m_clickObjects;
};

// Needs no window or fixture because the mapping is a static function. States 2 and 3 share page
// 3, and an unmapped state yields page 12 plus a critical log line.
TEST(MaptoPanel, MapsSecurityStateToPageCode) {
    struct Case {
        int state, page;
        bool logged;
    } cases[] = {
        {1, 2, false},  {2, 3, false},   {3, 3, false},  {4, 4, false},     {6, 9, false},
        {0, 12, true},  {5, 12, true},   {7, 12, true},  {255, 12, true},   {-1, 12, true},
        {0x104, 4, false},  // only the low 8 bits count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ScopedCapturingLogger log;
        EXPECT_EQ(c.page, RDSKListCtrl::MaptoPanel(c.state));
        // Checks both directions: the line must be present for unmapped states and absent for
        // mapped ones. The expected text holds the state as passed in, so -1 is logged as -1 and
        // not as 255.
        EXPECT_EQ(c.logged, log->HasLine("Unknwon mode: " + std::to_string(c.state), "LISTCTRL",
                                         LOG_CRITICAL, "MaptoPanel"));
        // The total count catches what the search above would miss, such as the same message
        // logged twice.
        EXPECT_EQ(c.logged ? 1u : 0u, log->Lines().size());
    }
}

TEST_F(ListCtrlTest, HoldsSevenRowsStackedFromTheTop) {
    // Seven rows of 60 pixels below a 2-pixel top offset make 422, exactly the list's height. An
    // eighth is refused with false and leaves the row count unchanged.
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(m_list->AddDeviceButton(10 + i, "Drive " + std::to_string(i), 2));
    EXPECT_FALSE(m_list->AddDeviceButton(99, "Eighth", 2));
    EXPECT_EQ(7u, m_list->GetRowCount());
    int rowsSeen = 0;
    for (wxWindow* child : m_list->GetChildren()) {
        auto* row = dynamic_cast<RDSKDeviceButton*>(child);
        ASSERT_NE(nullptr, row);
        const int index = rowsSeen++;
        // For index 3 and key 13 this expects y 182, id 116 and the label "Drive 3_13". The keys
        // start at 10 so that a mix-up of key and index would show.
        EXPECT_EQ(wxRect(0, 60 * index + 2, 240, 60), row->GetRect());
        EXPECT_EQ(10 + index + 103, row->GetId());
        EXPECT_EQ(wxString::Format("Drive %d_%d", index, 10 + index), row->GetLabel());
        EXPECT_EQ(3, row->GetPageCode());
        EXPECT_EQ(index <= 5 ? row : nullptr, m_list->GetDeviceButton(index));
    }
    EXPECT_EQ(7, rowsSeen);
    // Row 6 exists but is not served; nor are indexes past the rows.
    EXPECT_EQ(nullptr, m_list->GetDeviceButton(6));
    EXPECT_EQ(nullptr, m_list->GetDeviceButton(7));
    EXPECT_EQ(nullptr, m_list->GetDeviceButton(-1));

    m_list->ClearDeviceList();
    EXPECT_EQ(0u, m_list->GetRowCount());
    EXPECT_TRUE(m_list->GetChildren().empty());
    EXPECT_EQ(nullptr, m_list->GetDeviceButton(0));
    // The next row must start at y 2 again, so clearing has to reset the stacking position as well
    // as remove the windows.
    ASSERT_TRUE(m_list->AddDeviceButton(1, "Again", 4));
    EXPECT_EQ(2, m_list->GetDeviceButton(0)->GetPosition().y);
}

TEST_F(ListCtrlTest, PageCodeAndUnknownStateShowTheErrorIcon) {
    ScopedCapturingLogger log;
    // State 5 is unmapped, so one call exercises both fallbacks: page code 12 with its log line,
    // and the error icon, which moves the name to x 66.
    ASSERT_TRUE(m_list->AddDeviceButton(0, "New", 5));
    RDSKDeviceButton* row = m_list->GetDeviceButton(0);
    EXPECT_EQ(12, row->GetPageCode());
    EXPECT_TRUE(log->HasLine("Unknwon mode: 5", "LISTCTRL", LOG_CRITICAL, "MaptoPanel"));
    ASSERT_NE(nullptr, row->GetLockIcon());
    EXPECT_TRUE(SamePicture(RDSKBitmap("toast_icon_error"), *row->GetLockIcon()));
    EXPECT_EQ(66, row->GetNameX());
}

// The icon by state, and the name's start: 66 next to an icon, 38 without.
TEST_F(ListCtrlTest, LockIconAndNamePosition) {
    struct Case {
        int state;
        const char* icon;  // null: none
        int nameX;
    } cases[] = {{1, nullptr, 38}, {2, nullptr, 38}, {3, "icon_unlock", 66},
                 {4, "icon_lock", 66}, {0, "toast_icon_error", 66}, {6, "toast_icon_error", 66}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // Starting from an empty list keeps the row under test at index 0 and lets key 3 be reused
        // in each case.
        m_list->ClearDeviceList();
        ASSERT_TRUE(m_list->AddDeviceButton(3, "Work", c.state));
        const RDSKDeviceButton* row = m_list->GetDeviceButton(0);
        EXPECT_EQ(c.nameX, row->GetNameX());
        if (c.icon == nullptr) {
            EXPECT_EQ(nullptr, row->GetLockIcon());
        } else {
            ASSERT_NE(nullptr, row->GetLockIcon());
            EXPECT_TRUE(SamePicture(RDSKBitmap(c.icon), *row->GetLockIcon()));
        }
        // Nothing drawn left of the icon or the name; the name starts at
        // its x (a glyph's side bearing is a few pixels at most).
        const int first = FirstDrawnColumn(row, 0, "list_default_nor");
        EXPECT_GE(first, 38);
        EXPECT_LE(first, 42);
        // With an icon the search starts at 58, beyond the icon's pixels that begin at 38, so the
        // first difference found belongs to the name. Without one it starts at 38, where the name
        // itself begins.
        const int name = FirstDrawnColumn(row, c.icon ? 58 : 38, "list_default_nor");
        EXPECT_GE(name, c.nameX);
        EXPECT_LE(name, c.nameX + 4);
    }
}

// The separator is drawn at the bottom of every picture of the row.
TEST_F(ListCtrlTest, RowPicturesCarryTheSeparator) {
    ASSERT_TRUE(m_list->AddDeviceButton(0, "Work", 2));
    const RDSKDeviceButton* row = m_list->GetDeviceButton(0);
    const wxImage line = RDSKBitmap("line_01").ConvertToImage();
    const wxColour separator(line.GetRed(0, 0), line.GetGreen(0, 0), line.GetBlue(0, 0));
    // The row keeps separate normal, hover and pressed bitmaps. Each must carry the separator, or
    // the line would vanish when the pointer enters or presses the row.
    for (const wxBitmap* picture :
         {&row->GetBitmapLabel(), &row->GetBitmapCurrent(), &row->GetBitmapPressed()}) {
        const wxImage image = picture->ConvertToImage();
        ASSERT_EQ(wxSize(240, 60), image.GetSize());
        EXPECT_TRUE(Near(image, 200, 58, separator, 0));
        EXPECT_TRUE(Near(image, 200, 59, separator, 0));
    }
    const wxImage over = RDSKBitmap("list_default_over").ConvertToImage();
    EXPECT_TRUE(Near(row->GetBitmapCurrent().ConvertToImage(), 200, 10,
                     wxColour(over.GetRed(200, 10), over.GetGreen(200, 10), over.GetBlue(200, 10)), 0));
}

TEST_F(ListCtrlTest, ToolTipOnlyWhileTheNameIsShortened) {
    ASSERT_TRUE(m_list->AddDeviceButton(0, "Short", 2));
    RDSKDeviceButton* row = m_list->GetDeviceButton(0);
    EXPECT_FALSE(row->IsNameShortened());
    EXPECT_EQ(nullptr, row->GetToolTip());

    const std::string longName = "Photographs and videos of the whole family 2019-2026";
    m_list->UpdateDeviceButton(0, longName, 2);
    EXPECT_TRUE(row->IsNameShortened());
    ASSERT_NE(nullptr, row->GetToolTip());
    EXPECT_EQ(wxString::FromUTF8(longName), row->GetToolTip()->GetTip());
    // The address is remembered to tell a kept tooltip from a new one with the same text.
    const wxToolTip* tip = row->GetToolTip();
    row->SetHighlight(true);  // same name: the tooltip is kept
    EXPECT_EQ(tip, row->GetToolTip());

    m_list->UpdateDeviceButton(0, "Short again", 4);
    EXPECT_FALSE(row->IsNameShortened());
    EXPECT_EQ(nullptr, row->GetToolTip());

    // The longest name that fits without an icon fits next to one too: the
    // name's box is W - 66 wide either way.
    std::string fitting = "W";
    // Grows the name until one more W would be shortened, so the loop ends with the longest
    // fitting name. If five fit and six do not, the sixth is tried on the row but never added to
    // the string. Measuring this way avoids depending on the font's real glyph widths.
    while (true) {
        m_list->UpdateDeviceButton(0, fitting + "W", 2);
        if (row->IsNameShortened()) break;
        fitting += "W";
    }
    m_list->UpdateDeviceButton(0, fitting, 2);
    EXPECT_FALSE(row->IsNameShortened());
    m_list->UpdateDeviceButton(0, fitting, 4);
    EXPECT_FALSE(row->IsNameShortened());
    EXPECT_EQ(nullptr, row->GetToolTip());
}

TEST_F(ListCtrlTest, UpdateFindsTheRowByKey) {
    ASSERT_TRUE(m_list->AddDeviceButton(4, "Alpha", 2));
    ASSERT_TRUE(m_list->AddDeviceButton(9, "Beta", 2));
    // A page code differing from the mapped one is planted first. State 4 maps to page 4, so
    // reading 4 afterwards proves that the update overwrote the 5.
    m_list->GetDeviceButton(1)->SetPageCode(5);  // the page remembers settings
    m_list->UpdateDeviceButton(9, "Gamma", 4);
    RDSKDeviceButton* beta = m_list->GetDeviceButton(1);
    EXPECT_EQ("Gamma", beta->GetDeviceName());
    EXPECT_EQ(4, beta->GetState());
    EXPECT_EQ(4, beta->GetPageCode());
    EXPECT_EQ("Gamma_9", beta->GetLabel());
    EXPECT_EQ("Alpha", m_list->GetDeviceButton(0)->GetDeviceName());
    m_list->UpdateDeviceButton(7, "Nobody", 1);  // no such key
    EXPECT_EQ("Alpha", m_list->GetDeviceButton(0)->GetDeviceName());
    EXPECT_EQ("Gamma", beta->GetDeviceName());
    // Names arrive as UTF-8.
    m_list->UpdateDeviceButton(4, "Caf\xC3\xA9 \xE6\x97\xA5", 2);
    EXPECT_EQ(wxString::FromUTF8("Caf\xC3\xA9 \xE6\x97\xA5"), m_list->GetDeviceButton(0)->GetDeviceName());
}

TEST_F(ListCtrlTest, SelectionHighlightsOneRowAndRedrawsAll) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_list->AddDeviceButton(i, "Drive", 2));
    const wxImage plain = RDSKBitmap("list_default_nor").ConvertToImage();
    const wxImage lit = RDSKBitmap("list_highlight_nor").ConvertToImage();
    // Column 1 lies left of x 38, where icons and names begin, so the sample shows the row's
    // background whatever else is drawn.
    auto barColour = [](const wxImage& image) {
        return wxColour(image.GetRed(1, 20), image.GetGreen(1, 20), image.GetBlue(1, 20));
    };
    m_list->SelectDeviceButton(m_list->GetDeviceButton(1));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const RDSKDeviceButton* row = m_list->GetDeviceButton(i);
        EXPECT_EQ(i == 1, row->IsHighlighted());
        EXPECT_TRUE(Near(row->GetBitmapLabel().ConvertToImage(), 1, 20,
                         barColour(i == 1 ? lit : plain), 0));
    }
    m_list->SelectDeviceButton(m_list->GetDeviceButton(2));
    EXPECT_FALSE(m_list->GetDeviceButton(1)->IsHighlighted());
    EXPECT_TRUE(m_list->GetDeviceButton(2)->IsHighlighted());
    // Passing null clears the selection, leaving no row highlighted.
    m_list->SelectDeviceButton(nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(m_list->GetDeviceButton(i)->IsHighlighted());
}

// A click reaches the page on a later pass with the row's id and key;
// dropped while the row or its parents are disabled or the busy cursor shows.
TEST_F(ListCtrlTest, ClickReachesThePageWithTheKey) {
    ASSERT_TRUE(m_list->AddDeviceButton(5, "Work", 3));
    RDSKDeviceButton* row = m_list->GetDeviceButton(0);
    ClickRow(row);
    EXPECT_TRUE(m_clickIds.empty()) << "queued, not handled at once";
    guitest::Pump();
    ASSERT_EQ(1u, m_clickIds.size());
    // 108 is key 5 plus 103. The event object is the list and not the row that was clicked, so it
    // stays valid if the row is destroyed before delivery.
    EXPECT_EQ(108, m_clickIds[0]);
    EXPECT_EQ(5, m_clickKeys[0]);
    EXPECT_EQ(m_list, m_clickObjects[0]);

    struct Blocker {
        const char* what;
        std::function<void()> on, off;
    } blockers[] = {
        {"row disabled", [row] { row->Disable(); }, [row] { row->Enable(); }},
        {"list disabled", [this] { m_list->Disable(); }, [this] { m_list->Enable(); }},
        {"busy cursor", [] { wxBeginBusyCursor(); }, [] { wxEndBusyCursor(); }},
    };
    // The blocker stays active through both the click and the pump, covering the moment of sending
    // and that of delivery. The busy cursor is counted by wxWidgets, so each begin needs its
    // matching end or later clicks would be blocked too.
    for (const Blocker& b : blockers) {
        SCOPED_TRACE(b.what);
        b.on();
        ClickRow(row);
        guitest::Pump();
        b.off();
        EXPECT_EQ(1u, m_clickIds.size());
    }
    ClickRow(row);
    guitest::Pump();
    // Exactly two also shows that the blocked clicks were discarded: had they been merely
    // postponed, they would have raised this count.
    EXPECT_EQ(2u, m_clickIds.size());
}

TEST_F(ListCtrlTest, RealClickOnARow) {
    ASSERT_TRUE(m_list->AddDeviceButton(0, "First", 2));
    ASSERT_TRUE(m_list->AddDeviceButton(7, "Second", 4));
    guitest::PumpFor(50);
    wxUIActionSimulator user;
    // The second row starts at y 62, so this aims at its middle, (120, 92) in the list. The
    // simulator takes screen coordinates, hence the conversion.
    user.MouseMove(m_list->ClientToScreen(wxPoint(120, 62 + 30)));
    guitest::PumpFor(30);
    user.MouseClick();
    // A simulated click comes through the window system and is then queued by the list, so its
    // arrival is awaited. The assertion also guards the element access below.
    ASSERT_TRUE(guitest::PumpUntil([this] { return !m_clickKeys.empty(); }, 2000));
    EXPECT_EQ(7, m_clickKeys[0]);
    EXPECT_EQ(110, m_clickIds[0]);
}

// The page gets the click after a drive scan rebuilt the rows: the event
// names the key and the list, never the row that is gone.
TEST_F(ListCtrlTest, ClickHandledAfterTheRowsWereRebuilt) {
    ASSERT_TRUE(m_list->AddDeviceButton(2, "Old", 3));
    // The order matters: the click is queued, its row is destroyed and a row with another key is
    // added before the loop runs. Key 2 and id 105 must still arrive, not the new row's 4 and 107,
    // so the values have to be captured when the click is made.
    ClickRow(m_list->GetDeviceButton(0));
    m_list->ClearDeviceList();
    ASSERT_TRUE(m_list->AddDeviceButton(4, "New", 3));
    guitest::Pump();
    ASSERT_EQ(1u, m_clickKeys.size());
    EXPECT_EQ(2, m_clickKeys[0]);
    EXPECT_EQ(105, m_clickIds[0]);
    EXPECT_EQ(m_list, m_clickObjects[0]);
}

// A drive scan can rebuild the list while the mouse is held on a row.
TEST_F(ListCtrlTest, ClearingWhileARowHoldsTheMouse) {
    ASSERT_TRUE(m_list->AddDeviceButton(0, "First", 2));
    guitest::PumpFor(50);
    RDSKDeviceButton* row = m_list->GetDeviceButton(0);
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetPosition(wxPoint(10, 10));
    row->ProcessWindowEvent(down);
    // Establishes the precondition: pressing captured the mouse. wxWidgets requires a window to
    // give up its capture before it is destroyed, so clearing the list has to release it.
    ASSERT_TRUE(row->HasCapture());
    m_list->ClearDeviceList();
    EXPECT_EQ(nullptr, wxWindow::GetCapture());
    guitest::Pump();
    // The button was never released over the row, so the interrupted press must not turn into a
    // click.
    EXPECT_TRUE(m_clickIds.empty());
}

// On screen: the top line, the rows and the column background below them.
TEST_F(ListCtrlTest, Screenshot) {
    ASSERT_TRUE(m_list->AddDeviceButton(0, "Work drive", 3));
    ASSERT_TRUE(m_list->AddDeviceButton(1, "Photographs and videos of the whole family", 4));
    ASSERT_TRUE(m_list->AddDeviceButton(2, "Spare", 2));
    m_list->SelectDeviceButton(m_list->GetDeviceButton(0));
    wxUIActionSimulator user;  // the pointer away from the rows
    // y 590 is below the list's lower edge at 542. A pointer left over a row would make it draw
    // its hover picture and spoil the colour comparisons.
    user.MouseMove(m_frame->ClientToScreen(wxPoint(120, 590)));
    guitest::PumpFor(150);
    TempDir scratch;
    const wxImage shot = guitest::CaptureWindow(m_list, scratch);
    ASSERT_TRUE(shot.IsOk());
    std::filesystem::create_directories("screens");
    shot.SaveFile("screens/drive_list.png", wxBITMAP_TYPE_PNG);
    ASSERT_EQ(wxSize(240, 422), shot.GetSize());
    auto colourOf = [](const char* picture, int x, int y) {
        const wxImage image = RDSKBitmap(picture).ConvertToImage();
        return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
    };
    EXPECT_TRUE(Near(shot, 120, 0, colourOf("line_00", 120, 0), 2));
    EXPECT_TRUE(Near(shot, 1, 2 + 20, colourOf("list_highlight_nor", 1, 20), 2));
    EXPECT_TRUE(Near(shot, 1, 62 + 20, colourOf("list_default_nor", 1, 20), 2));
    EXPECT_TRUE(Near(shot, 120, 62 + 58, colourOf("line_01", 120, 0), 2));
    // Three rows end at y 182, so y 400 shows bare background. The source is read at 398 because
    // the background picture is expected to start 2 pixels down, below the top line.
    EXPECT_TRUE(Near(shot, 120, 400, colourOf("listctrl_bg", 120, 398), 2));
    // The lock icon of the locked drive at (38, 18) in its row.
    EXPECT_TRUE(Near(shot, 38 + 9, 62 + 18 + 14, colourOf("icon_lock", 9, 14), 8));
}

}  // namespace
