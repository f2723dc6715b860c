#pragma once

#include <gtest/gtest.h>
#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/string.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/TempDir.h"

// Readable failure messages for the toolkit's values.
inline void PrintTo(const wxString& text, std::ostream* out) {
    *out << '"' << text.utf8_string() << '"';
}
inline void PrintTo(const wxColour& colour, std::ostream* out) {
    *out << "RGBA(" << int(colour.Red()) << ", " << int(colour.Green()) << ", "
         << int(colour.Blue()) << ", " << int(colour.Alpha()) << ")";
}

// Helpers of the GUI test programs. Every test runs on the main thread inside
// an active wxWidgets event loop; events, timers and queued calls are
// delivered only while a test pumps.
namespace guitest {

// Delivers what is pending now (queued events, queued calls, paint and
// timer events that are due), without waiting.
void Pump();
// Pumps for the given time.
void PumpFor(int milliseconds);
// Pumps until the condition holds; false when it still does not after the timeout.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Warnings about missing resources that the toolkit would have shown in a
// modal dialog; the harness records them instead. TakeWarnings hands them
// over and forgets them.
std::vector<wxString> TakeWarnings();

// Folder of the bundle's resources the build generated (img/, fonts/, ...).
std::string ResourceFolder();
std::string BundlePath();

// Runs a program (found on PATH) with the arguments, no shell involved;
// answers its exit status (-1 when it cannot run) and, when asked, what it
// wrote to its standard output and error.
int RunTool(const std::vector<std::string>& args, std::string* output = nullptr);

// The whole screen, grabbed with `import -window root` into the file.
bool TakeScreenshot(const std::string& path);
// The window's area of the screen as it is shown now (after painting).
wxImage CaptureWindow(wxWindow* window, const TempDir& scratch);
// Number of pixels in which two same-sized pictures differ by more than the
// fuzz (percent of the colour range), by `compare -metric AE -fuzz`; -1 on
// error (different sizes, unreadable file).
long CountDifferentPixels(const std::string& first, const std::string& second, int fuzzPercent);

// A screen's golden picture, kept in tests/gui/goldens/<name>.png. The shown
// picture matches when no pixel differs by more than 2 percent (the fuzz the
// control pictures are compared with). With RDSK_UPDATE_GOLDENS=1 in the
// environment the shown picture is written as the new golden instead (made on
// the tests' own Xvfb, then checked in), and the test fails so that such a run
// never counts as a pass.
void ExpectMatchesGolden(const wxImage& shown, const std::string& name, const TempDir& scratch);

// A borderless top-level window at the screen's top-left corner with the
// page background colour (44, 48, 51), shown; destroyed with the object.
class TestFrame {
public:
    explicit TestFrame(const wxSize& size = wxSize(560, 600));
    ~TestFrame();
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;

    wxFrame* operator->() const { return m_frame; }
    wxFrame* Get() const { return m_frame; }

private:
    wxFrame* m_frame;
};

// Base of GUI tests: fails a test that leaves a missing-resource warning it
// did not take, and destroys the windows a test left behind.
class GuiTest : public ::testing::Test {
protected:
    void TearDown() override;
};

}  // namespace guitest
