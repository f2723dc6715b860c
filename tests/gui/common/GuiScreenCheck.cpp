/*
 * Looks for two kinds of fault in a shown window: button labels whose ink is missing from the
 * screen, and labels lying over other controls. ScreenIsSound calls CheckScreen, which takes one
 * picture of the window and hands it to FindHiddenButtonLabels; FindOverlappingTexts needs no
 * picture and compares rectangles. Both walk the window tree with ForEachShown and clip controls
 * with VisibleScreenRect, in screen coordinates, so the pixel check has to shift its rectangles to
 * the picture's corner before counting. ShownTextsHolding uses the same walk but searches the
 * label strings instead.
 */
#include "tests/gui/common/GuiScreenCheck.h"

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>

#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKPresAPI.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "tests/gui/harness/GuiTestHelpers.h"

namespace guitest {

namespace {

// How far a pixel may be from the label colour and still count as the
// label's: the glyphs' inner pixels carry the colour itself; the smoothed
// edges, whose mix depends on the picture behind, are left out.
constexpr int kColourTolerance = 24;

// Visits parents before their children and siblings in child-list order, an order
// FindOverlappingTexts relies on. A hidden child is skipped with its whole subtree, and so is a
// nested top-level window. The starting window itself is not visited.
void ForEachShown(wxWindow* window, const std::function<void(wxWindow*)>& visit) {
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShownOnScreen()) continue;
        visit(child);
        ForEachShown(child, visit);
    }
}

// The control's window name, id, text (unless told to leave it out) and place.
std::string Describe(wxWindow* window, bool withText = true) {
    std::ostringstream out;
    out << window->GetName().utf8_string() << " id " << window->GetId();
    wxString text;
    if (auto* button = dynamic_cast<RDSKImageButton*>(window))
        text = button->GetText();
    else if (auto* label = dynamic_cast<wxStaticText*>(window))
        text = label->GetLabel();
    if (withText && !text.empty()) {
        // A line break becomes the two characters \n, so a fault stays on one line of the message.
        text.Replace("\n", "\\n");
        out << " \"" << text.utf8_string() << "\"";
    }
    const wxRect r = window->GetScreenRect();
    out << " at (" << r.x << ", " << r.y << ") " << r.width << " x " << r.height;
    return out.str();
}

// Each channel is compared on its own: against a label red of 200, a pixel red of 224 still counts
// and 225 does not.
bool NearColour(const unsigned char* rgb, const wxColour& colour) {
    return std::abs(int(rgb[0]) - int(colour.Red())) <= kColourTolerance &&
           std::abs(int(rgb[1]) - int(colour.Green())) <= kColourTolerance &&
           std::abs(int(rgb[2]) - int(colour.Blue())) <= kColourTolerance;
}

// The area is in the image's own pixels and is clipped to it first, so a control reaching out of
// the picture never causes a read outside the data. An area wholly outside counts as 0.
long CountNear(const wxImage& image, const wxRect& area, const wxColour& colour) {
    const wxRect inside = area.Intersect(wxRect(image.GetSize()));
    if (inside.IsEmpty()) return 0;
    const unsigned char* data = image.GetData();
    long count = 0;
    // GetBottom and GetRight name the last pixel inside, hence the + 1: y 10 with height 5 covers
    // rows 10 to 14.
    for (int y = inside.y; y < inside.GetBottom() + 1; ++y)
        for (int x = inside.x; x < inside.GetRight() + 1; ++x)
            if (NearColour(data + 3 * (size_t(y) * image.GetWidth() + x), colour)) ++count;
    return count;
}

// The state whose picture the button shows now.
ButtonState ShownState(const RDSKImageButton& button) {
    // The order matters when several flags are set: the disabled look wins over pressed, and
    // pressed over hovered.
    if (button.IsDisabledLook()) return 3;
    if (button.IsPressedDown()) return 2;
    if (button.IsHovered()) return 1;
    return 0;
}

// The label's colour in the style, and the number of its pixels when the
// label is drawn centred into a picture of the size on a background far
// from that colour.
long LabelInk(const wxString& label, TextStyleId style, const wxSize& size, wxColour* colour) {
    // A bitmap needs at least one pixel each way, so smaller sizes are raised to 1.
    wxBitmap bitmap(std::max(1, size.x), std::max(1, size.y), 24);
    wxMemoryDC dc(bitmap);
    RDSKPresAPI::ApplyTextStyle(dc, style);
    *colour = dc.GetTextForeground();
    // A channel sum above 384 gets a black background, any other a white one. RGB(62, 184, 255)
    // sums to 501 and is drawn on black. Either way at least one channel lies 127 or more from the
    // background, far beyond the tolerance, so bare background is never counted as ink.
    const int light = colour->Red() + colour->Green() + colour->Blue();
    dc.SetBackground(wxBrush(light > 3 * 128 ? *wxBLACK : *wxWHITE));
    dc.Clear();
    RDSKPresAPI::DrawTextFitFont(dc, label, wxRect(size), style);
    // The bitmap must be released from the drawing context before its pixels are read.
    dc.SelectObject(wxNullBitmap);
    const wxImage image = bitmap.ConvertToImage();
    return CountNear(image, wxRect(image.GetSize()), *colour);
}

std::string FormatFaults(const std::vector<ScreenFault>& faults) {
    std::ostringstream out;
    for (const ScreenFault& fault : faults) out << "\n  " << fault.control << ": " << fault.problem;
    return out.str();
}

}  // namespace

// Clips the window by the client area of one ancestor after another: a button 100 wide that starts
// at 120 in a client area 150 wide keeps 30. Siblings drawn on top are not considered.
wxRect VisibleScreenRect(wxWindow* window) {
    wxRect visible = window->GetScreenRect();
    for (wxWindow* ancestor = window->GetParent(); ancestor != nullptr;
         ancestor = ancestor->GetParent()) {
        const wxRect client(ancestor->ClientToScreen(wxPoint(0, 0)), ancestor->GetClientSize());
        visible = visible.Intersect(client);
        // A dialog can have a parent frame that does not clip it, so the walk ends at the first
        // top-level ancestor.
        if (visible.IsEmpty() || ancestor->IsTopLevel()) break;
    }
    return visible;
}

std::vector<ScreenFault> FindHiddenButtonLabels(wxWindow* topLevel, const wxImage& screen) {
    std::vector<ScreenFault> faults;
    // A failed capture is reported as a fault, as otherwise the check would pass without having
    // looked at anything.
    if (!screen.IsOk()) {
        faults.push_back({Describe(topLevel), "no picture of the screen to check"});
        return faults;
    }
    // The picture may start right of or below the window's corner when the
    // window reaches out of the screen.
    const wxRect shownArea =
        topLevel->GetScreenRect().Intersect(wxRect(wxPoint(0, 0), wxGetDisplaySize()));
    ForEachShown(topLevel, [&](wxWindow* window) {
        auto* button = dynamic_cast<RDSKImageButton*>(window);
        if (button == nullptr || button->GetText().empty()) return;
        const wxSize size = button->GetClientSize();
        if (size.x <= 0 || size.y <= 0) return;
        wxColour colour;
        // The style is that of the state on screen now, since the label's colour can differ
        // between states.
        const long expected =
            LabelInk(button->GetText(), button->GetTextStyle(ShownState(*button)), size, &colour);
        if (expected == 0) return;  // a colour the style table does not give
        wxRect visible = VisibleScreenRect(button);
        visible.Offset(-shownArea.x, -shownArea.y);
        const long shown = CountNear(screen, visible, colour);
        // Doubling the count avoids rounding: with 101 pixels expected, 50 shown is a fault and 51
        // is not.
        if (2 * shown < expected) {
            std::ostringstream problem;
            problem << "label not shown inside the control (" << shown << " of about " << expected
                    << " pixels of its colour RGB(" << int(colour.Red()) << ", "
                    << int(colour.Green()) << ", " << int(colour.Blue()) << "))";
            faults.push_back({Describe(button), problem.str()});
        }
    });
    return faults;
}

// The controls and the hints are collected in one walk first, so the hint set is complete before
// any pair is compared.
std::vector<ScreenFault> FindOverlappingTexts(wxWindow* topLevel) {
    std::vector<wxWindow*> controls;
    std::set<wxWindow*> hints;
    ForEachShown(topLevel, [&](wxWindow* window) {
        if (dynamic_cast<wxControl*>(window) == nullptr) return;
        if (VisibleScreenRect(window).IsEmpty()) return;
        controls.push_back(window);
        if (auto* field = dynamic_cast<RDSKTextCtrl*>(window))
            if (field->GetHintLabel() != nullptr) hints.insert(field->GetHintLabel());
    });
    // True when one window is an ancestor of the other; such a pair overlaps by nature.
    auto related = [](wxWindow* a, wxWindow* b) {
        for (wxWindow* w = a->GetParent(); w != nullptr; w = w->GetParent())
            if (w == b) return true;
        for (wxWindow* w = b->GetParent(); w != nullptr; w = w->GetParent())
            if (w == a) return true;
        return false;
    };
    std::vector<ScreenFault> faults;
    for (size_t i = 0; i < controls.size(); ++i) {
        wxWindow* window = controls[i];
        auto* label = dynamic_cast<wxStaticText*>(window);
        // A label of nothing but white space draws nothing that could collide.
        if (label == nullptr || label->GetLabel().Strip(wxString::both).empty()) continue;
        const wxRect own = VisibleScreenRect(label);
        // Starts at 0 rather than i + 1, because a button or field earlier in the list must be
        // compared with this label too.
        for (size_t j = 0; j < controls.size(); ++j) {
            wxWindow* other = controls[j];
            if (other == window || related(window, other)) continue;
            // A field's hint lies over the field's box by design.
            if (hints.count(window) != 0 && dynamic_cast<wxTextCtrl*>(other) != nullptr) continue;
            // Two labels overlapping are one fault, told once: on the one
            // that comes first in the window's order (not by address, which
            // the allocator decides).
            auto* otherLabel = dynamic_cast<wxStaticText*>(other);
            if (otherLabel != nullptr && !otherLabel->GetLabel().Strip(wxString::both).empty() &&
                j < i)
                continue;
            // Rectangles that only touch do not intersect: a label ending at x 59 and a button
            // starting at 60 are fine.
            if (!own.Intersects(VisibleScreenRect(other))) continue;
            faults.push_back({Describe(label), "overlaps " + Describe(other)});
        }
    }
    return faults;
}

std::vector<ScreenFault> CheckScreen(wxWindow* topLevel, const TempDir& scratch) {
    const wxImage screen = CaptureWindow(topLevel, scratch);
    // Saved before the checks run, so the picture is there whatever they find.
    if (screen.IsOk()) screen.SaveFile(scratch.File("screen-check.png"), wxBITMAP_TYPE_PNG);
    std::vector<ScreenFault> faults = FindHiddenButtonLabels(topLevel, screen);
    for (ScreenFault& fault : FindOverlappingTexts(topLevel)) faults.push_back(std::move(fault));
    return faults;
}

::testing::AssertionResult ScreenIsSound(wxWindow* topLevel, const TempDir& scratch) {
    const std::vector<ScreenFault> faults = CheckScreen(topLevel, scratch);
    if (faults.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << faults.size() << " fault(s) on the screen of " << Describe(topLevel)
           << FormatFaults(faults);
}

std::vector<std::string> ShownTextsHolding(wxWindow* topLevel, const wxString& needle) {
    std::vector<std::string> found;
    // An empty needle would be found in every text.
    if (needle.empty()) return found;
    auto check = [&](wxWindow* window) {
        wxString text;
        if (auto* button = dynamic_cast<RDSKImageButton*>(window))
            text = button->GetText();
        else if (auto* label = dynamic_cast<wxStaticText*>(window))
            text = label->GetLabel();
        else
            return;
        // Described without its text, which holds the secret.
        if (text.Find(needle) != wxNOT_FOUND) found.push_back(Describe(window, false));
    };
    // ForEachShown leaves out the window it starts from, so that one is checked here.
    check(topLevel);
    ForEachShown(topLevel, check);
    return found;
}

}  // namespace guitest
