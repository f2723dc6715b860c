// Fingerprints on the TCG drive with a sensor, as a user manages them: the
// settings page's Fingerprint Unlock switch asks for the password, the
// enrolment page arms the sensor and follows the emulated sensor's scripted
// touches until the fingerprint is complete and named; the EDIT button (after
// the password again) opens the list, where the fingerprint is renamed with
// the pencil and deleted with its delete icon. Each step is checked in the
// window, in what the command layer read back from the drive, and on the
// emulated sensor (the simulator's control socket reports its enrolled slots).
#include <gtest/gtest.h>

#include "command/logic/BLCommand.h"
#include "command/manager/BLManager.h"
#include "gui/pages/RDSKFPListCtrl.h"
#include "gui/pages/RDSKFPListMgr.h"
#include "gui/pages/RDSKFPListPanel.h"
#include "gui/pages/RDSKFPManagePanel.h"
#include "gui/pages/RDSKFPRegistPanel.h"
#include "gui/pages/RDSKInfoManagePanelBase.h"
#include "gui/pages/RDSKSettingPanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKMessageDlg.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "gui/window/RDSKMainPanel.h"
#include "tests/system/SensorFarmTest.h"

namespace systemtest {
namespace {

class FingerprintTest : public SensorFarmTest {
protected:
    // The slots the emulated sensor holds enrolled, as the simulator reports them.
    std::string EnrolledOnTheSensor() {
        const std::string reply = SimulatorSend(std::string("fingerprints ") + kSensorDrive.simulatorName);
        const size_t at = reply.find("enrolled=");
        return at == std::string::npos ? "no answer: " + reply
                                       : reply.substr(at + 9, reply.find('\n', at) - at - 9);
    }

    // The names the command layer holds for the current drive, slot by slot
    // (read back from the drive after each change).
    std::vector<std::string> NamesReadBack() {
        std::vector<std::string> names;
        BLManager* logic = BLManager::GetInstance();
        for (uint8_t slot = 0; slot < 4; ++slot) names.push_back(logic->GetCurRDSKFingerPrintName(slot, -1));
        return names;
    }

    RDSKSettingPanel* SettingsPage() { return PageAs<RDSKSettingPanel>(PAGE_CODE_SETTINGS); }

    // The password page shown for `mode`; types the password and confirms.
    void ConfirmPassword(int32_t mode, const std::string& step) {
        RDSKInfoManagePanelBase* info = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            info = dynamic_cast<RDSKInfoManagePanelBase*>(Frame()->GetInfoPanel());
            return info != nullptr && Frame()->GetCurrentPanel() == info && info->IsShown() &&
                   !Frame()->IsLoadingShown() && info->GetInfoPageMode() == mode;
        })) << "no password page of mode " << mode << ": " << WindowState();
        ASSERT_NO_FATAL_FAILURE(ClickWhenReady(info->GetCurrentPasswordField()));
        Type(kSensorPassword);
        Screenshot(step);
        ASSERT_NO_FATAL_FAILURE(ClickWhenReady(info->GetSaveButton()));
    }
};

TEST_F(FingerprintTest, EnrolRenameAndDeleteAFingerprint) {
    ASSERT_NO_FATAL_FAILURE(StartWithSensorFarm());
    ASSERT_EQ(EnrolledOnTheSensor(), "-");
    ASSERT_NO_FATAL_FAILURE(OpenDrive(kSensorDrive));
    auto* main = PageAs<RDSKMainPanel>(PAGE_CODE_MAIN);
    ASSERT_NE(main, nullptr);
    ASSERT_NO_FATAL_FAILURE(ClickWhenReady(main->GetSettingsButton()));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_SETTINGS)) << WindowState();

    // A drive with a sensor and no fingerprint: the switch is off, no list.
    RDSKSettingPanel* settings = SettingsPage();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->GetFingerPrintToggle()->IsShown());
    EXPECT_FALSE(settings->GetFingerPrintToggle()->GetToggle()->GetValue());
    EXPECT_FALSE(settings->GetFingerPrintEditButton()->IsShown());
    Screenshot("settings-without-fingerprint");

    // --- Enrolment: the switch, the password, then the sensor's touches.
    ASSERT_NO_FATAL_FAILURE(ClickWhenReady(settings->GetFingerPrintToggle()->GetToggle()));
    ASSERT_NO_FATAL_FAILURE(ConfirmPassword(MODE_FP_ENROLL, "enrol-password"));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_FP_REGIST)) << "no enrolment page: " << WindowState();
    auto* enrol = PageAs<RDSKFPRegistPanel>(PAGE_CODE_FP_REGIST);
    ASSERT_NE(enrol, nullptr);
    wxWindow* done = enrol->FindWindow(RDSKFPRegistPanel::ID_DONE);
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(WaitFor([&] { return done->IsShownOnScreen(); }))
        << "the enrolment did not finish: " << WindowState();
    EXPECT_EQ(enrol->GetFingerPrintSlot(), 0);
    EXPECT_EQ(TextOf(enrol->FindWindow(RDSKFPRegistPanel::ID_DESCRIPTION)),
              "Your fingerprint has been registered.\nYou can add up to four fingerprints.");
    EXPECT_TRUE(enrol->FindWindow(RDSKFPRegistPanel::ID_ADD)->IsShown()) << "three slots are free";
    Screenshot("enrolled");
    EXPECT_EQ(EnrolledOnTheSensor(), "0");
    EXPECT_EQ(NamesReadBack(), (std::vector<std::string>{"Fingerprint 1", "", "", ""}));

    // DONE: back on the settings page, which now offers the list.
    ASSERT_NO_FATAL_FAILURE(ClickWhenReady(done));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_SETTINGS)) << WindowState();
    EXPECT_TRUE(settings->GetFingerPrintToggle()->GetToggle()->GetValue());
    EXPECT_TRUE(settings->GetFingerPrintEditButton()->IsShown());
    Screenshot("settings-with-fingerprint");

    // --- The list: EDIT and the password again.
    ASSERT_NO_FATAL_FAILURE(ClickWhenReady(settings->GetFingerPrintEditButton()));
    ASSERT_NO_FATAL_FAILURE(ConfirmPassword(MODE_FP_ENROLL_VALIDATE, "list-password"));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_FP_MANAGE)) << "no fingerprint list: " << WindowState();
    auto* manage = PageAs<RDSKFPManagePanel>(PAGE_CODE_FP_MANAGE);
    ASSERT_NE(manage, nullptr);
    RDSKFPListMgr* list = manage->GetList();
    ASSERT_EQ(list->GetItemCount(), 1);
    RDSKFPListCtrl* row = list->GetRow(0);
    EXPECT_EQ(row->GetSlot(), 0);
    EXPECT_EQ(TextOf(row->GetTitleStrip()->GetNameLabel()), "Fingerprint 1");
    const wxImage listed = Screenshot("list");
    ASSERT_TRUE(listed.IsOk());
    // The row's fingerprint icon is the resource picture, where the row puts it.
    wxWindow* icon = row->GetTitleStrip()->FindWindow(row->GetTitleStrip()->GetId() * 10);
    ASSERT_NE(icon, nullptr);
    const wxRect at = InFrame(icon);
    EXPECT_GT(PictureMatch(listed, ResourcePicture("icon_fingerprint_small"), at.x, at.y), 0.9);

    // --- Rename: the pencil, a new name, SAVE.
    RDSKFPListPanel* title = row->GetTitleStrip();
    ASSERT_NO_FATAL_FAILURE(ClickWhenReady(title->FindWindow(RDSKFPListPanel::ID_TOGGLE)));
    RDSKTextCtrl* field = title->GetNameCtrl();
    ASSERT_TRUE(WaitFor([&] { return field->IsShownOnScreen() && field->HasFocus(); }))
        << "the name field did not open";
    field->SelectAll();  // the user selects the old name to type over it
    Type("Left thumb");
    ASSERT_TRUE(WaitFor([&] { return field->GetValue() == "Left thumb"; }));
    RDSKTextBtn* save = title->GetSaveButton();
    ASSERT_NE(save, nullptr);
    Screenshot("renaming");
    ASSERT_NO_FATAL_FAILURE(Click(save));
    ASSERT_TRUE(WaitFor([&] {
        return !Frame()->IsLoadingShown() && list->GetItemCount() == 1 &&
               TextOf(list->GetRow(0)->GetTitleStrip()->GetNameLabel()) == "Left thumb";
    })) << "the list does not show the new name: " << WindowState();
    EXPECT_EQ(NamesReadBack(), (std::vector<std::string>{"Left thumb", "", "", ""}));
    EXPECT_EQ(EnrolledOnTheSensor(), "0") << "a rename touched the sensor";
    Screenshot("renamed");

    // --- Delete: the icon, the question, CONFIRM; the last one leaves the list.
    ASSERT_NO_FATAL_FAILURE(ClickWhenReady(list->GetRow(0)->GetTitleStrip()->GetDeleteButton()));
    ASSERT_TRUE(WaitForMessageDialog(
        "Do you want to delete the last finger print? Fingerprint Unlock will be disabled."));
    Screenshot("delete-question");
    ASSERT_NO_FATAL_FAILURE(Click(Frame()->GetMessageDialog()->GetRightButton()));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_SETTINGS)) << "the last deletion did not leave the list: "
                                                 << WindowState();
    EXPECT_EQ(EnrolledOnTheSensor(), "-") << "the fingerprint still unlocks the drive";
    EXPECT_EQ(NamesReadBack(), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_FALSE(settings->GetFingerPrintToggle()->GetToggle()->GetValue());
    EXPECT_FALSE(settings->GetFingerPrintEditButton()->IsShown());
    Screenshot("deleted");
}

}  // namespace
}  // namespace systemtest
