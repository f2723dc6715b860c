// The security road of a drive without a password, as a user walks it on
// the SETTINGS page: Security Mode on with a first password, the password
// changed, the drive renamed, Security Mode off. Each step is checked in
// the window and on the emulated drive itself: the simulator plugs the
// drive out and in again (a power loss), and what comes back is what the
// drive holds: locked by the password it has, under the name it has.
#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <cstring>

#include "gui/pages/RDSKInfoManagePanelBase.h"
#include "gui/pages/RDSKNameChangePanel.h"
#include "gui/pages/RDSKPwdChangePanel.h"
#include "gui/pages/RDSKPwdRegistPanel.h"
#include "gui/pages/RDSKPwdValidatePanel.h"
#include "gui/pages/RDSKSettingPanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKMessageDlg.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "gui/window/RDSKLoginPanel.h"
#include "gui/window/RDSKMainPanel.h"
#include "tests/system/SystemHarness.h"

namespace systemtest {
namespace {

const char* const kSerial = "RD2026SIM0005";  // m10-off of the farm
const char* const kSimName = "m10-off";
const char* const kFirst = "Harbour7x";
const char* const kSecond = "Lantern42q";
const wxString kOldName = "Spare";
const wxString kNewName = "Courier";

class SecurityTest : public SystemTest {
protected:
    RDSKDeviceButton* Drive() const { return RowOfSerial(kSerial); }

    // The drive's row shows this name and state (and the list is whole).
    bool WaitForDrive(const wxString& name, int state) {
        return WaitFor([&] {
            RDSKDeviceButton* row = Drive();
            return Rows().size() == 5u && row != nullptr && row->GetDeviceName() == name &&
                   row->GetState() == state;
        });
    }

    // The drive's SETTINGS page, from its row and main page.
    RDSKSettingPanel* OpenSettings() {
        RDSKDeviceButton* row = Drive();
        EXPECT_NE(row, nullptr);
        if (row == nullptr) return nullptr;
        if (!row->IsHighlighted() || Frame()->GetCurrentPanel() != Frame()->GetPage(PAGE_CODE_MAIN))
            Click(row);
        if (!WaitForPage(PAGE_CODE_MAIN)) return nullptr;
        auto* main = PageAs<RDSKMainPanel>(PAGE_CODE_MAIN);
        Click(main->GetSettingsButton());
        if (!WaitForPage(PAGE_CODE_SETTINGS)) return nullptr;
        return PageAs<RDSKSettingPanel>(PAGE_CODE_SETTINGS);
    }

    // The information page the frame shows now, once it is up.
    template <class Page>
    Page* WaitForInfoPage() {
        if (!WaitForPage(PAGE_CODE_INFO)) return nullptr;
        return dynamic_cast<Page*>(Frame()->GetInfoPanel());
    }

    // SAVE, once the page enables it, and the page's answer.
    void Save(RDSKInfoManagePanelBase* page) {
        ASSERT_TRUE(WaitFor([page] { return !page->GetSaveButton()->IsDisabledLook(); }))
            << "SAVE stays disabled";
        ASSERT_NO_FATAL_FAILURE(Click(page->GetSaveButton()));
        wxWeakRef<RDSKInfoManagePanelBase> watched(page);
        ASSERT_TRUE(WaitFor([&] {
            return !watched || Frame()->GetCurrentPanel() != watched.get() ||
                   (!Frame()->IsLoadingShown() && !page->GetCancelButton()->IsDisabledLook());
        })) << "no answer to SAVE";
    }

    // On the drive: a power loss, then the drive as it comes back in the
    // window (name and state) and in the simulator.
    void PowerCycle(const wxString& name, bool locked) {
        int status = -1;
        SimulatorSend(std::string("replug ") + kSimName, &status);
        ASSERT_EQ(status, 0) << "the simulator did not replug the drive";
        EXPECT_EQ(SimulatorList()[kSimName].locked, locked);
        ASSERT_TRUE(WaitForDrive(name, locked ? kLocked : kSecurityOff))
            << "the drive came back otherwise than expected";
    }

    // The unlock page of the (locked) drive with this password; true when
    // the drive came back unlocked, false when the page said the password
    // is incorrect.
    bool UnlockWith(const char* password) {
        RDSKDeviceButton* row = Drive();
        EXPECT_NE(row, nullptr);
        if (row == nullptr) return false;
        const wxString name = row->GetDeviceName();
        if (Frame()->GetCurrentPanel() != Frame()->GetPage(PAGE_CODE_UNLOCK) || !row->IsHighlighted())
            Click(row);
        EXPECT_TRUE(WaitForPage(PAGE_CODE_UNLOCK));
        auto* page = PageAs<RDSKLoginPanel>(PAGE_CODE_UNLOCK);
        RDSKTextCtrl* field = page->GetPasswordField()->GetVisibleControl();
        Click(field);
        PressKey(WXK_END);
        for (size_t i = 0; i < 32; ++i) m_user.Char(WXK_BACK);
        Settle();
        Type(password);
        Click(page->GetUnlockButton());
        bool refused = false;
        const bool answered = WaitFor([&] {
            RDSKDeviceButton* now = Drive();
            if (now != nullptr && now->GetState() == kUnlocked && Rows().size() == 5u) return true;
            refused = page->GetErrorText()->IsShown() && !Frame()->IsLoadingShown() &&
                      Frame()->GetCurrentPanel() == page;
            return refused;
        });
        EXPECT_TRUE(answered) << "no answer to UNLOCK";
        if (refused) {
            EXPECT_EQ(Flat(TextOf(page->GetErrorText())), "Password is incorrect");
            return false;
        }
        // Unlocked: the drive's main page follows.
        return answered && WaitForPage(PAGE_CODE_MAIN);
    }
};

TEST_F(SecurityTest, SecurityOnChangePasswordRenameAndSecurityOff) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    ASSERT_TRUE(WaitForDrive(kOldName, kSecurityOff));
    EXPECT_FALSE(SimulatorList()[kSimName].locked);

    // --- Security Mode on, with a first password.
    RDSKSettingPanel* settings = OpenSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->GetSecurityToggle()->GetToggle()->GetValue());
    Screenshot("settings-security-off");
    ASSERT_NO_FATAL_FAILURE(Click(settings->GetSecurityToggle()));
    auto* setup = WaitForInfoPage<RDSKPwdRegistPanel>();
    ASSERT_NE(setup, nullptr) << "no password set-up page after the toggle";
    ASSERT_NO_FATAL_FAILURE(ClickAndType(setup->GetNewPasswordField()->GetVisibleControl(), kFirst));
    ASSERT_NO_FATAL_FAILURE(
        ClickAndType(setup->GetConfirmPasswordField()->GetVisibleControl(), kFirst));
    Screenshot("security-on-typed");
    ASSERT_NO_FATAL_FAILURE(Save(setup));
    ASSERT_TRUE(WaitForDrive(kOldName, kUnlocked)) << "the window does not show Security Mode on";
    Screenshot("security-on-done");
    // On the drive: the password locks it after a power loss, and unlocks it.
    ASSERT_NO_FATAL_FAILURE(PowerCycle(kOldName, /*locked=*/true));
    Screenshot("security-on-replugged");
    ASSERT_TRUE(UnlockWith(kFirst)) << "the first password does not unlock the drive";

    // --- The password changed.
    settings = OpenSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->GetSecurityToggle()->GetToggle()->GetValue());
    ASSERT_NO_FATAL_FAILURE(Click(settings->GetPasswordChangeButton()));
    auto* change = WaitForInfoPage<RDSKPwdChangePanel>();
    ASSERT_NE(change, nullptr) << "no password change page";
    ASSERT_NO_FATAL_FAILURE(
        ClickAndType(change->GetCurrentPasswordField()->GetVisibleControl(), kFirst));
    ASSERT_NO_FATAL_FAILURE(ClickAndType(change->GetNewPasswordField()->GetVisibleControl(), kSecond));
    ASSERT_NO_FATAL_FAILURE(
        ClickAndType(change->GetConfirmPasswordField()->GetVisibleControl(), kSecond));
    Screenshot("change-typed");
    ASSERT_NO_FATAL_FAILURE(Save(change));
    ASSERT_TRUE(WaitFor([this] { return Frame()->GetCurrentPanel() != Frame()->GetInfoPanel(); }))
        << "the change page stays";
    Screenshot("change-done");
    ASSERT_NO_FATAL_FAILURE(PowerCycle(kOldName, /*locked=*/true));
    EXPECT_FALSE(UnlockWith(kFirst)) << "the old password still unlocks the drive";
    Screenshot("change-old-password-refused");
    ASSERT_TRUE(UnlockWith(kSecond)) << "the new password does not unlock the drive";

    // --- The drive renamed (its password goes with the new name).
    settings = OpenSettings();
    ASSERT_NE(settings, nullptr);
    ASSERT_NO_FATAL_FAILURE(Click(settings->GetNameChangeButton()));
    auto* rename = WaitForInfoPage<RDSKNameChangePanel>();
    ASSERT_NE(rename, nullptr) << "no name change page";
    EXPECT_EQ(rename->GetNameEntry()->GetValue(), kOldName);
    ASSERT_NO_FATAL_FAILURE(Click(rename->GetNameEntry()));
    PressKey(WXK_END);
    for (size_t i = 0; i < kOldName.size(); ++i) m_user.Char(WXK_BACK);
    Settle();
    Type(kNewName.utf8_string());
    ASSERT_TRUE(WaitFor([rename] { return rename->GetNameEntry()->GetValue() == kNewName; }))
        << "the name field holds \"" << rename->GetNameEntry()->GetValue().utf8_string() << "\"";
    ASSERT_NO_FATAL_FAILURE(
        ClickAndType(rename->GetCurrentPasswordField()->GetVisibleControl(), kSecond));
    Screenshot("rename-typed");
    ASSERT_NO_FATAL_FAILURE(Save(rename));
    ASSERT_TRUE(WaitForDrive(kNewName, kUnlocked)) << "the row does not show the new name";
    ASSERT_TRUE(WaitFor([this] {
        RDSKPanel* shown = Frame()->GetCurrentPanel();
        return shown != Frame()->GetInfoPanel() && !Frame()->IsPageTimerRunning();
    }));
    Screenshot("rename-done");
    ASSERT_NO_FATAL_FAILURE(PowerCycle(kNewName, /*locked=*/true));
    EXPECT_EQ(TextOf(PageAs<RDSKLoginPanel>(PAGE_CODE_UNLOCK)->GetTitle()), kNewName);
    ASSERT_TRUE(UnlockWith(kSecond));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_MAIN));
    EXPECT_EQ(TextOf(PageAs<RDSKMainPanel>(PAGE_CODE_MAIN)->GetTitle()), kNewName);

    // --- Security Mode off: confirmed, then the current password.
    settings = OpenSettings();
    ASSERT_NE(settings, nullptr);
    ASSERT_NO_FATAL_FAILURE(Click(settings->GetSecurityToggle()));
    ASSERT_TRUE(WaitForMessageDialog(
        "Are you sure to disable Security Mode? Your password will be deleted."));
    Screenshot("security-off-confirm");
    ASSERT_NO_FATAL_FAILURE(Click(Frame()->GetMessageDialog()->GetRightButton()));
    auto* validate = WaitForInfoPage<RDSKPwdValidatePanel>();
    ASSERT_NE(validate, nullptr) << "no password page after the confirmation";
    ASSERT_NO_FATAL_FAILURE(
        ClickAndType(validate->GetCurrentPasswordField()->GetVisibleControl(), kSecond));
    ASSERT_NO_FATAL_FAILURE(Save(validate));
    ASSERT_TRUE(WaitForDrive(kNewName, kSecurityOff)) << "the window does not show Security Mode off";
    Screenshot("security-off-done");
    ASSERT_NO_FATAL_FAILURE(PowerCycle(kNewName, /*locked=*/false));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_MAIN) || Drive() != nullptr);
    const wxImage shot = Screenshot("security-off-replugged");
    ASSERT_TRUE(shot.IsOk());
    // No lock icon on its row any more.
    const wxRect place = InFrame(Drive());
    EXPECT_LT(PictureMatch(shot, ResourcePicture("icon_lock"), place.x + 38, place.y + 18), 0.6);
    EXPECT_LT(PictureMatch(shot, ResourcePicture("icon_unlock"), place.x + 38, place.y + 18), 0.6);

    // No password reached the application's log.
    for (const char* secret : {kFirst, kSecond})
        EXPECT_EQ(ApplicationLog().find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace systemtest
