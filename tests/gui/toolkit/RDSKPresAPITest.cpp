/*
 * Checks the global font table and the text drawing helpers built on it. The table and its
 * language are shared by every test in the process, so the fixture rebuilds them after each test,
 * and a test that needs another language either rebuilds the fonts or changes only the language.
 * Widths and heights are measured through device contexts with the table's own fonts, so the
 * expected values follow the installed faces instead of fixed pixel counts. Drawing is checked by
 * its effect: the font and colour left in the device context, or the pixels in a bitmap.
 */
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include "gui/toolkit/RDSKPresAPI.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::TestFrame;

namespace {

// Restores the fonts and language the harness starts with.
class PresAPITest : public guitest::GuiTest {
protected:
    // The release has to come before the init: InitFonts on a filled table takes the new language
    // but keeps the old fonts, so Korean faces would leak into the next test.
    void TearDown() override {
        GlobalPresAPI.ReleaseFonts();
        GlobalPresAPI.InitFonts(RDSK_LANG_UNDETERMINED);
        GuiTest::TearDown();
    }
    static void Reinit(int32_t language) {
        GlobalPresAPI.ReleaseFonts();
        GlobalPresAPI.InitFonts(language);
    }
};

// Expected face and size of one slot. The Korean column applies to Korean alone, the Latin one to
// every other language tested; the nominal size is the same for both.
struct SlotRow {
    const char* latin;
    const char* korean;
    int points;
};
// The row index is the slot number, so order matters. A row too many does not compile, while a row
// too few would leave null faces and 0 points at the end.
const SlotRow kSlotTable[kFontSlotCount] = {
    {"KorvaneFaceUI-600", "KorvaneFaceUI-600", 14},  // slot 0 is always Latin
    {"KorvaneFaceUI-400", "KorvaneFaceKorean-400", 12},
    {"KorvaneFaceUI-600", "KorvaneFaceKorean-400", 12},
    {"KorvaneFaceUI-600", "KorvaneFaceKorean-400", 13},
    {"KorvaneFaceUI-600", "KorvaneFaceKorean-400", 14},
    {"KorvaneFaceUI-600", "KorvaneFaceKorean-400", 16},
    {"KorvaneFaceUI-600", "KorvaneFaceKorean-400", 28},
    {"KorvaneFaceUI-700", "KorvaneFaceKorean-400", 14},
    {"KorvaneFaceUI-700", "KorvaneFaceKorean-400", 16},
    {"KorvaneFaceUI-800", "KorvaneFaceKorean-700", 11},
    {"KorvaneFaceUI-800", "KorvaneFaceKorean-700", 12},
    {"KorvaneFaceUI-800", "KorvaneFaceKorean-700", 14},
    {"KorvaneFaceUI-800", "KorvaneFaceKorean-700", 16},
};

// Pango accepts any face name, so the faces are checked by name (a face the
// system lacks cannot make an invalid font here).
TEST_F(PresAPITest, SlotsTakeTheirFacesAndSizesByLanguage) {
    const int32_t languages[] = {RDSK_LANG_UNDETERMINED, RDSK_LANG_JAPANESE,
                                 RDSK_LANG_CHINESE_SIMPLIFIED, RDSK_LANG_KOREAN};
    for (int32_t language : languages) {
        Reinit(language);
        for (int slot = 0; slot < kFontSlotCount; ++slot) {
            SCOPED_TRACE(testing::Message() << "language " << language << " slot " << slot);
            // An assert, not an expect, because the next line dereferences the pointer.
            ASSERT_NE(nullptr, GlobalPresAPI.fonts[slot]);
            const wxFont& font = *GlobalPresAPI.fonts[slot];
            EXPECT_TRUE(font.IsOk());
            const char* face =
                language == RDSK_LANG_KOREAN ? kSlotTable[slot].korean : kSlotTable[slot].latin;
            EXPECT_EQ(face, font.GetFaceName());
            EXPECT_EQ(kSlotTable[slot].points, RDSKPresAPI::NominalPointSize(font));
            // The weight is part of the face name, such as "-600", so the font itself must stay at
            // normal weight in every slot.
            EXPECT_EQ(wxFONTWEIGHT_NORMAL, font.GetWeight());
        }
    }
}

TEST_F(PresAPITest, SecondInitKeepsTheFontsAndTakesTheLanguage) {
    Reinit(RDSK_LANG_UNDETERMINED);
    // Slot 4 suits this check because its face differs by language: after a real rebuild for
    // Korean it would be "KorvaneFaceKorean-400", not the Latin face expected below.
    wxFont* before = GlobalPresAPI.fonts[4];
    EXPECT_TRUE(GlobalPresAPI.InitFonts(RDSK_LANG_KOREAN));
    EXPECT_EQ(RDSK_LANG_KOREAN, GlobalPresAPI.language);
    EXPECT_EQ(before, GlobalPresAPI.fonts[4]);
    EXPECT_EQ("KorvaneFaceUI-600", GlobalPresAPI.fonts[4]->GetFaceName());
}

// A nominal point is one pixel: every style's line fits the boxes the pages
// give it (a 28-point title in its 40-pixel box, button labels in 20 pixels).
TEST_F(PresAPITest, StyleHeightsFitTheirBoxes) {
    TestFrame frame;
    wxClientDC dc(frame.Get());
    const struct {
        TextStyleId style;
        int boxHeight;
    } boxes[] = {
        {0, 40},  {3, 40},  {9, 40},  {30, 32}, {27, 50}, {28, 50}, {29, 35}, {11, 58},
        {32, 20}, {38, 20}, {42, 18}, {14, 25}, {23, 16}, {21, 24}, {8, 25},  {25, 20},
    };
    for (const auto& box : boxes) {
        SCOPED_TRACE(testing::Message() << "style " << box.style);
        // A negative slot in the result means that the static style names no font of its own, so
        // the slot is then found through the drawing path.
        const RDSKPresAPI::StaticTextStyle style = RDSKPresAPI::StaticTextStyleFor(box.style, 1);
        int slot = style.slot;
        if (slot < 0) {
            // Drawn-only styles: the slot the drawing applies.
            wxBitmap bitmap(10, 10);
            wxMemoryDC memory(bitmap);
            RDSKPresAPI::ApplyTextStyle(memory, box.style);
            // The slot is recovered by comparing fonts, and the last match wins. Slots 0 and 4
            // share face and size in the Latin table, so either gives the same line height.
            for (int s = 0; s < kFontSlotCount; ++s)
                if (memory.GetFont() == *GlobalPresAPI.fonts[s]) slot = s;
        }
        // The slot is still negative if the drawing applied no font of the table; stop before it
        // is used as an index.
        ASSERT_GE(slot, 0);
        dc.SetFont(*GlobalPresAPI.fonts[slot]);
        EXPECT_LE(dc.GetTextExtent("Hg").y, box.boxHeight);
    }
    dc.SetFont(*GlobalPresAPI.fonts[6]);
    const int titleHeight = dc.GetTextExtent("Hg").y;
    EXPECT_GE(titleHeight, 28);  // not shrunk below the nominal size either
}

TEST_F(PresAPITest, StylesWithoutDrawnEntryLeaveTheDCUnchanged) {
    wxBitmap bitmap(50, 50);
    wxMemoryDC dc(bitmap);
    const wxFont original = *GlobalPresAPI.fonts[0];
    // The last two ids, 1000 and -1, lie outside the styles in use: they too must return true and
    // change nothing.
    const TextStyleId noEffect[] = {1,  2,  4,  5,  6,  14, 15, 16, 17, 22, 26, 27,   28,
                                    29, 31, 32, 33, 34, 35, 36, 37, 46, 47, 48, 1000, -1};
    for (TextStyleId style : noEffect) {
        SCOPED_TRACE(style);
        // Font and colour are set again for each style, so that a change made by one cannot carry
        // over into the check of the next.
        dc.SetFont(original);
        dc.SetTextForeground(wxColour(1, 2, 3));
        EXPECT_TRUE(RDSKPresAPI::ApplyTextStyle(dc, style));
        EXPECT_EQ(wxColour(1, 2, 3), dc.GetTextForeground());
        EXPECT_TRUE(dc.GetFont() == original);
    }
    // A drawn style sets its colour and slot.
    EXPECT_TRUE(RDSKPresAPI::ApplyTextStyle(dc, 8));
    EXPECT_EQ(wxColour(151, 153, 154), dc.GetTextForeground());
    EXPECT_TRUE(dc.GetFont() == *GlobalPresAPI.fonts[4]);
    EXPECT_TRUE(RDSKPresAPI::ApplyTextStyle(dc, 39));
    EXPECT_EQ(wxColour(35, 159, 232), dc.GetTextForeground());
    EXPECT_TRUE(dc.GetFont() == *GlobalPresAPI.fonts[11]);
}

// The candidates are the text's head one character shorter at a time with
// "..", and the search ends at the bare "..", even when that is too wide.
TEST_F(PresAPITest, EllipsisShortensUpToTheBareDots) {
    wxBitmap bitmap(50, 50);
    wxMemoryDC dc(bitmap);
    dc.SetFont(*GlobalPresAPI.fonts[11]);
    const wxString text = "abcdefg";
    const int fits = dc.GetTextExtent("abcd..").x;
    EXPECT_EQ(text, RDSKPresAPI::EllipsizeText(dc, text, dc.GetTextExtent(text).x));
    // One pixel less than the full width forces the first candidate. It is expected to fit because
    // two dots are narrower than the "g" they replace.
    EXPECT_EQ("abcdef..", RDSKPresAPI::EllipsizeText(dc, text, dc.GetTextExtent(text).x - 1));
    // The limit is inclusive: a candidate exactly as wide as the space is taken, and one pixel
    // less moves on to the next shorter one.
    EXPECT_EQ("abcd..", RDSKPresAPI::EllipsizeText(dc, text, fits));
    EXPECT_EQ("abc..", RDSKPresAPI::EllipsizeText(dc, text, fits - 1));
    EXPECT_EQ("..", RDSKPresAPI::EllipsizeText(dc, text, 1));
    EXPECT_EQ("..", RDSKPresAPI::EllipsizeText(dc, "x", 0));

    // The result tells whether the text had to be shortened: "ab" fits in 200 pixels, while the
    // longer text cannot fit in 1.
    EXPECT_FALSE(RDSKPresAPI::DrawTextEllipsis(dc, "ab", wxRect(0, 0, 200, 20), 11));
    EXPECT_TRUE(RDSKPresAPI::DrawTextEllipsis(dc, text, wxRect(0, 0, 1, 20), 11));
}

TEST_F(PresAPITest, FitFontShrinksOnePointAtATimeDownToFour) {
    wxBitmap bitmap(300, 50);
    wxMemoryDC dc(bitmap);
    // Style 19 draws with slot 2, 12 points.
    RDSKPresAPI::DrawTextFitFont(dc, "a text that never fits", wxRect(0, 0, 1, 20), 19);
    EXPECT_EQ(4, RDSKPresAPI::NominalPointSize(dc.GetFont()));

    // A width that fits at 9 points stops there.
    wxFont nine = *GlobalPresAPI.fonts[2];
    // This is a copy of the slot's font, so resizing it leaves the shared table at 12 points.
    RDSKPresAPI::SetNominalPointSize(nine, 9);
    dc.SetFont(nine);
    const int width = dc.GetTextExtent("SETTINGS").x;
    // The size goes from 12 through 11 and 10 to 9, where the text is exactly as wide as the
    // rectangle; an equal width counts as fitting.
    RDSKPresAPI::DrawTextFitFont(dc, "SETTINGS", wxRect(0, 0, width, 20), 19);
    EXPECT_EQ(9, RDSKPresAPI::NominalPointSize(dc.GetFont()));

    // A text that fits keeps the style's size.
    RDSKPresAPI::DrawTextFitFont(dc, "OK", wxRect(0, 0, 300, 20), 19);
    // The previous call left 9 points in the device context, so this also shows that each call
    // starts again from the style's own size.
    EXPECT_EQ(12, RDSKPresAPI::NominalPointSize(dc.GetFont()));
}

// Top row of white pixels of a text drawn right-aligned in the language.
int TopOfDrawnText(int32_t language, int* rightEdge) {
    // Only the language changes, not the fonts, so both pictures use the same face and can differ
    // in position alone. The fixture's TearDown resets the language.
    GlobalPresAPI.language = language;
    wxBitmap bitmap(200, 40, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    RDSKPresAPI::DrawTextRightAligned(dc, "EXAMPLE", wxRect(10, 0, 180, 40), 9);
    // The bitmap has to leave the device context before its pixels are read. Both results stay -1
    // if no bright pixel is found.
    dc.SelectObject(wxNullBitmap);
    const wxImage image = bitmap.ConvertToImage();
    int top = -1;
    *rightEdge = -1;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetRed(x, y) > 128) {
                if (top < 0) top = y;
                if (x > *rightEdge) *rightEdge = x;
            }
    return top;
}

TEST_F(PresAPITest, JapaneseMovesDrawnTextTwoPixelsDown) {
    int right = 0;
    int rightJapanese = 0;
    const int top = TopOfDrawnText(RDSK_LANG_UNDETERMINED, &right);
    const int topJapanese = TopOfDrawnText(RDSK_LANG_JAPANESE, &rightJapanese);
    ASSERT_GE(top, 0);
    EXPECT_EQ(top + 2, topJapanese);
    EXPECT_EQ(right, rightJapanese);
    // The rectangle covers x 10 to 189, so 189 is the last pixel allowed. The lower bound leaves
    // room for the glyph's side bearing and for dim edge pixels below the threshold.
    EXPECT_GE(right, 186);  // right-aligned at the rectangle's right edge (190)
    EXPECT_LE(right, 189);
}

TEST_F(PresAPITest, CenterHorizontallyInTheParent) {
    TestFrame frame(wxSize(560, 600));
    wxWindow* child = new wxWindow(frame.Get(), wxID_ANY, wxPoint(3, 4), wxSize(100, 30));
    RDSKPresAPI::CenterHorizontally(child, 77);
    // (560 - 100) / 2 = 230. The y comes from the argument and replaces the old 4, while the size
    // is kept.
    EXPECT_EQ(wxPoint(230, 77), child->GetPosition());
    EXPECT_EQ(wxSize(100, 30), child->GetSize());
    const wxPoint before = frame->GetPosition();
    RDSKPresAPI::CenterHorizontally(frame.Get(), 77);  // no parent: nothing moves
    EXPECT_EQ(before, frame->GetPosition());
}

}  // namespace
