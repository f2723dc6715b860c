// A new drive (factory state) registered as a user does it on the welcome
// page: a name and a security mode, DONE, and for the password mode the
// set-up page. The drive is then checked in the window and on the emulated
// drive itself: plugged out and in again (a power loss), it comes back with
// its name, and locked exactly when a password was set.
#include <gtest/gtest.h>

#include <ostream>

#include "gui/pages/RDSKPwdRegistPanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKRadioBtn.h"
#include "gui/toolkit/RDSKRadioBtnMgr.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "gui/window/RDSKLoginPanel.h"
#include "gui/window/RDSKMainPanel.h"
#include "gui/window/RDSKWelcomePanel.h"
#include "tests/system/SystemHarness.h"

namespace systemtest {
namespace {

const char* const kFactorySerial = "RD2026SIM0003";  // m30-rsa of the farm

struct Registration {
    const char* label;
    RDSKWelcomePanel::SecurityOption option;
    const char* name;
    const char* password;  // set on the set-up page; none for security off
};

const Registration kRegistrations[] = {
    {"security-off", RDSKWelcomePanel::OPTION_SECURITY_OFF, "Travel", nullptr},
    {"password", RDSKWelcomePanel::OPTION_PASSWORD, "Vault", "Secret1x"},
};

void PrintTo(const Registration& registration, std::ostream* out) {
    *out << registration.label;
}

class RegistrationTest : public SystemTest,
                         public ::testing::WithParamInterface<Registration> {};

TEST_P(RegistrationTest, ANewDriveIsRegisteredWithItsNameAndSecurityMode) {
    const Registration& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartAll());
    ASSERT_TRUE(WaitForDriveList(5));
    ASSERT_NE(RowOfSerial(kFactorySerial), nullptr);
    ASSERT_EQ(RowOfSerial(kFactorySerial)->GetState(), kFactory);

    // The new drive's row leads to the welcome page.
    ASSERT_NO_FATAL_FAILURE(Click(RowOfSerial(kFactorySerial)));
    ASSERT_TRUE(WaitForPage(PAGE_CODE_WELCOME));
    auto* welcome = PageAs<RDSKWelcomePanel>(PAGE_CODE_WELCOME);
    ASSERT_NE(welcome, nullptr);
    Screenshot(std::string(c.label) + "-welcome");

    // A name of the user's own in place of the one offered.
    RDSKTextCtrl* field = welcome->GetNameField();
    ASSERT_NO_FATAL_FAILURE(Click(field));
    PressKey(WXK_END);
    for (size_t i = 0; i < RDSKWelcomePanel::kMaxNameLength; ++i) m_user.Char(WXK_BACK);
    Settle();
    Type(c.name);
    ASSERT_TRUE(WaitFor([&] { return field->GetValue() == c.name; }))
        << "the name field holds \"" << field->GetValue().utf8_string() << "\"";
    ASSERT_NO_FATAL_FAILURE(Click(welcome->GetRadioGroup()->GetLine(c.option)));
    ASSERT_TRUE(WaitFor([&] { return welcome->GetRadioGroup()->GetSelectedIndex() == c.option; }));
    Screenshot(std::string(c.label) + "-filled");
    ASSERT_NO_FATAL_FAILURE(Click(welcome->GetDoneButton()));

    if (c.password != nullptr) {
        // The set-up page: the new password twice, SAVE.
        ASSERT_TRUE(WaitForPage(PAGE_CODE_INFO)) << "no password set-up page after DONE";
        auto* setup = dynamic_cast<RDSKPwdRegistPanel*>(Frame()->GetInfoPanel());
        ASSERT_NE(setup, nullptr);
        ASSERT_NO_FATAL_FAILURE(
            ClickAndType(setup->GetNewPasswordField()->GetVisibleControl(), c.password));
        ASSERT_NO_FATAL_FAILURE(
            ClickAndType(setup->GetConfirmPasswordField()->GetVisibleControl(), c.password));
        ASSERT_TRUE(WaitFor([setup] { return !setup->GetSaveButton()->IsDisabledLook(); }))
            << "SAVE stays disabled";
        Screenshot(std::string(c.label) + "-password-setup");
        ASSERT_NO_FATAL_FAILURE(Click(setup->GetSaveButton()));
    }

    // The drive's main page with its new name; its row shows the name and state.
    const int state = c.password != nullptr ? kUnlocked : kSecurityOff;
    ASSERT_TRUE(WaitFor([&] {
        RDSKDeviceButton* row = RowOfSerial(kFactorySerial);
        return row != nullptr && row->GetDeviceName() == c.name && row->GetState() == state &&
               row->IsHighlighted();
    })) << "the drive's row does not show its new name and state";
    ASSERT_TRUE(WaitForPage(PAGE_CODE_MAIN));
    auto* main = PageAs<RDSKMainPanel>(PAGE_CODE_MAIN);
    EXPECT_EQ(TextOf(main->GetTitle()), c.name);
    EXPECT_EQ(main->GetSecurityOnText()->IsShown(), c.password != nullptr);
    EXPECT_EQ(Rows().size(), 5u);
    Screenshot(std::string(c.label) + "-registered");

    // On the drive: out and in again, it keeps its name, and its password locks it.
    EXPECT_FALSE(SimulatorList()["m30-rsa"].locked);
    int status = -1;
    SimulatorSend("replug m30-rsa", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(SimulatorList()["m30-rsa"].locked, c.password != nullptr);
    const int after = c.password != nullptr ? kLocked : kSecurityOff;
    ASSERT_TRUE(WaitFor([&] {
        RDSKDeviceButton* row = RowOfSerial(kFactorySerial);
        return row != nullptr && row->GetDeviceName() == c.name && row->GetState() == after &&
               Rows().size() == 5u;
    })) << "the drive did not come back as registered";
    Screenshot(std::string(c.label) + "-replugged");
    if (c.password != nullptr) {
        ASSERT_NO_FATAL_FAILURE(Click(RowOfSerial(kFactorySerial)));
        ASSERT_TRUE(WaitForPage(PAGE_CODE_UNLOCK));
        EXPECT_EQ(TextOf(PageAs<RDSKLoginPanel>(PAGE_CODE_UNLOCK)->GetTitle()), c.name);
        EXPECT_EQ(ApplicationLog().find(c.password), std::string::npos) << "the password is logged";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RegistrationTest, ::testing::ValuesIn(kRegistrations),
                         [](const ::testing::TestParamInfo<Registration>& info) {
                             std::string name = info.param.label;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace systemtest
