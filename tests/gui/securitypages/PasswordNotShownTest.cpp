// A password typed into a page never shows in a label or on a button of the
// window: not while it is typed, and not after the drive refused it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/pages/RDSKInfoManagePanelBase.h"
#include "gui/pages/RDSKNameChangePanel.h"
#include "gui/pages/RDSKPwdChangePanel.h"
#include "gui/pages/RDSKPwdRegistPanel.h"
#include "gui/pages/RDSKPwdValidatePanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "tests/gui/common/GuiScreenCheck.h"
#include "tests/gui/securitypages/SecurityPageRig.h"

namespace securitytest {
namespace {

// The current password, and the new one (typed twice where a page asks).
const wxString kCurrent = "Qx7-secret";
const wxString kNew = "Zr4-fresh9";

struct PageCase {
    const char* name;
    int securityState;
    const char* operation;  // the drive operation SAVE runs; refused with code 10
    std::function<RDSKInfoManagePanelBase*(wxWindow*, RDSKFrameHost*)> make;
};

class PasswordNotShownTest : public SecurityPageTest,
                             public ::testing::WithParamInterface<PageCase> {
protected:
    void ClickAt(wxWindow* window, const wxPoint& offset) {
        m_user.MouseMove(window->GetScreenPosition() + offset);
        guitest::PumpFor(30);
        m_user.MouseClick();
        guitest::PumpFor(50);
    }
    // Where the secret shows; empty when nowhere. Never the secret itself.
    std::string ShownAnywhere() {
        std::string where;
        for (const wxString& secret : {kCurrent, kNew}) {
            for (const std::string& control : guitest::ShownTextsHolding(m_frame, secret))
                where += control + "; ";
            if (PopupText().Find(secret) != wxNOT_FOUND) where += "the popup; ";
        }
        return where;
    }

    wxUIActionSimulator m_user;
};

TEST_P(PasswordNotShownTest, TypedPasswordIsInNoLabel) {
    const PageCase& c = GetParam();
    Start({Drive(c.securityState, false, 0, "owner")});
    RDSKInfoManagePanelBase* page = c.make(m_frame, m_frame);
    page->InitControlSts();
    page->Show();
    guitest::PumpFor(100);
    m_logic->outcomes[c.operation] = 10;

    if (dynamic_cast<RDSKNameChangePanel*>(page) != nullptr) {
        // A new name first: the password field then asks for the password.
        RDSKTextCtrl* name = page->GetNameEntry();
        ClickAt(name, wxPoint(20, name->GetSize().y / 2));
        name->SelectAll();
        m_user.Text("traveller");
        ASSERT_TRUE(guitest::PumpUntil([&] { return name->GetValue() == "traveller"; }, 2000));
    }
    int typedInto = 0;
    for (RDSKSecureTextField* field : {page->GetCurrentPasswordField(), page->GetNewPasswordField(),
                                       page->GetConfirmPasswordField()}) {
        if (!field->IsShownOnScreen()) continue;
        const wxString& secret = field == page->GetCurrentPasswordField() ? kCurrent : kNew;
        RDSKTextCtrl* entry = field->GetVisibleControl();
        ClickAt(entry, wxPoint(20, entry->GetSize().y / 2));
        ASSERT_TRUE(guitest::PumpUntil([&] { return entry->HasFocus(); }, 2000));
        entry->SelectAll();
        m_user.Text(secret.utf8_str());
        ASSERT_TRUE(guitest::PumpUntil([&] { return field->GetStoredValue() == secret; }, 2000));
        ++typedInto;
        EXPECT_EQ("", ShownAnywhere()) << "while typing";
    }
    ASSERT_GT(typedInto, 0);
    // The page as the user sees it now: no text overlaps another control and
    // every button shows its label.
    TempDir scratch;
    EXPECT_TRUE(guitest::ScreenIsSound(m_frame, scratch));

    RDSKImageButton* save = page->GetSaveButton();
    ASSERT_TRUE(guitest::PumpUntil([&] { return !save->IsDisabledLook(); }, 2000));
    ClickAt(save, wxPoint(save->GetSize().x / 2, save->GetSize().y / 2));
    ASSERT_TRUE(guitest::PumpUntil([&] { return !Calls().empty(); }, 3000));
    WaitForAnswer();
    guitest::PumpFor(50);
    EXPECT_EQ("", ShownAnywhere()) << "after the refusal";
    EXPECT_FALSE((*m_log)->ContainsSecret(kCurrent.utf8_string()));
    EXPECT_FALSE((*m_log)->ContainsSecret(kNew.utf8_string()));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PasswordNotShownTest,
    ::testing::Values(
        PageCase{"SetUp", 2, "SecurityOn",
                 [](wxWindow* parent, RDSKFrameHost* host) -> RDSKInfoManagePanelBase* {
                     return new RDSKPwdRegistPanel(parent, host);
                 }},
        PageCase{"Validate", 3, "SecurityOff",
                 [](wxWindow* parent, RDSKFrameHost* host) -> RDSKInfoManagePanelBase* {
                     return new RDSKPwdValidatePanel(parent, host, 0x20);
                 }},
        PageCase{"Change", 3, "ChangePassword",
                 [](wxWindow* parent, RDSKFrameHost* host) -> RDSKInfoManagePanelBase* {
                     return new RDSKPwdChangePanel(parent, host);
                 }},
        PageCase{"Name", 3, "ChangeName",
                 [](wxWindow* parent, RDSKFrameHost* host) -> RDSKInfoManagePanelBase* {
                     return new RDSKNameChangePanel(parent, host);
                 }}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace securitytest
