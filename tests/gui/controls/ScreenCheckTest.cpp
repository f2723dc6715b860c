#include <gtest/gtest.h>
#include <wx/panel.h>

#include <string>
#include <vector>

#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "tests/gui/common/GuiScreenCheck.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using guitest::ScreenFault;
using guitest::TestFrame;

namespace {

// The controls named in the faults, by id.
std::vector<int> FaultIds(const std::vector<ScreenFault>& faults) {
    std::vector<int> ids;
    for (const ScreenFault& fault : faults) {
        const size_t at = fault.control.find(" id ");
        ids.push_back(at == std::string::npos ? -9999 : std::stoi(fault.control.substr(at + 4)));
    }
    return ids;
}

class ScreenCheckTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        m_page = new wxPanel(m_frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(560, 600));
    }
    std::vector<ScreenFault> HiddenLabels() {
        m_frame->Refresh();
        guitest::PumpFor(50);
        return guitest::FindHiddenButtonLabels(m_frame.Get(),
                                               guitest::CaptureWindow(m_frame.Get(), m_scratch));
    }

    TestFrame m_frame;
    TempDir m_scratch;
    wxPanel* m_page = nullptr;
};

// A button whose label shows inside it passes, in every look; one whose
// label is drawn where the control does not reach (narrowed after its
// pictures were made, or pushed half out of its parent) is named, and a
// hidden button is not looked at.
TEST_F(ScreenCheckTest, FindsButtonsWhoseLabelIsNotInsideTheControl) {
    auto* shown = new RDSKImageButton(m_page, 610, "CONFIRM", wxPoint(20, 20), wxSize(170, 40));
    auto* disabled = new RDSKImageButton(m_page, 609, "BACK", wxPoint(20, 80), wxSize(170, 40));
    disabled->DisableButton();
    auto* narrowed = new RDSKImageButton(m_page, 407, "UNLOCK", wxPoint(20, 140), wxSize(170, 40));
    narrowed->SetSize(40, 40);  // the label stays centred at x = 85
    auto* pushedOut = new RDSKImageButton(m_page, 712, "NEXT", wxPoint(510, 200), wxSize(170, 40));
    auto* hidden = new RDSKImageButton(m_page, 711, "SKIP", wxPoint(20, 260), wxSize(20, 40));
    hidden->Hide();
    (void)shown;
    (void)pushedOut;

    const std::vector<ScreenFault> faults = HiddenLabels();
    EXPECT_EQ(FaultIds(faults), (std::vector<int>{407, 712}));
    for (const ScreenFault& fault : faults) EXPECT_NE(fault.problem.find("label"), std::string::npos);
}

// Labels that overlap another control are named once per pair; a label
// beside a control, a field's own hint, and a hidden label are not.
TEST_F(ScreenCheckTest, FindsLabelsOverlappingOtherControls) {
    new RDSKStaticText(m_page, 501, "Alone", wxRect(20, 20, 200, 20), 0, 0, 2, false, false);
    new RDSKStaticText(m_page, 502, "First line\nsecond line\nthird line", wxRect(20, 60, 300, 60),
                       0, 0, 2, false, false);
    new RDSKStaticText(m_page, 503, "Below", wxRect(20, 100, 200, 20), 0, 0, 2, false, false);
    new RDSKImageButton(m_page, 610, "OK", wxPoint(300, 20), wxSize(110, 32));
    new RDSKStaticText(m_page, 504, "Under the button", wxRect(320, 40, 200, 20), 0, 0, 2, false,
                       false);
    auto* field = new RDSKTextCtrl(m_page, 505, "", wxPoint(20, 200), wxSize(300, 30),
                                   "Enter your password", true, 0);
    ASSERT_NE(field->GetHintLabel(), nullptr);
    ASSERT_TRUE(field->GetHintLabel()->IsShown());
    auto* gone = new RDSKStaticText(m_page, 506, "Hidden", wxRect(20, 200, 200, 20), 0, 0, 2,
                                    false, false);
    gone->Hide();
    guitest::PumpFor(30);

    const std::vector<ScreenFault> faults = guitest::FindOverlappingTexts(m_frame.Get());
    std::vector<std::string> pairs;
    for (const ScreenFault& fault : faults) pairs.push_back(fault.control + " / " + fault.problem);
    ASSERT_EQ(faults.size(), 2u) << ::testing::PrintToString(pairs);
    EXPECT_EQ(FaultIds(faults), (std::vector<int>{502, 504}));
    EXPECT_NE(faults[0].problem.find("id 503"), std::string::npos);
    EXPECT_NE(faults[1].problem.find("id 610"), std::string::npos);
}

// The assertion form lists what is wrong, and passes a sound window.
TEST_F(ScreenCheckTest, AssertionNamesTheFaultsOrPasses) {
    new RDSKImageButton(m_page, 610, "CONFIRM", wxPoint(20, 20), wxSize(170, 40));
    new RDSKStaticText(m_page, 501, "Title", wxRect(20, 80, 200, 20), 0, 0, 2, false, false);
    guitest::PumpFor(30);
    EXPECT_TRUE(guitest::ScreenIsSound(m_frame.Get(), m_scratch));

    auto* narrowed = new RDSKImageButton(m_page, 407, "UNLOCK", wxPoint(20, 140), wxSize(170, 40));
    narrowed->SetSize(40, 40);
    const ::testing::AssertionResult result = guitest::ScreenIsSound(m_frame.Get(), m_scratch);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("\"UNLOCK\""), std::string::npos);
}

// The texts holding a secret are found in labels and on buttons, and named
// without the secret itself.
TEST_F(ScreenCheckTest, ShownTextsHoldingNamesControlsWithoutTheirText) {
    new RDSKStaticText(m_page, 501, "Password", wxRect(20, 20, 200, 20), 0, 0, 2, false, false);
    new RDSKStaticText(m_page, 502, "was hunter22!", wxRect(20, 60, 200, 20), 0, 0, 2, false,
                       false);
    new RDSKImageButton(m_page, 610, "hunter22", wxPoint(20, 100), wxSize(170, 40));
    auto* hidden =
        new RDSKStaticText(m_page, 503, "hunter22", wxRect(20, 160, 200, 20), 0, 0, 2, false, false);
    hidden->Hide();
    guitest::Pump();
    const std::vector<std::string> found = guitest::ShownTextsHolding(m_frame.Get(), "hunter22");
    ASSERT_EQ(found.size(), 2u);
    for (const std::string& where : found) EXPECT_EQ(where.find("hunter22"), std::string::npos);
    EXPECT_TRUE(guitest::ShownTextsHolding(m_frame.Get(), "Hunter22").empty());
}

}  // namespace
