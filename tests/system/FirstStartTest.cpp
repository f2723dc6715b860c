// The first start of the application: the European-resident question comes
// before any drive is looked at, the answer is in the configuration file as
// soon as it is given, and the next start does not ask again.
#include <gtest/gtest.h>

#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKMessageDlg.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/window/RDSKLeftPanel.h"
#include "tests/system/SystemHarness.h"

namespace systemtest {
namespace {

const wxString kQuestion = "Are you a resident of a European country (GDPR country)?";
const wxString kNotice =
    "Personal Information Notice for European Country (GDPR Country) Residents";

using FirstStartTest = SystemTest;

TEST_F(FirstStartTest, TheEuropeanQuestionIsAskedAnsweredAndTheAnswerIsOnDisk) {
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(StartApplication(/*askEuQuestion=*/true));

    ASSERT_TRUE(WaitForMessageDialog(kQuestion)) << "the question was not asked";
    // No drive list behind the question: nothing is scanned before the answer.
    EXPECT_EQ(Column()->GetListCtrl()->GetRowCount(), 0u);
    wxImage shot = Screenshot("question");
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(StoredConfigValue(CFG_GDPR_ANSWER), "0");

    // Yes: the notice for residents, with its text.
    RDSKMessageDlg* dialog = Frame()->GetMessageDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(TextOf(dialog->GetRightButton()), "Yes");
    ASSERT_NO_FATAL_FAILURE(Click(dialog->GetRightButton()));
    ASSERT_TRUE(WaitForMessageDialog(kNotice)) << "no notice after Yes";
    dialog = Frame()->GetMessageDialog();
    ASSERT_NE(dialog->GetNoticeText(), nullptr);
    EXPECT_FALSE(TextOf(dialog->GetNoticeText()).empty());
    Screenshot("notice");
    // Nothing is on disk while the user reads.
    EXPECT_EQ(StoredConfigValue(CFG_GDPR_ANSWER), "0");

    // Back to the question, then No.
    ASSERT_NO_FATAL_FAILURE(Click(dialog->GetLeftButton()));
    ASSERT_TRUE(WaitForMessageDialog(kQuestion)) << "Back did not return to the question";
    // The button found by its label, as a user finds it.
    wxWindow* no = FindByLabel(Frame()->GetMessageDialog(), "No");
    ASSERT_NE(no, nullptr) << "no button labelled No";
    EXPECT_EQ(no, Frame()->GetMessageDialog()->GetLeftButton());
    ASSERT_NO_FATAL_FAILURE(Click(no));

    // The answer is on disk at once, and the drives are listed.
    ASSERT_TRUE(WaitFor([this] { return StoredConfigValue(CFG_GDPR_ANSWER) == "2"; }))
        << "the answer is not in the configuration file";
    ASSERT_TRUE(WaitForDriveList(5)) << "no drive list after the answer";
    EXPECT_FALSE(Frame()->IsMessageDialogShown());
    shot = Screenshot("drive-list");
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(PixelAt(shot, 240 + 20, 300), kPageBackground);

    // The next start reads the answer and goes straight to the drive list.
    CloseApplication();
    ASSERT_NO_FATAL_FAILURE(StartApplication());
    ASSERT_TRUE(WaitForDriveList(5)) << "the second start did not show the drive list";
    EXPECT_FALSE(Frame()->IsMessageDialogShown()) << "the question was asked again";
    EXPECT_EQ(StoredConfigValue(CFG_GDPR_ANSWER), "2");
    Screenshot("second-start");
}

TEST_F(FirstStartTest, YesAndNextStoreTheResidentAnswer) {
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(StartApplication(/*askEuQuestion=*/true));
    ASSERT_TRUE(WaitForMessageDialog(kQuestion));
    ASSERT_NO_FATAL_FAILURE(Click(Frame()->GetMessageDialog()->GetRightButton()));
    ASSERT_TRUE(WaitForMessageDialog(kNotice));
    EXPECT_EQ(TextOf(Frame()->GetMessageDialog()->GetRightButton()), "Next");
    ASSERT_NO_FATAL_FAILURE(Click(Frame()->GetMessageDialog()->GetRightButton()));
    ASSERT_TRUE(WaitFor([this] { return StoredConfigValue(CFG_GDPR_ANSWER) == "1"; }));
    ASSERT_TRUE(WaitForDriveList(5));
    Screenshot("drive-list");
}

}  // namespace
}  // namespace systemtest
