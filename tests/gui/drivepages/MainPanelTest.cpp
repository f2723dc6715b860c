#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/statbmp.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKGauge.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKInfoPanel.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "gui/window/RDSKMainPanel.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"
#include "tests/common/TempDir.h"
#include "tests/gui/drivepages/DrivePagesFixture.h"

namespace drivepages {
namespace {

constexpr uint64_t kTerabyteDrive = 1000204886016ull;

// The current drive "disk4" with one mounted volume whose free space the
// test sets; the fake sleeper runs the check's passes without waiting.
class MainPanelTest : public DrivePagesTest {
protected:
    void SetUp() override {
        DrivePagesTest::SetUp();
        m_mainThread = std::this_thread::get_id();
        DiskArbitration& disks = DiskArbitration::Instance();
        disks.Clear();
        disks.AddDisk("disk4", "usb-1");
        disks.AddDisk("disk4s1", "usb-1");
    }

    void ConnectDrive(uint64_t capacity, int32_t state = 2) {
        DriveSpec spec = Drive("Travel SSD", "SN-0001", state);
        spec.capacity = capacity;
        spec.bsdName = "disk4";
        spec.product = "Roaming Disk M40";
        spec.firmware = "FW000123";
        spec.bridge = "0123456789ABCD";
        m_devices->Connect({spec});
        ASSERT_TRUE(m_manager->SetCurOprRDSKIdx(0));
    }

    static void SetFreeBytes(uint64_t freeBytes) {
        DiskArbitration::Instance().Mount(
            DAMountedVolume{"/Volumes/TRAVEL", "disk4s1", false, freeBytes, 2000000000000ull,
                            true, false});
    }

    RDSKMainPanel* MakePage() {
        auto* page = new RDSKMainPanel(m_frame, m_frame);
        page->Show();
        return page;
    }

    // Waits for the check to end with figures or with the failure text.
    static bool CheckEnded(RDSKMainPanel* page) {
        return guitest::PumpUntil([page] {
            return !page->IsVolumeCheckRunning() &&
                   (page->GetFreeText()->IsShown() || page->GetFailureText()->IsShown());
        });
    }

    // Passes of the volume check so far: each pass that does not end it is
    // followed by the 500 ms pause.
    size_t PassPauses() const {
        size_t count = 0;
        for (uint32_t ms : m_sleeper.Sleeps())
            if (ms == RDSKMainPanel::kPassIntervalMs) ++count;
        return count;
    }

    bool OnWorker() const { return std::this_thread::get_id() != m_mainThread; }

    FakeSleeper m_sleeper;
    std::thread::id m_mainThread;
};

TEST_F(MainPanelTest, FiguresAndBarFollowTheDecimalGigabytes) {
    struct Case {
        uint64_t device, free;
        const char *total, *used, *freeText;
        int bar, columns;
    } cases[] = {
        {kTerabyteDrive, 750000000000ull, "Total 1000GB", "250GB Used", "750GB Free", 25, 110},
        // Any used byte shows at least 1 %.
        {kTerabyteDrive, 999999999999ull, "Total 1000GB", "0GB Used", "1000GB Free", 1, 4},
        // Free space above the drive's size counts as nothing used.
        {kTerabyteDrive, 2000000000000ull, "Total 1000GB", "0GB Used", "1000GB Free", 0, 0},
        {999999999ull, 1000ull, "Total 0GB", "0GB Used", "0GB Free", 0, 0},
    };
    auto* page = MakePage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeText);
        ConnectDrive(c.device);
        SetFreeBytes(c.free);
        page->InitControlSts();
        EXPECT_TRUE(page->GetCheckingText()->IsShown());
        ASSERT_TRUE(CheckEnded(page));
        EXPECT_EQ(c.total, page->GetTotalText()->GetFullText());
        EXPECT_EQ(c.used, page->GetUsedText()->GetFullText());
        EXPECT_EQ(c.freeText, page->GetFreeText()->GetFullText());
        EXPECT_TRUE(page->GetUsedText()->IsShown());
        EXPECT_FALSE(page->GetCheckingText()->IsShown());
        EXPECT_FALSE(page->GetFailureText()->IsShown());
        EXPECT_EQ(c.bar, page->GetGauge()->GetValue());
        ASSERT_TRUE(guitest::PumpUntil([page] { return !page->GetGauge()->IsFilling(); }));
        EXPECT_EQ(c.columns, page->GetGauge()->GetColouredWidth());
        EXPECT_TRUE(page->IsReadyToTransit());
    }
}

TEST_F(MainPanelTest, BarValueRoundsTowardsZeroInSinglePrecision) {
    // 1/3 free: 100 - 33.33 = 66.67 -> 66; all used -> 100.
    EXPECT_EQ(66, RDSKMainPanel::BarValue(1000000000ull, 3000000000ull));
    EXPECT_EQ(100, RDSKMainPanel::BarValue(0, 3000000000ull));
    EXPECT_EQ(0, RDSKMainPanel::BarValue(0, 0));
}

TEST_F(MainPanelTest, CheckEndsAfterTwoEqualReadingsOrTenPasses) {
    struct Case {
        const char* name;
        std::vector<uint64_t> freeByPass;  // the last value holds for later passes
        size_t pauses;                     // passes that did not end the check
        const char* shown;
    } cases[] = {
        {"steady", {400000000000ull}, 1, "400GB Free"},
        // A copy in progress: the free space settles on the fourth pass.
        {"settling",
         {700000000000ull, 650000000000ull, 600000000000ull, 550000000000ull},
         4,
         "550GB Free"},
        // Never two equal readings: ten passes, the last reading shown.
        {"moving",
         {100000000000ull, 110000000000ull, 120000000000ull, 130000000000ull, 140000000000ull,
          150000000000ull, 160000000000ull, 170000000000ull, 180000000000ull, 190000000000ull,
          200000000000ull},
         10,
         "190GB Free"},
    };
    auto* page = MakePage();
    ConnectDrive(kTerabyteDrive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<size_t> pass{0};
        SetFreeBytes(c.freeByPass[0]);
        // The volume changes during the pause after each pass.
        m_sleeper.OnSleep([&](uint32_t ms) {
            if (ms != RDSKMainPanel::kPassIntervalMs || !OnWorker()) return;
            const size_t next = std::min(++pass, c.freeByPass.size() - 1);
            SetFreeBytes(c.freeByPass[next]);
        });
        const size_t before = PassPauses();
        page->InitControlSts();
        ASSERT_TRUE(CheckEnded(page));
        m_sleeper.OnSleep(nullptr);
        EXPECT_EQ(c.pauses, PassPauses() - before);
        EXPECT_EQ(c.shown, page->GetFreeText()->GetFullText());
        EXPECT_TRUE(page->IsReadyToTransit());
    }
}

TEST_F(MainPanelTest, NoMountedVolumeShowsFailureAndRecheckFindsTheVolume) {
    auto* page = MakePage();
    ConnectDrive(kTerabyteDrive);
    page->InitControlSts();
    ASSERT_TRUE(CheckEnded(page));
    EXPECT_EQ(10u, PassPauses());
    EXPECT_TRUE(page->GetFailureText()->IsShown());
    EXPECT_TRUE(page->GetRecheckButton()->IsShown());
    EXPECT_FALSE(page->GetCheckingText()->IsShown());
    EXPECT_FALSE(page->GetFreeText()->IsShown());
    EXPECT_FALSE(page->GetUsedText()->IsShown());
    EXPECT_EQ("Failed to check free space or failed to locate a volume",
              page->GetFailureText()->GetFullText());
    // The icon stands by the text's first line.
    EXPECT_EQ(page->GetFailureText()->GetLineCount() == 1 ? 454 : 462,
              page->GetRecheckButton()->GetPosition().y);

    SetFreeBytes(750000000000ull);
    Click(page->GetRecheckButton());
    ASSERT_TRUE(CheckEnded(page));
    EXPECT_EQ("750GB Free", page->GetFreeText()->GetFullText());
    EXPECT_TRUE(page->GetFreeText()->IsShown());
    EXPECT_FALSE(page->GetFailureText()->IsShown());
    EXPECT_FALSE(page->GetRecheckButton()->IsShown());
}

TEST_F(MainPanelTest, LeavingDuringTheCheckShowsNoFiguresLaterAndReentryStartsAfresh) {
    auto* page = MakePage();
    ConnectDrive(kTerabyteDrive);
    SetFreeBytes(750000000000ull);
    TestGate gate;
    m_sleeper.OnSleep([&](uint32_t ms) {
        if (ms == RDSKMainPanel::kPassIntervalMs && OnWorker()) gate.Arrive();
    });
    page->InitControlSts();
    gate.WaitArrived();  // the first pass is done, the worker pauses
    EXPECT_TRUE(page->IsReadyToTransit());
    gate.Open();
    ASSERT_TRUE(guitest::PumpUntil([page] { return !page->IsVolumeCheckRunning(); }));
    m_sleeper.OnSleep(nullptr);
    guitest::PumpFor(100);
    for (wxWindow* hidden :
         std::vector<wxWindow*>{page->GetFreeText(), page->GetUsedText(), page->GetFailureText(),
                                page->GetCheckingText(), page->GetTotalText(),
                                page->GetRecheckButton(), page->GetGauge(), page->GetInfoPane()}) {
        EXPECT_FALSE(hidden->IsShown()) << hidden->GetId();
    }

    page->InitControlSts();
    ASSERT_TRUE(CheckEnded(page));
    EXPECT_EQ("750GB Free", page->GetFreeText()->GetFullText());
    EXPECT_EQ(25, page->GetGauge()->GetValue());
}

TEST_F(MainPanelTest, SecurityStateChoosesSentenceAndPicture) {
    auto* page = MakePage();
    SetFreeBytes(1);
    ConnectDrive(kTerabyteDrive, 3);
    page->InitControlSts();
    EXPECT_EQ("Travel SSD", page->GetTitle()->GetFullText());
    EXPECT_TRUE(page->GetSecurityOnText()->IsShown());
    EXPECT_FALSE(page->GetSecurityOffText()->IsShown());
    EXPECT_EQ("icon_security_enabled", page->GetSecurityImageName());
    ASSERT_TRUE(CheckEnded(page));
    page->IsReadyToTransit();

    ConnectDrive(kTerabyteDrive, 2);
    page->InitControlSts();
    EXPECT_FALSE(page->GetSecurityOnText()->IsShown());
    EXPECT_TRUE(page->GetSecurityOffText()->IsShown());
    EXPECT_EQ("icon_security_disabled", page->GetSecurityImageName());
    ASSERT_TRUE(CheckEnded(page));
    page->IsReadyToTransit();

    // Any other state is logged and leaves sentence and picture as they were.
    ScopedCapturingLogger log;
    ConnectDrive(kTerabyteDrive, 4);
    page->InitControlSts();
    EXPECT_TRUE(log->HasLine("Wrong RDSK state 4", "Main", LOG_CRITICAL, "InitControlSts"));
    EXPECT_TRUE(page->GetSecurityOffText()->IsShown());
    EXPECT_EQ("icon_security_disabled", page->GetSecurityImageName());
    ASSERT_TRUE(CheckEnded(page));
}

TEST_F(MainPanelTest, InformationToggleShowsThePaneAndLeavingTurnsItOff) {
    auto* page = MakePage();
    ConnectDrive(kTerabyteDrive);
    SetFreeBytes(1);
    page->InitControlSts();
    ASSERT_TRUE(CheckEnded(page));
    EXPECT_EQ("Roaming Disk M40", page->GetInfoPane()->GetText1());
    EXPECT_EQ("S/N : SN-0001", page->GetInfoPane()->GetText2());
    EXPECT_EQ("FW : FW000123_89AB", page->GetInfoPane()->GetText3());
    EXPECT_FALSE(page->GetInfoPane()->IsShown());

    Click(page->GetInfoToggle());
    EXPECT_TRUE(page->GetInfoToggle()->GetValue());
    EXPECT_TRUE(guitest::PumpUntil([page] { return page->GetInfoPane()->IsShown(); }));
    Click(page->GetInfoToggle());
    EXPECT_FALSE(page->GetInfoToggle()->GetValue());
    EXPECT_TRUE(guitest::PumpUntil([page] { return !page->GetInfoPane()->IsShown(); }));

    Click(page->GetInfoToggle());
    ASSERT_TRUE(guitest::PumpUntil([page] { return page->GetInfoPane()->IsShown(); }));
    page->IsReadyToTransit();
    EXPECT_FALSE(page->GetInfoToggle()->GetValue());
    EXPECT_FALSE(page->GetInfoPane()->IsShown());
}

TEST_F(MainPanelTest, SettingsAsksForTheSettingsPage) {
    auto* page = MakePage();
    m_frame->TakeMessages();
    Click(page->GetSettingsButton());
    EXPECT_EQ(std::vector<HostFrame::Message>{SwitchTo(PAGE_CODE_SETTINGS)},
              m_frame->TakeMessages());
}

TEST_F(MainPanelTest, WithoutCurrentDriveThePageShowsZeroAndEndsInFailure) {
    auto* page = MakePage();
    m_devices->Connect({});
    page->InitControlSts();
    EXPECT_EQ("Total 0GB", page->GetTotalText()->GetFullText());
    EXPECT_EQ("", page->GetTitle()->GetFullText());
    ASSERT_TRUE(CheckEnded(page));
    EXPECT_TRUE(page->GetFailureText()->IsShown());
}

// The check asks for the current drive at every pass: without one, the
// command layer's complaint is logged once per state, not once per pass, so
// the log files do not fill up while no drive is connected.
TEST_F(MainPanelTest, PollingWithoutCurrentDriveLogsTheWrongIndexOncePerState) {
    ScopedCapturingLogger log;
    auto count = [&log] {
        size_t lines = 0;
        for (const CapturingLogger::Line& line : log->Lines())
            lines += line.level == LOG_CRITICAL &&
                     line.text.find("Wrong current dev idx") != std::string::npos;
        return lines;
    };
    auto* page = MakePage();
    m_devices->Connect({});
    const size_t before = PassPauses();
    page->InitControlSts();
    ASSERT_TRUE(CheckEnded(page));
    ASSERT_EQ(PassPauses() - before, 10u) << "the check did not poll ten times";
    // The user asks again: ten more polls, no new line.
    Click(page->GetRecheckButton());
    ASSERT_TRUE(CheckEnded(page));
    EXPECT_EQ(PassPauses() - before, 20u);
    EXPECT_EQ(count(), 1u);
    EXPECT_TRUE(log->Contains("Wrong current dev idx -1/0"));

    // A drive comes and becomes current: nothing to complain about.
    ConnectDrive(kTerabyteDrive);
    SetFreeBytes(400000000000ull);
    page->InitControlSts();
    ASSERT_TRUE(CheckEnded(page));
    EXPECT_EQ(count(), 1u);

    // It leaves again: the new wrong state is logged once more.
    m_devices->Connect({});
    page->InitControlSts();
    ASSERT_TRUE(CheckEnded(page));
    EXPECT_EQ(count(), 2u);
}

// The page as the user sees it after a check: checked by size and by the
// pixels of the bar, the security picture and the SETTINGS button.
TEST_F(MainPanelTest, ScreenshotShowsTheFiguresAndTheFilledBar) {
    auto* page = MakePage();
    ConnectDrive(kTerabyteDrive, 3);
    SetFreeBytes(750000000000ull);
    page->InitControlSts();
    ASSERT_TRUE(CheckEnded(page));
    ASSERT_TRUE(guitest::PumpUntil([page] { return !page->GetGauge()->IsFilling(); }));

    TempDir scratch;
    const wxImage shot = guitest::CaptureWindow(page, scratch);
    ASSERT_TRUE(shot.IsOk());
    const std::filesystem::path keep = std::filesystem::current_path() / "screens";
    std::filesystem::create_directories(keep);
    shot.SaveFile((keep / "main-page.png").string(), wxBITMAP_TYPE_PNG);
    ASSERT_EQ(wxSize(560, 600), shot.GetSize());

    auto rgb = [&shot](int x, int y) {
        return wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y));
    };
    // 25 % of the bar: 110 accent columns from x 60, then the grey rest.
    EXPECT_EQ(wxColour(62, 184, 255), rgb(60 + 2, 443));
    EXPECT_EQ(wxColour(62, 184, 255), rgb(60 + 109, 443));
    EXPECT_EQ(wxColour(85, 94, 102), rgb(60 + 111, 443));
    EXPECT_EQ(wxColour(85, 94, 102), rgb(60 + 400, 443));
    // The page background where nothing is drawn.
    EXPECT_EQ(wxColour(44, 48, 51), rgb(20, 300));
    // The security picture is the enabled one, as loaded.
    const wxImage picture = RDSKBitmap("icon_security_enabled").ConvertToImage();
    const std::string shown = scratch.File("shown.png");
    const std::string want = scratch.File("want.png");
    shot.GetSubImage(wxRect(wxPoint(230, 181), picture.GetSize())).SaveFile(shown,
                                                                             wxBITMAP_TYPE_PNG);
    wxImage flat(picture.GetSize());
    flat.SetRGB(wxRect(picture.GetSize()), 44, 48, 51);
    wxBitmap composed(flat);
    {
        wxMemoryDC dc(composed);
        dc.DrawBitmap(RDSKBitmap("icon_security_enabled"), 0, 0, true);
    }
    composed.ConvertToImage().SaveFile(want, wxBITMAP_TYPE_PNG);
    EXPECT_EQ(0, guitest::CountDifferentPixels(shown, want, 2));
    // SETTINGS is the accent button at (195, 520).
    EXPECT_EQ(wxColour(62, 184, 255), rgb(195 + 10, 520 + 5));
}

}  // namespace
}  // namespace drivepages
