#pragma once

#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/window.h>

#include <cstdint>

#include "support/language/Language.h"

// Font slots 0..12 shared by every control (weight index and size per slot).
constexpr int kFontSlotCount = 13;

// A text style number: a font slot and colours (see the tables in the .cpp).
using TextStyleId = int;

// The interface language, the thirteen shared fonts and the text styles of
// the window system; one instance, GlobalPresAPI. Main thread only.
//
// Sizes: the design gives font sizes in points as a 72-dpi screen shows them
// (a 28-point title in a 40-pixel box). Fonts are therefore made at the
// nominal size scaled by 72 / screen dpi, so that a nominal point is one
// pixel whatever the screen's resolution; NominalPointSize and
// SetNominalPointSize read and change sizes in nominal points.
class RDSKPresAPI {
public:
    RDSKPresAPI() = default;
    virtual ~RDSKPresAPI();
    RDSKPresAPI(const RDSKPresAPI&) = delete;
    RDSKPresAPI& operator=(const RDSKPresAPI&) = delete;

    // Stores the language and creates the slots that do not exist yet.
    bool InitFonts(int32_t language);
    // Finds the screen's resolution that every font size is scaled by (the
    // first use of the toolkit's drawing and font machinery), which needs
    // no language: the application does it while it waits for the language.
    static void PrepareFontScale();
    // Creates one slot unless it exists.
    void SetFontTypeSizeAndSystemLang(int32_t weightIndex, int32_t pointSize, int32_t faceRow,
                                      int32_t slot);
    // Deletes the fonts (the application does it before the toolkit shuts
    // down; the destructor does it for whatever is left).
    void ReleaseFonts();

    // Drawn-text column: foreground colour and font of the style on the DC;
    // an id the column does not know leaves the DC unchanged. Always true.
    static bool ApplyTextStyle(wxDC& dc, TextStyleId style);
    // Left-aligned, vertically centred; shortened with ".." to fit the width.
    // True when the text had to be shortened.
    static bool DrawTextEllipsis(wxDC& dc, const wxString& text, const wxRect& rect,
                                 TextStyleId style);
    // Centred both ways; the font is made one point smaller at a time, down
    // to 4 points, while the text is wider than the rectangle. The DC keeps
    // the reduced font.
    static void DrawTextFitFont(wxDC& dc, const wxString& text, const wxRect& rect,
                                TextStyleId style);
    // Right-aligned, vertically centred.
    static void DrawTextRightAligned(wxDC& dc, const wxString& text, const wxRect& rect,
                                     TextStyleId style);
    // Centres the window in its parent's width at the given y.
    static void CenterHorizontally(wxWindow* window, int32_t y);

    // The text as DrawTextEllipsis draws it with the DC's current font:
    // unchanged when it fits, else its longest head followed by ".." that
    // fits, and at the end the bare "..", even when that does not fit.
    static wxString EllipsizeText(wxDC& dc, const wxString& text, int width);

    // Face name of the face table: row 0 Latin, 1 Korean; weight index 0..3.
    static wxString FaceName(int32_t row, int32_t weightIndex);
    static int NominalPointSize(const wxFont& font);
    static void SetNominalPointSize(wxFont& font, int points);

    // One row of the static-text column of the style table.
    struct StaticTextStyle {
        bool known = false;
        bool hasBackground = false;
        wxColour background;
        bool hasForeground = false;
        wxColour foreground;
        int slot = -1;
    };
    static StaticTextStyle StaticTextStyleFor(TextStyleId style, int32_t language);

    int32_t language = 0;
    wxFont* fonts[kFontSlotCount] = {};
};

extern RDSKPresAPI GlobalPresAPI;
