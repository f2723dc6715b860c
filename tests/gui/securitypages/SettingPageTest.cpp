/*
 * Checks the settings page against one drive at a time: which rows and shield it shows, where they
 * sit, and which page each button or switch asks for. Open starts the command layer and the
 * recording frame, builds the page and calls UpdateInfo, which sets the rows from the current
 * drive. The tests then read the controls, or send a click and compare the messages and dialogs
 * the frame recorded. A switch that is off asks for its page at once; one that is on raises a
 * dialog, whose stored actions the tests run by hand. A test that goes through several drives must
 * run TearDown and SetUp between them.
 */
#include <gtest/gtest.h>
#include <wx/statbmp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui/pages/RDSKSettingPanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "tests/gui/common/GuiScreenCheck.h"
#include "tests/gui/securitypages/SecurityPageRig.h"

namespace securitytest {
namespace {

class SettingPageTest : public SecurityPageTest {
protected:
    // The page is filled by UpdateInfo and not by its constructor alone. It need not be visible
    // for most tests, because IsShown reports a control's own flag whatever its parent does.
    RDSKSettingPanel* Open(const DriveSpec& drive) {
        Start({drive});
        auto* page = new RDSKSettingPanel(m_frame, m_frame);
        page->UpdateInfo();
        guitest::Pump();
        return page;
    }
};

// What the page shows for one drive.
struct RowsCase {
    const char* name;
    int state;
    bool sensor;
    // Matters only with Security Mode on and a sensor present, and then only as none against some.
    uint8_t fingerPrints;
    bool securitySwitchOn;
    bool passwordRow;
    bool fingerPrintSection;  // separator, both fingerprint labels, the switch
    bool fingerPrintSwitchOn;
    bool editRow;  // "Fingerprints" and EDIT
    const char* shield;  // "" when hidden
    const char* info;    // "" when hidden
};

class SettingRowsTest : public SettingPageTest, public ::testing::WithParamInterface<RowsCase> {};

// Opens the page once for the drive of the case and checks each optional row both ways, so a row
// that wrongly stays visible fails as surely as one that is missing.
TEST_P(SettingRowsTest, RowsFollowTheDrive) {
    const RowsCase& c = GetParam();
    RDSKSettingPanel* page = Open(Drive(c.state, c.sensor, c.fingerPrints));

    EXPECT_EQ(c.securitySwitchOn, page->GetSecurityToggle()->GetToggle()->GetValue());
    EXPECT_EQ(c.passwordRow, page->GetPasswordLabel()->IsShown());
    EXPECT_EQ(c.passwordRow, page->GetPasswordChangeButton()->IsShown());
    // The casts give the controls one common type, which the list in the loop needs.
    for (wxWindow* part : {static_cast<wxWindow*>(page->GetLowerSeparator()),
                           static_cast<wxWindow*>(page->GetFingerPrintTitle()),
                           static_cast<wxWindow*>(page->GetFingerPrintUnlockLabel()),
                           static_cast<wxWindow*>(page->GetFingerPrintToggle())})
        EXPECT_EQ(c.fingerPrintSection, part->IsShown()) << part->GetId();
    // The switch's value is compared only while the section is shown; for a hidden switch it is
    // left open.
    if (c.fingerPrintSection) {
        EXPECT_EQ(c.fingerPrintSwitchOn, page->GetFingerPrintToggle()->GetToggle()->GetValue());
    }
    EXPECT_EQ(c.editRow, page->GetFingerPrintsLabel()->IsShown());
    EXPECT_EQ(c.editRow, page->GetFingerPrintEditButton()->IsShown());
    // A first character of '\0' means an empty string, so this reads as "the case names a shield".
    // The name itself is compared only then.
    EXPECT_EQ(*c.shield != '\0', page->GetShield()->IsShown());
    if (*c.shield != '\0') {
        EXPECT_EQ(c.shield, page->GetShieldName());
    }
    EXPECT_EQ(*c.info != '\0', page->GetInfoText()->IsShown());
    if (*c.info != '\0') {
        EXPECT_EQ(c.info, page->GetInfoText()->GetFullText());
    }
    // The always-shown rows.
    EXPECT_TRUE(page->GetSecurityLabel()->IsShown());
    EXPECT_TRUE(page->GetNameChangeButton()->IsShown());
}

const char* const kEnabled = "Security Mode is enabled.";
const char* const kDisabled = "Security Mode is disabled.";

// In state 2 the sensor picks the shield and stored fingerprints change nothing. In state 3 a
// drive without a sensor shows shield and text, while one with a sensor shows the fingerprint
// section in their stead. One and four fingerprints give the same rows.
INSTANTIATE_TEST_SUITE_P(
    StateSensorCount, SettingRowsTest,
    ::testing::Values(
        RowsCase{"OffNoSensor", 2, false, 0, false, false, false, false, false,
                 "icon_security_shield_no_fp_secu_off", kDisabled},
        RowsCase{"OffSensor", 2, true, 0, false, false, false, false, false,
                 "icon_security_shield_fp", kDisabled},
        RowsCase{"OffSensorWithPrints", 2, true, 2, false, false, false, false, false,
                 "icon_security_shield_fp", kDisabled},
        RowsCase{"OnNoSensor", 3, false, 0, true, true, false, false, false,
                 "icon_security_shield_no_fp_secu_on", kEnabled},
        RowsCase{"OnSensorNoPrints", 3, true, 0, true, true, true, false, false, "", ""},
        RowsCase{"OnSensorOnePrint", 3, true, 1, true, true, true, true, true, "", ""},
        RowsCase{"OnSensorFourPrints", 3, true, 4, true, true, true, true, true, "", ""}),
    [](const ::testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.name); });

// State 4 is neither off (2) nor on (3), so the page shows none of the optional rows. The log line
// carries the state's number and comes from the UpdateInfo call inside Open.
TEST_F(SettingPageTest, AnotherStateLeavesTheRowsHiddenAndIsLogged) {
    RDSKSettingPanel* page = Open(Drive(4));
    EXPECT_TRUE((*m_log)->HasLine("Wrong RDSK mode 4", "Setting", 5, "UpdateInfo"));
    EXPECT_FALSE(page->GetPasswordLabel()->IsShown());
    EXPECT_FALSE(page->GetShield()->IsShown());
    EXPECT_FALSE(page->GetInfoText()->IsShown());
    EXPECT_FALSE(page->GetFingerPrintToggle()->IsShown());
}

TEST_F(SettingPageTest, RowsAreRebuiltOnEveryUpdate) {
    // The frame calls UpdateInfo at each switch; nothing of the last drive stays.
    RDSKSettingPanel* page = Open(Drive(3, true, 2));
    // Proves that the row was there, so that finding it hidden after the second update means
    // something.
    ASSERT_TRUE(page->GetFingerPrintEditButton()->IsShown());
    // Open started the rig with a single drive, whose index is 0.
    m_manager->SetCurOprRDSKIdx(5);  // no current drive: state 7
    page->UpdateInfo();
    EXPECT_FALSE(page->GetFingerPrintEditButton()->IsShown());
    EXPECT_FALSE(page->GetPasswordLabel()->IsShown());
    EXPECT_TRUE((*m_log)->HasLine("Wrong RDSK mode 7", "Setting", 5));
}

// The shield picture shows whole on the page: its outline closes in a tip
// above the picture's bottom edge, for each of the three pictures. Nothing
// on the page overlaps, and every button shows its label.
TEST_F(SettingPageTest, ShieldShowsWholeWithItsTip) {
    // Both pictures for the off state have the same grey outline; the one for the on state is
    // blue.
    struct Case {
        int state;
        bool sensor;
        const char* shield;
        wxColour outline;
    } cases[] = {{2, true, "icon_security_shield_fp", wxColour(85, 94, 102)},
                 {2, false, "icon_security_shield_no_fp_secu_off", wxColour(85, 94, 102)},
                 {3, false, "icon_security_shield_no_fp_secu_on", wxColour(62, 184, 255)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shield);
        RDSKSettingPanel* page = Open(Drive(c.state, c.sensor, 0));
        // The check works on a capture of the window, so unlike the row tests it needs the page
        // visible and painted.
        page->Show();
        guitest::PumpFor(100);
        // Stops when another picture is up, since the search below looks for the outline colour of
        // this one.
        ASSERT_EQ(c.shield, page->GetShieldName());
        wxStaticBitmap* shield = page->GetShield();
        ASSERT_TRUE(shield->IsShownOnScreen());
        TempDir scratch;
        const wxImage shot = guitest::CaptureWindow(page, scratch);
        ASSERT_TRUE(shot.IsOk());
        // The shield's rectangle is relative to its parent, the page, and the shot is of that
        // page, so it can be used as pixel positions.
        const wxImage picture = shot.GetSubImage(shield->GetRect());
        // The lowest row holding the outline's colour, and how wide it is there.
        int lowest = -1;
        // Start values beyond either end, so the first matching pixel sets both left and right.
        int left = picture.GetWidth();
        int right = -1;
        // Goes from the bottom row upwards and stops after the first row with a match. The inner
        // loop still finishes that row, so left and right span all of its matching pixels.
        for (int y = picture.GetHeight() - 1; y >= 0 && lowest < 0; --y) {
            for (int x = 0; x < picture.GetWidth(); ++x) {
                // A pixel counts when each channel is within 12 of the outline's: for a red of 85
                // that is 73 to 97. One channel further off is enough to skip it.
                if (std::abs(picture.GetRed(x, y) - c.outline.Red()) > 12 ||
                    std::abs(picture.GetGreen(x, y) - c.outline.Green()) > 12 ||
                    std::abs(picture.GetBlue(x, y) - c.outline.Blue()) > 12)
                    continue;
                lowest = y;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        // Without a match lowest is still -1 and left and right hold their start values, so the
        // checks below would mean nothing.
        ASSERT_GE(lowest, 0);
        // At least two rows must stay free below the outline: in a picture 100 high, 97 is the
        // last row that passes.
        EXPECT_LT(lowest, picture.GetHeight() - 2) << "the outline runs off the bottom edge";
        // A closed tip is narrow. An outline cut off higher up would end in two sides far apart,
        // and their distance would reach 16 or more.
        EXPECT_LT(right - left, 16) << "the outline ends without its tip";
        // The middle of the tip may lie up to 4 pixels from the middle of the picture.
        EXPECT_NEAR((left + right) / 2, picture.GetWidth() / 2, 4);
        EXPECT_TRUE(guitest::ScreenIsSound(m_frame, scratch));
        // The shot is kept in a "screens" folder under the working directory, one file for each
        // shield name, so a later run writes over it.
        const std::filesystem::path keep = std::filesystem::current_path() / "screens";
        std::filesystem::create_directories(keep);
        shot.SaveFile((keep / (std::string("settings-") + c.shield + ".png")).string(),
                      wxBITMAP_TYPE_PNG);
        // The next case calls Open and with it Start, which needs a rig without a frame or command
        // layer.
        TearDown();
        SetUp();
    }
}

TEST_F(SettingPageTest, SecurityRowIsCentredAndButtonsEndAt454) {
    RDSKSettingPanel* page = Open(Drive(3, true, 1));
    const int w = page->GetSecurityLabel()->GetSize().GetWidth();
    // With a label 200 wide, x is (540 - 260) / 2 = 140 and the switch starts at 360. The 60 is
    // the switch's width; the gap of 20 is not part of the sum. The label is measured because its
    // width depends on the font.
    const int x = (540 - (60 + w)) / 2;
    EXPECT_EQ(wxPoint(x, 113), page->GetSecurityLabel()->GetPosition());
    EXPECT_EQ(wxPoint(x + w + 20, 113), page->GetSecurityToggle()->GetPosition());
    EXPECT_EQ(wxSize(60, 26), page->GetSecurityToggle()->GetSize());
    for (wxWindow* button :
         {static_cast<wxWindow*>(page->GetNameChangeButton()),
          static_cast<wxWindow*>(page->GetPasswordChangeButton()),
          static_cast<wxWindow*>(page->GetFingerPrintEditButton())}) {
        // GetRight gives the last column inside the rectangle, x + width - 1, so 1 is added to get
        // the edge at 454.
        EXPECT_EQ(454, button->GetRect().GetRight() + 1) << button->GetId();
        EXPECT_EQ(20, button->GetSize().GetHeight());
    }
    EXPECT_EQ(page->GetNameChangeButton()->GetSize(), page->GetPasswordChangeButton()->GetSize());
    // The page starts where the 240 pixel wide column of the recording frame ends.
    EXPECT_EQ(wxPoint(240, 0), page->GetPosition());
    EXPECT_EQ(5, page->GetId());
}

// Each button and switch in its off state, and the page code it asks for.
struct SwitchCase {
    const char* name;
    // The control's window id. For the two switches it has to equal the page's constants, because
    // the test compares them to choose the drive and the control to click.
    int id;
    int message;
    int code;
};

class SettingButtonsTest : public SettingPageTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SettingButtonsTest, ClickAsksForItsPage) {
    const SwitchCase& c = GetParam();
    // The switches in their off state: Security Mode off, or on without a
    // fingerprint.
    const bool securitySwitch = c.id == RDSKSettingPanel::kSecurityToggleId;
    // The security switch gets a drive in state 2. Id 511 gets state 3 with no fingerprint, so its
    // switch is off; the other ids get one fingerprint, which also makes the EDIT row visible.
    RDSKSettingPanel* page = Open(securitySwitch ? Drive(2, true) : Drive(3, true, c.id == 511 ? 0 : 1));
    if (securitySwitch) {
        // A switch takes its click on its inner toggle, while the plain buttons are found by their
        // id.
        Click(page->GetSecurityToggle()->GetToggle());
    } else if (c.id == RDSKSettingPanel::kFingerPrintToggleId) {
        Click(page->GetFingerPrintToggle()->GetToggle());
    } else {
        Click(page->FindWindow(c.id));
    }
    EXPECT_EQ((std::vector<FrameMessage>{{c.message, c.code, ""}}), TakeMessages());
    // Turning something on deletes nothing, so the page is asked for without a question.
    EXPECT_TRUE(m_frame->dialogs.empty());
}

// Back is the one case that asks for a refresh along with the switch; the others send the plain
// switch message.
INSTANTIATE_TEST_SUITE_P(
    Pages, SettingButtonsTest,
    ::testing::Values(SwitchCase{"Back", 502, FRAME_MSG_REFRESH_AND_SWITCH, 3},
                      SwitchCase{"NameChange", 506, FRAME_MSG_SWITCH_PANEL, 0x16},
                      SwitchCase{"PasswordChange", 508, FRAME_MSG_SWITCH_PANEL, 0x86},
                      SwitchCase{"FingerPrintEdit", 513, FRAME_MSG_SWITCH_PANEL, 0xC6},
                      SwitchCase{"SecurityOn", 504, FRAME_MSG_SWITCH_PANEL, 0x46},
                      SwitchCase{"FingerPrintUnlockOn", 511, FRAME_MSG_SWITCH_PANEL, 0x36}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// A switch that is on asks first; only CONFIRM goes on.
struct ConfirmCase {
    const char* name;
    // Changes only the question for the security switch: with a sensor it also warns that the
    // fingerprints will be deleted.
    bool sensor;
    int toggleId;
    const char* text;
    int code;
};

class SettingConfirmTest : public SettingPageTest,
                           public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(SettingConfirmTest, CancelKeepsThePageAndConfirmGoesOn) {
    const ConfirmCase& c = GetParam();
    // State 3 with two fingerprints, so whichever switch the case names is on before the click.
    RDSKSettingPanel* page = Open(Drive(3, c.sensor, 2));
    RDSKToggleAnim* toggle = c.toggleId == RDSKSettingPanel::kSecurityToggleId
                                 ? page->GetSecurityToggle()
                                 : page->GetFingerPrintToggle();
    Click(toggle->GetToggle());
    ASSERT_EQ(1u, m_frame->dialogs.size());
    // Stays valid through both answers, since no further dialog is added to the frame's vector.
    const HostFrame::Dialog& dialog = m_frame->dialogs[0];
    EXPECT_EQ(0, dialog.kind);
    EXPECT_EQ(c.text, dialog.message);
    EXPECT_EQ("CONFIRM", dialog.rightLabel);
    EXPECT_EQ("CANCEL", dialog.leftLabel);
    EXPECT_TRUE(dialog.noticeName.empty());
    EXPECT_TRUE(TakeMessages().empty());
    // The click alone must not turn the switch off. It keeps showing the drive's real state while
    // the question is open and after CANCEL.
    EXPECT_TRUE(toggle->GetToggle()->GetValue());

    dialog.leftAction();
    EXPECT_EQ(1, m_frame->dialogHides);
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_TRUE(toggle->GetToggle()->GetValue());

    // The frame still holds the action after the first hide, so CONFIRM can be run on the same
    // dialog; the second hide is counted and only now is a page asked for.
    dialog.rightAction();
    EXPECT_EQ(2, m_frame->dialogHides);
    EXPECT_EQ((std::vector<FrameMessage>{{FRAME_MSG_SWITCH_PANEL, c.code, ""}}), TakeMessages());
}

// Both security cases lead to the same page and differ only in their text, so a wrong choice by
// sensor shows up in the message comparison.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, SettingConfirmTest,
    ::testing::Values(
        ConfirmCase{"SecurityOffNoSensor", false, 504,
                    "Are you sure to disable Security Mode? Your password will be deleted.", 0x26},
        ConfirmCase{"SecurityOffSensor", true, 504,
                    "Are you sure to disable Security Mode? Your password and fingerprints will "
                    "be deleted.",
                    0x26},
        ConfirmCase{"FingerPrintUnlockOff", true, 511,
                    "Are you sure to disable Fingerprint Unlock? All your registered fingerprints "
                    "will be deleted.",
                    0x66}),
    [](const ::testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.name); });

// The frame owns the dialog's actions and can run them after the page is gone. The action must
// notice that and send nothing, not reach into the destroyed page.
TEST_F(SettingPageTest, DialogActionsOutliveThePageSafely) {
    RDSKSettingPanel* page = Open(Drive(3));
    Click(page->GetSecurityToggle()->GetToggle());
    ASSERT_EQ(1u, m_frame->dialogs.size());
    // Destroyed while its dialog is still recorded, so the action called below has outlived its
    // page.
    page->Destroy();
    guitest::Pump();
    m_frame->dialogs[0].rightAction();
    EXPECT_TRUE(TakeMessages().empty());
}

}  // namespace
}  // namespace securitytest
