#pragma once

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/string.h>
#include <wx/window.h>

#include <string>
#include <vector>

#include "tests/common/TempDir.h"

// Checks of what a shown top-level window looks like to its user, for any
// page: every text button shows its label inside its own control, and no
// label overlaps another control. Main thread, inside the GUI tests' event
// loop (the screen is read with `import`, as guitest::CaptureWindow does).
//
//   TempDir scratch;
//   EXPECT_TRUE(guitest::ScreenIsSound(frame, scratch));
//
// A failure message names each control at fault with its window name, id, label
// and rectangle on the screen.
namespace guitest {

// One thing wrong on the screen: the control (window name, id, label, rectangle
// on the screen) and what is wrong with it.
struct ScreenFault {
    std::string control;
    std::string problem;
};

// Text buttons (RDSKImageButton and RDSKTextBtn with a label) shown in the
// window whose label does not show inside the control. `screen` is the
// window's area of the screen (guitest::CaptureWindow of the same window).
// The label counts as shown when the part of the control the user can see
// holds at least half the pixels of the label's text colour that the label
// has when drawn centred into a control of that size.
std::vector<ScreenFault> FindHiddenButtonLabels(wxWindow* topLevel, const wxImage& screen);

// Labels (wxStaticText and RDSKStaticText with a text) shown in the window
// whose visible rectangle overlaps that of another shown control (label,
// button, text field, picture): neither inside the other in the window tree,
// and not a text field's own hint.
std::vector<ScreenFault> FindOverlappingTexts(wxWindow* topLevel);

// Both checks over a fresh picture of the window; the picture is written to
// scratch as "screen-check.png".
std::vector<ScreenFault> CheckScreen(wxWindow* topLevel, const TempDir& scratch);

// CheckScreen as a GoogleTest assertion; the message lists every fault.
::testing::AssertionResult ScreenIsSound(wxWindow* topLevel, const TempDir& scratch);

// The shown labels and text buttons of the window whose text holds the
// needle (case-sensitive), each described by window name, id and place (never by
// its text, which would print the secret). A typed secret must never be
// among them.
std::vector<std::string> ShownTextsHolding(wxWindow* topLevel, const wxString& needle);

// The part of the window's rectangle on the screen that its ancestors
// leave visible (empty when it is scrolled or pushed out of them).
wxRect VisibleScreenRect(wxWindow* window);

}  // namespace guitest
