/*
 * Checks a toast window against a real host frame: placement, size, icon, display timer and
 * lifetime. Most tests share one path: the fixture shows a frame at a known screen position, a
 * helper builds the toast as its child, and the test calls setters or pumps events before reading
 * geometry and state back. Deletions and timers take effect only while events are pumped, so the
 * pump calls between an action and its checks are part of each test. The toast belongs to the
 * frame, which is why no test deletes it directly.
 */
#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <filesystem>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKPopupDlg.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "tests/common/CapturingLogger.h"
#include "tests/gui/dialogs/DialogTestSupport.h"
#include "tests/gui/harness/GuiTestHelpers.h"

using dialogtest::HostFrame;
using dialogtest::SamePicture;

namespace {

const wxString kShort = "Saved.";
// Has to wrap to a text height above 38 pixels; the height test asserts this before relying on it.
const wxString kLong =
    "Update has completed successfully. Please reconnect the drive to apply the new update; "
    "until then the drive keeps working with the firmware it had before, and nothing else "
    "changes on it.";

class PopupDlgTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        m_host = new HostFrame();
        m_host->Show();
        // Absolute positions in the tests add to the frame's origin (100, 50), so setup stops here
        // if the window is not yet on screen or was placed elsewhere.
        ASSERT_TRUE(guitest::PumpUntil([this] { return m_host->IsShownOnScreen(); }, 2000));
        ASSERT_EQ(wxPoint(100, 50), m_host->GetScreenPosition());
    }
    void TearDown() override {
        // Null when a test has already destroyed the frame. Otherwise Destroy() only schedules the
        // deletion, and the pump after it carries it out before the base class tears down.
        if (m_host) m_host->Destroy();
        guitest::Pump();
        guitest::GuiTest::TearDown();
    }
    RDSKPopupDlg* MakePopup(const wxString& text, int yOffset, PopupKind kind) {
        // The pointer is to this function's own parameter and dangles after the return, so the
        // dialog must read the offset during construction and not keep the address.
        return new RDSKPopupDlg(m_host.get(), text, &yOffset, kind);
    }
    static wxPoint TextPosition(const RDSKPopupDlg* popup) {
        return popup->GetTextControl()->GetPosition();
    }
    static wxSize TextSize(const RDSKPopupDlg* popup) {
        return popup->GetTextControl()->GetSize();
    }

    // Weak, so it turns null by itself when the frame is deleted; TearDown and the destruction
    // test depend on that.
    wxWeakRef<HostFrame> m_host;
};

// The offset is the centre minus half the toast: 520 - 280 / 2 = 380. A width of 281 gives 379.5,
// cut to 379. The last case gives -120.5, where truncation yields -120 and rounding down would
// yield -121.
TEST(PopupPlacement, CentresOverPageAreaRightOfDriveColumn) {
    struct Case {
        int frameWidth, toastWidth, offset;
    } cases[] = {
        {800, 280, 380},  // toast centre at x 520
        {800, 281, 379},
        {800, 40, 500},
        {100, 581, -120},  // truncated toward zero, not down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toastWidth);
        EXPECT_EQ(c.offset, RDSKPopupDlg::XOffsetFor(c.frameWidth, c.toastWidth));
    }
}

TEST_F(PopupDlgTest, StartsHiddenAtItsPlaceOverTheFrame) {
    RDSKPopupDlg* popup = MakePopup(kShort, 459, 1);
    EXPECT_FALSE(popup->IsShown());
    EXPECT_EQ(RDSKPopupDlg::kWindowId, popup->GetId());
    EXPECT_EQ("frame", popup->GetName());
    EXPECT_EQ(wxColour(19, 21, 23), popup->GetBackgroundColour());
    const wxSize size = popup->GetToastSize();
    EXPECT_EQ(size, popup->GetSize());
    // With an icon the text starts at x 50 and 20 pixels follow it, hence text width plus 70.
    EXPECT_EQ(TextSize(popup).x + 70, size.x);
    EXPECT_EQ(RDSKPopupDlg::XOffsetFor(800, size.x), popup->GetXOffset());
    EXPECT_EQ(wxPoint(100 + RDSKPopupDlg::XOffsetFor(800, size.x), 50 + 459),
              popup->GetPosition());
    EXPECT_EQ(1100, popup->GetIcon()->GetId());
    EXPECT_EQ(1101, popup->GetTextControl()->GetId());
}

TEST_F(PopupDlgTest, HeightFollowsTheTextAndTheIconStaysCentred) {
    RDSKPopupDlg* popup = MakePopup(kShort, 459, 3);
    EXPECT_EQ(38, popup->GetToastSize().y);
    // The icon is 20 pixels high, so in the minimum height of 38 it sits at (38 - 20) / 2 = 9.
    EXPECT_EQ(wxPoint(20, 9), popup->GetIcon()->GetPosition());
    EXPECT_EQ(50, TextPosition(popup).x);
    EXPECT_EQ((38 - TextSize(popup).y) / 2, TextPosition(popup).y);

    popup->SetText(kLong);
    const int th = TextSize(popup).y;
    ASSERT_GT(th, 38) << "the long text should wrap to several lines";
    // Text too tall for the 38 pixel minimum gets 3 pixels above and below instead.
    EXPECT_EQ(th + 6, popup->GetToastSize().y);
    EXPECT_EQ(th + 6, popup->GetSize().y);
    EXPECT_EQ(wxPoint(20, (th + 6 - 20) / 2), popup->GetIcon()->GetPosition());
    EXPECT_EQ(3, TextPosition(popup).y);
    EXPECT_LE(TextSize(popup).x, 510);

    // Going back to short text shows that the height also shrinks and is not just the largest seen
    // so far.
    popup->SetText(kShort);
    EXPECT_EQ(38, popup->GetToastSize().y);
    EXPECT_EQ(wxPoint(20, 9), popup->GetIcon()->GetPosition());
    EXPECT_EQ(kShort, popup->GetText());
}

TEST_F(PopupDlgTest, KindChoosesIconAndKindZeroLeavesNoRoomForIt) {
    RDSKPopupDlg* popup = MakePopup(kShort, 459, 1);
    EXPECT_TRUE(SamePicture(RDSKBitmap("toast_icon_confirmation"), popup->GetIcon()->GetBitmap()));
    const int withIcon = popup->GetToastSize().x;

    popup->SetKind(0);
    popup->SetText(kShort);
    EXPECT_FALSE(popup->IsIconShown());
    EXPECT_FALSE(popup->GetIcon()->GetBitmap().IsOk());
    // Without the icon the text moves left from 50 to 18, but the toast narrows by 30, not 32, so
    // the space right of the text grows from 20 to 22.
    EXPECT_EQ(withIcon - 30, popup->GetToastSize().x);
    EXPECT_EQ(18, TextPosition(popup).x);
    EXPECT_EQ(RDSKPopupDlg::XOffsetFor(800, withIcon - 30), popup->GetXOffset());

    // The order of the rows matters: kinds 9 and -1 expect the warning icon only because kind 4
    // was set just before them.
    struct Case {
        PopupKind kind;
        const char* icon;
    } cases[] = {{2, "toast_icon_error"},
                 {3, "toast_icon_info"},
                 {4, "toast_icon_warning"},
                 {9, "toast_icon_warning"},  // unknown kind keeps the icon and its room
                 {-1, "toast_icon_warning"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        popup->SetKind(c.kind);
        popup->SetText(kShort);
        EXPECT_TRUE(popup->IsIconShown());
        EXPECT_TRUE(SamePicture(RDSKBitmap(c.icon), popup->GetIcon()->GetBitmap()));
        EXPECT_EQ(withIcon, popup->GetToastSize().x);
        EXPECT_EQ(50, TextPosition(popup).x);
    }

    // An unknown kind after kind 0 keeps the toast without an icon.
    popup->SetKind(0);
    popup->SetKind(7);
    popup->SetText(kShort);
    EXPECT_FALSE(popup->IsIconShown());
    EXPECT_EQ(withIcon - 30, popup->GetToastSize().x);
}

TEST_F(PopupDlgTest, ZeroYOffsetKeepsTheOffsetAndRepositions) {
    RDSKPopupDlg* popup = MakePopup(kShort, 459, 1);
    const int x = popup->GetXOffset();
    const int zero = 0;
    // A pointer to zero and a null pointer both mean "keep the offset", yet each call still places
    // the toast again: 50 + 459 = 509.
    popup->SetYOffset(&zero);
    EXPECT_EQ(459, popup->GetYOffset());
    EXPECT_EQ(wxPoint(100 + x, 509), popup->GetPosition());

    m_host->Move(150, 80);
    ASSERT_TRUE(guitest::PumpUntil([this] { return m_host->GetScreenPosition() == wxPoint(150, 80); }));
    // The frame has moved, so this shows that its position is read afresh on each call. The x
    // offset stays, as it depends only on the widths.
    popup->SetYOffset(nullptr);
    EXPECT_EQ(wxPoint(150 + x, 80 + 459), popup->GetPosition());

    const int other = 120;
    popup->SetYOffset(&other);
    EXPECT_EQ(120, popup->GetYOffset());
    EXPECT_EQ(wxPoint(150 + x, 200), popup->GetPosition());
}

TEST_F(PopupDlgTest, ConstructedWithZeroOffsetSitsAtTheFramesTop) {
    // Zero keeps the previous offset, and a new toast has none but 0, so it lands on the frame's
    // own y of 50.
    RDSKPopupDlg* popup = MakePopup(kShort, 0, 1);
    EXPECT_EQ(0, popup->GetYOffset());
    EXPECT_EQ(50, popup->GetPosition().y);
}

// The display timer: hidden 1300 ms after the last Popup, which restarts it;
// hiding asks the frame to raise its loading overlay.
TEST_F(PopupDlgTest, HidesItselfAfterTheDisplayTimeOfTheLastPopup) {
    RDSKPopupDlg* popup = MakePopup(kShort, 459, 1);
    popup->Popup();
    EXPECT_TRUE(popup->IsShown());
    EXPECT_TRUE(popup->GetHideTimer().IsRunning());
    EXPECT_TRUE(popup->GetHideTimer().IsOneShot());
    EXPECT_EQ(1300, popup->GetHideTimer().GetInterval());

    guitest::PumpFor(500);
    ASSERT_TRUE(popup->IsShown());
    popup->Popup();  // while shown: shown again, timer from now
    EXPECT_TRUE(popup->IsShown());
    // Without the restart the toast would have gone at 1300 ms; with it, about 300 ms remain here.
    guitest::PumpFor(1000);  // 1500 ms after the first Popup
    EXPECT_TRUE(popup->IsShown());
    // The second Popup must not count as a hide, so no raise may have reached the frame yet.
    EXPECT_EQ(0, m_host->raises);

    ASSERT_TRUE(guitest::PumpUntil([popup] { return !popup->IsShown(); }, 3000));
    EXPECT_EQ(1, m_host->raises);
    EXPECT_FALSE(popup->GetHideTimer().IsRunning());

    // Shown again any number of times, the same window.
    popup->SetText(kLong);
    popup->Popup();
    EXPECT_TRUE(popup->IsShown());
    int toasts = 0;
    for (wxWindow* child : m_host->GetChildren())
        if (dynamic_cast<RDSKPopupDlg*>(child) != nullptr) ++toasts;
    EXPECT_EQ(1, toasts);
}

TEST_F(PopupDlgTest, CloseRequestIsRefusedAndLogged) {
    ScopedCapturingLogger log;
    wxWeakRef<RDSKPopupDlg> popup = MakePopup(kShort, 459, 2);
    popup->Popup();
    EXPECT_FALSE(popup->Close());
    // Lets a deletion that Close() might have scheduled run, so the check of the weak reference
    // below means something.
    guitest::Pump();
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->IsShown());
    EXPECT_TRUE(log->HasLine("System CLOSE called!", "EventProcedureFrame", LOG_INFO, "OnClose"));
}

// The frame takes the toast with it; a weak reference sees it gone, so the
// toast is destroyed exactly once even when its owner is destroyed later.
TEST_F(PopupDlgTest, DestroyedOnceWithTheFrame) {
    ScopedCapturingLogger log;
    wxWeakRef<RDSKPopupDlg> popup = MakePopup(kShort, 459, 1);
    popup->Popup();
    m_host->Destroy();
    // Both weak references are still set until this pump deletes the frame and, with it, its
    // child.
    guitest::Pump();
    EXPECT_FALSE(m_host);
    EXPECT_FALSE(popup);
    int destructions = 0;
    // The destructor logs its own name, so the number of matching lines is the number of
    // destructions; each true comparison adds 1.
    for (const auto& line : log->Lines()) destructions += line.text == "~RDSKPopupDlg";
    EXPECT_EQ(1, destructions);
}

// Retired with Destroy() (possibly twice, from the frame and a page) while
// its frame goes away before the next idle pass: deleted once.
TEST_F(PopupDlgTest, DeferredDestroyTwiceThenFrameGone) {
    ScopedCapturingLogger log;
    wxWeakRef<RDSKPopupDlg> popup = MakePopup(kShort, 459, 1);
    popup->Popup();
    popup->Destroy();
    // This goes through the weak reference again, so the first Destroy() must only have scheduled
    // the deletion; an immediate one would have left it null.
    popup->Destroy();
    m_host->Destroy();
    guitest::PumpFor(100);
    EXPECT_FALSE(popup);
    int destructions = 0;
    for (const auto& line : log->Lines()) destructions += line.text == "~RDSKPopupDlg";
    EXPECT_EQ(1, destructions);
}

// A pixel check of the toast on screen: its dark background and the icon.
TEST_F(PopupDlgTest, ScreenshotShowsBackgroundIconAndText) {
    RDSKPopupDlg* popup = MakePopup("Name changed.", 459, 1);
    popup->Popup();
    ASSERT_TRUE(guitest::PumpUntil([popup] { return popup->IsShownOnScreen(); }));
    guitest::PumpFor(100);
    TempDir scratch;
    const wxImage shot = guitest::CaptureWindow(popup, scratch);
    ASSERT_TRUE(shot.IsOk());
    // Equal sizes mean that window coordinates can be used directly as pixel coordinates below.
    ASSERT_EQ(popup->GetSize(), shot.GetSize());
    EXPECT_TRUE(dialogtest::Near(shot, 4, 4, wxColour(19, 21, 23)));
    EXPECT_TRUE(dialogtest::Near(shot, shot.GetWidth() - 4, shot.GetHeight() - 4,
                                 wxColour(19, 21, 23)));
    // The confirmation icon's disc around its centre (20 + 10, 9 + 10).
    const wxImage icon = RDSKBitmap("toast_icon_confirmation").ConvertToImage();
    // Pixel (5, 5) of the icon, drawn at (20, 9), lands on (25, 14) of the screenshot.
    EXPECT_TRUE(dialogtest::Near(shot, 25, 14,
                                 wxColour(icon.GetRed(5, 5), icon.GetGreen(5, 5), icon.GetBlue(5, 5)),
                                 20));
    // Some text pixels brighter than the background right of the icon.
    int bright = 0;
    // Starting at x 50 skips the icon, which ends at x 40. The background's red is 19, so values
    // above 120 come from the text.
    for (int y = 0; y < shot.GetHeight(); ++y)
        for (int x = 50; x < shot.GetWidth(); ++x) bright += shot.GetRed(x, y) > 120;
    EXPECT_GT(bright, 10);
    // A failed EXPECT above does not end the test, so the picture is still saved for inspection; a
    // failed ASSERT returns before this.
    std::filesystem::create_directories("screens");
    shot.SaveFile("screens/popup.png", wxBITMAP_TYPE_PNG);
}

}  // namespace
