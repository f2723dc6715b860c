#include <gtest/gtest.h>
#include <wx/panel.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <filesystem>

#include "gui/toolkit/LoadNoticeText.h"
#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKGuiLocations.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKLoadingDlg.h"
#include "gui/toolkit/RDSKMessageDlg.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKScrollPanel.h"
#include "gui/toolkit/RDSKSecureTextField.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKTextCtrl.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/gui/dialogs/DialogTestSupport.h"
#include "tests/gui/harness/GuiTestHelpers.h"

namespace fs = std::filesystem;
using dialogtest::HostFrame;
using dialogtest::Near;

namespace {

const wxColour kPageColour(200, 40, 40);  // a page below that nothing else paints

// A main window at the screen's corner with one page that counts the mouse
// clicks and button clicks it gets.
class OverlayTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        m_host = new HostFrame(wxPoint(0, 0));
        m_page = new wxPanel(m_host.get(), wxID_ANY, wxPoint(0, 0), wxSize(800, 600));
        m_page->SetBackgroundColour(kPageColour);
        m_page->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { ++m_pageClicks; });
        m_button = new RDSKImageButton(m_page, 609, "NEXT", wxPoint(40, 40), wxSize(170, 40));
        m_page->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ++m_buttonClicks; });
    }
    void TearDown() override {
        if (m_host) m_host->Destroy();
        guitest::Pump();
        guitest::GuiTest::TearDown();
    }
    void ShowHost() {
        m_host->Show();
        ASSERT_TRUE(guitest::PumpUntil([this] { return m_host->IsShownOnScreen(); }, 2000));
        guitest::PumpFor(50);
    }
    // A real click at the point of the frame's client area.
    void ClickAt(const wxPoint& point) {
        wxUIActionSimulator user;
        user.MouseMove(m_host->ClientToScreen(point));
        guitest::PumpFor(30);
        user.MouseClick();
        guitest::PumpFor(80);
    }

    wxWeakRef<HostFrame> m_host;
    wxPanel* m_page = nullptr;
    RDSKImageButton* m_button = nullptr;
    int m_pageClicks = 0;
    int m_buttonClicks = 0;
};

// --- Loading overlay ---------------------------------------------------------

using LoadingDlgTest = OverlayTest;

TEST_F(LoadingDlgTest, CreatedHiddenWithSpinnerInTheMiddle) {
    auto* loading = new RDSKLoadingDlg(m_host.get());
    EXPECT_FALSE(loading->IsShown());
    EXPECT_EQ(wxRect(0, 0, 800, 600), loading->GetRect());
    EXPECT_EQ(wxPoint(381, 281), loading->GetBackgroundPosition());
    ASSERT_TRUE(loading->GetBackgroundImage()->IsOk());
    EXPECT_EQ(wxSize(38, 38), loading->GetBackgroundImage()->GetSize());
    const RDSKPNGAniCtrl* spinner = loading->GetAnimation();
    EXPECT_EQ(26, spinner->GetId());
    EXPECT_EQ(wxRect(385, 285, 30, 30), spinner->GetRect());
    EXPECT_EQ(45u, spinner->GetFrameCount());
    EXPECT_FALSE(spinner->IsTimerRunning());
}

TEST_F(LoadingDlgTest, StartsAndStopsAnyNumberOfTimes) {
    ShowHost();
    auto* loading = new RDSKLoadingDlg(m_host.get());
    // Stop before any Start only hides.
    loading->ShowDialog();
    loading->Stop();
    EXPECT_FALSE(loading->IsShown());
    EXPECT_FALSE(loading->GetAnimation()->IsTimerRunning());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        loading->Start();
        EXPECT_TRUE(loading->IsShown());
        EXPECT_TRUE(loading->GetAnimation()->IsShown());
        EXPECT_TRUE(loading->GetAnimation()->IsTimerRunning());
        ASSERT_TRUE(guitest::PumpUntil([loading] { return loading->GetAnimation()->GetCurrentFrame() > 2; }));
        loading->Stop();
        EXPECT_FALSE(loading->IsShown());
        EXPECT_FALSE(loading->GetAnimation()->IsShown());
        EXPECT_FALSE(loading->GetAnimation()->IsTimerRunning());
        EXPECT_EQ(0, loading->GetAnimation()->GetCurrentFrame());
    }
}

// Clicks anywhere on the shown overlay, the spinner included, reach
// neither the page nor its buttons; once stopped, they do again.
TEST_F(LoadingDlgTest, SwallowsClicksWhileShown) {
    ShowHost();
    auto* loading = new RDSKLoadingDlg(m_host.get());
    loading->Start();
    guitest::PumpFor(50);
    ClickAt(wxPoint(100, 60));   // on the page's button
    ClickAt(wxPoint(600, 500));  // on the page
    ClickAt(wxPoint(400, 300));  // on the spinner
    EXPECT_EQ(0, m_buttonClicks);
    EXPECT_EQ(0, m_pageClicks);
    EXPECT_TRUE(loading->IsShown());

    loading->Stop();
    guitest::PumpFor(50);
    ClickAt(wxPoint(100, 60));
    ClickAt(wxPoint(600, 500));
    EXPECT_EQ(1, m_buttonClicks);
    EXPECT_EQ(1, m_pageClicks);
}

// Only the small square is painted; the page shows through everywhere else.
TEST_F(LoadingDlgTest, PaintsOnlyItsPicture) {
    ShowHost();
    auto* loading = new RDSKLoadingDlg(m_host.get());
    loading->Start();
    guitest::PumpFor(150);
    TempDir scratch;
    const wxImage shot = guitest::CaptureWindow(m_host.get(), scratch);
    ASSERT_TRUE(shot.IsOk());
    fs::create_directories("screens");
    shot.SaveFile("screens/loading.png", wxBITMAP_TYPE_PNG);
    EXPECT_TRUE(Near(shot, 600, 500, kPageColour));
    EXPECT_TRUE(Near(shot, 381 - 3, 300, kPageColour));
    // The picture: 90 % of RGB (19, 21, 23) over the page.
    const wxColour square(19 * 9 / 10 + kPageColour.Red() / 10,
                          21 * 9 / 10 + kPageColour.Green() / 10,
                          23 * 9 / 10 + kPageColour.Blue() / 10);
    EXPECT_TRUE(Near(shot, 383, 300, square, 12));
    EXPECT_TRUE(Near(shot, 400, 283, square, 12));
}

// --- Message dialog ----------------------------------------------------------

class MessageDlgTest : public OverlayTest {
protected:
    RDSKMessageDlg* Make(MessageDlgKind kind, const wxString& notice = "") {
        return new RDSKMessageDlg(
            m_host.get(), kind, "Do you want to continue?", "CONFIRM", [this] { ++m_right; },
            "CANCEL", [this] { ++m_left; }, notice);
    }
    // A click of one of the dialog's buttons as the button hands it on.
    static void QueueClick(RDSKImageButton* button) {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }

    int m_left = 0;
    int m_right = 0;
};

// Picture, origin and layout by kind and by whether the frame was shown.
TEST_F(MessageDlgTest, LayoutFollowsKindAndFrameVisibility) {
    struct Case {
        MessageDlgKind kind;
        bool frameShown;
        const char* picture;
        wxSize size;  // the overlay's
        wxPoint origin;
    } cases[] = {
        {0, true, "msg_dlg_default_bg_solid", wxSize(800, 600), wxPoint(205, 217)},
        {0, false, "msg_dlg_default_bg_solid", wxSize(390, 166), wxPoint(0, 0)},
        {1, true, "msg_dlg_big_bg", wxSize(800, 600), wxPoint(121, 30)},
        {1, false, "msg_dlg_big_bg_solid", wxSize(558, 540), wxPoint(0, 0)},
        {2, true, "msg_dlg_big_bg", wxSize(800, 600), wxPoint(121, 30)},
        {2, false, "msg_dlg_big_bg_solid", wxSize(558, 540), wxPoint(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " shown " << c.frameShown);
        if (c.frameShown != m_host->IsShown()) {
            if (c.frameShown) ShowHost(); else m_host->Hide();
        }
        RDSKMessageDlg* dlg = Make(c.kind);
        EXPECT_TRUE(dlg->IsShown());
        EXPECT_EQ(c.frameShown, dlg->WasParentShown());
        ASSERT_TRUE(dialogtest::SamePicture(RDSKBitmap(c.picture), *dlg->GetBackgroundImage()));
        EXPECT_EQ(RDSKBitmap(c.picture).GetSize(), dlg->GetDialogSize());
        EXPECT_EQ(c.size, dlg->GetSize());
        EXPECT_EQ(c.origin, dlg->GetBackgroundPosition());

        const wxPoint o = c.origin;
        const bool compact = c.kind == 0;
        const wxRect box = dlg->GetMessageText()->GetBox();
        EXPECT_EQ(compact ? wxRect(o.x + 24, o.y + 22, 342, 50) : wxRect(o.x + 38, o.y + 43, 462, 35),
                  box);
        EXPECT_EQ(31, dlg->GetMessageText()->GetId());
        EXPECT_EQ(compact ? wxPoint(o.x + 139, o.y + 112) : wxPoint(o.x + 273, o.y + 484),
                  dlg->GetLeftButton()->GetPosition());
        EXPECT_EQ(compact ? wxPoint(o.x + 256, o.y + 112) : wxPoint(o.x + 390, o.y + 484),
                  dlg->GetRightButton()->GetPosition());
        EXPECT_EQ(wxSize(110, 32), dlg->GetRightButton()->GetSize());
        EXPECT_EQ("CONFIRM", dlg->GetRightButton()->GetText());
        EXPECT_EQ("CANCEL", dlg->GetLeftButton()->GetText());
        EXPECT_EQ(c.kind != 1, dlg->GetLeftButton()->IsShown());
        EXPECT_TRUE(dlg->GetRightButton()->IsShown());
        if (compact) {
            EXPECT_EQ(nullptr, dlg->GetScrollPanel());
            EXPECT_EQ(nullptr, dlg->GetNoticeText());
        } else {
            ASSERT_NE(nullptr, dlg->GetScrollPanel());
            EXPECT_EQ(34, dlg->GetScrollPanel()->GetId());
            EXPECT_EQ(wxPoint(o.x + 38, o.y + 78), dlg->GetScrollPanel()->GetPosition());
            EXPECT_EQ(wxSize(482, 378), dlg->GetScrollPanel()->GetSize());
            ASSERT_NE(nullptr, dlg->GetNoticeText());
            EXPECT_EQ(35, dlg->GetNoticeText()->GetId());
            EXPECT_EQ(dlg->GetScrollPanel(), dlg->GetNoticeText()->GetParent());
            EXPECT_EQ(dlg->GetNoticeText(), dlg->GetScrollPanel()->GetContent());
        }
        dlg->Destroy();
    }
}

TEST_F(MessageDlgTest, EachClickCallsItsCallbackOnce) {
    ShowHost();
    RDSKMessageDlg* dlg = Make(2);
    QueueClick(dlg->GetRightButton());
    guitest::Pump();
    EXPECT_EQ(1, m_right);
    EXPECT_EQ(0, m_left);
    QueueClick(dlg->GetLeftButton());
    guitest::Pump();
    EXPECT_EQ(1, m_right);
    EXPECT_EQ(1, m_left);
    // The dialog neither hides nor retires itself.
    EXPECT_TRUE(dlg->IsShown());
}

// Clicked as a user clicks: the button passes the click to the dialog,
// which calls the callback.
// While a message dialog of any kind is shown, typing reaches neither the
// password field behind it (it had the focus) nor moves the focus there with
// Tab; Return presses nothing. The dialog stays a child of the window. Once
// a button (clicked with the pointer) hides it, typing goes to the field
// again.
TEST_F(MessageDlgTest, ShownDialogKeepsTheKeyboardFromThePageBehind) {
    ShowHost();
    auto* field = new RDSKSecureTextField(m_page, 405, "LOGIN_INPUT_PWD", wxPoint(300, 200),
                                          wxSize(330, 30), "Enter your password",
                                          SECURE_FIELD_ENTRY);
    RDSKTextCtrl* entry = field->GetVisibleControl();
    wxUIActionSimulator user;
    for (MessageDlgKind kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        field->Clear();
        field->SetFocus();
        ASSERT_TRUE(guitest::PumpUntil([&] { return entry->HasFocus(); }, 2000));
        user.Text("abcd");
        ASSERT_TRUE(guitest::PumpUntil([&] { return field->GetStoredValue() == "abcd"; }, 2000));

        wxWeakRef<RDSKMessageDlg> dlg = new RDSKMessageDlg(
            m_host.get(), kind, "Do you want to stop setting up a password?", "CONFIRM",
            [this, &dlg] {
                ++m_right;
                dlg->HideDialog();
            },
            "CANCEL", [] {}, "eng.txt");
        EXPECT_FALSE(dlg->IsTopLevel());
        EXPECT_EQ(dlg->GetParent(), m_host.get());
        guitest::PumpFor(50);
        user.Text("efgh");
        user.Char(WXK_TAB);
        user.Text("ij");
        user.Char(WXK_BACK);
        user.Char(WXK_RETURN);
        guitest::PumpFor(200);
        // Compared, never printed: the field holds a password.
        EXPECT_TRUE(field->GetStoredValue() == "abcd") << "keys reached the field behind";
        EXPECT_FALSE(entry->HasFocus());
        wxWindow* focus = wxWindow::FindFocus();
        bool focusInDialog = false;
        for (wxWindow* w = focus; w != nullptr; w = w->GetParent()) focusInDialog |= w == dlg;
        EXPECT_TRUE(focusInDialog);
        EXPECT_TRUE(dlg->IsShown());
        EXPECT_EQ(m_right, 0);

        RDSKImageButton* confirm = dlg->GetRightButton();
        ClickAt(confirm->GetPosition() + wxPoint(55, 16));
        ASSERT_EQ(m_right, 1);
        EXPECT_FALSE(dlg->IsShown());
        EXPECT_TRUE(guitest::PumpUntil([&] { return entry->HasFocus(); }, 2000));
        user.Text("56");
        EXPECT_TRUE(guitest::PumpUntil([&] { return field->GetStoredValue() == "abcd56"; }, 2000));
        dlg->Destroy();
        guitest::Pump();
        m_right = 0;
    }
}

TEST_F(MessageDlgTest, RealClickOnTheRightButton) {
    ShowHost();
    RDSKMessageDlg* dlg = Make(0);
    ClickAt(dlg->GetRightButton()->GetPosition() + wxPoint(55, 16));
    EXPECT_EQ(1, m_right);
    EXPECT_EQ(0, m_left);
    // Outside the buttons nothing happens, on the dialog or the page.
    ClickAt(wxPoint(20, 20));
    ClickAt(dlg->GetBackgroundPosition() + wxPoint(20, 140));
    EXPECT_EQ(0, m_pageClicks);
    EXPECT_EQ(1, m_right + m_left);
}

TEST_F(MessageDlgTest, EmptyCallbackDoesNothing) {
    ShowHost();
    auto* dlg = new RDSKMessageDlg(m_host.get(), 1, "Notice", "CONFIRM", {}, "", {}, "eng.txt");
    QueueClick(dlg->GetRightButton());
    guitest::Pump();
    EXPECT_TRUE(dlg->IsShown());
}

// A double click queues two clicks; the first one's callback hides the
// dialog, the second is not acted on.
TEST_F(MessageDlgTest, SecondQueuedClickAfterHidingIsNotActedOn) {
    ShowHost();
    RDSKMessageDlg* dlg = nullptr;
    dlg = new RDSKMessageDlg(
        m_host.get(), 0, "Delete the fingerprint?", "CONFIRM",
        [&] {
            ++m_right;
            dlg->HideDialog();
        },
        "CANCEL", {}, "");
    QueueClick(dlg->GetRightButton());
    QueueClick(dlg->GetRightButton());
    guitest::Pump();
    EXPECT_EQ(1, m_right);
}

// The frame's way of showing the next message from inside a callback:
// the running dialog is retired with deferred destruction and a new one
// takes its place; the old one goes once the callback has returned.
TEST_F(MessageDlgTest, CallbackRetiresItsOwnDialogAndOpensTheNext) {
    ShowHost();
    ScopedCapturingLogger log;
    wxWeakRef<RDSKMessageDlg> first;
    wxWeakRef<RDSKMessageDlg> second;
    first = new RDSKMessageDlg(
        m_host.get(), 0, "First", "NEXT",
        [&] {
            ++m_right;
            first->DestroyLater();
            second = Make(0);
        },
        "CANCEL", {}, "");
    RDSKImageButton* button = first->GetRightButton();
    QueueClick(button);
    QueueClick(button);  // still queued when the first dialog goes
    guitest::Pump();
    EXPECT_EQ(1, m_right);
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->IsShown());
    int destroyed = 0;
    for (const auto& line : log->Lines()) destroyed += line.text == "~RDSKMessageDlg";
    EXPECT_EQ(1, destroyed);
    // Retiring twice, or the frame going first, deletes it once.
    second->DestroyLater();
    second->DestroyLater();
    m_host->Destroy();
    guitest::Pump();
    EXPECT_FALSE(second);
}

TEST_F(MessageDlgTest, MissingPictureGivesZeroSizeAndKeepsTheOverlay) {
    ShowHost();
    auto* dlg = Make(0);
    EXPECT_NE(wxSize(0, 0), dlg->GetDialogSize());
    dlg->Destroy();
    // A bundle without pictures.
    TempDir empty;
    SetGuiLocations({[&empty] { return empty.WidePath(); }, {}});
    m_host->Hide();
    dlg = Make(0);
    SetGuiLocations({});
    EXPECT_EQ(wxSize(0, 0), dlg->GetDialogSize());
    EXPECT_EQ(wxSize(800, 600), dlg->GetSize());
    EXPECT_TRUE(dlg->GetRightButton() != nullptr);
    guitest::TakeWarnings();
}

// The notice of kinds 1 and 2 comes from the installed copy of the bundle.
TEST_F(MessageDlgTest, NoticeTextFromTheInstalledBundle) {
    TempDir userData;
    const std::string bundle = guitest::BundlePath();
    const std::string installed = fs::path(bundle).filename().string();
    fs::create_directories(fs::path(userData.Path()) / installed / "Contents/Resources/notice_eu_gdpr");
    userData.Write(installed + "/Contents/Resources/notice_eu_gdpr/eng.txt",
                   std::string("\xFF\xFE" "N\0o\0t\0i\0c\0e\0", 14));
    SetGuiLocations({[bundle] { return fs::path(bundle).wstring(); },
                     [&userData] { return userData.WidePath(); }});
    ShowHost();
    RDSKMessageDlg* dlg = Make(2, "eng.txt");
    EXPECT_EQ("Notice", dlg->GetNoticeText()->GetFullText());
    RDSKMessageDlg* missing = Make(1, "kor.txt");
    SetGuiLocations({});
    EXPECT_EQ("", missing->GetNoticeText()->GetFullText());
    EXPECT_TRUE(missing->IsShown());
}

// The European notice: a long text in the scroll panel, moved up by the
// wheel, with the thumb in the panel's gutter.
TEST_F(MessageDlgTest, LongNoticeScrolls) {
    TempDir userData;
    const std::string bundle = guitest::BundlePath();
    const fs::path notices = fs::path(userData.Path()) / fs::path(bundle).filename() /
                             "Contents/Resources/notice_eu_gdpr";
    fs::create_directories(notices);
    fs::copy_file(fs::path(guitest::ResourceFolder()) / "notice_eu_gdpr/eng.txt",
                  notices / "eng.txt");
    SetGuiLocations({[bundle] { return fs::path(bundle).wstring(); },
                     [&userData] { return userData.WidePath(); }});
    ShowHost();
    auto* dlg = new RDSKMessageDlg(m_host.get(), 2, "Personal Information Notice", "Next",
                                   [this] { ++m_right; }, "Back", [this] { ++m_left; }, "eng.txt");
    SetGuiLocations({});
    const RDSKScrollPanel* scroll = dlg->GetScrollPanel();
    const RDSKStaticText* notice = dlg->GetNoticeText();
    EXPECT_TRUE(notice->GetFullText().StartsWith("Personal Information Notice"));
    // Never shrunk: taller than the viewport, in the notice style's size.
    ASSERT_GT(notice->GetSize().y, 378);
    EXPECT_EQ(notice->GetSize().y - 378, scroll->GetRange());
    ASSERT_NE(nullptr, scroll->GetThumb());
    EXPECT_EQ(462 + (20 - 3) / 2, scroll->GetThumbX());

    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.m_wheelRotation = -120;
    wheel.m_wheelDelta = 120;
    wheel.m_linesPerAction = 3;
    wheel.SetEventObject(const_cast<RDSKStaticText*>(notice));
    const_cast<RDSKStaticText*>(notice)->GetEventHandler()->ProcessEvent(wheel);
    guitest::Pump();
    EXPECT_LT(notice->GetPosition().y, 0);

    guitest::PumpFor(150);
    TempDir scratch;
    const wxImage shot = guitest::CaptureWindow(m_host.get(), scratch);
    ASSERT_TRUE(shot.IsOk());
    fs::create_directories("screens");
    shot.SaveFile("screens/message_kind2.png", wxBITMAP_TYPE_PNG);
    const wxPoint o = dlg->GetBackgroundPosition();
    EXPECT_TRUE(Near(shot, 20, 20, kPageColour));
    const wxImage right = RDSKBitmap("msg_dlg_right_btn_nor").ConvertToImage();
    const wxImage left = RDSKBitmap("msg_dlg_left_btn_nor").ConvertToImage();
    EXPECT_TRUE(Near(shot, o.x + 390 + 6, o.y + 484 + 4,
                     wxColour(right.GetRed(6, 4), right.GetGreen(6, 4), right.GetBlue(6, 4))));
    EXPECT_TRUE(Near(shot, o.x + 273 + 6, o.y + 484 + 4,
                     wxColour(left.GetRed(6, 4), left.GetGreen(6, 4), left.GetBlue(6, 4))));
    // The thumb stands in the gutter, in the "scroll" picture's colour.
    const wxImage thumb = RDSKBitmap("scroll").ConvertToImage();
    const wxPoint thumbAt = scroll->GetPosition() + scroll->GetThumb()->GetPosition();
    EXPECT_TRUE(Near(shot, thumbAt.x + 1, thumbAt.y + 10,
                     wxColour(thumb.GetRed(1, 10), thumb.GetGreen(1, 10), thumb.GetBlue(1, 10)), 12));
}

// A compact confirmation over a shown frame: its picture in the middle,
// the page around it, the affirmative button in its colour.
TEST_F(MessageDlgTest, ScreenshotOfAConfirmation) {
    ShowHost();
    RDSKMessageDlg* dlg = Make(0);
    guitest::PumpFor(150);
    TempDir scratch;
    const wxImage shot = guitest::CaptureWindow(m_host.get(), scratch);
    ASSERT_TRUE(shot.IsOk());
    fs::create_directories("screens");
    shot.SaveFile("screens/message_kind0.png", wxBITMAP_TYPE_PNG);
    const wxPoint o = dlg->GetBackgroundPosition();
    EXPECT_TRUE(Near(shot, 20, 20, kPageColour));
    EXPECT_TRUE(Near(shot, o.x - 2, o.y + 80, kPageColour));
    EXPECT_TRUE(Near(shot, o.x + 10, o.y + 150, wxColour(52, 58, 62)));
    const wxImage right = RDSKBitmap("msg_dlg_right_btn_nor").ConvertToImage();
    EXPECT_TRUE(Near(shot, o.x + 256 + 6, o.y + 112 + 4,
                     wxColour(right.GetRed(6, 4), right.GetGreen(6, 4), right.GetBlue(6, 4))));
}

}  // namespace
