#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKMessageDlg.h"
#include "tests/common/TempDir.h"
#include "tests/gui/window/FrameTestSupport.h"

namespace {

using frametest::RecordingFactory;

// The European-resident answer reaches the configuration file as soon as it
// is given: a start after a crash must not ask again (the dialogs and the
// scan that follows are the frame's tests).
class EuQuestionTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        ConfigManager::GetInstance().LoadConfig(m_base);
        BLManager::SetLogicFactoryForTesting(
            [] { return std::make_unique<ScriptedBL>(std::vector<DriveSpec>{DriveSpec()}); });
    }
    void TearDown() override {
        CloseFrame();
        BLManager::SetLogicFactoryForTesting(nullptr);
        guitest::GuiTest::TearDown();
    }

    void OpenFrameAsked() {
        RDSKPanel::ResetSharedStateForTesting();
        ConfigManager::GetInstance().SetConfigValue(CFG_GDPR_ANSWER, "0");
        ASSERT_TRUE(ConfigManager::GetInstance().SaveConfig());
        m_frame = new RDSKFrame(nullptr, "Korvane Roaming Disk Software 1.0", wxPoint(0, 0),
                                wxSize(800, 600), std::make_unique<RecordingFactory>(m_journal));
        guitest::Pump();
    }
    void CloseFrame() {
        if (m_frame) m_frame->Destroy();
        guitest::Pump();
        BLManager::ReleaseInstance();
        RDSKPanel::ResetSharedStateForTesting();
    }
    // Clicks a button of the shown dialog as the window system does.
    void Press(bool right) {
        RDSKMessageDlg* dialog = m_frame->GetMessageDialog();
        ASSERT_NE(dialog, nullptr);
        RDSKImageButton* button = right ? dialog->GetRightButton() : dialog->GetLeftButton();
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
        guitest::PumpFor(50);
    }
    // The answer as a fresh start reads it from the file.
    std::string StoredAnswer() {
        ConfigManager fresh;
        fresh.LoadConfig(m_base);
        return fresh.GetConfigValue(CFG_GDPR_ANSWER);
    }

    TempDir m_dir;
    std::string m_base = m_dir.File("KorvaneRoamingDisk_1.0");
    wxWeakRef<RDSKFrame> m_frame;
    std::vector<std::string> m_journal;
};

TEST_F(EuQuestionTest, EachAnswerIsOnDiskAsSoonAsItIsGiven) {
    enum Button { YES_OR_NEXT, NO_OR_BACK };
    struct Case {
        const char* name;
        std::vector<Button> presses;
        const char* stored;
    } cases[] = {
        {"No", {NO_OR_BACK}, "2"},
        {"Yes, Back, No", {YES_OR_NEXT, NO_OR_BACK, NO_OR_BACK}, "2"},
        {"Yes, Next", {YES_OR_NEXT, YES_OR_NEXT}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFrameAsked();
        for (size_t i = 0; i < c.presses.size(); ++i) {
            // Nothing is stored before the last answer.
            EXPECT_EQ(StoredAnswer(), "0") << "before press " << i;
            Press(c.presses[i] == YES_OR_NEXT);
        }
        EXPECT_EQ(StoredAnswer(), c.stored);
        EXPECT_EQ(ConfigManager::GetInstance().GetConfigValue(CFG_GDPR_ANSWER), c.stored);
        CloseFrame();
    }
}

}  // namespace
