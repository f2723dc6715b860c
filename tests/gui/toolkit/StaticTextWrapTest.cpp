#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/textwrapper.h>

#include <vector>

#include "gui/toolkit/RDSKPresAPI.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "tests/gui/harness/GuiTestHelpers.h"

namespace {

// The toolkit's own wrapper, collected as the label's wrapping is: the
// lines with a line feed between them, and their number.
class ReferenceWrapper : public wxTextWrapper {
public:
    ReferenceWrapper(wxWindow* window, const wxString& text, int width) {
        Wrap(window, text, width);
    }
    wxString text;
    int lines = 1;

protected:
    void OnOutputLine(const wxString& line) override { text += line; }
    void OnNewLine() override {
        text += '\n';
        ++lines;
    }
};

// A label that fits its box is left as it is without the toolkit's wrapper
// placing each of its characters; the result is the wrapper's, at every
// width around each line's own width, where rounding decides.
TEST(StaticTextWrapTest, WrappingAgreesWithTheToolkitsWrapperAtEveryWidth) {
    guitest::TestFrame frame;
    for (int slot : {0, 4, 9}) {
        wxWindow* window = frame.Get();
        if (GlobalPresAPI.fonts[slot] != nullptr) window->SetFont(*GlobalPresAPI.fonts[slot]);
        const wxString texts[] = {
            "",
            "OK",
            "Security Mode is enabled.",
            "Please enter your password to unlock the drive",
            "Two lines\nof text",
            "A trailing line feed\n",
            "\nA leading line feed",
            "Tom & Jerry's  double  spaces",
            "Averyveryverylongwordwithoutanyspaceatall and more",
        };
        for (const wxString& text : texts) {
            std::vector<int> widths = {-1, 0, 1, 10, 1000};
            wxClientDC dc(window);
            for (const wxString& line : wxSplit(text, '\n', '\0')) {
                const int own = dc.GetTextExtent(line).GetWidth();
                for (int delta = -4; delta <= 4; ++delta) widths.push_back(own + delta);
                widths.push_back(own / 2);
            }
            for (int width : widths) {
                SCOPED_TRACE(testing::Message() << "slot " << slot << " width " << width
                                                << " text \"" << text << "\"");
                const ReferenceWrapper reference(window, text, width);
                wxString out;
                const int lines = RDSKStaticText::WrapText(window, text, width, out);
                EXPECT_EQ(out, reference.text);
                EXPECT_EQ(lines, reference.lines);
            }
        }
    }
}

}  // namespace
