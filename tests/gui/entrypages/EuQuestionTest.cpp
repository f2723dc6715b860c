#include <gtest/gtest.h>

#include <string>

#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKMessageDlg.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/gui/window/FrameTestSupport.h"

namespace {

using frametest::RecordingFactory;

// The first start: the European-resident question before anything else.
class EuQuestionTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        RDSKPanel::ResetSharedStateForTesting();
        ConfigManager::GetInstance().LoadConfig(m_base);
        ConfigManager::GetInstance().SetConfigValue(CFG_GDPR_ANSWER, "0");
        BLManager::SetLogicFactoryForTesting([this] {
            auto logic = std::make_unique<ScriptedBL>(std::vector<DriveSpec>{DriveSpec()});
            m_logic = logic.get();
            return logic;
        });
        m_frame = new RDSKFrame(nullptr, "Korvane Roaming Disk Software 1.0", wxPoint(0, 0),
                                wxSize(800, 600), std::make_unique<RecordingFactory>(m_journal));
        guitest::Pump();
    }
    void TearDown() override {
        if (m_frame) m_frame->Destroy();
        guitest::Pump();
        BLManager::ReleaseInstance();
        BLManager::SetLogicFactoryForTesting(nullptr);
        RDSKPanel::ResetSharedStateForTesting();
        guitest::GuiTest::TearDown();
    }

    RDSKMessageDlg* Dialog() const { return m_frame->GetMessageDialog(); }
    wxString Message() const {
        wxString text = Dialog() != nullptr ? Dialog()->GetMessageText()->GetFullText() : "";
        text.Replace("\n", " ");
        return text;
    }
    // Clicks a button of the shown dialog as the window system does.
    void Press(int id) {
        ASSERT_NE(Dialog(), nullptr);
        RDSKImageButton* button = id == RDSKMessageDlg::kRightButtonId
                                      ? Dialog()->GetRightButton()
                                      : Dialog()->GetLeftButton();
        wxCommandEvent click(wxEVT_BUTTON, id);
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
    ScriptedBL* m_logic = nullptr;
    wxWeakRef<RDSKFrame> m_frame;
    std::vector<std::string> m_journal;
};

const wxString kQuestion = "Are you a resident of a European country (GDPR country)?";
const wxString kNotice =
    "Personal Information Notice for European Country (GDPR Country) Residents";

TEST_F(EuQuestionTest, FirstStartShowsOnlyTheQuestionAtItsOwnSizeAndScansNothing) {
    ScopedCapturingLogger log;
    ASSERT_NE(Dialog(), nullptr);
    EXPECT_EQ(Message(), kQuestion);
    EXPECT_EQ(Dialog()->GetKind(), 0);
    EXPECT_TRUE(m_frame->IsShown());
    EXPECT_EQ(m_frame->GetSize(), Dialog()->GetDialogSize());
    // Drive events and a wake before the answer lead to no scan.
    m_frame->OnRDSKDeviceChanged(41);
    m_frame->OnRDSKDeviceChanged(42);
    m_frame->OnRDSKRescanNeeded();
    guitest::PumpFor(200);
    EXPECT_FALSE(log->Contains("Send msg 37"));
    EXPECT_EQ(Message(), kQuestion);
}

TEST_F(EuQuestionTest, YesBackNoStoresTwoAtOnce) {
    Press(RDSKMessageDlg::kRightButtonId);  // Yes
    EXPECT_EQ(Message(), kNotice);
    EXPECT_EQ(Dialog()->GetKind(), 2);
    EXPECT_EQ(ConfigManager::GetInstance().GetConfigValue(CFG_GDPR_ANSWER), "0");
    Press(RDSKMessageDlg::kLeftButtonId);  // Back
    EXPECT_EQ(Message(), kQuestion);
    EXPECT_EQ(ConfigManager::GetInstance().GetConfigValue(CFG_GDPR_ANSWER), "0");
    Press(RDSKMessageDlg::kLeftButtonId);  // No
    EXPECT_EQ(ConfigManager::GetInstance().GetConfigValue(CFG_GDPR_ANSWER), "2");
    // Saved when given: a start after a crash does not ask again.
    EXPECT_EQ(StoredAnswer(), "2");
}

TEST_F(EuQuestionTest, NextStoresOneAndTheScanFollows) {
    Press(RDSKMessageDlg::kRightButtonId);  // Yes
    Press(RDSKMessageDlg::kRightButtonId);  // Next
    EXPECT_EQ(StoredAnswer(), "1");
    // The window waits hidden for the first drive list, then shows at 800 x 600.
    ASSERT_TRUE(guitest::PumpUntil([this] { return m_frame->IsShown(); }));
    EXPECT_EQ(m_frame->GetSize(), wxSize(800, 600));
}

}  // namespace
