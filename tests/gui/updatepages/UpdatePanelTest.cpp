#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command/manager/BLManager.h"
#include "command/message/RDSK_MessageHandler.h"
#include "gui/pages/RDSKUpdateListCtrl.h"
#include "gui/pages/RDSKUpdateListMgr.h"
#include "gui/pages/RDSKUpdateListPanel.h"
#include "gui/pages/RDSKUpdatePanel.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "gui/toolkit/RDSKPNGAniCtrl.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "gui/toolkit/RDSKToggleButton.h"
#include "support/config/ConfigManager.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/gui/fingerprintpages/PageHostFrame.h"
#include "tests/gui/common/GuiScreenCheck.h"
#include "tests/gui/harness/GuiTestHelpers.h"
#include "update/UpdatePaths.h"

using pagetest::PageHostFrame;

namespace {

std::string Flat(const wxString& text) {
    wxString flat = text;
    flat.Replace("\n", " ");
    return flat.utf8_string();
}

// The update service as the page sees it through the command manager: a
// journal of what it was asked, and items, counts and flags a test sets.
class FakeUpdateSide : public BLUpdateSide {
public:
    explicit FakeUpdateSide(RDSK_MessageHandler* bus) : messages(bus) {}

    RDSK_MessageHandler* messages;
    std::atomic<bool> accept{true};
    std::atomic<bool> inProgress{false};
    std::atomic<bool> autoCheck{true};
    std::wstring installerPath;

    void SetItems(std::vector<UpdateItem> items) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_items = std::move(items);
    }
    std::vector<std::string> Journal() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_journal;
    }

    void ResetUpdateCheck() override {}
    bool StartUpdateCheck() override { return Note("Check"); }
    bool DownloadAndUpdateExecute(int32_t row) override {
        return Note("Download " + std::to_string(row));
    }
    bool CancelDownload() override { return Note("Cancel"); }
    void SetLanguage(RDSKLanguage) override {}
    void DeleteDownloadThread() override { Note("DeleteDownloadThread"); }
    bool IsUpdateInProgress() override { return inProgress; }
    int32_t GetTotalUpdateItemCount() override {
        std::lock_guard<std::mutex> guard(m_lock);
        int32_t count = 0;
        for (const UpdateItem& item : m_items) count += item.files.empty() ? 0 : 1;
        return count;
    }
    std::wstring GetSWUpdateItemPath() override { return installerPath; }
    bool IsAutoUpdateCheckEnabled() override { return autoCheck; }
    void SetAutoUpdateCheck(bool enabled) override {
        autoCheck = enabled;
        Note(std::string("AutoCheck ") + (enabled ? "1" : "0"));
    }
    std::vector<UpdateItem> GetUpdateItems() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_items;
    }

private:
    bool Note(const std::string& entry) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_journal.push_back(entry);
        return accept;
    }

    std::mutex m_lock;
    std::vector<UpdateItem> m_items;
    std::vector<std::string> m_journal;
};

UpdateItem Item(int32_t buttonIndex, const std::wstring& title, int lines, bool blocked = false) {
    UpdateItem item;
    item.buttonIndex = buttonIndex;
    item.title = title;
    for (int i = 0; i < lines; ++i) item.lines.push_back(L"Line " + std::to_wstring(i + 1));
    item.securityOn = blocked;
    UpdateFileEntry file;
    file.module = "FWUP";
    item.files.push_back(file);
    return item;
}

std::string UpdateMessage(int32_t row, const char* key, int32_t value) {
    return "{\"CommandDetails\":{\"CommandData\":{\"ButtonIdx\":" + std::to_string(row) + ",\"" +
           key + "\":" + std::to_string(value) + "}}}";
}

class UpdatePanelTest : public guitest::GuiTest {
protected:
    void SetUp() override {
        m_home = std::make_unique<TempDir>();
        m_oldHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
        setenv("HOME", m_home->Path().c_str(), 1);
        ConfigManager::GetInstance().SetConfigValue(CFG_GDPR_ANSWER, "2");
        RDSKPanel::ResetSharedStateForTesting();
        BLManager::SetUpdateSideFactory([this](RDSK_MessageHandler* messages) {
            auto side = std::make_unique<FakeUpdateSide>(messages);
            m_update = side.get();
            return side;
        });
    }
    void Open(bool autoCheck = true) {
        BLManager::GetInstance();
        m_update->autoCheck = autoCheck;
        m_frame = new PageHostFrame();
        m_page = new RDSKUpdatePanel(m_frame, m_frame, [this](const std::wstring& path) {
            return m_openInstaller && m_openInstaller(path);
        });
        m_page->Show();
        guitest::Pump();
    }
    void TearDown() override {
        if (m_frame != nullptr) m_frame->Destroy();
        guitest::Pump();
        BLManager::ReleaseInstance();
        BLManager::SetUpdateSideFactory(nullptr);
        RDSKPanel::ResetSharedStateForTesting();
        setenv("HOME", m_oldHome.c_str(), 1);
        guitest::GuiTest::TearDown();
    }

    // The update service reports: the message goes the real way, through
    // the message thread and the manager's translation, to the page.
    void Report(int32_t message, int32_t row, int32_t result) {
        const char* key = (message == MSG_DOWNLOAD_PROGRESS || message == MSG_UPDATE_PROGRESS)
                              ? "Progress"
                              : "Result";
        m_update->messages->PostMsg(message, UpdateMessage(row, key, result));
        // Messages are handled in order: when a later one has been handled,
        // the page's event is queued.
        std::promise<void> done;
        static std::atomic<int32_t> nextId{910000};
        const int32_t id = nextId++;
        m_update->messages->RegisterMsgHandler(id, [&done](int32_t, std::string) {
            done.set_value();
            return 0;
        });
        m_update->messages->PostMsg(id, "");
        done.get_future().wait();
        guitest::Pump();
        guitest::Pump();
    }
    template <typename T>
    T* Child(int id) {
        return dynamic_cast<T*>(m_page->FindWindow(id));
    }
    bool Shown(int id) { return m_page->FindWindow(id)->IsShown(); }
    std::string Status() {
        return Flat(Child<RDSKStaticText>(RDSKUpdatePanel::ID_STATUS)->GetFullText());
    }
    std::string Progress() {
        return Flat(Child<RDSKStaticText>(RDSKUpdatePanel::ID_PROGRESS)->GetFullText());
    }
    wxColour ColourOf(int id) { return m_page->FindWindow(id)->GetForegroundColour(); }
    std::vector<int> Counts() { return m_frame->ValuesOf(FRAME_MSG_SET_UPDATE_COUNT); }
    RDSKImageButton* RowButton(size_t row) { return m_page->GetList()->GetUpdateButton(row); }
    void ClickRow(size_t row) {
        RDSKImageButton* button = RowButton(row);
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
        // The button queues its click to the strip, the strip to the row,
        // the row to the list, the list to the page.
        for (int i = 0; i < 6; ++i) guitest::Pump();
    }
    void Click(int id) {
        wxWindow* button = m_page->FindWindow(id);
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
        guitest::Pump();
        guitest::Pump();
    }
    // The page after a check that found these items.
    void CheckedWith(std::vector<UpdateItem> items) {
        m_update->SetItems(std::move(items));
        m_page->StartUpdateCheck(true);
        Report(MSG_UPDATE_CHECK_DONE, 0, 40006);
    }

    std::unique_ptr<TempDir> m_home;
    std::string m_oldHome;
    FakeUpdateSide* m_update = nullptr;
    PageHostFrame* m_frame = nullptr;
    RDSKUpdatePanel* m_page = nullptr;
    // What the page's installer opener does (none: the installer is not opened).
    std::function<bool(const std::wstring&)> m_openInstaller;
};

const wxColour kGrey(151, 153, 154);
const wxColour kRed(255, 102, 102);
const wxColour kBlue(62, 184, 255);

// What opening the page shows without update items, by the automatic check
// and the last check's result.
TEST_F(UpdatePanelTest, DisplaysWithoutItemsFollowTheLastCheck) {
    Open(false);
    m_page->InitControlSts();
    EXPECT_EQ(Status(), "Click REFRESH to check for new updates.");
    EXPECT_EQ(ColourOf(RDSKUpdatePanel::ID_STATUS), kGrey);
    EXPECT_TRUE(Shown(RDSKUpdatePanel::ID_REFRESH));
    EXPECT_EQ(m_page->GetPageState(), UPDATE_STATE_DONE);
    // Opened again: up to date, and the frame hears the count 0.
    m_page->InitControlSts();
    guitest::Pump();
    EXPECT_EQ(Status(), "Current software is up to date");
    EXPECT_EQ(Counts(), std::vector<int>{0});

    // A cancelled check: the hint at once; the late result changes nothing
    // visible, but the next opening shows the failure.
    m_page->StartUpdateCheck(true);
    EXPECT_TRUE(Shown(RDSKUpdatePanel::ID_LOADING));
    EXPECT_TRUE(Shown(RDSKUpdatePanel::ID_CANCEL));
    Click(RDSKUpdatePanel::ID_CANCEL);
    EXPECT_EQ(Status(), "Click REFRESH to check for new updates.");
    EXPECT_FALSE(Shown(RDSKUpdatePanel::ID_LOADING));
    Report(MSG_UPDATE_CHECK_DONE, 0, 40007);
    EXPECT_EQ(m_page->GetPageState(), UPDATE_STATE_CANCELLED);
    EXPECT_EQ(Status(), "Click REFRESH to check for new updates.");
    m_page->InitControlSts();
    EXPECT_EQ(Status(), "Failed to communicate with update server");
    EXPECT_EQ(ColourOf(RDSKUpdatePanel::ID_STATUS), kRed);
    EXPECT_EQ(m_update->Journal(), (std::vector<std::string>{"Check", "Cancel"}));
}

TEST_F(UpdatePanelTest, AutomaticCheckOnWithoutResultShowsTheFailure) {
    Open(true);
    m_page->InitControlSts();
    EXPECT_EQ(Status(), "Failed to communicate with update server");
    // The automatic check asked by the frame runs; with it off it does not.
    m_page->StartUpdateCheck(false);
    EXPECT_EQ(m_update->Journal(), std::vector<std::string>{"Check"});
    Report(MSG_UPDATE_CHECK_DONE, 0, 40005);
    EXPECT_EQ(Status(), "Failed to communicate with update server");
    m_update->autoCheck = false;
    m_page->StartUpdateCheck(false);
    EXPECT_EQ(m_update->Journal(), std::vector<std::string>{"Check"});
}

// A check the command layer refuses ends at once with the failure display
// instead of leaving the spinner up.
TEST_F(UpdatePanelTest, RefusedCheckShowsTheFailure) {
    Open(true);
    m_update->accept = false;
    m_page->StartUpdateCheck(true);
    EXPECT_FALSE(Shown(RDSKUpdatePanel::ID_LOADING));
    EXPECT_FALSE(Shown(RDSKUpdatePanel::ID_CHECKING));
    EXPECT_FALSE(Shown(RDSKUpdatePanel::ID_CANCEL));
    EXPECT_EQ(Status(), "Failed to communicate with update server");
    EXPECT_TRUE(Shown(RDSKUpdatePanel::ID_REFRESH));
    EXPECT_EQ(m_page->GetPageState(), UPDATE_STATE_FAILED);
}

// The switch writes the automatic check at each click.
TEST_F(UpdatePanelTest, ToggleWritesTheAutomaticCheck) {
    Open(true);
    auto* toggle = Child<RDSKToggleAnim>(RDSKUpdatePanel::ID_AUTO_TOGGLE);
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->GetToggle()->GetValue());
    for (int i = 0; i < 2; ++i) {
        RDSKToggleButton* button = toggle->GetToggle();
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
        ASSERT_TRUE(guitest::PumpUntil([&] { return !toggle->IsAnimating(); }));
        guitest::Pump();
    }
    EXPECT_EQ(m_update->Journal(), (std::vector<std::string>{"AutoCheck 0", "AutoCheck 1"}));
}

// A check with items lists one row per item that has files, tells the frame
// the count, and shows the notice above the list.
TEST_F(UpdatePanelTest, CheckWithItemsListsThem) {
    Open(true);
    UpdateItem noFiles = Item(-1, L"Nothing", 1);
    noFiles.files.clear();
    CheckedWith({Item(0, L"Software 1.8.0", 2), noFiles, Item(1, L"owner", 3, true)});
    RDSKUpdateListMgr* list = m_page->GetList();
    ASSERT_EQ(list->GetItemCount(), 2u);
    EXPECT_TRUE(list->GetUpdateButton(1)->IsDisabledLook());
    EXPECT_EQ(Flat(Child<RDSKStaticText>(RDSKUpdatePanel::ID_COUNT)->GetFullText()),
              "You have 2 update(s)");
    EXPECT_TRUE(Shown(RDSKUpdatePanel::ID_NOTICE));
    EXPECT_TRUE(Shown(RDSKUpdatePanel::ID_LIST));
    EXPECT_FALSE(Shown(RDSKUpdatePanel::ID_STATUS));
    EXPECT_EQ(m_page->FindWindow(RDSKUpdatePanel::ID_REFRESH)->GetPosition().y, 314);
    EXPECT_EQ(Counts().back(), 2);
}

// One firmware update end to end: download progress, download done, update
// progress, update done; the row goes and the rest are renumbered.
TEST_F(UpdatePanelTest, FirmwareUpdateRemovesTheRowAndRenumbers) {
    Open(true);
    CheckedWith({Item(0, L"A", 1), Item(1, L"B", 1), Item(2, L"C", 1)});
    ClickRow(0);
    EXPECT_EQ(m_update->Journal().back(), "Download 0");
    EXPECT_TRUE(RowButton(0)->IsCancelling());
    EXPECT_EQ(RowButton(0)->GetText(), "CANCEL");
    EXPECT_TRUE(RowButton(1)->IsDisabledLook());
    EXPECT_TRUE(Child<RDSKImageButton>(RDSKUpdatePanel::ID_BACK)->IsDisabledLook());
    EXPECT_EQ(Progress(), "Downloading...");
    EXPECT_EQ(ColourOf(RDSKUpdatePanel::ID_PROGRESS), kBlue);
    EXPECT_EQ(m_frame->loading, std::vector<std::string>{"disable"});

    Report(MSG_DOWNLOAD_PROGRESS, 0, 40);
    EXPECT_EQ(RowButton(0)->GetProgress(), 40);
    Report(MSG_DOWNLOAD_DONE, 0, 40002);
    EXPECT_TRUE(RowButton(0)->IsProgressMode());
    EXPECT_TRUE(Shown(RDSKUpdatePanel::ID_NOTICE));
    EXPECT_FALSE(Shown(RDSKUpdatePanel::ID_PROGRESS));
    Report(MSG_UPDATE_PROGRESS, 0, 70);
    EXPECT_EQ(RowButton(0)->GetProgress(), 70);

    // The service removed item 0 and renumbered the others.
    m_update->SetItems({Item(0, L"B", 1), Item(1, L"C", 1)});
    Report(MSG_FW_UPDATE_DONE, 0, 40004);
    RDSKUpdateListMgr* list = m_page->GetList();
    ASSERT_EQ(list->GetItemCount(), 2u);
    EXPECT_EQ(list->GetRow(0)->GetTitleStrip()->GetTitleText()->GetFullText(), "B");
    EXPECT_EQ(list->GetRow(0)->GetTitleStrip()->GetRowIndex(), 0);
    EXPECT_EQ(list->GetRow(1)->GetTitleStrip()->GetRowIndex(), 1);
    EXPECT_EQ(Progress(),
              "Update has completed successfully. Please reconnect the KORVANE Roaming Disk to "
              "apply the new update.");
    EXPECT_EQ(Counts().back(), 2);
    EXPECT_FALSE(RowButton(0)->IsDisabledLook());
    EXPECT_FALSE(Child<RDSKImageButton>(RDSKUpdatePanel::ID_BACK)->IsDisabledLook());
    EXPECT_EQ(m_frame->ValuesOf(FRAME_MSG_HIDE_LOADING), std::vector<int>{0});

    // The renumbered row 1 ("C") addresses item 1.
    ClickRow(1);
    EXPECT_EQ(m_update->Journal().back(), "Download 1");
}

// The last item updated: up to date, the success text, and the count 0.
TEST_F(UpdatePanelTest, LastItemUpdatedShowsUpToDate) {
    Open(true);
    CheckedWith({Item(0, L"A", 1)});
    ClickRow(0);
    Report(MSG_DOWNLOAD_DONE, 0, 40002);
    m_update->SetItems({});
    Report(MSG_FW_UPDATE_DONE, 0, 40004);
    EXPECT_EQ(m_page->GetList()->GetItemCount(), 0u);
    EXPECT_EQ(Status(), "Current software is up to date");
    EXPECT_TRUE(Shown(RDSKUpdatePanel::ID_PROGRESS));
    EXPECT_EQ(Progress(),
              "Update has completed successfully. Please reconnect the KORVANE Roaming Disk to "
              "apply the new update.");
    EXPECT_EQ(Counts().back(), 0);
}

// Failures of a download or an update: the button is back to UPDATE and the
// page tells which step failed.
TEST_F(UpdatePanelTest, DownloadAndUpdateFailures) {
    Open(true);
    CheckedWith({Item(0, L"A", 1), Item(1, L"B", 1)});

    // Cancelled with a second click while downloading.
    ClickRow(0);
    ClickRow(0);
    EXPECT_EQ(m_update->Journal(),
              (std::vector<std::string>{"Check", "Download 0", "DeleteDownloadThread"}));
    EXPECT_EQ(RowButton(0)->GetText(), "UPDATE");
    EXPECT_EQ(Progress(), "Failed to download update");
    EXPECT_FALSE(RowButton(1)->IsDisabledLook());
    EXPECT_TRUE(m_frame->ValuesOf(FRAME_MSG_HIDE_LOADING).empty());
    // Whatever the download thread reports last counts as a failure.
    Report(MSG_DOWNLOAD_DONE, 0, 40002);
    EXPECT_FALSE(RowButton(0)->IsProgressMode());
    EXPECT_EQ(m_frame->ValuesOf(FRAME_MSG_HIDE_LOADING), std::vector<int>{0});

    // Refused by the command layer.
    m_update->accept = false;
    ClickRow(1);
    EXPECT_EQ(RowButton(1)->GetText(), "UPDATE");
    EXPECT_EQ(Progress(), "Failed to download update");
    EXPECT_EQ(m_frame->ValuesOf(FRAME_MSG_HIDE_LOADING), (std::vector<int>{0, 0}));

    // Downloaded, then the drive refused the firmware.
    m_update->accept = true;
    ClickRow(1);
    Report(MSG_DOWNLOAD_DONE, 1, 40002);
    Report(MSG_FW_UPDATE_DONE, 1, 40003);
    EXPECT_EQ(RowButton(1)->GetText(), "UPDATE");
    EXPECT_EQ(Progress(), "Failed to update");
    EXPECT_EQ(ColourOf(RDSKUpdatePanel::ID_PROGRESS), kRed);
    EXPECT_EQ(m_page->GetList()->GetItemCount(), 2u);

    // While the service applies an update, a click changes nothing.
    m_update->inProgress = true;
    const size_t asked = m_update->Journal().size();
    ClickRow(0);
    EXPECT_EQ(m_update->Journal().size(), asked);
}

// The application installer is opened only from the update service's
// Downloads folder; once opened, the application is asked to close.
TEST_F(UpdatePanelTest, InstallerOpenedOnlyFromTheDownloadsFolder) {
    Open(true);
    std::vector<std::wstring> opened;
    m_openInstaller = [&](const std::wstring& path) {
        opened.push_back(path);
        return true;
    };
    const std::string downloads =
        m_home->Path() + "/Library/Application Support/Roaming_Disk/Downloads";
    std::filesystem::create_directories(downloads + "/unpacked");
    const std::string inside = downloads + "/unpacked/App_Mac.pkg";
    std::ofstream(inside) << "pkg";
    const std::string outside = m_home->Path() + "/Evil_Mac.pkg";
    std::ofstream(outside) << "pkg";
    std::filesystem::create_symlink(outside, downloads + "/Link_Mac.pkg");

    struct Case {
        std::string path;
        bool opens;
    };
    const Case cases[] = {
        {outside, false},
        {downloads + "/../../Evil_Mac.pkg", false},
        {downloads + "/Link_Mac.pkg", false},
        {downloads, false},
        {"", false},
        {downloads + "/./unpacked/App_Mac.pkg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ScopedCapturingLogger log;
        opened.clear();
        m_frame->buttons.clear();
        m_update->installerPath = wxString::FromUTF8(c.path).ToStdWstring();
        Report(MSG_SW_UPDATE_READY, 0, 40002);
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
        EXPECT_EQ(m_frame->buttons,
                  c.opens ? std::vector<int>{PANEL_ID_CLOSE_BUTTON} : std::vector<int>{});
        EXPECT_EQ(m_frame->ValuesOf(FRAME_MSG_HIDE_LOADING).back(), 0);
    }

    // An installer that cannot be opened leaves the application running.
    m_openInstaller = [](const std::wstring&) { return false; };
    ScopedCapturingLogger log;
    m_frame->buttons.clear();
    m_update->installerPath = wxString::FromUTF8(inside).ToStdWstring();
    Report(MSG_SW_UPDATE_READY, 0, 40002);
    EXPECT_TRUE(log->Contains("Cannot execute Installer"));
    EXPECT_TRUE(m_frame->buttons.empty());
}

// The folder the installer must lie in is the update service's Downloads
// folder, wherever the service's path provider puts the user data folder
// (the application installs its own at start).
TEST_F(UpdatePanelTest, InstallerFolderIsTheUpdateServicesDownloadsFolder) {
    class Paths : public UpdatePathProvider {
    public:
        explicit Paths(std::string folder) : m_folder(std::move(folder)) {}
        std::string UserDataFolder() override { return m_folder; }
        std::string ComodoCACertFile() override { return m_folder + "/ComodoCA.crt"; }
        std::string RootCACertFile() override { return m_folder + "/RootCA.crt"; }

    private:
        std::string m_folder;
    };
    struct Restore {
        ~Restore() { SetUpdatePathProvider(nullptr); }
    } restore;
    TempDir data;
    SetUpdatePathProvider(std::make_shared<Paths>(data.Path()));
    Open(true);
    std::vector<std::wstring> opened;
    m_openInstaller = [&](const std::wstring& path) {
        opened.push_back(path);
        return true;
    };
    const std::string service = data.Path() + "/Downloads/App_Mac.pkg";
    const std::string homeDefault =
        m_home->Path() + "/Library/Application Support/Roaming_Disk/Downloads/App_Mac.pkg";
    for (const std::string& file : {service, homeDefault}) {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file) << "pkg";
    }

    for (const std::string& path : {homeDefault, service}) {
        ScopedCapturingLogger log;
        m_update->installerPath = wxString::FromUTF8(path).ToStdWstring();
        Report(MSG_SW_UPDATE_READY, 0, 40002);
    }
    EXPECT_EQ(opened, (std::vector<std::wstring>{wxString::FromUTF8(service).ToStdWstring()}));
}

// The GDPR button and the version text follow configuration key 5.
TEST_F(UpdatePanelTest, GdprButtonFollowsTheAnswer) {
    Open(false);
    m_page->InitControlSts();
    EXPECT_FALSE(Shown(RDSKUpdatePanel::ID_GDPR));
    EXPECT_EQ(m_page->FindWindow(RDSKUpdatePanel::ID_VERSION)->GetPosition().y, 540);
    Click(RDSKUpdatePanel::ID_GDPR);
    EXPECT_FALSE(m_frame->dialog.shown);

    ConfigManager::GetInstance().SetConfigValue(CFG_GDPR_ANSWER, "1");
    m_page->InitControlSts();
    EXPECT_TRUE(Shown(RDSKUpdatePanel::ID_GDPR));
    EXPECT_EQ(m_page->FindWindow(RDSKUpdatePanel::ID_VERSION)->GetPosition().y, 519);
    Click(RDSKUpdatePanel::ID_GDPR);
    ASSERT_TRUE(m_frame->dialog.shown);
    EXPECT_EQ(m_frame->dialog.kind, 1);
    EXPECT_EQ(m_frame->dialog.message,
              "Personal Information Notice for European Country (GDPR Country) Residents");
    EXPECT_EQ(m_frame->dialog.noticeName, "eng.txt");
    m_frame->PressDialogRight();
    EXPECT_FALSE(m_frame->dialog.shown);
}

// As a user: the page on screen, then REFRESH clicked with the mouse starts
// a check.
TEST_F(UpdatePanelTest, RefreshByMouse) {
    Open(false);
    m_page->InitControlSts();
    guitest::PumpFor(100);
    TempDir scratch;
    const wxImage shot = guitest::CaptureWindow(m_page, scratch);
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(shot.GetSize(), wxSize(560, 600));
    EXPECT_EQ(wxColour(shot.GetRed(60, 250), shot.GetGreen(60, 250), shot.GetBlue(60, 250)),
              wxColour(44, 48, 51));
    // The first separator line at y 93 is drawn across the title area.
    const wxColour line(shot.GetRed(280, 93), shot.GetGreen(280, 93), shot.GetBlue(280, 93));
    EXPECT_NE(line, wxColour(44, 48, 51));

    wxUIActionSimulator mouse;
    wxWindow* refresh = m_page->FindWindow(RDSKUpdatePanel::ID_REFRESH);
    mouse.MouseMove(refresh->GetScreenPosition() + wxPoint(refresh->GetSize().x / 2, 13));
    guitest::PumpFor(50);
    mouse.MouseClick();
    ASSERT_TRUE(guitest::PumpUntil([&] { return !m_update->Journal().empty(); }));
    EXPECT_EQ(m_update->Journal(), std::vector<std::string>{"Check"});
    EXPECT_TRUE(Shown(RDSKUpdatePanel::ID_LOADING));
    EXPECT_TRUE(Shown(RDSKUpdatePanel::ID_CHECKING));
}

// Once the European-resident answer is stored, the page shows the notice
// button with its "GDPR" label inside it (the button is narrower than its
// picture), nothing on the page overlaps, and a click where the label is
// opens the notice.
TEST_F(UpdatePanelTest, NoticeButtonShowsItsLabelAfterTheEuropeanAnswer) {
    ConfigManager::GetInstance().SetConfigValue(CFG_GDPR_ANSWER, "1");
    Open(false);
    m_page->InitControlSts();
    guitest::PumpFor(100);
    wxWindow* notice = m_page->FindWindow(RDSKUpdatePanel::ID_GDPR);
    ASSERT_TRUE(notice->IsShownOnScreen());
    EXPECT_LT(notice->GetSize().x, 300);
    TempDir scratch;
    EXPECT_TRUE(guitest::ScreenIsSound(m_frame, scratch));
    const std::filesystem::path keep = std::filesystem::current_path() / "screens";
    std::filesystem::create_directories(keep);
    wxImage(scratch.File("screen-check.png"), wxBITMAP_TYPE_PNG)
        .SaveFile((keep / "update-gdpr-button.png").string(), wxBITMAP_TYPE_PNG);

    wxUIActionSimulator mouse;
    mouse.MouseMove(notice->GetScreenRect().GetPosition() + notice->GetSize() / 2);
    guitest::PumpFor(50);
    mouse.MouseClick();
    ASSERT_TRUE(guitest::PumpUntil([&] { return m_frame->dialog.shown; }));
    EXPECT_EQ(m_frame->dialog.noticeName, "eng.txt");
}

}  // namespace
