/*
 * Creates the shared fonts and draws text in numbered styles. InitFonts records the language and
 * fills the font slots; the style tables map each known style id to a slot and, where set,
 * colours. The drawing methods put the style on the DC through ApplyTextStyle before they measure,
 * because extents depend on the DC's font. They read language and fonts from GlobalPresAPI, so
 * InitFonts has to run on that instance first, or the DC keeps whatever font it had.
 */
#include "gui/toolkit/RDSKPresAPI.h"

#include <wx/dcscreen.h>
#include <wx/fontenum.h>

#include <cmath>
#include <string>

#include "support/logging/LogMacros.h"

RDSKPresAPI GlobalPresAPI;

namespace {

// One font slot: the position in kSlots is the slot number and weightIndex picks the column of
// kFaces. Slot 6, {1, 28}, is the face in column 1 at 28 nominal points.
struct SlotSpec {
    int weightIndex;
    int points;
};

// FontSlot table.
const SlotSpec kSlots[kFontSlotCount] = {
    {1, 14}, {0, 12}, {1, 12}, {1, 13}, {1, 14}, {1, 16}, {1, 28},
    {2, 14}, {2, 16}, {3, 11}, {3, 12}, {3, 14}, {3, 16},
};

// FontFaceTable: rows Latin and Korean, weight index 0..3.
const char* const kFaces[2][4] = {
    {"KorvaneFaceUI-400", "KorvaneFaceUI-600", "KorvaneFaceUI-700", "KorvaneFaceUI-800"},
    {"KorvaneFaceKorean-400", "KorvaneFaceKorean-400", "KorvaneFaceKorean-400",
     "KorvaneFaceKorean-700"},
};

// Cannot collide with a colour, since Rgb yields 0 to 0xFFFFFF for components of 0 to 255.
constexpr long kNone = -1;

// Packs red into the high byte: Rgb(62, 184, 255) is 0x3EB8FF, which ToColour splits back into the
// same three values.
constexpr long Rgb(int r, int g, int b) {
    return (long(r) << 16) | (long(g) << 8) | long(b);
}
constexpr long kWhite = Rgb(255, 255, 255);

// Callers have to rule out kNone first: with all its bits set, -1 would come out as opaque white.
wxColour ToColour(long rgb) {
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
}

// Static-text column of the TextStyleId table: background (kNone: left as it
// was), foreground (kNone: left as it was), slot; known false: no effect.
struct StaticRow {
    bool known;
    long background;
    long foreground;
    int slot;
};
// The style id is the index, so rows must stay in order and an unused id needs a row with known
// false to hold its place. Row 42 is known but sets no colour, only the font.
const StaticRow kStaticRows[] = {
    /* 0 */ {true, kNone, kWhite, 6},
    /* 1 */ {true, kNone, Rgb(208, 208, 208), 4},
    /* 2 */ {true, kNone, kWhite, 11},
    /* 3 */ {true, kNone, kWhite, 5},
    /* 4 */ {true, kNone, Rgb(255, 102, 102), 2},
    /* 5 */ {true, kNone, Rgb(62, 184, 255), 4},
    /* 6 */ {true, kNone, kWhite, 4},
    /* 7 */ {true, kNone, kWhite, 4},
    /* 8 */ {true, kNone, Rgb(151, 153, 154), 4},
    /* 9 */ {true, kNone, kWhite, 11},
    /* 10 */ {true, kNone, kWhite, 7},
    /* 11 */ {true, kNone, kWhite, 5},
    /* 12 */ {true, kNone, Rgb(122, 127, 132), 11},
    /* 13 */ {true, kNone, Rgb(105, 127, 142), 11},
    /* 14 */ {true, kNone, kWhite, 4},
    /* 15 */ {true, kNone, Rgb(62, 184, 255), 4},
    /* 16 */ {true, kNone, kWhite, 4},
    /* 17 */ {true, kNone, Rgb(111, 114, 116), 3},
    /* 18 */ {true, kNone, Rgb(208, 208, 208), 4},
    /* 19 */ {true, kNone, Rgb(141, 142, 143), 2},
    /* 20 */ {true, kNone, Rgb(255, 102, 102), 2},
    /* 21 */ {true, kNone, Rgb(33, 36, 38), 11},
    /* 22 */ {true, kNone, Rgb(62, 184, 255), 5},
    /* 23 */ {true, Rgb(31, 34, 36), Rgb(164, 165, 165), 1},
    /* 24 */ {true, kNone, Rgb(141, 142, 143), 2},
    /* 25 */ {false, kNone, kNone, -1},
    /* 26 */ {true, kNone, kWhite, 4},
    /* 27 */ {true, Rgb(19, 21, 23), kWhite, 2},
    /* 28 */ {true, Rgb(52, 58, 62), Rgb(208, 208, 208), 3},
    /* 29 */ {true, Rgb(52, 58, 62), kWhite, 12},
    /* 30 */ {false, kNone, kNone, -1},
    /* 31 */ {true, Rgb(52, 58, 62), Rgb(208, 208, 208), 4},
    /* 32 */ {true, kNone, kWhite, 4},
    /* 33 */ {true, kNone, kWhite, 5},
    /* 34 */ {true, kNone, Rgb(85, 94, 102), 11},
    /* 35 */ {true, kNone, kWhite, 6},
    /* 36 */ {true, kNone, kWhite, 4},
    /* 37 */ {true, kNone, Rgb(208, 208, 208), 4},
    /* 38 */ {true, kNone, Rgb(62, 184, 255), 11},
    /* 39 */ {false, kNone, kNone, -1},
    /* 40 */ {false, kNone, kNone, -1},
    /* 41 */ {false, kNone, kNone, -1},
    /* 42 */ {true, kNone, kNone, 10},
    /* 43 */ {false, kNone, kNone, -1},
    /* 44 */ {false, kNone, kNone, -1},
    /* 45 */ {false, kNone, kNone, -1},
    /* 46 */ {true, kNone, Rgb(151, 153, 154), 4},
    /* 47 */ {true, kNone, Rgb(62, 184, 255), 11},
};

// Drawn-text column: foreground and slot; known false: no effect.
struct DrawnRow {
    bool known;
    long foreground;
    int slot;
};
// Indexed by style id like kStaticRows, but two rows shorter: ids 46 and 47 exist only for static
// text. ApplyTextStyle does not test for kNone, so each known row needs a foreground, and a slot
// from 0 to 12.
const DrawnRow kDrawnRows[] = {
    /* 0 */ {true, kWhite, 6},
    /* 1 */ {false, kNone, -1},
    /* 2 */ {false, kNone, -1},
    /* 3 */ {true, kWhite, 8},
    /* 4 */ {false, kNone, -1},
    /* 5 */ {false, kNone, -1},
    /* 6 */ {false, kNone, -1},
    /* 7 */ {true, kWhite, 4},
    /* 8 */ {true, Rgb(151, 153, 154), 4},
    /* 9 */ {true, kWhite, 11},
    /* 10 */ {true, kWhite, 7},
    /* 11 */ {true, kWhite, 8},
    /* 12 */ {true, Rgb(122, 127, 132), 11},
    /* 13 */ {true, Rgb(105, 127, 142), 11},
    /* 14 */ {false, kNone, -1},
    /* 15 */ {false, kNone, -1},
    /* 16 */ {false, kNone, -1},
    /* 17 */ {false, kNone, -1},
    /* 18 */ {true, Rgb(208, 208, 208), 4},
    /* 19 */ {true, Rgb(141, 142, 143), 2},
    /* 20 */ {true, Rgb(255, 102, 102), 2},
    /* 21 */ {true, Rgb(33, 36, 38), 11},
    /* 22 */ {false, kNone, -1},
    /* 23 */ {true, Rgb(164, 165, 165), 1},
    /* 24 */ {true, Rgb(141, 142, 143), 2},
    /* 25 */ {true, Rgb(141, 142, 143), 2},
    /* 26 */ {false, kNone, -1},
    /* 27 */ {false, kNone, -1},
    /* 28 */ {false, kNone, -1},
    /* 29 */ {false, kNone, -1},
    /* 30 */ {true, kWhite, 9},
    /* 31 */ {false, kNone, -1},
    /* 32 */ {false, kNone, -1},
    /* 33 */ {false, kNone, -1},
    /* 34 */ {false, kNone, -1},
    /* 35 */ {false, kNone, -1},
    /* 36 */ {false, kNone, -1},
    /* 37 */ {false, kNone, -1},
    /* 38 */ {true, Rgb(62, 184, 255), 11},
    /* 39 */ {true, Rgb(35, 159, 232), 11},
    /* 40 */ {true, Rgb(23, 144, 214), 11},
    /* 41 */ {true, Rgb(49, 82, 102), 11},
    /* 42 */ {true, Rgb(141, 142, 143), 10},
    /* 43 */ {true, Rgb(141, 142, 143), 10},
    /* 44 */ {true, Rgb(141, 142, 143), 10},
    /* 45 */ {true, Rgb(141, 142, 143), 10},
};

// The range checks use these counts, so a row appended to a table becomes reachable without
// further change.
constexpr int kStaticRowCount = int(sizeof(kStaticRows) / sizeof(kStaticRows[0]));
constexpr int kDrawnRowCount = int(sizeof(kDrawnRows) / sizeof(kDrawnRows[0]));

// Points per pixel of the screen: 72 / dpi, so that a nominal point is one
// pixel. Measured once, on the first font made.
double PointScale() {
    static const double scale = [] {
        const int dpi = wxScreenDC().GetPPI().y;
        // At 96 dpi the scale is 0.75, so a nominal 14 becomes 10.5 points, which is 14 pixels
        // there. The same 0.75 serves when the screen reports no usable resolution.
        return dpi > 0 ? 72.0 / dpi : 0.75;
    }();
    return scale;
}

// The drawing operations move text down by 2 pixels for Japanese.
int LanguageOffset() {
    return GlobalPresAPI.language == RDSK_LANG_JAPANESE ? 2 : 0;
}

}  // namespace

RDSKPresAPI::~RDSKPresAPI() {
    ReleaseFonts();
}

// Clearing each pointer keeps the destructor from deleting a font twice after an explicit release,
// and lets a later InitFonts fill the slots again.
void RDSKPresAPI::ReleaseFonts() {
    for (wxFont*& font : fonts) {
        delete font;
        font = nullptr;
    }
}

void RDSKPresAPI::PrepareFontScale() {
    PointScale();
}

// Slots that already hold a font are skipped. A second call with another language therefore
// changes `language`, and with it the drawing offset, but keeps the old faces unless ReleaseFonts
// ran in between. Slot 0 uses the Latin row in every language.
bool RDSKPresAPI::InitFonts(int32_t newLanguage) {
    language = newLanguage;
    const int32_t row = language == RDSK_LANG_KOREAN ? 1 : 0;
    for (int32_t slot = 0; slot < kFontSlotCount; ++slot)
        SetFontTypeSizeAndSystemLang(kSlots[slot].weightIndex, kSlots[slot].points,
                                     slot == 0 ? 0 : row, slot);
    return true;
}

void RDSKPresAPI::SetFontTypeSizeAndSystemLang(int32_t weightIndex, int32_t pointSize,
                                               int32_t faceRow, int32_t slot) {
    if (slot < 0 || slot >= kFontSlotCount || fonts[slot] != nullptr) return;
    const wxString face = FaceName(faceRow, weightIndex);
    // The weight is chosen through the face name, so the font itself is asked for with normal
    // weight. The size is passed as a float to keep fractions such as 10.5.
    fonts[slot] = new wxFont(wxFontInfo(static_cast<float>(pointSize * PointScale()))
                                 .Family(wxFONTFAMILY_DEFAULT)
                                 .Style(wxFONTSTYLE_NORMAL)
                                 .Weight(wxFONTWEIGHT_NORMAL)
                                 .Underlined(false)
                                 .FaceName(face)
                                 .Encoding(wxFONTENCODING_DEFAULT));
    // Under Pango every face name gives a valid font (fontconfig substitutes
    // an installed face), so this line cannot be reached on this platform;
    // the face name given is still the one the font reports.
    if (!fonts[slot]->IsOk())
        RDSK_LOG("PresAPI", LOG_ERROR, "Failed to create font " << face.utf8_string());
}

// In the Korean row, weight indexes 0 to 2 share one face and only 3 differs, so slots that differ
// in weight alone can look alike there. An index outside the table gives an empty name.
wxString RDSKPresAPI::FaceName(int32_t row, int32_t weightIndex) {
    if (row < 0 || row > 1 || weightIndex < 0 || weightIndex > 3) return wxString();
    return kFaces[row][weightIndex];
}

int RDSKPresAPI::NominalPointSize(const wxFont& font) {
    // Rounding recovers the whole nominal size although the stored size is a scaled float: 10.5 /
    // 0.75 gives 14.
    return static_cast<int>(std::lround(font.GetFractionalPointSize() / PointScale()));
}

void RDSKPresAPI::SetNominalPointSize(wxFont& font, int points) {
    font.SetFractionalPointSize(static_cast<float>(points * PointScale()));
}

// The language is a parameter, not read from GlobalPresAPI. An unknown id returns the default
// result, with known false and slot -1, so callers must check `known` before they index the fonts
// with the slot.
RDSKPresAPI::StaticTextStyle RDSKPresAPI::StaticTextStyleFor(TextStyleId style,
                                                             int32_t styleLanguage) {
    StaticTextStyle result;
    if (style < 0 || style >= kStaticRowCount || !kStaticRows[style].known) return result;
    const StaticRow& row = kStaticRows[style];
    result.known = true;
    result.hasBackground = row.background != kNone;
    if (result.hasBackground) result.background = ToColour(row.background);
    result.hasForeground = row.foreground != kNone;
    if (result.hasForeground) result.foreground = ToColour(row.foreground);
    result.slot = row.slot;
    // Korean text in style 4 uses slot 3, nominally 13 points, instead of slot 2 with 12.
    if (style == 4 && styleLanguage == RDSK_LANG_KOREAN) result.slot = 3;
    return result;
}

bool RDSKPresAPI::ApplyTextStyle(wxDC& dc, TextStyleId style) {
    if (style < 0 || style >= kDrawnRowCount || !kDrawnRows[style].known) return true;
    const DrawnRow& row = kDrawnRows[style];
    dc.SetTextForeground(ToColour(row.foreground));
    // If the slot is still empty, the colour changes but the DC keeps its present font.
    if (GlobalPresAPI.fonts[row.slot] != nullptr) dc.SetFont(*GlobalPresAPI.fonts[row.slot]);
    return true;
}

// Measures with the font already on the DC, so the style has to be applied beforehand. When
// "Drive" is too wide, it tries "Driv..", "Dri.." and so on, measuring each candidate anew.
wxString RDSKPresAPI::EllipsizeText(wxDC& dc, const wxString& text, int width) {
    if (dc.GetTextExtent(text).x <= width) return text;
    // One candidate per removed character; the bare ".." ends the search
    // even when it is still too wide.
    for (size_t n = text.length(); n-- > 0;) {
        const wxString candidate = text.Left(n) + "..";
        if (n == 0 || dc.GetTextExtent(candidate).x <= width) return candidate;
    }
    // Reached only for an empty text with a negative width, where the loop has no character to
    // remove.
    return "..";
}

bool RDSKPresAPI::DrawTextEllipsis(wxDC& dc, const wxString& text, const wxRect& rect,
                                   TextStyleId style) {
    ApplyTextStyle(dc, style);
    const wxSize extent = dc.GetTextExtent(text);
    const wxString shown = EllipsizeText(dc, text, rect.width);
    // Only the height of the full text's extent is used. In a rectangle at y 10 and 40 high, a
    // text 16 high is drawn at 22, or at 24 in Japanese.
    dc.DrawText(shown, rect.x, rect.y + LanguageOffset() + (rect.height - extent.y) / 2);
    return shown != text;
}

void RDSKPresAPI::DrawTextFitFont(wxDC& dc, const wxString& text, const wxRect& rect,
                                  TextStyleId style) {
    ApplyTextStyle(dc, style);
    wxSize extent = dc.GetTextExtent(text);
    // This is a copy, and wxFont separates shared data when it is changed, so shrinking it leaves
    // the font in the shared slot as it was.
    wxFont font = dc.GetFont();
    int size = NominalPointSize(font);
    // The last pass starts at 5 and leaves 4. Each step measures again, because the position below
    // depends on the final extent.
    while (size >= 5 && extent.x > rect.width) {
        --size;
        SetNominalPointSize(font, size);
        dc.SetFont(font);
        extent = dc.GetTextExtent(text);
    }
    // Text still too wide at 4 points sticks out equally on both sides: 120 in a width of 100
    // starts 10 pixels left of the rectangle.
    dc.DrawText(text, rect.x + (rect.width - extent.x) / 2,
                rect.y + LanguageOffset() + (rect.height - extent.y) / 2);
}

void RDSKPresAPI::DrawTextRightAligned(wxDC& dc, const wxString& text, const wxRect& rect,
                                       TextStyleId style) {
    ApplyTextStyle(dc, style);
    const wxSize extent = dc.GetTextExtent(text);
    // Nothing is shortened or shrunk here, so a text wider than the rectangle keeps its right edge
    // and runs out on the left.
    dc.DrawText(text, rect.x + rect.width - extent.x,
                rect.y + LanguageOffset() + (rect.height - extent.y) / 2);
}

// Uses the window's width at the time of the call, so it has to be called again after a resize. A
// window 300 wide in a parent 800 wide moves to x 250; a null window or one without a parent is
// ignored.
void RDSKPresAPI::CenterHorizontally(wxWindow* window, int32_t y) {
    if (window == nullptr || window->GetParent() == nullptr) return;
    const int parentWidth = window->GetParent()->GetSize().x;
    window->Move((parentWidth - window->GetSize().x) / 2, y);
}
